#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/controller/completion.h"
#include "app/controller/retry_pause.h"
#include "app/controller/server_calls.h"
#include "app/processing/attendance_book.h"
#include "app/processing/debug_sink.h"
#include "vantrel/codec/attendance_log.h"

namespace rollmere {

class ServerAddress;
class ServerBrowser;

// What a submission posted and what it held back, of the records its caller asked about (the
// whole run for a run's own report). "Stored" counts only bodies the server answered 2xx.
struct SubmissionOutcome
{
    // Every record posted was stored, and none waits for the server's users or settings (true too
    // when there was nothing to post).
    bool stored = false;
    // Bodies, groups and records the server stored.
    std::size_t bodies = 0;
    std::size_t groups = 0;
    std::size_t records = 0;
    // The stored bodies' bytes, and the largest of them.
    std::size_t bytes = 0;
    std::size_t largestBody = 0;
    // A body the server did not store ends the run: the records of that body and of the bodies not
    // sent after it wait and are posted again after a pause.
    std::size_t recordsWaiting = 0;
    std::optional<RequestFailure> failure;
    // Records not posted because the server does not know their user, and how many users those are.
    std::size_t recordsHeldBack = 0;
    std::size_t unknownUsers = 0;
    // Records not rated because the server's settings or its users never came: they are posted
    // once both have.
    std::size_t recordsAwaitingServer = 0;
    // The records could not be grouped (the settings cannot rate a check-in), with the error's
    // printed form: nothing was posted, and the dates wait for other settings.
    std::optional<std::string> groupingFailure;
};

// Every terminal's punches merged into one log for the server in use, and the posts that bring
// its daily records to that server. Posts run one at a time; what is asked for while one runs is
// folded into one further run, and each caller hears what became of its own records. A post
// carries only the dates whose records changed since they were last stored, rated with the
// current settings, in bodies of at most maxBodyBytes. Nothing is rated before the server's
// settings and users have come: those records wait, counted, and are posted once they have.
// Records of users the server does not know are held back and counted until a users answer knows
// them. A body the server did not store is posted again after a pause that doubles up to
// retryMax; bodies it stored are not. A body given up on at its time limit makes later posts'
// limits twice as long, so a server that stores slowly is not sent the same bytes over and over,
// until a body is stored within the plain limit again.
class SubmissionQueue : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t defaultMaxBodyBytes = std::size_t{1} << 20;

    SubmissionQueue(const ServerAddress &address, ServerBrowser &browser, ServerCalls calls,
                    DebugSink debug = {}, QObject *parent = nullptr);

    const AttendanceBook &book() const { return book_; }

    // Adds a terminal's downloaded log; returns the dates ("yyyy-MM-dd") whose records changed.
    std::set<std::string> addPunches(const std::vector<vantrel::AttendanceLog> &punches);
    // Adds one punch; its date when it was new and changed a record.
    std::optional<std::string> addPunch(vantrel::AttendanceLog punch);
    bool contains(const vantrel::AttendanceLog &punch) const { return book_.contains(punch); }

    // Posts the records of `dates` together with everything still waiting, and waits for the run
    // that carries them. The outcome tells of the records of `users` (terminal ids; all when none
    // are given) on `dates` alone, whatever else the run posted. Every caller posts this way: what
    // went wrong is in the outcome, grouping that failed included, and nothing is thrown.
    QCoro::Task<SubmissionOutcome> submit(std::set<std::string> dates,
                                          std::optional<std::unordered_set<std::string>> users = {});
    // Posts every date held, as a Connect's complete post does; the outcome tells of every record.
    QCoro::Task<SubmissionOutcome> submitEverything();
    // Starts a run for what is waiting without waiting for it.
    void submitSoon();

    // The dates whose records are not known to be stored, those of a run under way included, and
    // those waiting for the server's settings or users.
    std::size_t waitingDates() const
    {
        return waiting_.size() + inFlight_.size() + awaitingServer_.size() +
               (everything_ ? book_.dateCount() : 0);
    }
    // How long the oldest punch not yet stored has waited, held back ones included; nothing while
    // none waits.
    std::optional<std::chrono::milliseconds> oldestWaiting() const;
    // Daily records held back for a user the server does not know, and those users (terminal ids).
    std::size_t recordsHeldBack() const { return unknownRecords_; }
    std::size_t unknownUsers() const { return unknownUsers_.size(); }
    bool holdsBack(const std::string &userId) const { return unknownUsers_.count(userId) > 0; }
    // The daily records of one user held back (one a day).
    std::size_t recordsHeldBack(const std::string &userId) const { return countOf(unknownUsers_, userId); }
    // Daily records waiting for the server's settings or users, in all and of one user.
    std::size_t recordsAwaitingServer() const { return awaitingRecords_; }
    std::size_t recordsAwaitingServer(const std::string &userId) const
    {
        return countOf(awaitingUsers_, userId);
    }
    bool running() const { return static_cast<bool>(running_); }

