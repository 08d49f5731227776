#include "app/controller/terminal_connection.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <tuple>
#include <unordered_set>

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>

#include "app/controller/completion.h"
#include "app/controller/error_text.h"
#include "app/controller/live_subscription.h"
#include "app/controller/operator_wording.h"
#include "app/controller/server_browser.h"
#include "app/controller/submission_queue.h"
#include "app/processing/daily_records.h"
#include "common/debug_log.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/connect.h"
#include "vantrel/operations/counters.h"
#include "vantrel/operations/device.h"
#include "vantrel/operations/live_capture.h"
#include "vantrel/operations/terminal_link.h"
#include "vantrel/operations/user.h"

namespace rollmere {

namespace {

ConnectionReason reasonOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const vantrel::SessionLostError &) {
        return ConnectionReason::SessionLost;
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
        return AttemptEnd::NoAnswer;
    case ConnectionReason::Unreachable:
        return AttemptEnd::Unreachable;
    case ConnectionReason::Refused:
        return AttemptEnd::RefusedKey;
    case ConnectionReason::Stopped:
        return AttemptEnd::Stopped;
    case ConnectionReason::None:
    case ConnectionReason::CaptureFailed:
    case ConnectionReason::CaptureStopped:
        break;
    }
    return AttemptEnd::CaptureStopped;
}

// The terminal's table that a transfer of `total` bytes carries, told by its size per record.
DownloadProgress::Table tableOf(std::uint32_t total, const vantrel::MemoryReader &counters)
{
    const auto fits = [total](int count, std::initializer_list<std::uint32_t> sizes) {
        if (count <= 0)
            return false;
        for (const std::uint32_t size : sizes) {
            const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
            if (total == bytes || total == bytes + 4)
                return true;
        }
        return false;
    };
    if (fits(counters.records, {16, 40}))
        return DownloadProgress::Table::Punches;
    if (fits(counters.users, {28, 72}))
        return DownloadProgress::Table::Users;
    return DownloadProgress::Table::None;
}

// Every date ("yyyy-MM-dd") the punches fall on.
std::set<std::string> datesOf(const std::vector<vantrel::AttendanceLog> &punches)
{
    std::set<std::tuple<int, int, int>> days;
    std::tuple<int, int, int> last{-1, -1, -1};
    for (const vantrel::AttendanceLog &punch : punches) {
        const std::tuple<int, int, int> day{punch.timestamp.year, punch.timestamp.month, punch.timestamp.day};
        if (day != last)
            days.insert(day);
        last = day;
    }
    std::set<std::string> dates;
    for (const auto &[year, month, day] : days)
        dates.insert(vantrel::CivilDateTime{year, month, day, 0, 0, 0}.date());
    return dates;
}

struct PunchKeyHash
{
    std::size_t operator()(const std::pair<std::string, long long> &key) const noexcept
    {
        return std::hash<std::string>{}(key.first) ^
               (std::hash<long long>{}(key.second) * 0x9E3779B97F4A7C15ull);
    }
};

// Marks a flag for the time a coroutine runs, wherever it returns.
class RunningFlag
{
public:
    RunningFlag(QPointer<TerminalConnection> owner, bool &flag) : owner_(std::move(owner)), flag_(flag)
    {
        flag_ = true;
    }
    ~RunningFlag()
    {
        if (owner_)
            flag_ = false;
    }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;

private:
    QPointer<TerminalConnection> owner_;
    bool &flag_;
};

struct HostLookup
{
    // The first IPv4 address; empty when none was found, and `error` says why.
    QString address;
    std::string error;
};

