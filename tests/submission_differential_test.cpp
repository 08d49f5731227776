// Posting only the dates that changed must leave the server with the rows that posting the whole
// history after every change leaves. Random terminals, punch orders, lost events and body limits;
// one reference server receives the submission queue's posts, another the whole history each time.
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/controller/attendance_sync.h"
#include "app/processing/submission_body.h"
#include "common/debug_log.h"
#include "server_process.h"
#include "server_rows.h"
#include "task_runner.h"

using controller_testing::allRows;
using testing_support::runTask;

namespace {

using Row = std::tuple<std::int64_t, std::string, std::string, std::string, std::int64_t>;

// Fields the server leaves out become -1 or an empty string, so a day without a check-out still
// compares. The set drops the order in which the server lists its rows, and folds identical rows
// into one.
std::set<Row> rowsOf(const QString &baseUrl)
{
    std::set<Row> rows;
    for (const auto &r : runTask(allRows(baseUrl)))
        rows.emplace(r.userId.value_or(-1), r.date.value_or(""), r.checkIn.value_or(""),
                     r.checkOut.value_or(""), r.status.value_or(-1));
    return rows;
}

// `stored` plays the terminal's own log and only grows. `synced` turns true at the first full
// read; until then its live events are kept from the queue.
struct Terminal
{
    std::vector<vantrel::AttendanceLog> stored;
    bool synced = false;
};

// All random choices of a round come from this one engine, so with a given standard library a
// failing seed repeats the same choices. The days still move with the current date.
class Round
{
public:
    explicit Round(std::uint64_t seed) : rng_(seed) {}

    // Twelve ids over six days, so punches often fall on a day that already has some and change a
    // record that was posted before.
    vantrel::AttendanceLog punch()
    {
        const QDate day = QDate::currentDate().addDays(-pick(0, 5));
        vantrel::AttendanceLog log;
        // 1011 and 1012 are not server users: their days are never posted.
        log.id = std::to_string(1001 + pick(0, 11));
        log.uid = std::stoi(log.id) - 1000;
        log.timestamp =
            vantrel::CivilDateTime{day.year(), day.month(), day.day(), pick(6, 19), pick(0, 59), pick(0, 59)};
        return log;
    }

    // Both ends are inclusive, and `low` must not exceed `high`.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

private:
    std::mt19937_64 rng_;
};

std::set<std::string> datesOf(const std::vector<vantrel::AttendanceLog> &logs)
{
    std::set<std::string> dates;
    for (const auto &log : logs)
        dates.insert(log.timestamp.date());
    return dates;
}

TEST(SubmissionDifferential, PostingChangedDatesEndsWithTheRowsOfWholeHistoryPosts)
{
    testing_support::ensureApp();
    const rollmere::ScopedDebugLogSink quiet{[](std::string_view) {}};
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        rollmere::testing::ServerProcess changed;
        rollmere::testing::ServerProcess whole;
        ASSERT_TRUE(changed.start(qEnvironmentVariable("ROLLMERE_SERVER")));
        ASSERT_TRUE(whole.start(qEnvironmentVariable("ROLLMERE_SERVER")));
        QTemporaryDir dir;
        rollmere::AttendanceSyncOptions options;
        options.preferences = rollmere::Preferences::iniFile(dir.filePath(QStringLiteral("preferences.ini")));
        rollmere::ServerPicture picture;
        rollmere::AttendanceSync sync(options, picture);
        // This is the one place where the queue's side learns the address of `changed`, so it has
        // to come before the first submit.
        ASSERT_TRUE(rollmere::baseUrlAccepted(runTask(sync.address().checkAndStore(changed.baseUrl()))));
        runTask(sync.browser().fetchUsers());
        rollmere::SubmissionQueue &queue = sync.submissions();

        Round round(seed);
        // A small limit can force one submission into several bodies; the limit stays the same for
        // the whole round.
        queue.setMaxBodyBytes(static_cast<std::size_t>(round.pick(600, 3000)));
        std::vector<Terminal> terminals(static_cast<std::size_t>(round.pick(1, 3)));
        // The reference side encodes the queue's own book with no size limit. It therefore checks
        // which dates are posted, not how punches become records: a mistake there would reach both
        // servers. The ASSERT leaves only this lambda, not the test.
        const auto postWhole = [&] {
            const auto bodies =
                rollmere::encodeSubmissionBodies(queue.book().dailyRecords(), picture.attendanceSetting,
                                                 picture.serverUsers, {}, std::size_t(-1));
            for (const auto &body : bodies)
                ASSERT_TRUE(
                    runTask(rollmere::AttendanceServerClient().postAttendance(whole.baseUrl(), body.text))
                        .answered());
        };
        // The first read of a terminal posts all dates in its log, also those for which addPunches
        // reports no change. Later reads post just the reported dates.
        const auto syncTerminal = [&](Terminal &t) {
            std::set<std::string> dates = queue.addPunches(t.stored);
            if (!t.synced)
                dates.merge(datesOf(t.stored));
            t.synced = true;
            EXPECT_TRUE(runTask(queue.submit(std::move(dates))).stored);
        };

        for (int step = 0; step < 60; ++step) {
            Terminal &t =
                terminals[static_cast<std::size_t>(round.pick(0, static_cast<int>(terminals.size()) - 1))];
            // 0 to 4 is a live event, 5 and 6 a lost one, 7 a repeat, 8 and 9 a full read. A 7 on
            // an empty log also becomes a full read.
            const int what = round.pick(0, 9);
            if (what < 7) {
                const vantrel::AttendanceLog p = round.punch();
                t.stored.push_back(p);
                // An event lost on the way, or one that arrives before its terminal was ever read.
                if (what < 5 && t.synced) {
                    // No date means that the punch changed nothing, so there is nothing to submit.
                    if (const auto date = queue.addPunch(p)) {
                        std::set<std::string> dates{*date};
                        EXPECT_TRUE(runTask(queue.submit(std::move(dates))).stored);
                    }
                }
            } else if (what == 7 && !t.stored.empty()) {
                // A repeated event changes nothing.
                const vantrel::AttendanceLog &p =
                    t.stored[static_cast<std::size_t>(round.pick(0, static_cast<int>(t.stored.size()) - 1))];
                // A stored punch may have been lost on the way; adding that one would be news to
                // the queue, not a repeat.
                if (queue.contains(p)) {
                    EXPECT_FALSE(queue.addPunch(p));
                }
            } else {
                // A Connect, a reconnect or a counter check: the whole log is read again.
                syncTerminal(t);
            }
            postWhole();
        }
        // The last reads bring in the events still lost, so the comparison covers all punches of
        // the round.
        for (Terminal &t : terminals)
            syncTerminal(t);
        postWhole();

        const std::set<Row> expected = rowsOf(whole.baseUrl());
        // Two empty servers would agree as well; this makes sure there was something to compare.
        EXPECT_GT(expected.size(), 5u);
        EXPECT_EQ(rowsOf(changed.baseUrl()), expected);
    }
}

} // namespace
