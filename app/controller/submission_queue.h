#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/controller/completion.h"
#include "app/controller/server_calls.h"
#include "app/utils/attendance_book.h"
#include "app/utils/const_method.h"
#include "vantrel/src/model/attendance_log.h"

namespace rollmere {

class ServerAddress;
class ServerBrowser;

// How one submission ended.
struct SubmissionOutcome
{
    // Every body reached the server and was stored (true too when there was nothing to post).
    bool stored = false;
    std::size_t groups = 0;
    std::size_t bodies = 0;
    // The largest body posted, in bytes.
    std::size_t largestBody = 0;
    std::size_t bytes = 0;
};

// Every terminal's punches merged into one log for the server in use, and the posts that bring
// its daily records to that server. Posts run one at a time; what is asked for while one runs is
// folded into one further run. A post carries only the dates whose records changed since they were
// last stored, rated with the current settings, in bodies of at most maxBodyBytes. What could not be
// stored is kept and tried again after a pause that doubles up to retryMax.
class SubmissionQueue : public QObject
{
    Q_OBJECT

public:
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
    // that carries them. Throws what grouping throws (an unreadable threshold).
    QCoro::Task<SubmissionOutcome> submit(std::set<std::string> dates);
    // Posts every date held, as a Connect's complete post does.
    QCoro::Task<SubmissionOutcome> submitEverything();
    // Starts a run for what is waiting without waiting for it.
    void submitSoon();

    // The dates whose records are not known to be stored.
    std::size_t waitingDates() const { return waiting_.size() + (everything_ ? book_.dateCount() : 0); }
    bool running() const { return static_cast<bool>(running_); }

    // A new server: an empty log, nothing waiting, and runs under way change nothing any more.
    void startOver();

    void setMaxBodyBytes(std::size_t bytes) { maxBodyBytes_ = bytes; }
    void setRetry(std::chrono::milliseconds first, std::chrono::milliseconds max);

Q_SIGNALS:
    // The log changed.
    void changed();
    // A run ended.
    void submitted(const rollmere::SubmissionOutcome &outcome);

private:
    struct Run
    {
        Completion completion;
        SubmissionOutcome outcome;
        std::exception_ptr error;
    };

    QCoro::Task<std::shared_ptr<Run>> joinRun();
    QCoro::Task<> runAll(std::shared_ptr<Run> run);
    QCoro::Task<SubmissionOutcome> runOnce();
    std::vector<AttendanceListDataModel> recordsOf(const std::set<std::string> &dates) const;
    bool ratingChanged() const;
    void keepForLater(std::set<std::string> dates, bool everything);
    void debug(const std::string &line) const;

    const ServerAddress &address_;
    ServerBrowser &browser_;
    ServerCalls calls_;
    DebugSink debug_;
    AttendanceBook book_;
    std::set<std::string> waiting_;
    // Every date waits (the rating changed).
    bool everything_ = false;
    std::shared_ptr<Run> running_;
    std::shared_ptr<Run> next_;
    std::uint64_t generation_ = 0;
    std::size_t maxBodyBytes_ = defaultMaxBodyBytes;

    // What the records posted so far were rated and joined with.
    bool rated_ = false;
    SettingDataModel ratedSettings_;
    std::vector<UserDataModel> ratedUsers_;
    std::uint64_t ratedUsersRevision_ = 0;

    std::chrono::milliseconds retryFirst_{std::chrono::seconds(1)};
    std::chrono::milliseconds retryMax_{std::chrono::seconds(30)};
    std::chrono::milliseconds retryPause_{retryFirst_};
    QTimer retry_;
};

} // namespace rollmere