// A terminal on DHCP may have moved since the last attempt, so its name is looked up at each one.
QCoro::Task<HostLookup> lookUpIPv4(QString name, std::chrono::milliseconds timeout)
{
    struct Pending
    {
        Completion done;
        HostLookup result;
        int id = -1;
        // Owns the lookup's and the timer's callbacks: both end with it.
        QObject context;
    };
    auto pending = std::make_unique<Pending>();
    Pending *state = pending.get();
    state->id = QHostInfo::lookupHost(name, &state->context, [state](const QHostInfo &info) {
        if (state->done.done())
            return;
        for (const QHostAddress &address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                state->result.address = address.toString();
                break;
            }
        if (state->result.address.isEmpty())
            state->result.error = info.error() == QHostInfo::NoError ? std::string("it has no IPv4 address")
                                                                     : info.errorString().toStdString();
        state->done.finish();
    });
    QTimer::singleShot(timeout, &state->context, [state, timeout] {
        if (state->done.done())
            return;
        QHostInfo::abortHostLookup(state->id);
        state->result.error = "no answer within " + std::to_string(timeout.count()) + " ms";
        state->done.finish();
    });
    Completion::Awaiter done = state->done.wait();
    co_await done;
    co_return std::move(state->result);
}

bool isIPv4Address(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

TerminalConnection::TerminalConnection(TerminalSettings settings, ConnectionPolicy policy,
                                       SubmissionQueue &queue, ServerBrowser &browser,
                                       std::shared_ptr<ActivityCount> activity, DebugSink debug,
                                       QObject *parent)
    : QObject(parent), settings_(std::move(settings)), policy_(std::move(policy)), queue_(queue),
      browser_(browser), activity_(std::move(activity)), debug_(std::move(debug)), pause_(policy_.retryFirst)
{
    if (!policy_.pinger)
        policy_.pinger = std::make_shared<vantrel::SystemPinger>();
    if (!activity_)
        activity_ = std::make_shared<ActivityCount>();
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { startAttempt(); });
    connect(&reconcileTimer_, &QTimer::timeout, this, [this] { reconcile(); });
}

TerminalConnection::~TerminalConnection()
{
    stop();
}

bool TerminalConnection::capturing() const
{
    return capture_ && capture_->isActive();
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

void TerminalConnection::setStatus(ConnectionStatus status, ConnectionReason reason, QString text)
{
    status_ = status;
    reason_ = reason;
    reasonText_ = std::move(text);
    Q_EMIT statusChanged(status_, reason_, reasonText_);
    Q_EMIT changed();
}

void TerminalConnection::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    retry_.stop();
    nextAttempt_ = {};
    tearDown();
    status_ = ConnectionStatus::Disconnected;
    reason_ = ConnectionReason::Stopped;
}

// Cancels the live capture and closes the session in the background; waits for neither.
void TerminalConnection::tearDown()
{
    reconcileTimer_.stop();
    if (capture_) {
        capture_->cancel();
        capture_.reset();
    }
    disconnect(progressConnection_);
    if (session_)
        vantrel::TerminalLink::stop(std::exchange(session_, nullptr));
    progress_ = {};
    counters_.reset();
}

void TerminalConnection::abandon()
{
    stop();
    if (opening_)
        std::exchange(opening_, nullptr)->abandon();
}

void TerminalConnection::retryNow()
{
    if (stopped_ || attemptRunning_ || status_ == ConnectionStatus::Connected ||
        status_ == ConnectionStatus::Opening)
        return;
    retry_.stop();
    startAttempt();
}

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
    auto attempt = std::make_shared<Attempt>();
    attempt->outcome.first = !attempted_;
    if (stopped_ || attemptRunning_) {
        attempt->outcome.end = AttemptEnd::Stopped;
        co_return attempt->outcome;
    }
    const ActivityCount::Token token(activity_);
    attempted_ = true;
    attemptRunning_ = true;
    retry_.stop();
    nextAttempt_ = {};
    lostDuringAttempt_.reset();
    Q_EMIT changed();
    co_await runAttempt(attempt);
    if (!self) {
        attempt->outcome.end = AttemptEnd::Stopped;
        co_return attempt->outcome;
    }
    co_return finishAttempt(std::move(*attempt));
}

