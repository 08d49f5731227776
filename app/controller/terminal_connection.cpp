#include "app/controller/terminal_connection.h"

#include <algorithm>
#include <set>

#include <QPointer>

#include "app/controller/error_text.h"
#include "app/controller/live_subscription.h"
#include "app/controller/operator_wording.h"
#include "app/controller/server_browser.h"
#include "app/controller/terminal_attempt.h"
#include "app/processing/daily_records.h"
#include "common/debug_log.h"
#include "vantrel/operations/live_capture.h"
#include "vantrel/operations/terminal_link.h"

namespace rollmere {

namespace {

std::shared_ptr<ActivityCount> orNew(std::shared_ptr<ActivityCount> activity)
{
    return activity ? std::move(activity) : std::make_shared<ActivityCount>();
}

// The sink for the parts of a connection: `debug`, or the debug log when there is none.
DebugSink sinkOrLog(DebugSink debug)
{
    if (debug)
        return debug;
    return [](std::string_view line) { debugLog(std::string(line)); };
}

// Why a connected terminal was lost: it forgot the session (it restarted), it refused what the live
// capture asks of it (the registration of events), or the link itself failed (no answer in time, a
// connection closed).
ConnectionReason reasonOfLoss(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const vantrel::SessionLostError &) {
        return ConnectionReason::SessionLost;
    } catch (const vantrel::TerminalConnectionError &) {
        return ConnectionReason::CaptureStopped;
    } catch (...) {
        return ConnectionReason::LinkLost;
    }
}

// What an attempt whose session opened ended as when its live capture did not last.
AttemptEnd endOfLoss(ConnectionReason reason)
{
    switch (reason) {
    case ConnectionReason::SessionLost:
        return AttemptEnd::SessionLost;
    case ConnectionReason::LinkLost:
        return AttemptEnd::LinkLost;
    case ConnectionReason::Stopped:
        return AttemptEnd::Stopped;
    default:
        break;
    }
    return AttemptEnd::CaptureStopped;
}

} // namespace

TerminalConnection::TerminalConnection(TerminalSettings settings, ConnectionPolicy policy,
                                       SubmissionQueue &queue, ServerBrowser &browser,
                                       std::shared_ptr<ActivityCount> activity, DebugSink debug,
                                       QObject *parent)
    : QObject(parent), settings_(std::move(settings)), policy_(std::move(policy)), queue_(queue),
      browser_(browser), activity_(orNew(std::move(activity))), debug_(std::move(debug)),
      reconciliation_(activity_, sinkOrLog(debug_)), pause_(policy_.retryFirst, policy_.retryMax)
{
    if (!policy_.pinger)
        policy_.pinger = std::make_shared<vantrel::SystemPinger>();
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { startAttempt(); });
    connect(&reconciliation_, &LogReconciliation::checkFailed, this, [this](std::exception_ptr error) {
        lose(reasonOfLoss(error), QString::fromStdString(errorText(error)));
    });
    connect(&reconciliation_, &LogReconciliation::logRead, this,
            [this](const std::vector<vantrel::AttendanceLog> &log, std::size_t missing) {
                notePunchedUsers(log);
                std::set<std::string> dates = queue_.addPunches(log);
                Q_EMIT punchesRecovered(missing);
                Q_EMIT changed();
                if (!dates.empty())
                    submitRecovered(std::move(dates));
            });
}

TerminalConnection::~TerminalConnection()
{
    stop();
}

bool TerminalConnection::capturing() const
{
    return capture_ && capture_->isActive();
}

