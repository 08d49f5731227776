#include "app/controller/submission_queue.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include <QPointer>

#include "app/controller/error_text.h"
#include "app/controller/server_address.h"
#include "app/controller/server_browser.h"
#include "app/processing/submission_body.h"
#include "common/debug_log.h"

namespace rollmere {

namespace {

constexpr int maxTimeLimitDoublings = 5;

// Whether every user the records were joined with is in `now` with the same values: only users
// were added, so no record already posted changes.
bool keepsEveryUser(const std::vector<UserDataModel> &before, const std::vector<UserDataModel> &now)
{
    // A later user with the same id replaces the earlier one, as in the grouping.
    std::unordered_map<std::int64_t, const UserDataModel *> byId;
    for (const UserDataModel &user : now)
        if (user.id)
            byId[*user.id] = &user;
    std::unordered_map<std::int64_t, const UserDataModel *> earlier;
    for (const UserDataModel &user : before)
        if (user.id)
            earlier[*user.id] = &user;
    return std::all_of(earlier.begin(), earlier.end(), [&](const auto &entry) {
        const auto found = byId.find(entry.first);
        return found != byId.end() && *found->second == *entry.second;
    });
}

} // namespace

SubmissionQueue::SubmissionQueue(const ServerAddress &address, ServerBrowser &browser, ServerCalls calls,
                                 DebugSink debug, QObject *parent)
    : QObject(parent), address_(address), browser_(browser), calls_(std::move(calls)),
      debug_(std::move(debug))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &SubmissionQueue::submitSoon);
    // Records wait for the server's settings and users, and those already stored were rated and
    // joined with what the server said then.
    connect(&browser_, &ServerBrowser::settingsChanged, this, &SubmissionQueue::submitSoon);
    connect(&browser_, &ServerBrowser::usersChanged, this, &SubmissionQueue::submitSoon);
}

void SubmissionQueue::setRetry(std::chrono::milliseconds first, std::chrono::milliseconds max)
{
    retryPause_.set(first, max);
}

void SubmissionQueue::debug(const std::string &line) const
{
    if (debug_)
        debug_(line);
    else
        debugLog(line);
}

std::set<std::string> SubmissionQueue::addPunches(const std::vector<vantrel::AttendanceLog> &punches)
{
    std::vector<char> touched;
    for (const vantrel::AttendanceLog &punch : punches) {
        const std::optional<std::size_t> record = book_.add(punch);
        if (!record)
            continue;
        // Grows at least twofold, so a long log does not resize for each new record: with 6 flags
        // held, record 6 gives max(7, 12) = 12. Flags beyond the last record stay 0 and are never
        // looked up in the book.
        if (*record >= touched.size())
            touched.resize(std::max(*record + 1, touched.size() * 2), 0);
        touched[*record] = 1;
    }
    std::set<std::string> dates;
    for (std::size_t i = 0; i < touched.size(); ++i)
        if (touched[i])
            dates.insert(book_.dailyRecords()[i].date);
    if (!dates.empty())
        Q_EMIT changed();
    return dates;
}

std::optional<std::string> SubmissionQueue::addPunch(vantrel::AttendanceLog punch)
{
    const std::optional<std::size_t> record = book_.add(std::move(punch));
    if (!record)
        return std::nullopt;
    Q_EMIT changed();
    return book_.dailyRecords()[*record].date;
}

void SubmissionQueue::startOver()
{
    ++generation_;
    book_.reset({});
    waiting_.clear();
    inFlight_.clear();
    everything_ = false;
    unknownByDate_.clear();
    unknownUsers_.clear();
    unknownRecords_ = 0;
    awaitingServer_.clear();
    awaitingUsers_.clear();
    awaitingRecords_ = 0;
    rated_ = false;
    ratedUsers_.clear();
    timeLimitDoublings_ = 0;
    retry_.stop();
    retryPause_.reset();
    Q_EMIT changed();
}

