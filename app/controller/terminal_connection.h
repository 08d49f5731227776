#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/controller/activity_count.h"
#include "app/controller/attempt_outcome.h"
#include "app/controller/submission_queue.h"
#include "app/processing/debug_sink.h"
#include "app/services/attendance_server_client.h"
#include "vantrel/codec/memory_reader.h"
#include "vantrel/codec/user_info.h"
#include "vantrel/operations/pinger.h"
#include "vantrel/session/terminal_session.h"

namespace rollmere {

class LiveSubscription;
class ServerBrowser;

// Which table of a terminal is downloading and how far it got, in records.
struct DownloadProgress
{
    enum class Table {
        None,
        Users,
        Punches,
    };

    Table table = Table::None;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    bool active() const { return table != Table::None; }
};

// What a terminal's downloads brought to the server, over the whole connection.
struct TerminalSummary
{
    std::size_t users = 0;
    std::size_t punches = 0;
    std::size_t dailyRecords = 0;
    std::size_t groupsPosted = 0;
};

// The terminal named by an operator or a configuration.
struct TerminalSettings
{
    QString name;
    // An IPv4 address, or a host name looked up again at every attempt; also the terminal's identity
    // among the others.
    QString host;
    int port = 4370;
    QString commKey;
    bool useTcp = true;
};

struct ConnectionPolicy
{
    // A first attempt that fails is tried again (an unattended agent); otherwise the operator who
    // asked sees why and decides.
    bool retryFirstAttempt = false;
    // A terminal that was connected and is lost is connected again, and while connected its record
    // counter is compared with the punches seen.
    bool supervise = true;
    // Pauses between attempts: the first, doubling up to the longest.
    std::chrono::milliseconds retryFirst{std::chrono::seconds(1)};
    std::chrono::milliseconds retryMax{std::chrono::seconds(30)};
    std::chrono::milliseconds reconcileEvery{std::chrono::seconds(20)};
    // Limit for every wait on the terminal.
    std::chrono::milliseconds terminalTimeout{std::chrono::seconds(5)};
    // A live capture without events this long asks the terminal whether it is still there.
    std::chrono::milliseconds liveSilence{std::chrono::seconds(60)};
    // Stands in for the system's ping program; null runs it.
    vantrel::PingerPtr pinger;
};

enum class ConnectionStatus {
    // The first attempt runs; nothing is known yet.
    Opening,
    // The session is open; downloads may still run, live punches are taken.
    Connected,
    // Lost or not yet reached; another attempt follows at nextAttempt().
    Reconnecting,
    // Not connected, and no attempt follows.
    Disconnected,
};

enum class ConnectionReason {
    None,
    // The host name could not be looked up, the ping test failed or the socket could not be opened.
    Unreachable,
    // The terminal refused the session (a wrong comm key, for one).
    Refused,
    // The terminal could not be enabled or its live capture could not start.
    CaptureFailed,
    // The terminal no longer knows the session: it restarted.
    SessionLost,
    // The terminal stopped answering or closed the connection.
    LinkLost,
    // The terminal ended the live capture itself.
    CaptureStopped,
    // Disconnect: stopped for good.
    Stopped,
};

// One terminal from the moment it is named until it is stopped for good: its session, its live
// capture and download progress, and its supervision. A lost terminal is connected again after
// growing pauses and its whole log read again; while connected, its record counter is read every
// reconcileEvery and, when it holds more punches than were seen, its log is read again, so a punch
// whose event was lost still reaches the server. Everything it downloads goes to the submission
// queue.
class TerminalConnection : public QObject
{
    Q_OBJECT

public:
    TerminalConnection(TerminalSettings settings, ConnectionPolicy policy, SubmissionQueue &queue,
                       ServerBrowser &browser, std::shared_ptr<ActivityCount> activity, DebugSink debug = {},
                       QObject *parent = nullptr);
    // Stops without waiting.
    ~TerminalConnection() override;

    const TerminalSettings &settings() const { return settings_; }
    const QString &id() const { return settings_.host; }

    ConnectionStatus status() const { return status_; }
    ConnectionReason reason() const { return reason_; }
    // Why it is not connected, as the terminal link or the connection put it; empty while connected.
    const QString &reasonText() const { return reasonText_; }
    // When the next attempt starts; invalid while none is waiting.
    const QDateTime &nextAttempt() const { return nextAttempt_; }
    const DownloadProgress &progress() const { return progress_; }
    const TerminalSummary &summary() const { return summary_; }
    const std::vector<vantrel::UserInfo> &users() const { return users_; }
    bool capturing() const;
    bool attemptRunning() const { return attemptRunning_; }

    // For an admin's view of a long run. A reconnect is a terminal that was connected, was lost,
    // and is connected again.
    int reconnects() const { return reconnects_; }
    int reconciliations() const { return reconciliations_; }
    std::uint64_t punchesReceived() const { return punchesReceived_; }
    const QDateTime &lastPunchAt() const { return lastPunchAt_; }
    // The users (terminal ids) whose punches this connection brought.
    const std::unordered_set<std::string> &punchedUsers() const { return punchedUsers_; }

    // One attempt: open the session, enable the terminal, start the live capture, read the server's
    // users and settings, the terminal's users and log, and post what is new (everything of this
    // terminal on the first attempt). Another attempt follows as the policy says.
    QCoro::Task<AttemptOutcome> connectAndSync();

    // An attempt now instead of at nextAttempt(), or again after a refusal; nothing while one runs,
    // while connected or once stopped.
    void retryNow();

