#include "app/controller/terminal_attempt.h"

#include <set>
#include <tuple>
#include <unordered_set>

#include <QPointer>

#include "app/controller/host_lookup.h"
#include "app/controller/operator_wording.h"
#include "app/controller/server_browser.h"
#include "app/controller/submission_queue.h"
#include "app/processing/daily_records.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/connect.h"
#include "vantrel/operations/counters.h"
#include "vantrel/operations/device.h"
#include "vantrel/operations/terminal_link.h"
#include "vantrel/operations/user.h"

namespace rollmere {

namespace {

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

// Why a connect did not open: only the terminal's refusal of the key asks the operator for it; a
// terminal that never answered refused nothing.
AttemptEnd endOfRefusal(vantrel::Connect::ConnectResult::Refusal refusal)
{
    using Refusal = vantrel::Connect::ConnectResult::Refusal;
    switch (refusal) {
    case Refusal::CommKey:
        return AttemptEnd::RefusedKey;
    case Refusal::Session:
        return AttemptEnd::SessionRefused;
    case Refusal::None:
    case Refusal::NoAnswer:
        break;
    }
    return AttemptEnd::NoAnswer;
}

} // namespace

struct TerminalAttempt::Opening
{
    // Null unless the session opened.
    vantrel::SessionPtr session;
    AttemptEnd end = AttemptEnd::Stopped;
    std::string detail;
};

TerminalAttempt::TerminalAttempt(TerminalSettings settings, ConnectionPolicy policy, SubmissionQueue &queue,
                                 ServerBrowser &browser, DebugSink debug, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), policy_(std::move(policy)), queue_(queue),
      browser_(browser), debug_(std::move(debug))
{}

void TerminalAttempt::abandon()
{
    stop();
    if (opening_)
        std::exchange(opening_, nullptr)->abandon();
}

void TerminalAttempt::keepFirst(std::optional<Failure> &failure, AttemptStep step, std::string detail)
{
    if (!failure)
        failure = Failure{step, std::move(detail), std::nullopt};
}

void TerminalAttempt::keepFirst(std::optional<Failure> &failure, AttemptStep step,
                                const RequestFailure &request)
{
    if (!failure)
        failure = Failure{step, requestFailureText(request).toStdString(), request};
}

QCoro::Task<TerminalAttempt::Opening> TerminalAttempt::open()
{
    QPointer<TerminalAttempt> self(this);
    Opening opening;
    const HostLookup host = co_await lookUpTerminalHost(settings_.host, policy_.terminalTimeout);
    if (!self || stopped_)
        co_return opening;
    if (!host.found()) {
        debug_(host.error);
        opening.end = AttemptEnd::Unreachable;
        opening.detail = host.error;
        co_return opening;
    }
    if (host.address != settings_.host)
        debug_("Host name " + settings_.host.toStdString() + " is " + host.address.toStdString());
    const vantrel::SessionPtr session = vantrel::TerminalSession::create(
        host.address, settings_.commKey, settings_.port, settings_.useTcp, policy_.terminalTimeout);
    std::optional<vantrel::Connect::ConnectResult> opened;
    std::string connectError;
    opening_ = session;
    try {
        opened = co_await vantrel::Connect::connect(session, policy_.pinger);
    } catch (const std::exception &e) {
        connectError = e.what();
    }
    if (!self || stopped_) {
        // Nobody is left to serve a session that has just opened.
        if (opened && opened->isOpen())
            vantrel::TerminalLink::stop(session);
        co_return opening;
    }
    opening_.reset();
    if (!opened) {
        opening.end = AttemptEnd::Unreachable;
        opening.detail = connectError;
    } else if (!opened->isOpen()) {
        opening.end = endOfRefusal(opened->refusalKind());
        opening.detail = opened->refusal();
    } else {
        opening.session = session;
    }
    co_return opening;
}

QCoro::Task<AttemptOutcome> TerminalAttempt::run(bool first)
{
    QPointer<TerminalAttempt> self(this);
    const auto gone = [&] { return !self || stopped_; };
    AttemptOutcome outcome;
    outcome.first = first;
    const auto end = [&](AttemptEnd how, AttemptStep step, std::string detail) {
        outcome.end = how;
        outcome.step = step;
        outcome.detail = std::move(detail);
        return outcome;
    };
    const auto stoppedNow = [&] { return end(AttemptEnd::Stopped, outcome.step, {}); };
    // The first failure on the terminal's side, and on the server's: the attempt goes on past them
    // with what it has, and ends with the first.
    std::optional<Failure> readFailure;
    std::optional<Failure> serverFailure;
    const auto settle = [&] {
        if (readFailure)
            return end(AttemptEnd::TerminalReadFailed, readFailure->step, readFailure->detail);
        if (serverFailure) {
            outcome.serverFailure = serverFailure->request;
            return end(AttemptEnd::ServerProblem, serverFailure->step, serverFailure->detail);
        }
        return end(AttemptEnd::Synced, AttemptStep::Posting, {});
    };

    const Opening opening = co_await open();
    if (gone())
        co_return stoppedNow();
    if (!opening.session)
        co_return end(opening.end, AttemptStep::Connecting, opening.detail);
    const vantrel::SessionPtr session = opening.session;
    Q_EMIT sessionOpened(session);

    std::string enableError;
    try {
        co_await vantrel::Device::enable(session);
    } catch (const std::exception &e) {
        enableError = e.what();
    }
    if (gone())
        co_return stoppedNow();
    if (!enableError.empty()) {
        debug_("Error starting live capture: " + enableError);
        Q_EMIT enableFailed(QString::fromStdString(enableError));
        co_return end(AttemptEnd::CaptureStopped, AttemptStep::Enabling, enableError);
    }
    Q_EMIT terminalEnabled(session);

    // A failed request keeps the users and settings last received, so the attempt goes on with them.
    const UsersReply usersReply = co_await browser_.fetchUsers();
    if (gone())
        co_return stoppedNow();
    if (!usersReply.answered())
        keepFirst(serverFailure, AttemptStep::UsersRequest, usersReply.failure());
    // Each Connect asks for the settings again, so a server that failed to give them is asked here too.
    const SettingsReply settingsReply = co_await browser_.fetchAttendanceSettings();
    if (gone())
        co_return stoppedNow();
    if (!settingsReply.answered())
        keepFirst(serverFailure, AttemptStep::SettingsRequest, settingsReply.failure());
    // Only for the download's progress: without counters the download runs all the same.
    std::optional<vantrel::MemoryReader> counters;
    try {
        counters = co_await vantrel::Util::readSizes(session);
    } catch (const std::exception &) {
    }
    if (gone())
        co_return stoppedNow();
    if (counters)
        Q_EMIT countersRead(*counters);

    std::optional<std::vector<vantrel::UserInfo>> users;
    try {
        users = co_await vantrel::User::get(session);
    } catch (const std::exception &e) {
        keepFirst(readFailure, AttemptStep::ReadingUsers, e.what());
    }
    if (gone())
        co_return stoppedNow();
    if (!users) {
        // Without users the log is not read now; the counter check reads it once the terminal answers.
        Q_EMIT downloadFailed();
        co_return settle();
    }
    outcome.counts.users = users->size();
    users.reset();
    Q_EMIT usersRead(outcome.counts.users);

    std::optional<std::vector<vantrel::AttendanceLog>> logs;
    Q_EMIT downloadStarted();
    try {
        logs = co_await vantrel::Attendance::get(session);
    } catch (const std::exception &e) {
        keepFirst(readFailure, AttemptStep::ReadingPunches, e.what());
    }
    if (gone())
        co_return stoppedNow();
    if (!logs) {
        Q_EMIT downloadFailed();
        co_return settle();
    }
    Q_EMIT logRead(*logs);
    outcome.counts.punches = logs->size();
    try {
        outcome.counts.dailyRecords = condenseDailyRecords(*logs).size();
    } catch (const std::exception &e) {
        keepFirst(readFailure, AttemptStep::Condensing, e.what());
        co_return settle();
    }
    std::set<std::string> dates = queue_.addPunches(*logs);
    // The first Connect posts all of this terminal's days, whether or not another terminal brought them.
    if (first)
        dates.merge(datesOf(*logs));
    // The attempt tells of its own records, whatever else the run that carries them posts.
    std::unordered_set<std::string> punchedUsers;
    addPunchedUsers(*logs, punchedUsers);
    logs.reset();

    const SubmissionOutcome submission = co_await queue_.submit(std::move(dates), std::move(punchedUsers));
    if (gone())
        co_return stoppedNow();
    outcome.counts.groupsPosted += submission.groups;
    outcome.counts.recordsStored += submission.records;
    outcome.counts.recordsHeldBack += submission.recordsHeldBack;
    outcome.counts.unknownUsers += submission.unknownUsers;
    outcome.counts.recordsAwaitingServer += submission.recordsAwaitingServer;
    outcome.counts.recordsWaiting += submission.recordsWaiting;
    if (submission.recordsAwaitingServer > 0) {
        outcome.settingsMissing = !browser_.settingsKnown();
        outcome.usersMissing = !browser_.usersKnown();
    }
    if (submission.groupingFailure)
        keepFirst(serverFailure, AttemptStep::Grouping, *submission.groupingFailure);
    else if (submission.failure)
        keepFirst(serverFailure, AttemptStep::Posting, *submission.failure);
    else if (submission.recordsAwaitingServer > 0)
        keepFirst(serverFailure,
                  outcome.settingsMissing ? AttemptStep::SettingsRequest : AttemptStep::UsersRequest,
                  std::string("not answered yet"));
    co_return settle();
}

} // namespace rollmere