std::optional<std::chrono::milliseconds> SubmissionQueue::oldestWaiting() const
{
    std::optional<Clock::time_point> oldest;
    const auto consider = [&](Clock::time_point since) {
        if (!oldest || since < *oldest)
            oldest = since;
    };
    // A punch held back waits to be stored as much as one whose post failed.
    for (const Dates *dates : {&waiting_, &inFlight_, &awaitingServer_})
        for (const auto &entry : *dates)
            consider(entry.second);
    for (const auto &entry : unknownByDate_)
        consider(entry.second.since);
    if (!oldest)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *oldest);
}

void SubmissionQueue::keepOldest(Dates &dates, const std::string &date, Clock::time_point since)
{
    const auto [at, added] = dates.try_emplace(date, since);
    if (!added)
        at->second = std::min(at->second, since);
}

void SubmissionQueue::wait(const std::string &date, Clock::time_point since)
{
    keepOldest(waiting_, date, since);
}

bool SubmissionQueue::serverWordKnown() const
{
    return browser_.settingsKnown() && browser_.usersKnown();
}

SubmissionQueue::Rerating SubmissionQueue::reratingNeeded() const
{
    if (!rated_)
        return Rerating::None;
    const ServerPicture &picture = browser_.picture();
    if (picture.attendanceSetting != ratedSettings_)
        return book_.dailyRecords().empty() ? Rerating::None : Rerating::Everything;
    if (picture.serverUsersRevision == ratedUsersRevision_ || picture.serverUsers == ratedUsers_)
        return Rerating::None;
    return keepsEveryUser(ratedUsers_, picture.serverUsers) ? Rerating::HeldBack : Rerating::Everything;
}

std::vector<DailyRecord> SubmissionQueue::recordsOf(const std::set<std::string> &dates) const
{
    std::vector<DailyRecord> records;
    for (const std::string &date : dates)
        for (const std::uint32_t at : book_.recordsOn(date))
            records.push_back(book_.dailyRecords()[at]);
    return records;
}

void SubmissionQueue::releaseHeld(const std::string &date)
{
    const auto held = unknownByDate_.find(date);
    if (held == unknownByDate_.end())
        return;
    keepOldest(inFlight_, date, held->second.since);
    for (const std::string &user : held->second.users)
        if (--unknownUsers_[user] == 0)
            unknownUsers_.erase(user);
    unknownRecords_ -= held->second.users.size();
    unknownByDate_.erase(held);
}

void SubmissionQueue::holdBack(const std::vector<DailyRecord> &records,
                               const std::vector<std::size_t> &unjoined, Clock::time_point now, Run &run,
                               SubmissionOutcome &outcome)
{
    std::set<std::string> users;
    std::vector<std::set<std::string>> callersUsers(run.callers.size());
    for (const std::size_t at : unjoined) {
        const DailyRecord &record = records[at];
        const auto [held, added] = unknownByDate_.try_emplace(record.date);
        if (added) {
            const auto since = inFlight_.find(record.date);
            held->second.since = since != inFlight_.end() ? since->second : now;
        }
        held->second.users.push_back(record.id);
        ++unknownUsers_[record.id];
        users.insert(record.id);
        for (std::size_t c = 0; c < run.callers.size(); ++c)
            if (run.callers[c]->scope.covers(record)) {
                ++run.callers[c]->outcome.recordsHeldBack;
                callersUsers[c].insert(record.id);
            }
    }
    unknownRecords_ += unjoined.size();
    outcome.recordsHeldBack = unjoined.size();
    outcome.unknownUsers = users.size();
    for (std::size_t c = 0; c < run.callers.size(); ++c)
        run.callers[c]->outcome.unknownUsers = callersUsers[c].size();
}