TerminalSnapshot TerminalConnection::snapshot() const
{
    TerminalSnapshot snapshot;
    snapshot.name = settings_.name;
    snapshot.host = settings_.host;
    snapshot.port = settings_.port;
    snapshot.useTcp = settings_.useTcp;
    snapshot.status = status_;
    snapshot.reason = reason_;
    snapshot.detail = detail_;
    snapshot.nextAttempt = nextAttempt_;
    snapshot.attemptRunning = attemptRunning();
    snapshot.progress = progress_.progress();
    snapshot.users = users_;
    snapshot.punchesReceived = punchesReceived_;
    snapshot.reconnects = reconnects_;
    snapshot.reconciliations = reconciliation_.reconciliations();
    snapshot.lastPunchAt = lastPunchAt_;
    if (queue_.unknownUsers() > 0 || queue_.recordsAwaitingServer() > 0)
        for (const std::string &user : punchedUsers_) {
            if (const std::size_t held = queue_.recordsHeldBack(user); held > 0) {
                ++snapshot.unknownUsers;
                snapshot.recordsHeldBack += held;
            }
            snapshot.recordsAwaitingServer += queue_.recordsAwaitingServer(user);
        }
    snapshot.lastAttempt = lastAttempt_;
    return snapshot;
}

void TerminalConnection::debug(const std::string &line) const
{
    if (debug_)
        debug_(line);
    else
        debugLog(line);
}

bool TerminalConnection::debugOn() const
{
    return debug_ || debugLogEnabled();
}

void TerminalConnection::setStatus(ConnectionStatus status, ConnectionReason reason, QString detail)
{
    status_ = status;
    reason_ = reason;
    detail_ = std::move(detail);
    Q_EMIT statusChanged(status_, reason_, detail_);
    Q_EMIT changed();
}

void TerminalConnection::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    retry_.stop();
    nextAttempt_ = {};
    if (attempt_)
        attempt_->stop();
    tearDown();
    status_ = ConnectionStatus::Disconnected;
    reason_ = ConnectionReason::Stopped;
}

// Cancels the live capture and closes the session in the background; waits for neither.
void TerminalConnection::tearDown()
{
    reconciliation_.stop();
    if (capture_) {
        capture_->cancel();
        capture_.reset();
    }
    disconnect(progressConnection_);
    if (session_)
        vantrel::TerminalLink::stop(std::exchange(session_, nullptr));
    progress_.reset();
}

void TerminalConnection::abandon()
{
    stop();
    if (attempt_)
        attempt_->abandon();
}

void TerminalConnection::retryNow()
{
    if (stopped_ || attempt_ || status_ == ConnectionStatus::Connected ||
        status_ == ConnectionStatus::Opening)
        return;
    retry_.stop();
    startAttempt();
}

// For callers that do not wait, such as the retry timer. The report is dropped here;
// attemptFinished brings it to listeners.
QCoro::Task<> TerminalConnection::startAttempt()
{
    try {
        co_await connectAndSync();
    } catch (const std::exception &e) {
        debug(std::string("Unexpected error while connecting again: ") + e.what());
    }
}

QCoro::Task<AttemptOutcome> TerminalConnection::connectAndSync()
{
    QPointer<TerminalConnection> self(this);
    AttemptOutcome stoppedOutcome;
    stoppedOutcome.first = !attempted_;
    if (stopped_ || attempt_)
        co_return stoppedOutcome;
    const ActivityCount::Token token(activity_);
    attempted_ = true;
    retry_.stop();
    nextAttempt_ = {};
    lostDuringAttempt_.reset();
    auto *attempt = new TerminalAttempt(settings_, policy_, queue_, browser_, sinkOrLog(debug_), this);
    attempt_ = attempt;
    connect(attempt, &TerminalAttempt::sessionOpened, this, &TerminalConnection::takeSession);
    connect(attempt, &TerminalAttempt::terminalEnabled, this, &TerminalConnection::startCapture);
    connect(attempt, &TerminalAttempt::enableFailed, this,
            [this](const QString &detail) { lose(ConnectionReason::CaptureStopped, detail); });
    connect(attempt, &TerminalAttempt::countersRead, this,
            [this](const vantrel::MemoryReader &counters) { progress_.setCounters(counters); });
    connect(attempt, &TerminalAttempt::usersRead, this, [this](std::size_t users) {
        users_ = users;
        Q_EMIT changed();
    });
    connect(attempt, &TerminalAttempt::downloadStarted, this, [this] { reconciliation_.downloadStarted(); });
    connect(attempt, &TerminalAttempt::downloadFailed, this, [this] {
        // Nothing is known of the log: the counter check reads it once the terminal answers.
        reconciliation_.forget();
        progress_.clear();
    });
    connect(attempt, &TerminalAttempt::logRead, this, [this](const std::vector<vantrel::AttendanceLog> &log) {
        progress_.clear();
        reconciliation_.downloaded(log);
        notePunchedUsers(log);
        Q_EMIT changed();
    });
    Q_EMIT changed();
    const AttemptOutcome outcome = co_await attempt->run(stoppedOutcome.first);
    if (!self)
        co_return stoppedOutcome;
    attempt->deleteLater();
    attempt_ = nullptr;
    co_return finishAttempt(outcome);
}

