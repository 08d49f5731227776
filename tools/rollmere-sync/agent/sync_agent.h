#pragma once

#include <chrono>
#include <cstdio>
#include <map>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "app/controller/attendance_sync.h"
#include "tools/rollmere-sync/settings/sync_options.h"

namespace rollmere::sync {

// The unattended sync: lists every terminal, saves the base URL, connects every terminal at once (none
// waits for another) and prints a line per terminal and attempt with what that attempt alone read,
// stored and held back: "synced" when the terminal is connected and every record of a user the
// server knows is stored; --once exits 0 only when every terminal synced. Unless `once`, the
// connections supervise themselves: a lost terminal is connected again after growing pauses, and lost events
// are found by its record counter.
class SyncAgent : public QObject
{
    Q_OBJECT

public:
    SyncAgent(AttendanceSync &sync, SyncOptions options, std::FILE *out = stdout);

    // The longest a start waits for every terminal's first attempt before it counts as done.
    static constexpr std::chrono::seconds readyWithin{8};

    void start();
    // Stops every terminal; finished() follows at once.
    void stop();
    // Reads the command line and the config file it names again, and applies what changed: a
    // terminal no longer named is stopped and forgotten, a new one is connected at once, a changed
    // one (its name, port, transport or key, or the timeouts and pauses of all) is connected anew;
    // the others keep their sessions. A configuration that cannot be read, or that changes what
    // holds for the whole run (the server, its token or CA, the status address), is refused with
    // its error on stderr and nothing changes; so is every reload of a --once run. True when applied.
    bool reload(const QStringList &arguments, const QString &credentialsDirectory);

    // What the agent runs with: the start's options, or the last reload's.
    const SyncOptions &options() const { return options_; }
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
    // The first attempt of a terminal; whatever it throws is said, never lost.
    QCoro::Task<> attempt(QPointer<TerminalConnection> connection);
    TerminalConnection *add(const SyncTerminal &terminal);
    // Why `next` cannot replace the options in use; empty when it can.
    QString refusal(const SyncOptions &next) const;
    TerminalSettings settingsOf(const SyncTerminal &terminal) const;
    ConnectionPolicy policy() const;
    void watch(TerminalConnection *connection, const QString &label);
    void report(const TerminalConnection &connection, const AttemptOutcome &attempt);
    void finish(int code);
    bool everyTerminalSynced() const;

    AttendanceSync &sync_;
    SyncOptions options_;
    std::FILE *out_;
    // The comm key of a terminal that names none.
    QString defaultKey_;
    std::map<QString, Terminal> terminals_;
    bool stopping_ = false;
    bool everyAttempted_ = false;
    int exitCode_ = 0;
};

} // namespace rollmere::sync
