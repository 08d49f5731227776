#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/controller/home_controller.h"
#include "common/debug_log.h"
#include "tools/rollmere-sync/stop_signals.h"
#include "tools/rollmere-sync/sync_agent.h"
#include "tools/rollmere-sync/sync_options.h"
#include "vantrel/src/connect/terminal_link.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Rollmere"));
    QCoreApplication::setApplicationName(QStringLiteral("rollmere-sync"));

    rollmere::sync::SyncOptions options;
    QString error;
    if (!rollmere::sync::parseSyncOptions(QCoreApplication::arguments(), options, &error)) {
        std::fprintf(stderr, "rollmere-sync: %s\n", qPrintable(error));
        return 2;
    }
    if (!options.debugLog)
        rollmere::setDebugLogEnabled(false);
    // Nothing is kept between runs unless asked for.
    QTemporaryDir scratch;
    if (options.preferencesFile.isEmpty())
        options.preferencesFile = scratch.filePath(QStringLiteral("preferences.ini"));

    rollmere::HomeControllerOptions controllerOptions;
    controllerOptions.preferencesFile = options.preferencesFile;
    controllerOptions.terminalTimeout = options.timeout;
    rollmere::HomeController controller(controllerOptions);

    rollmere::sync::SyncAgent agent(controller, options);
    rollmere::sync::StopSignals stopSignals;
    QObject::connect(&stopSignals, &rollmere::sync::StopSignals::received, &agent,
                     &rollmere::sync::SyncAgent::stop);
    QObject::connect(&agent, &rollmere::sync::SyncAgent::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    agent.start();
    const int status = app.exec();
    // Each terminal hears its disconnect before the program goes, also one whose Connect was
    // under way.
    controller.detach();
    QCoro::waitFor(agent.settle(std::chrono::seconds(5)));
    QCoro::waitFor(vantrel::TerminalLink::finishStops());
    return status;
}