SubmissionOutcome SubmissionQueue::awaitServer(bool everything, Clock::time_point now, Run &run)
{
    std::set<std::string> dates;
    if (everything)
        for (const DailyRecord &record : book_.dailyRecords())
            dates.insert(record.date);
    for (const auto &entry : inFlight_)
        dates.insert(entry.first);
    SubmissionOutcome outcome;
    for (const std::string &date : dates) {
        // Unrated, they wait for the server, not for their users any more.
        releaseHeld(date);
        const auto since = inFlight_.find(date);
        keepOldest(awaitingServer_, date, since != inFlight_.end() ? since->second : now);
        for (const std::uint32_t at : book_.recordsOn(date)) {
            const DailyRecord &record = book_.dailyRecords()[at];
            ++outcome.recordsAwaitingServer;
            for (const std::shared_ptr<Caller> &caller : run.callers)
                if (caller->scope.covers(record))
                    ++caller->outcome.recordsAwaitingServer;
        }
    }
    inFlight_.clear();
    awaitingUsers_.clear();
    awaitingRecords_ = 0;
    for (const auto &entry : awaitingServer_)
        for (const std::uint32_t at : book_.recordsOn(entry.first)) {
            ++awaitingUsers_[book_.dailyRecords()[at].id];
            ++awaitingRecords_;
        }
    for (const std::shared_ptr<Caller> &caller : run.callers)
        caller->outcome.stored = caller->outcome.recordsAwaitingServer == 0;
    outcome.stored = outcome.recordsAwaitingServer == 0;
    if (debug_ || debugLogEnabled())
        debug("Attendance held back until the server's " +
              std::string(browser_.settingsKnown() ? "users"
                          : browser_.usersKnown()  ? "settings"
                                                   : "settings and users") +
              " have come: " + std::to_string(awaitingRecords_) + " records");
    return outcome;
}

void SubmissionQueue::takeAwaited()
{
    for (const auto &[date, since] : std::exchange(awaitingServer_, {}))
        keepOldest(inFlight_, date, since);
    awaitingUsers_.clear();
    awaitingRecords_ = 0;
}

SubmissionOutcome SubmissionQueue::outcomeOf(const Run &run, const Caller &caller)
{
    if (!run.error)
        return caller.outcome;
    SubmissionOutcome failed;
    failed.groupingFailure = errorText(run.error);
    return failed;
}

QCoro::Task<SubmissionOutcome> SubmissionQueue::submit(std::set<std::string> dates,
                                                       std::optional<std::unordered_set<std::string>> users)
{
    const Clock::time_point now = Clock::now();
    for (const std::string &date : dates)
        wait(date, now);
    auto caller = std::make_shared<Caller>();
    caller->scope.dates = std::move(dates);
    caller->scope.users = std::move(users);
    const std::shared_ptr<Run> run = co_await joinRun(caller);
    co_return outcomeOf(*run, *caller);
}

QCoro::Task<SubmissionOutcome> SubmissionQueue::submitEverything()
{
    everything_ = true;
    auto caller = std::make_shared<Caller>();
    caller->scope.everything = true;
    const std::shared_ptr<Run> run = co_await joinRun(caller);
    co_return outcomeOf(*run, *caller);
}

void SubmissionQueue::submitSoon()
{
    const bool awaited = !awaitingServer_.empty() && serverWordKnown();
    if (waiting_.empty() && !everything_ && !awaited && reratingNeeded() == Rerating::None)
        return;
    [](QPointer<SubmissionQueue> self) -> QCoro::Task<> {
        // Its failure has been written to the debug log by the run.
        co_await self->joinRun(nullptr);
    }(this);
}

QCoro::Task<std::shared_ptr<SubmissionQueue::Run>> SubmissionQueue::joinRun(std::shared_ptr<Caller> caller)
{
    std::shared_ptr<Run> run;
    if (running_) {
        // One more run after the current one, with what waits at its start, serves every caller
        // that asks meanwhile.
        if (!next_)
            next_ = std::make_shared<Run>();
        run = next_;
        if (caller)
            run->callers.push_back(std::move(caller));
    } else {
        run = std::make_shared<Run>();
        if (caller)
            run->callers.push_back(std::move(caller));
        running_ = run;
        runAll(run);
    }
    Completion::Awaiter done = run->completion.wait();
    co_await done;
    co_return run;
}

