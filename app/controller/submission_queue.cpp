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
    // Records already stored were rated and joined with what the server said then.
    const auto reviewRating = [this] {
        if (reratingNeeded() != Rerating::None)
            submitSoon();
    };
    connect(&browser_, &ServerBrowser::settingsChanged, this, reviewRating);
    connect(&browser_, &ServerBrowser::usersChanged, this, reviewRating);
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
    heldByDate_.clear();
    heldUsers_.clear();
    heldRecords_ = 0;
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
    for (const auto *dates : {&waiting_, &inFlight_})
        for (const auto &[date, since] : *dates)
            if (!oldest || since < *oldest)
                oldest = since;
    if (!oldest)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *oldest);
}

void SubmissionQueue::wait(const std::string &date, Clock::time_point since)
{
    const auto [at, added] = waiting_.try_emplace(date, since);
    if (!added)
        at->second = std::min(at->second, since);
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
    const auto held = heldByDate_.find(date);
    if (held == heldByDate_.end())
        return;
    for (const std::string &user : held->second)
        if (--heldUsers_[user] == 0)
            heldUsers_.erase(user);
    heldRecords_ -= held->second.size();
    heldByDate_.erase(held);
}

void SubmissionQueue::holdBack(const std::vector<DailyRecord> &records,
                               const std::vector<std::size_t> &unjoined, SubmissionOutcome &outcome)
{
    std::set<std::string> users;
    for (const std::size_t at : unjoined) {
        const DailyRecord &record = records[at];
        heldByDate_[record.date].push_back(record.id);
        ++heldUsers_[record.id];
        users.insert(record.id);
    }
    heldRecords_ += unjoined.size();
    outcome.recordsHeldBack = unjoined.size();
    outcome.unknownUsers = users.size();
}

SubmissionOutcome SubmissionQueue::outcomeOf(const Run &run)
{
    if (!run.error)
        return run.outcome;
    SubmissionOutcome failed;
    failed.groupingFailure = errorText(run.error);
    return failed;
}

QCoro::Task<SubmissionOutcome> SubmissionQueue::submit(std::set<std::string> dates)
{
    const Clock::time_point now = Clock::now();
    for (const std::string &date : dates)
        wait(date, now);
    const std::shared_ptr<Run> run = co_await joinRun();
    co_return outcomeOf(*run);
}

QCoro::Task<SubmissionOutcome> SubmissionQueue::submitEverything()
{
    everything_ = true;
    const std::shared_ptr<Run> run = co_await joinRun();
    co_return outcomeOf(*run);
}

void SubmissionQueue::submitSoon()
{
    if (waiting_.empty() && !everything_ && reratingNeeded() == Rerating::None)
        return;
    [](QPointer<SubmissionQueue> self) -> QCoro::Task<> {
        // Its failure has been written to the debug log by the run.
        co_await self->joinRun();
    }(this);
}

QCoro::Task<std::shared_ptr<SubmissionQueue::Run>> SubmissionQueue::joinRun()
{
    std::shared_ptr<Run> run;
    if (running_) {
        // One more run after the current one, with what waits at its start, serves every caller
        // that asks meanwhile.
        if (!next_)
            next_ = std::make_shared<Run>();
        run = next_;
    } else {
        run = std::make_shared<Run>();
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
            run->outcome = co_await runOnce();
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

QCoro::Task<SubmissionOutcome> SubmissionQueue::runOnce()
{
    QPointer<SubmissionQueue> self(this);
    const std::uint64_t generation = generation_;
    // Statuses are rated with the server's settings, so they are asked for before the first post.
    co_await browser_.settingsOnce();
    if (!self || generation != generation_)
        co_return SubmissionOutcome{};
    const Clock::time_point now = Clock::now();
    switch (reratingNeeded()) {
    case Rerating::Everything:
        everything_ = true;
        break;
    case Rerating::HeldBack:
        for (const auto &held : heldByDate_)
            wait(held.first, now);
        break;
    case Rerating::None:
        break;
    }
    const bool everything = std::exchange(everything_, false);
    inFlight_ = std::exchange(waiting_, {});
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
        heldByDate_.clear();
        heldUsers_.clear();
        heldRecords_ = 0;
    } else {
        for (const std::string &date : dates)
            releaseHeld(date);
    }
    holdBack(records, unjoined, outcome);
    outcome.stored = true;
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
        const std::chrono::milliseconds limit = client.postTimeLimit(bytes) * (1 << timeLimitDoublings_);
        const StoreReply reply = co_await client.postAttendance(baseUrl, std::move(body.text), limit);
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
        outcome.groups += body.groups;
        outcome.records += body.records;
        outcome.bytes += bytes;
        outcome.largestBody = std::max(outcome.largestBody, bytes);
        ++outcome.bodies;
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
        }
        if (!retry_.isActive())
            retry_.start(retryPause_.take());
    }
    inFlight_.clear();
    co_return outcome;
}

} // namespace rollmere
