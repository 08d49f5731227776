#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/controller/attendance_sync.h"
#include "common/debug_log.h"
#include "tools/rollmere-sync/stop_signals.h"
#include "tools/rollmere-sync/sync_agent.h"
#include "tools/rollmere-sync/sync_options.h"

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

    rollmere::AttendanceSyncOptions syncOptions;
    syncOptions.preferencesFile = options.preferencesFile;
    syncOptions.application = QStringLiteral("rollmere-sync");
    rollmere::ServerPicture server;
    rollmere::AttendanceSync sync(syncOptions, server);

    rollmere::sync::SyncAgent agent(sync, options);
    rollmere::sync::StopSignals stopSignals;
    QObject::connect(&stopSignals, &rollmere::sync::StopSignals::received, &agent,
                     &rollmere::sync::SyncAgent::stop);
    QObject::connect(&agent, &rollmere::sync::SyncAgent::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    agent.start();
    const int status = app.exec();
    // Each terminal hears its disconnect before the program goes, also one whose Connect was
    // under way.
    QCoro::waitFor(sync.shutdown(std::chrono::seconds(5)));
    return status;
}