QCoro::Task<> TerminalConnection::runAttempt(std::shared_ptr<Attempt> attempt)
{
    QPointer<TerminalConnection> self(this);
    const auto gone = [&] { return !self || stopped_; };
    AttemptOutcome &outcome = attempt->outcome;
    const auto fail = [&](AttemptEnd end, AttemptStep step, std::string detail) {
        outcome.end = end;
        outcome.step = step;
        outcome.detail = std::move(detail);
        attempt->ended = true;
    };

    QString address = settings_.host;
    if (!isIPv4Address(address)) {
        const HostLookup lookup = co_await lookUpIPv4(address, policy_.terminalTimeout);
        if (gone())
            co_return;
        if (lookup.address.isEmpty()) {
            attempt->reason = ConnectionReason::Unreachable;
            fail(AttemptEnd::Unreachable, AttemptStep::Connecting,
                 "Cannot look up the host name " + settings_.host.toStdString() + ": " + lookup.error);
            debug(outcome.detail);
            co_return;
        }
        address = lookup.address;
        debug("Host name " + settings_.host.toStdString() + " is " + address.toStdString());
    }
    const vantrel::SessionPtr session = vantrel::TerminalSession::create(
        address, settings_.commKey, settings_.port, settings_.useTcp, policy_.terminalTimeout);
    std::optional<vantrel::Connect::ConnectResult> opened;
    std::string connectError;
    opening_ = session;
    try {
        opened = co_await vantrel::Connect::connect(session, policy_.pinger);
    } catch (const std::exception &e) {
        connectError = e.what();
    }
    if (gone()) {
        // Nobody is left to serve a session that has just opened.
        if (opened && *opened)
            vantrel::TerminalLink::stop(session);
        co_return;
    }
    opening_.reset();
    if (!opened) {
        attempt->reason = ConnectionReason::Unreachable;
        fail(AttemptEnd::Unreachable, AttemptStep::Connecting, connectError);
        co_return;
    }
    if (!*opened) {
        attempt->reason = ConnectionReason::Refused;
        fail(AttemptEnd::RefusedKey, AttemptStep::Connecting, opened->refusal());
        co_return;
    }
    attempt->opened = true;
    // A reconnect: the terminal was connected before, was lost, and is connected again.
    if (everOpened_)
        ++reconnects_;
    everOpened_ = true;
    session_ = session;
    setStatus(ConnectionStatus::Connected, ConnectionReason::None, {});

    std::string enableError;
    try {
        co_await vantrel::Device::enable(session);
    } catch (const std::exception &e) {
        enableError = e.what();
    }
    if (gone())
        co_return;
    if (!enableError.empty()) {
        debug("Error starting live capture: " + enableError);
        attempt->reason = ConnectionReason::CaptureFailed;
        fail(AttemptEnd::CaptureStopped, AttemptStep::Enabling, enableError);
        lose(ConnectionReason::CaptureFailed, QString::fromStdString(enableError));
        co_return;
    }
    startCapture(session);

    // A failed request keeps the users and settings last received, so the attempt goes on with them.
    const UsersReply usersReply = co_await browser_.fetchUsers();
    if (gone())
        co_return;
    if (!usersReply.answered())
        attempt->serverProblem(AttemptStep::UsersRequest, usersReply.failure());
    // Each Connect asks for the settings again, so a server that failed to give them is asked here too.
    const SettingsReply settingsReply = co_await browser_.fetchAttendanceSettings();
    if (gone())
        co_return;
    if (!settingsReply.answered())
        attempt->serverProblem(AttemptStep::SettingsRequest, settingsReply.failure());
    // Only for the card's progress: without counters the download runs all the same.
    try {
        counters_ = co_await vantrel::Util::readSizes(session);
    } catch (const std::exception &) {
    }
    if (gone())
        co_return;

    std::optional<std::vector<vantrel::UserInfo>> users;
    try {
        users = co_await vantrel::User::get(session);
    } catch (const std::exception &e) {
        attempt->terminalFailure(AttemptStep::ReadingUsers, e.what());
    }
    if (gone())
        co_return;
    if (!users) {
        // Without users the log is not read now; the counter check reads it once the terminal answers.
        countedBase_ = 0;
        countedLive_ = 0;
        co_return;
    }
    outcome.counts.users = users->size();
    summary_.users = users->size();
    users_ = std::move(*users);
    Q_EMIT changed();

    std::optional<std::vector<vantrel::AttendanceLog>> logs;
    downloading_ = true;
    liveDuringDownload_.clear();
    try {
        logs = co_await vantrel::Attendance::get(session);
    } catch (const std::exception &e) {
        attempt->terminalFailure(AttemptStep::ReadingPunches, e.what());
    }
    if (gone())
        co_return;
    downloading_ = false;
    progress_ = {};
    if (!logs) {
        countedBase_ = 0;
        countedLive_ = 0;
        co_return;
    }
    countDownload(*logs);
    notePunchedUsers(*logs);
    outcome.counts.punches = logs->size();
    summary_.punches = logs->size();
    try {
        outcome.counts.dailyRecords = condenseDailyRecords(*logs).size();
    } catch (const std::exception &e) {
        attempt->terminalFailure(AttemptStep::Condensing, e.what());
        co_return;
    }
    summary_.dailyRecords = outcome.counts.dailyRecords;
    std::set<std::string> dates = queue_.addPunches(*logs);
    // The first Connect posts all of this terminal's days, whether or not another terminal brought them.
    if (outcome.first)
        dates.merge(datesOf(*logs));
    logs.reset();
    Q_EMIT changed();

    std::exception_ptr submitFailure;
    SubmissionOutcome submission;
    try {
        submission = co_await queue_.submit(std::move(dates));
    } catch (...) {
        submitFailure = std::current_exception();
    }
    if (gone())
        co_return;
    if (submitFailure) {
        attempt->serverProblem(AttemptStep::Grouping, errorText(submitFailure));
        co_return;
    }
    countSubmission(submission, outcome.counts);
    if (submission.failure)
        attempt->serverProblem(AttemptStep::Posting, *submission.failure);
}

