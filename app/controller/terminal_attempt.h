#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/controller/attempt_outcome.h"
#include "app/controller/terminal_settings.h"
#include "app/processing/debug_sink.h"
#include "vantrel/codec/attendance_log.h"
#include "vantrel/codec/memory_reader.h"
#include "vantrel/session/terminal_session.h"

namespace rollmere {

class ServerBrowser;
class SubmissionQueue;
struct RequestFailure;

// One attempt on a terminal: look its host up, open the session, enable the terminal, start its
// live capture, read the server's users and settings, the terminal's users and log, and post what
// is new. It ends with a typed outcome; what its connection must take over on the way (the session,
// the live capture, the counts of the log) is told as it happens.
class TerminalAttempt : public QObject
{
    Q_OBJECT

public:
    // `debug` receives its debug lines.
    TerminalAttempt(TerminalSettings settings, ConnectionPolicy policy, SubmissionQueue &queue,
                    ServerBrowser &browser, DebugSink debug, QObject *parent = nullptr);

    // Runs the attempt once. `first`: the first attempt of its connection, which posts every day of
    // the terminal's log whether or not another terminal brought it. Ends Stopped at the next step
    // after stop(), or when this object is gone.
    QCoro::Task<AttemptOutcome> run(bool first);

    // The attempt ends at its next step.
    void stop() { stopped_ = true; }
    // Stops, and gives up on a session still being opened: its waits end now, unanswered.
    void abandon();

Q_SIGNALS:
    // The session is open: it belongs to the connection from now on.
    void sessionOpened(const vantrel::SessionPtr &session);
    // The terminal is enabled: its live capture is to start now, before the downloads.
    void terminalEnabled(const vantrel::SessionPtr &session);
    // The terminal could not be enabled, with the error's printed form.
    void enableFailed(const QString &detail);
    // The terminal's counters, for the download's progress.
    void countersRead(const vantrel::MemoryReader &counters);
    void usersRead(std::size_t users);
    // The log's download begins; it ended with this log, or without one.
    void downloadStarted();
    void logRead(const std::vector<vantrel::AttendanceLog> &log);
    void downloadFailed();

private:
    struct Failure
    {
        AttemptStep step;
        std::string detail;
        std::optional<RequestFailure> request;
    };
    // How opening the session went: open, or why not.
    struct Opening;

    QCoro::Task<Opening> open();
    static void keepFirst(std::optional<Failure> &failure, AttemptStep step, std::string detail);
    static void keepFirst(std::optional<Failure> &failure, AttemptStep step, const RequestFailure &request);

    TerminalSettings settings_;
    ConnectionPolicy policy_;
    SubmissionQueue &queue_;
    ServerBrowser &browser_;
    DebugSink debug_;
    bool stopped_ = false;
    // The session being opened, until it opens or fails: abandon() ends its waits at once.
    vantrel::SessionPtr opening_;
};

} // namespace rollmere
