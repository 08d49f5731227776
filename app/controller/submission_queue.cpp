/*
 * Collects punches in one book and posts the daily records of the dates that changed. Callers add
 * dates to waiting_ or set everything_ and then join a Run; runAll works through the runs one
 * after another, and runOnce takes whatever waits when it starts to encode. The result or the
 * exception is stored in the Run before its Completion finishes, so all who joined it see the same
 * end. startOver raises generation_, by which a run that is still waiting for an answer notices
 * that its log is gone.
 */
#include "app/controller/submission_queue.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <tuple>

#include <QPointer>

#include "app/controller/error_text.h"
#include "app/controller/server_address.h"
#include "app/controller/server_browser.h"
#include "common/debug_log.h"

namespace rollmere {

SubmissionQueue::SubmissionQueue(const ServerAddress &address, ServerBrowser &browser, ServerCalls calls,
                                 DebugSink debug, QObject *parent)
    : QObject(parent), address_(address), browser_(browser), calls_(std::move(calls)),
      debug_(std::move(debug))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &SubmissionQueue::submitSoon);
    // Records already stored were rated and joined with what the server said then.
    const auto reviewRating = [this] {
        if (ratingChanged())
            submitSoon();
    };
    connect(&browser_, &ServerBrowser::settingsChanged, this, reviewRating);
    connect(&browser_, &ServerBrowser::usersChanged, this, reviewRating);
}

void SubmissionQueue::setRetry(std::chrono::milliseconds first, std::chrono::milliseconds max)
{
    retryFirst_ = first;
    retryMax_ = max;
    retryPause_ = first;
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
    // A run under way compares this after its waits and then ends with an empty outcome, without
    // putting its old dates back into waiting_.
    ++generation_;
    book_.reset({});
    waiting_.clear();
    everything_ = false;
    rated_ = false;
    ratedUsers_.clear();
    retry_.stop();
    retryPause_ = retryFirst_;
    Q_EMIT changed();
}

// False until a first run has encoded records, and for an empty book, as there is nothing yet that
// could have been rated differently.
bool SubmissionQueue::ratingChanged() const
{
    if (!rated_ || book_.dailyRecords().empty())
        return false;
    const ServerPicture &picture = browser_.picture();
    if (picture.attendanceSetting != ratedSettings_)
        return true;
    // The revision is compared first because it is cheap; the lists are compared only when it
    // moved, so a fetch that brings the same users again causes no new post.
    return picture.serverUsersRevision != ratedUsersRevision_ && picture.serverUsers != ratedUsers_;
}

void SubmissionQueue::keepForLater(std::set<std::string> dates, bool everything)
{
    waiting_.merge(dates);
    everything_ = everything_ || everything;
}

std::vector<AttendanceListDataModel> SubmissionQueue::recordsOf(const std::set<std::string> &dates) const
{
    std::vector<AttendanceListDataModel> records;
    for (const std::string &date : dates)
        for (const std::uint32_t at : book_.recordsOn(date))
            records.push_back(book_.dailyRecords()[at]);
    return records;
}

QCoro::Task<SubmissionOutcome> SubmissionQueue::submit(std::set<std::string> dates)
{
    // Merged before joining, because a run that starts in joinRun may take the waiting dates at
    // once.
    waiting_.merge(dates);
    const std::shared_ptr<Run> run = co_await joinRun();
    if (run->error)
        std::rethrow_exception(run->error);
    co_return run->outcome;
}

QCoro::Task<SubmissionOutcome> SubmissionQueue::submitEverything()
{
    everything_ = true;
    const std::shared_ptr<Run> run = co_await joinRun();
    if (run->error)
        std::rethrow_exception(run->error);
    co_return run->outcome;
}