void TerminalConnection::Attempt::serverProblem(AttemptStep step, const RequestFailure &failure)
{
    serverProblem(step, requestFailureText(failure).toStdString());
}

void TerminalConnection::countSubmission(const SubmissionOutcome &submission, AttemptCounts &counts)
{
    counts.groupsPosted += submission.groups;
    counts.recordsStored += submission.records;
    counts.recordsHeldBack += submission.recordsHeldBack;
    counts.unknownUsers += submission.unknownUsers;
    counts.recordsWaiting += submission.recordsWaiting;
    summary_.groupsPosted += submission.groups;
}

void TerminalConnection::notePunchedUsers(const std::vector<vantrel::AttendanceLog> &punches)
{
    const std::string *last = nullptr;
    for (const vantrel::AttendanceLog &punch : punches) {
        // A log comes mostly user by user or day by day; a repeated id costs no lookup.
        if (last && *last == punch.id)
            continue;
        punchedUsers_.insert(punch.id);
        last = &punch.id;
    }
}

AttemptOutcome TerminalConnection::finishAttempt(Attempt attempt)
{
    attemptRunning_ = false;
    downloading_ = false;
    progress_ = {};
    AttemptOutcome &outcome = attempt.outcome;
    if (stopped_) {
        outcome.end = AttemptEnd::Stopped;
        return outcome;
    }
    outcome.connected = attempt.opened && session_ && capturing() && !lostDuringAttempt_;
    if (outcome.connected) {
        announceLoss_ = true;
        pause_ = policy_.retryFirst;
        setStatus(ConnectionStatus::Connected, ConnectionReason::None, {});
        if (policy_.supervise)
            reconcileTimer_.start(policy_.reconcileEvery);
    } else {
        std::string why = outcome.detail;
        if (lostDuringAttempt_) {
            attempt.reason = lostDuringAttempt_->first;
            if (why.empty())
                why = lostDuringAttempt_->second.toStdString();
        }
        if (attempt.reason == ConnectionReason::None) {
            attempt.reason = ConnectionReason::LinkLost;
            why = "the live capture ended";
        }
        tearDown();
        reason_ = attempt.reason;
        reasonText_ = QString::fromStdString(why);
        schedule();
        if (!attempt.ended && !attempt.readFailure) {
            // The session opened and its live capture did not last the attempt.
            outcome.end = endOfLoss(attempt.reason);
            outcome.step = AttemptStep::Capturing;
            outcome.detail = why;
            attempt.ended = true;
        }
    }
    if (!attempt.ended) {
        if (attempt.readFailure) {
            outcome.end = AttemptEnd::TerminalReadFailed;
            outcome.step = attempt.readFailure->first;
            outcome.detail = attempt.readFailure->second;
        } else if (attempt.serverFailure) {
            outcome.end = AttemptEnd::ServerProblem;
            outcome.step = attempt.serverFailure->first;
            outcome.detail = attempt.serverFailure->second;
        } else {
            outcome.end = AttemptEnd::Synced;
        }
    }
    lostDuringAttempt_.reset();
    Q_EMIT attemptFinished(outcome);
    return outcome;
}

