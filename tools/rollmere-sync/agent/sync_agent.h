#pragma once

#include <cstdio>
#include <map>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/controller/attendance_sync.h"
#include "tools/rollmere-sync/settings/sync_options.h"

namespace rollmere::sync {

// The unattended sync: lists every terminal, saves the base URL, connects the terminals one after the
// other and prints a line per terminal each time its log has been posted. Unless `once`, the connections
// supervise themselves: a lost terminal is connected again after growing pauses, and lost events are found by
// its record counter.
class SyncAgent : public QObject
{
    Q_OBJECT

public:
    SyncAgent(AttendanceSync &sync, SyncOptions options, std::FILE *out = stdout);

    void start();
    // Stops every terminal; finished() follows at once.
    void stop();

    int exitCode() const { return exitCode_; }

Q_SIGNALS:
    void finished(int exitCode);
    // Every terminal's first attempt has ended, whether it synced or not.
    void everyTerminalAttempted();

private:
    struct Terminal
    {
        QString name;
        bool synced = false;
        bool attempted = false;
    };

    QCoro::Task<> run();
    void watch(TerminalConnection *connection, const QString &label);
    void report(const QString &host, const QString &label, const AttemptReport &attempt);
    void finish(int code);
    bool everyTerminalSynced() const;

    AttendanceSync &sync_;
    SyncOptions options_;
    std::FILE *out_;
    std::map<QString, Terminal> terminals_;
    bool stopping_ = false;
    bool everyAttempted_ = false;
    int exitCode_ = 0;
};

} // namespace rollmere::sync
