#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QApplication>
#include <QByteArrayView>
#include <QCoreApplication>

#include "app/controller/file_secret_store.h"
#include "app/controller/home_controller.h"
#include "app/controller/keychain_secret_store.h"
#include "app/controller/server_access_preferences.h"
#include "app/window/home_window.h"
#include "app/window/screenshot_run.h"
#include "app/window/theme.h"
#include "app/window/window_options.h"
#include "common/debug_log.h"

namespace {

bool asksForHelpOrVersion(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i]);
        for (const char *option : {"-h", "-?", "--help", "--help-all", "-v", "--version"})
            if (argument == option)
                return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // Large server answers are read on a worker thread. With one allocator arena for every thread,
    // the memory a reading frees serves the event loop's thread next, instead of staying with the
    // worker: the users of a large school are then held about once, not two or three times.
    mallopt(M_ARENA_MAX, 1);
#endif
    QCoreApplication::setOrganizationName(QStringLiteral("Rollmere"));
    QCoreApplication::setApplicationName(QStringLiteral("rollmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROLLMERE_VERSION));
    rollmere::window::WindowOptions options;
    QString error;
    // The window's application needs a display: the usage and the version are printed before it
    // is made, so they also answer on a host without one.
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication console(argc, argv);
        if (!rollmere::window::parseWindowOptions(QCoreApplication::arguments(), options, &error)) {
            std::fprintf(stderr, "rollmere: %s\n", qPrintable(error));
            return 2;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Rollmere"));
    QApplication::setDesktopFileName(QStringLiteral("rollmere"));

    if (!rollmere::window::parseWindowOptions(QApplication::arguments(), options, &error)) {
        rollmere::writeLogLine(stderr, rollmere::LogPriority::Error, "rollmere: " + error.toStdString());
        return 2;
    }
    rollmere::window::applyTheme(app);

    rollmere::HomeControllerOptions controllerOptions;
    controllerOptions.sync.preferences = rollmere::window::preferencesOf(options);
    rollmere::setDebugLogEnabled(rollmere::window::debugLogPreferred(controllerOptions.sync.preferences));
    const rollmere::ServerAccessPreferences access =
        rollmere::readServerAccessPreferences(controllerOptions.sync.preferences);
    controllerOptions.sync.server.access = access.access;
    controllerOptions.startMessages = access.problems;
    for (const QString &problem : access.problems)
        rollmere::writeLogLine(stderr, rollmere::LogPriority::Warning, "rollmere: " + problem.toStdString());
    // A picture run keeps no comm key: it never reaches the desktop's secret store.
    if (!options.secretFile.isEmpty())
        controllerOptions.secretStore = std::make_shared<rollmere::FileSecretStore>(options.secretFile);
    else if (options.screenshotFile.isEmpty())
        controllerOptions.secretStore = std::make_shared<rollmere::KeychainSecretStore>();
    rollmere::HomeController controller(controllerOptions);
    rollmere::window::HomeWindow window(controller);

    if (!options.screenshotFile.isEmpty()) {
        rollmere::window::startScreenshot(controller, window, options);
    } else {
        window.show();
        controller.attach();
    }
    const int status = app.exec();
    // Each terminal hears its disconnect before the program goes, also one whose Connect was
    // under way; one that does not answer keeps the program no longer than the limit.
    QCoro::waitFor(controller.shutdown(rollmere::HomeController::quitLimit));
    return status;
}