void TerminalConnection::schedule()
{
    if (stopped_)
        return;
    // Once the terminal has opened a session it counts as gone away, not as never reached.
    const bool retry = everOpened_ ? policy_.supervise : policy_.retryFirstAttempt;
    if (!retry) {
        setStatus(ConnectionStatus::Disconnected, reason_, reasonText_);
        return;
    }
    const std::chrono::milliseconds pause = pause_;
    pause_ = std::min(pause_ * 2, policy_.retryMax);
    nextAttempt_ = QDateTime::currentDateTime().addMSecs(pause.count());
    retry_.start(pause);
    setStatus(ConnectionStatus::Reconnecting, reason_, reasonText_);
    Q_EMIT attemptScheduled(pause);
}

void TerminalConnection::lose(ConnectionReason reason, const QString &text)
{
    if (stopped_)
        return;
    if (announceLoss_) {
        announceLoss_ = false;
        Q_EMIT captureLost(reason, text);
    }
    if (attemptRunning_) {
        // The attempt reads and posts what it can and then hands the terminal to the next attempt.
        if (!lostDuringAttempt_)
            lostDuringAttempt_.emplace(reason, text);
        Q_EMIT changed();
        return;
    }
    tearDown();
    reason_ = reason;
    reasonText_ = text;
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
    const std::weak_ptr<vantrel::TerminalSession> weakSession = session;
    disconnect(progressConnection_);
    progressConnection_ = connect(session.get(), &vantrel::TerminalSession::transferProgressed, this,
                                  [this, weakSession](quint32 done, quint32 total) {
                                      onTransferProgress(weakSession.lock(), done, total);
                                  });
}

void TerminalConnection::onCaptureEnded(const vantrel::SessionPtr &session, std::exception_ptr error)
{
    if (session != session_)
        return;
    QString why;
    ConnectionReason reason = ConnectionReason::CaptureStopped;
    if (error) {
        const std::string text = errorText(error);
        debug("Live capture error: " + text);
        why = QString::fromStdString(text);
        reason = reasonOf(error);
    } else {
        debug("Live capture stream closed");
        why = QStringLiteral("the terminal stopped the live capture");
    }
    lose(reason, why);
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
    if (downloading_)
        liveDuringDownload_.push_back(punch);
    else
        ++countedLive_;
    punchedUsers_.insert(punch.id);
    const std::optional<std::string> date = queue_.addPunch(punch);
    ++summary_.punches;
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
    std::exception_ptr failure;
    SubmissionOutcome outcome;
    std::set<std::string> dates;
    dates.insert(std::move(date));
    try {
        outcome = co_await queue_.submit(std::move(dates));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        AttemptCounts counts;
        countSubmission(outcome, counts);
        Q_EMIT livePunchSubmitted(punch, outcome);
        co_return;
    }
    const std::string text = errorText(failure);
    debug("Error submitting live attendance: " + text);
    Q_EMIT liveSubmissionFailed(QString::fromStdString(text));
}