    // Stops for good: no further attempt, the live capture cancelled and the session closed in the
    // background.
    void stop();
    // Stops, and gives up on a session still being opened: its waits end now, unanswered. Only for
    // the end of a program, once a stop had its time to let the terminal answer.
    void abandon();
    bool stopped() const { return stopped_; }

Q_SIGNALS:
    // Anything shown about this terminal changed.
    void changed();
    void statusChanged(rollmere::ConnectionStatus status, rollmere::ConnectionReason reason,
                       const QString &text);
    void attemptFinished(const rollmere::AttemptOutcome &outcome);
    // The live capture of a connected terminal ended or could not start (said once per loss).
    void captureLost(rollmere::ConnectionReason reason, const QString &text);
    // The next attempt waits `pause`.
    void attemptScheduled(std::chrono::milliseconds pause);
    // A live punch not held before was added and its date's submission started.
    void livePunchAdded(const vantrel::AttendanceLog &punch);
    // The run that carried that punch's date ended: what it stored and held back.
    void livePunchSubmitted(const vantrel::AttendanceLog &punch, const rollmere::SubmissionOutcome &outcome);
    // That submission could not be made (the settings cannot rate a check-in), with this error.
    void liveSubmissionFailed(const QString &error);
    // The terminal held punches whose events never arrived; its log was read again.
    void punchesRecovered(std::size_t count);

private:
    // One attempt as it runs: the outcome so far and what went wrong on either side.
    struct Attempt
    {
        AttemptOutcome outcome;
        bool opened = false;
        // A step ended the attempt and set the outcome's end.
        bool ended = false;
        ConnectionReason reason = ConnectionReason::None;
        // The first failure on the terminal's side, and on the server's.
        std::optional<std::pair<AttemptStep, std::string>> readFailure;
        std::optional<std::pair<AttemptStep, std::string>> serverFailure;

        void terminalFailure(AttemptStep step, std::string detail)
        {
            if (!readFailure)
                readFailure.emplace(step, std::move(detail));
        }
        void serverProblem(AttemptStep step, std::string detail)
        {
            if (!serverFailure)
                serverFailure.emplace(step, std::move(detail));
        }
        void serverProblem(AttemptStep step, const RequestFailure &failure);
    };

    // The attempt's steps; returns early when the connection is stopped or gone.
    QCoro::Task<> runAttempt(std::shared_ptr<Attempt> attempt);
    AttemptOutcome finishAttempt(Attempt attempt);
    // Adds a submission's counts to the attempt's and to the summary.
    void countSubmission(const SubmissionOutcome &submission, AttemptCounts &counts);
    void notePunchedUsers(const std::vector<vantrel::AttendanceLog> &punches);
    void startCapture(const vantrel::SessionPtr &session);
    QCoro::Task<> startAttempt();
    QCoro::Task<> reconcile();
    QCoro::Task<> submitLivePunch(vantrel::AttendanceLog punch, std::string date);
    void onPunch(const vantrel::SessionPtr &session, vantrel::AttendanceLog punch);
    void onCaptureEnded(const vantrel::SessionPtr &session, std::exception_ptr error);
    void onTransferProgress(const vantrel::SessionPtr &session, std::uint32_t done, std::uint32_t total);
    void lose(ConnectionReason reason, const QString &text);
    void tearDown();
    void schedule();
    void setStatus(ConnectionStatus status, ConnectionReason reason, QString text);
    // The punches the terminal holds, as far as this connection knows: the last download's count
    // and the live punches since, minus those that download already held.
    void countDownload(const std::vector<vantrel::AttendanceLog> &logs);
    void debug(const std::string &line) const;
    bool debugOn() const;

    TerminalSettings settings_;
    ConnectionPolicy policy_;
    SubmissionQueue &queue_;
    ServerBrowser &browser_;
    std::shared_ptr<ActivityCount> activity_;
    DebugSink debug_;

    ConnectionStatus status_ = ConnectionStatus::Opening;
    ConnectionReason reason_ = ConnectionReason::None;
    QString reasonText_;
    QDateTime nextAttempt_;
    DownloadProgress progress_;
    TerminalSummary summary_;
    std::vector<vantrel::UserInfo> users_;
    std::optional<vantrel::MemoryReader> counters_;

    vantrel::SessionPtr session_;
    // The session an attempt is opening, until it opens or fails: abandon() ends its waits at once.
    vantrel::SessionPtr opening_;
    std::shared_ptr<LiveSubscription> capture_;
    QMetaObject::Connection progressConnection_;
    bool stopped_ = false;
    bool attemptRunning_ = false;
    bool reconciling_ = false;
    bool attempted_ = false;
    // The terminal opened a session once: a failure from then on is a terminal gone away.
    bool everOpened_ = false;
    // A loss is said once, until the terminal is connected again.
    bool announceLoss_ = true;
    std::optional<std::pair<ConnectionReason, QString>> lostDuringAttempt_;

    std::uint64_t countedBase_ = 0;
    std::uint64_t countedLive_ = 0;
    bool downloading_ = false;
    std::vector<vantrel::AttendanceLog> liveDuringDownload_;

    std::chrono::milliseconds pause_;
    QTimer retry_;
    QTimer reconcileTimer_;

    std::unordered_set<std::string> punchedUsers_;

    int reconnects_ = 0;
    int reconciliations_ = 0;
    std::uint64_t punchesReceived_ = 0;
    QDateTime lastPunchAt_;
};

} // namespace rollmere
