#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include "app/controller/file_secret_store.h"
#include "app/controller/home_controller.h"
#include "app/controller/keychain_secret_store.h"
#include "app/controller/server_access_preferences.h"
#include "app/window/home_window.h"
#include "app/window/screenshot_run.h"
#include "app/window/theme.h"
#include "app/window/window_options.h"
#include "common/debug_log.h"
#include "common/qt_message_log.h"
#include "rollmere_version.h"

namespace {

// The arguments as the window's own options see them. The GUI application takes its generic
// options (-platform offscreen, -style NAME, ...) out of argv when it is made, which is after the
// options are read; they are left out here. --help-all lists the generic options of the GUI
// application, which is not there yet: it prints the window's usage, as --help does.
QStringList windowArguments(const QStringList &arguments)
{
    static const QSet<QString> withValue{
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("display"),         QStringLiteral("style"),
        QStringLiteral("stylesheet"),      QStringLiteral("session"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowtitle"),
        QStringLiteral("qwindowicon"),     QStringLiteral("geometry"),
        QStringLiteral("qmljsdebugger"),
    };
    static const QSet<QString> alone{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                     QStringLiteral("nograb"), QStringLiteral("dograb")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        if (argument == QStringLiteral("--")) {
            kept << arguments.mid(i);
            break;
        }
        if (argument == QStringLiteral("--help-all")) {
            kept << QStringLiteral("--help");
            continue;
        }
        const QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
        const QString bare = name.section(QLatin1Char('='), 0, 0);
        if (withValue.contains(bare)) {
            if (!name.contains(QLatin1Char('=')))
                ++i;
            continue;
        }
        if (!alone.contains(name))
            kept << argument;
    }
    return kept;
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
    rollmere::routeQtMessagesToLog();
    QCoreApplication::setOrganizationName(QStringLiteral("Rollmere"));
    QCoreApplication::setApplicationName(QStringLiteral("rollmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROLLMERE_VERSION));
    rollmere::window::WindowOptions options;
    // The window's application needs a display, and without one it ends the program: the options
    // are read first, so that the usage, the version and a usage error answer on any host.
    {
        QCoreApplication console(argc, argv);
        QString error;
        if (!rollmere::window::parseWindowOptions(windowArguments(QCoreApplication::arguments()), options,
                                                  &error)) {
            rollmere::writeLogLine(stderr, rollmere::LogPriority::Error,
                                   "rollmere: " + error.toStdString() + " (see --help)");
            return 2;
        }
    }
    // A picture is rendered off screen, whether or not there is a display.
    if (!options.screenshotFile.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Rollmere"));
    QApplication::setDesktopFileName(QStringLiteral("rollmere"));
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