void TerminalConnection::countDownload(const std::vector<vantrel::AttendanceLog> &logs)
{
    countedBase_ = logs.size();
    countedLive_ = 0;
    downloading_ = false;
    if (liveDuringDownload_.empty())
        return;
    // A punch whose event came while the log was read may be in that log too; it counts once.
    std::unordered_set<std::pair<std::string, long long>, PunchKeyHash> pending;
    for (const vantrel::AttendanceLog &punch : liveDuringDownload_)
        pending.emplace(punch.id, punch.timestamp.secondsSinceEpoch());
    for (const vantrel::AttendanceLog &log : logs)
        pending.erase({log.id, log.timestamp.secondsSinceEpoch()});
    countedLive_ = pending.size();
    liveDuringDownload_.clear();
}

QCoro::Task<> TerminalConnection::reconcile()
{
    if (stopped_ || attemptRunning_ || reconciling_ || !session_)
        co_return;
    QPointer<TerminalConnection> self(this);
    const ActivityCount::Token token(activity_);
    const RunningFlag running(self, reconciling_);
    const vantrel::SessionPtr session = session_;
    const auto gone = [&] { return !self || stopped_ || session_ != session; };

    std::optional<vantrel::MemoryReader> counters;
    std::exception_ptr failure;
    try {
        counters = co_await vantrel::Util::readSizes(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone())
        co_return;
    if (failure) {
        const std::string text = errorText(failure);
        debug("Counter check of " + settings_.host.toStdString() + " failed: " + text);
        lose(reasonOf(failure), QString::fromStdString(text));
        co_return;
    }
    if (!counters)
        co_return;
    const std::uint64_t held = static_cast<std::uint64_t>(std::max(counters->records, 0));
    const std::uint64_t seen = countedBase_ + countedLive_;
    if (held == seen)
        co_return;
    if (held < seen) {
        // The terminal's log was cleared: what it holds from now on is counted from here; the
        // server keeps what it has.
        countedBase_ = held;
        countedLive_ = 0;
        co_return;
    }
    debug("The terminal at " + settings_.host.toStdString() + " holds " + std::to_string(held) +
          " punches, " + std::to_string(seen) + " were seen: reading its log again");
    ++reconciliations_;
    downloading_ = true;
    liveDuringDownload_.clear();
    std::optional<std::vector<vantrel::AttendanceLog>> logs;
    try {
        logs = co_await vantrel::Attendance::get(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone())
        co_return;
    downloading_ = false;
    progress_ = {};
    if (failure) {
        lose(reasonOf(failure), QString::fromStdString(errorText(failure)));
        co_return;
    }
    countDownload(*logs);
    notePunchedUsers(*logs);
    std::set<std::string> dates = queue_.addPunches(*logs);
    const std::size_t before = summary_.punches;
    summary_.punches = std::max<std::size_t>(summary_.punches, logs->size());
    logs.reset();
    Q_EMIT punchesRecovered(summary_.punches - before);
    Q_EMIT changed();
    if (dates.empty())
        co_return;
    std::exception_ptr submitFailure;
    SubmissionOutcome outcome;
    try {
        outcome = co_await queue_.submit(std::move(dates));
    } catch (...) {
        submitFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (submitFailure) {
        debug("Error submitting recovered punches: " + errorText(submitFailure));
    } else {
        AttemptCounts counts;
        countSubmission(outcome, counts);
    }
}

void TerminalConnection::onTransferProgress(const vantrel::SessionPtr &session, std::uint32_t done,
                                            std::uint32_t total)
{
    if (!session || session != session_ || !counters_ || total == 0)
        return;
    const DownloadProgress::Table table = tableOf(total, *counters_);
    if (table == DownloadProgress::Table::None)
        return;
    const std::uint64_t records = static_cast<std::uint64_t>(
        table == DownloadProgress::Table::Users ? counters_->users : counters_->records);
    DownloadProgress progress{table, records * done / total, records};
    // One redraw per percent is enough for a card.
    const std::uint64_t scale = std::max<std::uint64_t>(records, 1);
    const bool visible = progress.table != progress_.table ||
                         progress.done * 100 / scale != progress_.done * 100 / scale ||
                         progress.done == records;
    progress_ = progress;
    if (visible)
        Q_EMIT changed();
}

} // namespace rollmere