QCoro::Task<> SubmissionQueue::runAll(std::shared_ptr<Run> run)
{
    QPointer<SubmissionQueue> self(this);
    while (run) {
        std::exception_ptr failure;
        try {
            run->outcome = co_await runOnce(run);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            run->error = failure;
            if (self)
                debug("Error submitting attendance: " + errorText(failure));
        }
        run->completion.finish();
        if (!self)
            co_return;
        if (!failure)
            Q_EMIT submitted(run->outcome);
        Q_EMIT changed();
        run = std::exchange(next_, nullptr);
        running_ = run;
    }
}

namespace {

// A caller's share of one body: its records in it, and the groups that hold any of them.
struct BodyShare
{
    std::size_t records = 0;
    std::size_t groups = 0;
};

} // namespace

QCoro::Task<SubmissionOutcome> SubmissionQueue::runOnce(std::shared_ptr<Run> run)
{
    QPointer<SubmissionQueue> self(this);
    const std::uint64_t generation = generation_;
    // What waits now is this run's, so every caller's dates travel in the run it waits for; what
    // arrives while the settings are asked for is the next run's.
    inFlight_ = std::exchange(waiting_, {});
    bool everything = std::exchange(everything_, false);
    // Statuses are rated with the server's settings, so they are asked for before the first post.
    co_await browser_.settingsOnce();
    if (!self || generation != generation_)
        co_return SubmissionOutcome{};
    const Clock::time_point now = Clock::now();
    // Rated without the server's settings every day would be absent, and joined without its users
    // every record would be taken for one of a user it does not know.
    if (!serverWordKnown())
        co_return awaitServer(everything, now, *run);
    takeAwaited();
    switch (reratingNeeded()) {
    case Rerating::Everything:
        everything = true;
        break;
    case Rerating::HeldBack:
        for (const auto &held : unknownByDate_)
            keepOldest(inFlight_, held.first, held.second.since);
        break;
    case Rerating::None:
        break;
    }
    std::set<std::string> dates;
    for (const auto &entry : inFlight_)
        dates.insert(dates.end(), entry.first);
    const ServerPicture &picture = browser_.picture();

    const bool logging = debug_ || debugLogEnabled();
    DebugSink groupingLog;
    if (logging)
        groupingLog = [this](std::string_view line) { debug(std::string(line)); };
    const std::vector<DailyRecord> chosen = everything ? std::vector<DailyRecord>{} : recordsOf(dates);
    const std::vector<DailyRecord> &records = everything ? book_.dailyRecords() : chosen;
    std::vector<SubmissionBody> bodies;
    std::vector<std::size_t> unjoined;
    std::exception_ptr unreadable;
    try {
        bodies = encodeSubmissionBodies(records, picture.attendanceSetting, picture.serverUsers, groupingLog,
                                        maxBodyBytes_, &unjoined);
    } catch (...) {
        unreadable = std::current_exception();
    }
    if (unreadable) {
        // Rated again once the settings change.
        for (const auto &[date, since] : std::exchange(inFlight_, {}))
            wait(date, since);
        everything_ = everything_ || everything;
        std::rethrow_exception(unreadable);
    }
    rated_ = true;
    ratedSettings_ = picture.attendanceSetting;
    if (ratedUsersRevision_ != picture.serverUsersRevision) {
        ratedUsers_ = picture.serverUsers;
        ratedUsersRevision_ = picture.serverUsersRevision;
    }

    SubmissionOutcome outcome;
    if (everything) {
        for (const auto &entry : std::exchange(unknownByDate_, {}))
            keepOldest(inFlight_, entry.first, entry.second.since);
        unknownUsers_.clear();
        unknownRecords_ = 0;
    } else {
        for (const std::string &date : dates)
            releaseHeld(date);
    }
    holdBack(records, unjoined, now, *run, outcome);
    for (const std::shared_ptr<Caller> &caller : run->callers)
        caller->outcome.stored = true;
    outcome.stored = true;

    // Each caller's share of each body, told while the records are at hand: the log may grow while
    // the bodies are posted.
    const std::vector<std::shared_ptr<Caller>> &callers = run->callers;
    std::vector<std::vector<BodyShare>> shares(bodies.size(), std::vector<BodyShare>(callers.size()));
    std::vector<char> inGroup(callers.size());
    for (std::size_t b = 0; b < bodies.size() && !callers.empty(); ++b) {
        const SubmissionBody &body = bodies[b];
        std::size_t position = 0;
        for (const std::uint32_t size : body.groupSizes) {
            std::fill(inGroup.begin(), inGroup.end(), 0);
            for (std::uint32_t e = 0; e < size; ++e) {
                const DailyRecord &record = records[body.recordPositions[position++]];
                for (std::size_t c = 0; c < callers.size(); ++c)
                    if (callers[c]->scope.covers(record)) {
                        ++shares[b][c].records;
                        inGroup[c] = 1;
                    }
            }
            for (std::size_t c = 0; c < callers.size(); ++c)
                shares[b][c].groups += inGroup[c];
        }
    }

    if (bodies.empty()) {
        inFlight_.clear();
        if (logging)
            debug("submitMultipleAttendance : []");
        co_return outcome;
    }
    const QString baseUrl = address_.baseUrl();
    const AttendanceServerClient client = calls_.client();
    std::size_t unsent = bodies.size();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SubmissionBody &body = bodies[i];
        // The whole submission as text: by far the costliest line, so built only for a reader.
        if (logging)
            debug("submitMultipleAttendance : " + std::string(body.groupsJson()));
        const std::size_t bytes = body.text.size();
        const std::chrono::milliseconds plainLimit = client.postTimeLimit(bytes);
        const Clock::time_point sent = Clock::now();
        const StoreReply reply = co_await client.postAttendance(baseUrl, std::move(body.text),
                                                                plainLimit * (1 << timeLimitDoublings_));
        if (!self || generation != generation_)
            co_return SubmissionOutcome{};
        if (!reply.answered()) {
            if (reply.end == RequestEnd::TimedOut)
                timeLimitDoublings_ = std::min(timeLimitDoublings_ + 1, maxTimeLimitDoublings);
            outcome.stored = false;
            outcome.failure = reply.failure();
            unsent = i;
            break;
        }
        // A server that stores within the plain limit again is slow no more.
        if (Clock::now() - sent <= plainLimit)
            timeLimitDoublings_ = 0;
        outcome.groups += body.groups;
        outcome.records += body.records;
        outcome.bytes += bytes;
        outcome.largestBody = std::max(outcome.largestBody, bytes);
        ++outcome.bodies;
        for (std::size_t c = 0; c < callers.size(); ++c) {
            if (shares[i][c].records == 0)
                continue;
            SubmissionOutcome &own = callers[c]->outcome;
            own.groups += shares[i][c].groups;
            own.records += shares[i][c].records;
            own.bytes += bytes;
            own.largestBody = std::max(own.largestBody, bytes);
            ++own.bodies;
        }
    }
    if (outcome.stored) {
        retryPause_.reset();
    } else {
        // Only the failed body and those not sent wait; a date split between a stored body and
        // these is posted whole again, which the server takes as the same rows.
        for (std::size_t i = unsent; i < bodies.size(); ++i) {
            outcome.recordsWaiting += bodies[i].records;
            for (const std::string &date : bodies[i].dates) {
                const auto taken = inFlight_.find(date);
                wait(date, taken != inFlight_.end() ? taken->second : now);
            }
            for (std::size_t c = 0; c < callers.size(); ++c) {
                if (shares[i][c].records == 0)
                    continue;
                SubmissionOutcome &own = callers[c]->outcome;
                own.recordsWaiting += shares[i][c].records;
                own.stored = false;
                own.failure = outcome.failure;
            }
        }
        if (!retry_.isActive())
            retry_.start(retryPause_.take());
    }
    inFlight_.clear();
    co_return outcome;
}

} // namespace rollmere