void TerminalConnection::takeSession(const vantrel::SessionPtr &session)
{
    // A reconnect: the terminal was connected before, was lost, and is connected again.
    if (everOpened_)
        ++reconnects_;
    everOpened_ = true;
    session_ = session;
    const std::weak_ptr<vantrel::TerminalSession> weakSession = session;
    disconnect(progressConnection_);
    progressConnection_ = connect(session.get(), &vantrel::TerminalSession::transferProgressed, this,
                                  [this, weakSession](quint32 done, quint32 total, int dataSet) {
                                      const vantrel::SessionPtr from = weakSession.lock();
                                      if (from && from == session_ && progress_.step(dataSet, done, total))
                                          Q_EMIT changed();
                                  });
    setStatus(ConnectionStatus::Connected, ConnectionReason::None, {});
}

AttemptOutcome TerminalConnection::finishAttempt(AttemptOutcome outcome)
{
    progress_.clear();
    // An attempt stopped while it read the log leaves nothing known of it.
    if (reconciliation_.downloading())
        reconciliation_.forget();
    if (stopped_) {
        outcome.end = AttemptEnd::Stopped;
        return outcome;
    }
    outcome.connected = session_ && capturing() && !lostDuringAttempt_;
    if (outcome.connected) {
        announceLoss_ = true;
        pause_.reset();
        setStatus(ConnectionStatus::Connected, ConnectionReason::None, {});
        if (policy_.supervise)
            reconciliation_.start(session_, policy_.reconcileEvery);
    } else {
        ConnectionReason reason = reasonOf(outcome.end);
        QString detail = QString::fromStdString(outcome.detail);
        if (lostDuringAttempt_) {
            reason = lostDuringAttempt_->first;
            if (detail.isEmpty())
                detail = lostDuringAttempt_->second;
        }
        if (reason == ConnectionReason::None || reason == ConnectionReason::ServerProblem) {
            reason = ConnectionReason::LinkLost;
            if (detail.isEmpty())
                detail = QStringLiteral("the live capture ended");
        }
        // The session opened and its live capture did not last the attempt: that is how it ended,
        // unless a step on the terminal's side ended it first.
        if (outcome.end == AttemptEnd::Synced || outcome.end == AttemptEnd::ServerProblem) {
            outcome.end = endOfLoss(reason);
            outcome.step = AttemptStep::Capturing;
            outcome.detail = detail.toStdString();
        }
        tearDown();
        reason_ = reason;
        detail_ = detail;
        schedule();
    }
    lostDuringAttempt_.reset();
    // The terminal link's and the server's own words go here; the card and the messages say why
    // in words for an office.
    if (!outcome.synced())
        debug("Attempt on " + settings_.host.toStdString() + " ended while " + attemptStepText(outcome.step) +
              ": " + outcome.detail);
    lastAttempt_ = outcome;
    Q_EMIT attemptFinished(outcome);
    Q_EMIT changed();
    return outcome;
}

void TerminalConnection::schedule()
{
    if (stopped_)
        return;
    // Once the terminal has opened a session it counts as gone away, not as never reached.
    const bool retry = everOpened_ ? policy_.supervise : policy_.retryFirstAttempt;
    if (!retry) {
        setStatus(ConnectionStatus::Disconnected, reason_, detail_);
        return;
    }
    const std::chrono::milliseconds pause = pause_.take();
    nextAttempt_ = QDateTime::currentDateTime().addMSecs(pause.count());
    retry_.start(pause);
    setStatus(ConnectionStatus::Reconnecting, reason_, detail_);
    Q_EMIT attemptScheduled(pause);
}