void SubmissionQueue::submitSoon()
{
    if (waiting_.empty() && !everything_ && !ratingChanged())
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
        // Set before runAll starts, so a call that comes from within the run lands in next_
        // instead of starting a second run beside it.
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
            // Stored before finish(), since the coroutines that wait for the run read error and
            // outcome as soon as they go on.
            run->error = failure;
            if (self)
                debug("Error submitting attendance: " + errorText(failure));
        }
        run->completion.finish();
        if (!self)
            co_return;
        if (!failure)
            Q_EMIT submitted(run->outcome);
        // running_ stays set while submitted is emitted, so a slot that submits again fills next_,
        // which is picked up here. Without a next run both pointers become null and the loop ends.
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
    if (ratingChanged())
        everything_ = true;
    // Both are emptied in one step with no wait in between; dates that arrive during the posts
    // below gather anew for the next run.
    const bool everything = std::exchange(everything_, false);
    std::set<std::string> dates = std::exchange(waiting_, {});
    const ServerPicture &picture = browser_.picture();

    const bool logging = debug_ || debugLogEnabled();
    DebugSink groupingLog;
    if (logging)
        groupingLog = [this](std::string_view line) { debug(std::string(line)); };
    std::vector<SubmissionBody> bodies;
    std::exception_ptr unreadable;
    try {
        bodies = encodeSubmissionBodies(everything ? book_.dailyRecords() : recordsOf(dates),
                                        picture.attendanceSetting, picture.serverUsers, groupingLog,
                                        maxBodyBytes_);
    } catch (...) {
        unreadable = std::current_exception();
    }
    if (unreadable) {
        // Rated again once the settings change.
        keepForLater(std::move(dates), everything);
        std::rethrow_exception(unreadable);
    }
    // Noted before the first post, because the picture may change while a post is awaited;
    // ratingChanged then finds the difference and everything is posted again.
    rated_ = true;
    ratedSettings_ = picture.attendanceSetting;
    if (ratedUsersRevision_ != picture.serverUsersRevision) {
        ratedUsers_ = picture.serverUsers;
        ratedUsersRevision_ = picture.serverUsersRevision;
    }

    SubmissionOutcome outcome;
    // Starts as true, so a run without bodies counts as stored; the loop below clears it at the
    // first body that fails.
    outcome.stored = true;
    if (bodies.empty()) {
        if (logging)
            debug("submitMultipleAttendance : []");
        co_return outcome;
    }
    // Read once, so all bodies of this run go to the same server.
    const QString baseUrl = address_.baseUrl();
    for (SubmissionBody &body : bodies) {
        // The whole submission as text: by far the costliest line, so built only for a reader.
        if (logging)
            debug("submitMultipleAttendance : " + std::string(body.groupsJson()));
        // Both are read before the call, which moves the text out of the body.
        const std::size_t groups = body.groups;
        const std::size_t bytes = body.text.size();
        const SubmissionResult result =
            co_await calls_.api().submitAttendanceBody(baseUrl, std::move(body.text));
        if (!self || generation != generation_)
            co_return SubmissionOutcome{};
        if (!result.stored) {
            outcome.stored = false;
            break;
        }
        outcome.groups += groups;
        outcome.bytes += bytes;
        outcome.largestBody = std::max(outcome.largestBody, bytes);
        ++outcome.bodies;
    }
    if (outcome.stored) {
        retryPause_ = retryFirst_;
    } else {
        // Bodies already stored are posted again with the rest; the server keeps one row per user and day.
        keepForLater(std::move(dates), everything);
        // A retry already pending keeps its time and the pause is not doubled again. With the
        // default limits the pauses are 1, 2, 4, 8 and 16 s, then 30 s.
        if (!retry_.isActive()) {
            retry_.start(retryPause_);
            retryPause_ = std::min(retryPause_ * 2, retryMax_);
        }
    }
    // Asked for after a failure too, as earlier bodies of this run may have been stored. The run
    // ends only after this answer.
    co_await browser_.fetchAttendanceList();
    co_return outcome;
}

} // namespace rollmere
