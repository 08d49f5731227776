/*
 * Builds the sync, its agent, the health picture, the optional status server and the links to
 * systemd and process signals, then runs them on one Qt event loop. Bad options or a status
 * address that cannot be bound end the program before the agent starts. The agent's finished
 * signal ends the loop with its exit code, after which the terminals get up to five seconds to
 * disconnect. The sync is declared before the objects that refer to it and so outlives them.
 */
#include <memory>

#include <QCoreApplication>
#include <QTimer>

#include "app/controller/attendance_sync.h"
#include "common/debug_log.h"
#include "common/qt_message_log.h"
#include "rollmere_version.h"
#include "tools/rollmere-sync/agent/sync_agent.h"
#include "tools/rollmere-sync/service/service_health.h"
#include "tools/rollmere-sync/service/status_server.h"
#include "tools/rollmere-sync/service/stop_signals.h"
#include "tools/rollmere-sync/service/systemd_notifier.h"
#include "tools/rollmere-sync/settings/sync_options.h"

// Exits with 2 when the options are refused, 1 when the status server cannot listen, and otherwise
// with the agent's code.
int main(int argc, char *argv[])
{
    // Comes before the application object, so that messages Qt writes while building it take the
    // same route.
    rollmere::routeQtMessagesToLog();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Rollmere"));
    QCoreApplication::setApplicationName(QStringLiteral("rollmere-sync"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROLLMERE_VERSION));

    rollmere::sync::SyncOptions options;
    QString error;
    if (!rollmere::sync::parseSyncOptions(QCoreApplication::arguments(), options, &error,
                                          qEnvironmentVariable("CREDENTIALS_DIRECTORY"))) {
        rollmere::writeLogLine(stderr, rollmere::LogPriority::Error, "rollmere-sync: " + error.toStdString());
        return 2;
    }
    rollmere::setDebugLogEnabled(options.debugLog);

    rollmere::ServerPicture server;
    rollmere::AttendanceSync sync(options.sync, server);

    rollmere::sync::ServiceHealth health(sync);
    std::unique_ptr<rollmere::sync::StatusServer> status;
    if (options.statusListen) {
        // The server gets a callback instead of a report, so each call yields the state of that
        // moment.
        status = std::make_unique<rollmere::sync::StatusServer>([&health] { return health.report(); });
        if (!status->listen(options.statusListen->address, options.statusListen->port, error)) {
            rollmere::writeLogLine(stderr, rollmere::LogPriority::Error,
                                   "rollmere-sync: " + error.toStdString());
            return 1;
        }
        rollmere::writeLogLine(stderr, rollmere::LogPriority::Info,
                               QStringLiteral("rollmere-sync: status on http://%1:%2/metrics and /healthz")
                                   .arg(status->address().toString())
                                   .arg(status->port())
                                   .toStdString());
    }

    // The agent takes a copy, so a reload does not reach the local options; the reload handler
    // below reads agent.options() instead.
    rollmere::sync::SyncAgent agent(sync, options);
    rollmere::sync::SystemdNotifier systemd;
    // The picture is drawn at every change of a terminal, so only for a service manager that listens.
    if (systemd.active())
        QObject::connect(&health, &rollmere::sync::ServiceHealth::changed, &systemd,
                         [&] { systemd.setStatus(rollmere::sync::statusLine(health.report())); });
    QObject::connect(&agent, &rollmere::sync::SyncAgent::everyTerminalAttempted, &systemd,
                     &rollmere::sync::SystemdNotifier::ready);
    // Whatever the terminals do, systemd is not kept waiting past its start time-out: one that never
    // answers goes on being tried after READY=1.
    QTimer::singleShot(rollmere::sync::SyncAgent::readyWithin, &systemd,
                       &rollmere::sync::SystemdNotifier::ready);
    rollmere::sync::StopSignals stopSignals;
    QObject::connect(&stopSignals, &rollmere::sync::StopSignals::received, &agent,
                     &rollmere::sync::SyncAgent::stop);
    QObject::connect(&stopSignals, &rollmere::sync::StopSignals::reloadRequested, &agent, [&] {
        // reloaded() follows whether the reload was applied or refused; otherwise systemd would go
        // on seeing a reload in progress.
        systemd.reloading();
        if (agent.reload(QCoreApplication::arguments(), qEnvironmentVariable("CREDENTIALS_DIRECTORY")))
            rollmere::setDebugLogEnabled(agent.options().debugLog);
        systemd.reloaded();
    });
    // run() can finish inside start(), for instance when it throws before its first wait.
    // QCoreApplication::exit does nothing while no loop runs, so the call is queued until exec()
    // picks it up.
    QObject::connect(&agent, &rollmere::sync::SyncAgent::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    agent.start();
    systemd.setStatus(rollmere::sync::statusLine(health.report()));
    const int exitCode = app.exec();
    // Said before the shutdown because that may take seconds. The main loop has already ended, so
    // QCoro::waitFor runs a loop of its own for the disconnects.
    systemd.stopping();
    // Each terminal hears its disconnect before the program goes, also one whose Connect was
    // under way.
    QCoro::waitFor(sync.shutdown(std::chrono::seconds(5)));
    return exitCode;
}