void TerminalConnection::lose(ConnectionReason reason, const QString &detail)
{
    if (stopped_)
        return;
    if (announceLoss_) {
        announceLoss_ = false;
        Q_EMIT captureLost(reason, detail);
    }
    if (attempt_) {
        // The attempt reads and posts what it can and then hands the terminal to the next attempt.
        if (!lostDuringAttempt_)
            lostDuringAttempt_.emplace(reason, detail);
        Q_EMIT changed();
        return;
    }
    tearDown();
    reason_ = reason;
    detail_ = detail;
    schedule();
}

void TerminalConnection::startCapture(const vantrel::SessionPtr &session)
{
    QPointer<TerminalConnection> self(this);
    vantrel::Attendance::LiveCapture::Handlers handlers;
    handlers.punch = [self, session](vantrel::AttendanceLog punch) {
        if (self)
            self->onPunch(session, std::move(punch));
    };
    handlers.error = [self, session](std::exception_ptr error) {
        if (self)
            self->onCaptureEnded(session, std::move(error));
    };
    handlers.end = [self, session] {
        if (self)
            self->onCaptureEnded(session, nullptr);
    };
    capture_ = std::make_shared<LiveSubscription>(
        vantrel::Attendance::LiveCapture::start(session, std::move(handlers), policy_.liveSilence));
}

void TerminalConnection::onCaptureEnded(const vantrel::SessionPtr &session, std::exception_ptr error)
{
    if (session != session_)
        return;
    if (!error) {
        debug("Live capture stream closed");
        lose(ConnectionReason::CaptureStopped, QStringLiteral("the terminal stopped the live capture"));
        return;
    }
    const std::string text = errorText(error);
    debug("Live capture error: " + text);
    lose(reasonOfLoss(error), QString::fromStdString(text));
}

void TerminalConnection::notePunchedUsers(const std::vector<vantrel::AttendanceLog> &punches)
{
    addPunchedUsers(punches, punchedUsers_);
}

void TerminalConnection::onPunch(const vantrel::SessionPtr &session, vantrel::AttendanceLog punch)
{
    if (session != session_ || stopped_)
        return;
    if (debugOn())
        debug("Live attendance received: " +
              punch.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // A punch already held (a repeated event, or another terminal's) is not one more of this
    // terminal's records: counted, it could hide a lost one.
    if (queue_.contains(punch))
        return;
    reconciliation_.livePunch(punch);
    punchedUsers_.insert(punch.id);
    const std::optional<std::string> date = queue_.addPunch(punch);
    ++punchesReceived_;
    lastPunchAt_ = QDateTime::currentDateTime();
    Q_EMIT livePunchAdded(punch);
    Q_EMIT changed();
    if (date)
        submitLivePunch(std::move(punch), *date);
}

QCoro::Task<> TerminalConnection::submitLivePunch(vantrel::AttendanceLog punch, std::string date)
{
    QPointer<TerminalConnection> self(this);
    std::set<std::string> dates;
    dates.insert(std::move(date));
    // What became of this punch's record alone, whatever else its run posted.
    std::unordered_set<std::string> user;
    user.insert(punch.id);
    const SubmissionOutcome outcome = co_await queue_.submit(std::move(dates), std::move(user));
    if (!self)
        co_return;
    if (outcome.groupingFailure)
        debug("Error submitting live attendance: " + *outcome.groupingFailure);
    Q_EMIT livePunchSubmitted(punch, outcome);
}

QCoro::Task<> TerminalConnection::submitRecovered(std::set<std::string> dates)
{
    QPointer<TerminalConnection> self(this);
    const ActivityCount::Token token(activity_);
    const SubmissionOutcome outcome = co_await queue_.submit(std::move(dates));
    if (self && outcome.groupingFailure)
        debug("Error submitting recovered punches: " + *outcome.groupingFailure);
}

} // namespace rollmere
