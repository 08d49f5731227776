#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>

#include <QObject>
#include <QString>

#include "app/controller/home_controller.h"
#include "tools/rollmere-sync/sync_options.h"

namespace rollmere::sync {

// Runs the home screen's workflow without a screen: saves the base URL, connects every terminal
// one after the other, prints a line per terminal once its log has been posted, and (unless
// `once`) connects a lost terminal again after growing pauses.
class SyncAgent : public QObject
{
    Q_OBJECT

public:
    SyncAgent(HomeController &controller, SyncOptions options, std::FILE *out = stdout);

    void start();
    // Stops every terminal; finished() follows at once.
    void stop();
    // After finished(): waits, up to `limit`, for the agent's steps still running to see the stop
    // and end, so that a terminal whose Connect was under way hears its disconnect too.
    QCoro::Task<> settle(std::chrono::milliseconds limit);

    int exitCode() const { return exitCode_; }

Q_SIGNALS:
    void finished(int exitCode);

private:
    struct Terminal
    {
        SyncTerminal address;
        std::chrono::milliseconds pause{0};
        bool synced = false;
        bool attempted = false;
        // Failure text of the last attempt, from the operator messages it caused.
        QString lastMessage;
    };

    friend struct SyncAgentSteps;
    friend struct RunningStep;

    void finish(int code);
    void schedule(const QString &host, std::chrono::milliseconds delay);
    void pump();
    void onMessage(const QString &text);
    void onCaptureEnded(const QString &deviceId, const QString &reason);
    void report(Terminal &terminal);
    bool everyTerminalTried() const;

    HomeController &controller_;
    SyncOptions options_;
    std::FILE *out_;
    std::map<QString, Terminal> terminals_;
    std::deque<QString> queue_;
    // The terminal whose Connect runs now, empty when none.
    QString current_;
    bool ready_ = false;
    bool stopping_ = false;
    // The agent's coroutines that have not ended yet.
    int runningSteps_ = 0;
    int exitCode_ = 0;
};

} // namespace rollmere::sync