    // A new server: an empty log, nothing waiting, and runs under way change nothing any more.
    void startOver();

    void setMaxBodyBytes(std::size_t bytes) { maxBodyBytes_ = bytes; }
    void setRetry(std::chrono::milliseconds first, std::chrono::milliseconds max);

Q_SIGNALS:
    // The log changed, or what waits or is held back.
    void changed();
    // A run ended: what it posted and held back in all.
    void submitted(const rollmere::SubmissionOutcome &outcome);

private:
    // Whose records a caller asks about.
    struct Scope
    {
        bool everything = false;
        std::set<std::string> dates;
        std::optional<std::unordered_set<std::string>> users;

        bool covers(const DailyRecord &record) const
        {
            return (everything || dates.count(record.date) > 0) && (!users || users->count(record.id) > 0);
        }
    };
    struct Caller
    {
        Scope scope;
        SubmissionOutcome outcome;
    };
    struct Run
    {
        Completion completion;
        SubmissionOutcome outcome;
        std::vector<std::shared_ptr<Caller>> callers;
        std::exception_ptr error;
    };
    // What the server's latest users and settings ask of the records already posted.
    enum class Rerating {
        None,
        // Users were added: the records held back for unknown users are tried again.
        HeldBack,
        // The settings or a known user changed: every record is rated and posted again.
        Everything,
    };
    using Dates = std::map<std::string, Clock::time_point>;
    // The users held back on one date, and since when the date waits.
    struct HeldDate
    {
        std::vector<std::string> users;
        Clock::time_point since;
    };

    static std::size_t countOf(const std::map<std::string, std::size_t> &counts, const std::string &user)
    {
        const auto found = counts.find(user);
        return found == counts.end() ? 0 : found->second;
    }
    static void keepOldest(Dates &dates, const std::string &date, Clock::time_point since);

    QCoro::Task<std::shared_ptr<Run>> joinRun(std::shared_ptr<Caller> caller);
    // What the run that carried a caller's dates did for it, or why it could not group them.
    static SubmissionOutcome outcomeOf(const Run &run, const Caller &caller);
    QCoro::Task<> runAll(std::shared_ptr<Run> run);
    QCoro::Task<SubmissionOutcome> runOnce(std::shared_ptr<Run> run);
    // The server's settings or users have not come: the run's dates wait for them, unrated.
    SubmissionOutcome awaitServer(bool everything, Clock::time_point now, Run &run);
    // Those dates are this run's once both have come.
    void takeAwaited();
    bool serverWordKnown() const;
    std::vector<DailyRecord> recordsOf(const std::set<std::string> &dates) const;
    Rerating reratingNeeded() const;
    void wait(const std::string &date, Clock::time_point since);
    void holdBack(const std::vector<DailyRecord> &records, const std::vector<std::size_t> &unjoined,
                  Clock::time_point now, Run &run, SubmissionOutcome &outcome);
    // Takes a date's records off the held back; its since stays with the run in flight.
    void releaseHeld(const std::string &date);
    void debug(const std::string &line) const;

    const ServerAddress &address_;
    ServerBrowser &browser_;
    ServerCalls calls_;
    DebugSink debug_;
    AttendanceBook book_;
    // Dates to post, each with the moment its oldest punch not yet stored arrived.
    Dates waiting_;
    // The dates of the run under way.
    Dates inFlight_;
    // Every date waits (the rating changed).
    bool everything_ = false;
    std::shared_ptr<Run> running_;
    std::shared_ptr<Run> next_;
    std::uint64_t generation_ = 0;
    std::size_t maxBodyBytes_ = defaultMaxBodyBytes;

    // The users the server does not know held back on each date, and on how many dates each is.
    std::map<std::string, HeldDate> unknownByDate_;
    std::map<std::string, std::size_t> unknownUsers_;
    std::size_t unknownRecords_ = 0;
    // Dates waiting for the server's settings or users, and the records of each user on them.
    Dates awaitingServer_;
    std::map<std::string, std::size_t> awaitingUsers_;
    std::size_t awaitingRecords_ = 0;

    // What the records posted so far were rated and joined with.
    bool rated_ = false;
    SettingDataModel ratedSettings_;
    std::vector<UserDataModel> ratedUsers_;
    std::uint64_t ratedUsersRevision_ = 0;

    // Each body given up on at its time limit doubles the limits of later posts, up to 32 times; a
    // body stored within its plain limit ends that.
    int timeLimitDoublings_ = 0;

    RetryPause retryPause_{std::chrono::seconds(1), std::chrono::seconds(30)};
    QTimer retry_;
};

} // namespace rollmere
