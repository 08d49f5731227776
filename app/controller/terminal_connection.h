#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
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
#include "app/controller/download_progress.h"
#include "app/controller/log_reconciliation.h"
#include "app/controller/retry_pause.h"
#include "app/controller/submission_queue.h"
#include "app/controller/terminal_settings.h"
#include "app/controller/terminal_snapshot.h"
#include "app/processing/debug_sink.h"
#include "vantrel/session/terminal_session.h"

namespace rollmere {

class LiveSubscription;
class ServerBrowser;
class TerminalAttempt;

// One terminal from the moment it is named until it is stopped for good, supervised: its attempts
// (each a TerminalAttempt), the pauses between them, its session and live capture while connected,
// and its stop. A lost terminal is connected again after growing pauses and its whole log read
// again; while connected, its LogReconciliation finds the punches whose events were lost. Every
// punch goes to the submission queue.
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

    // The terminal as it stands, for every view of it.
    TerminalSnapshot snapshot() const;
    ConnectionStatus status() const { return status_; }
    ConnectionReason reason() const { return reason_; }
    bool capturing() const;
    bool attemptRunning() const { return attempt_ != nullptr; }
    bool stopped() const { return stopped_; }

    // One attempt (see TerminalAttempt); another follows as the policy says.
    QCoro::Task<AttemptOutcome> connectAndSync();

    // An attempt now instead of at the next attempt's time, or again after a refusal; nothing while
    // one runs, while connected or once stopped.
    void retryNow();

    // Stops for good: no further attempt, the live capture cancelled and the session closed in the
    // background.
    void stop();
    // Stops, and gives up on a session still being opened: its waits end now, unanswered. Only for
    // the end of a program, once a stop had its time to let the terminal answer.
    void abandon();

Q_SIGNALS:
    // Anything in the snapshot changed.
    void changed();
    void statusChanged(rollmere::ConnectionStatus status, rollmere::ConnectionReason reason,
                       const QString &detail);
    void attemptFinished(const rollmere::AttemptOutcome &outcome);
    // The live capture of a connected terminal ended or could not start (said once per loss).
    void captureLost(rollmere::ConnectionReason reason, const QString &detail);
    // The next attempt waits `pause`.
    void attemptScheduled(std::chrono::milliseconds pause);
    // A live punch not held before was added and its date's submission started.
    void livePunchAdded(const vantrel::AttendanceLog &punch);
    // The run that carried that punch's date ended: what it stored, held back, or why it could not.
    void livePunchSubmitted(const vantrel::AttendanceLog &punch, const rollmere::SubmissionOutcome &outcome);
    // The terminal held punches whose events never arrived; its log was read again.
    void punchesRecovered(std::size_t count);

private:
    QCoro::Task<> startAttempt();
    AttemptOutcome finishAttempt(AttemptOutcome outcome);
    void takeSession(const vantrel::SessionPtr &session);
    void startCapture(const vantrel::SessionPtr &session);
    QCoro::Task<> submitLivePunch(vantrel::AttendanceLog punch, std::string date);
    // Posts the dates of punches read again; the re-read's log is not kept for it.
    QCoro::Task<> submitRecovered(std::set<std::string> dates);
    void onPunch(const vantrel::SessionPtr &session, vantrel::AttendanceLog punch);
    void onCaptureEnded(const vantrel::SessionPtr &session, std::exception_ptr error);
    void lose(ConnectionReason reason, const QString &detail);
    void tearDown();
    void schedule();
    void setStatus(ConnectionStatus status, ConnectionReason reason, QString detail);
    void notePunchedUsers(const std::vector<vantrel::AttendanceLog> &punches);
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
    QString detail_;
    QDateTime nextAttempt_;
    std::optional<AttemptOutcome> lastAttempt_;

    vantrel::SessionPtr session_;
    std::shared_ptr<LiveSubscription> capture_;
    QMetaObject::Connection progressConnection_;
    DownloadProgressMeter progress_;
    LogReconciliation reconciliation_;
    // The attempt under way; a child of this connection.
    TerminalAttempt *attempt_ = nullptr;
    bool stopped_ = false;
    bool attempted_ = false;
    // The terminal opened a session once: a failure from then on is a terminal gone away.
    bool everOpened_ = false;
    // A loss is said once, until the terminal is connected again.
    bool announceLoss_ = true;
    std::optional<std::pair<ConnectionReason, QString>> lostDuringAttempt_;

    RetryPause pause_;
    QTimer retry_;

    std::size_t users_ = 0;
    // The users (terminal ids) whose punches this connection brought.
    std::unordered_set<std::string> punchedUsers_;
    int reconnects_ = 0;
    std::uint64_t punchesReceived_ = 0;
    QDateTime lastPunchAt_;
};

} // namespace rollmere
