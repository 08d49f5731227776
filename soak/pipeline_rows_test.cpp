/*
 * Checks the parts of the pipeline soak that decide its verdict and figures, without starting a
 * program: the rows expected from punches, their comparison with the rows held, the punch latency,
 * the moved terminal histories and the count of server faults. Inputs are literals, hand-set times
 * and seeded histories, so the results don't depend on the clock.
 */
#include <gtest/gtest.h>

#include "soak/attendance_rows.h"
#include "soak/punch_latency.h"
#include "soak/row_comparison.h"
#include "soak/server_faults.h"
#include "soak/server_seed.h"
#include "soak/terminal_history.h"

namespace rollmere::soak {
namespace {

// Fixes year and month, so cases differ by day and time only; ids are text because the terminals'
// logs hold them so.
vantrel::AttendanceLog punch(const std::string &id, int day, int hour, int minute, int second = 0)
{
    vantrel::AttendanceLog log;
    log.id = id;
    log.timestamp = vantrel::CivilDateTime{2024, 3, day, hour, minute, second};
    return log;
}

// Users 1001 and 1002 on the first shift (08:00, late 08:15, absent 10:00), 1003 on the second
// (14:00, late 14:15, absent 16:00).
const ServerSeed seed = makeServerSeed({1001}, 3);

// name is printed with a mismatch, as the loop gives nothing else to tell the cases apart.
struct RowCase
{
    const char *name;
    std::vector<vantrel::AttendanceLog> punches;
    AttendanceRows rows;
};

TEST(PipelineSoakRows, ExpectedRowsFollowTheApplicationsProcessing)
{
    // The expected status follows the first punch of the day: on the first shift 07:59 gives 0,
    // 08:00 and 08:05 give 1, 08:20 gives 2. A day with one distinct minute has no check-out and
    // holds 00:00 instead.
    const std::vector<RowCase> cases = {
        {"a single punch has check-out 00:00",
         {punch("1001", 4, 8, 5, 30)},
         {{{1001, "2024-03-04"}, {"08:05", "00:00", 1}}}},
        {"punches within one minute count as one",
         {punch("1001", 4, 8, 20, 1), punch("1001", 4, 8, 20, 59)},
         {{{1001, "2024-03-04"}, {"08:20", "00:00", 2}}}},
        {"two terminals' logs merge into one day, in any order",
         {punch("1002", 4, 13, 0), punch("1002", 4, 7, 59), punch("1002", 4, 10, 30)},
         {{{1002, "2024-03-04"}, {"07:59", "13:00", 0}}}},
        {"the second shift is rated with its own thresholds",
         {punch("1003", 4, 14, 20), punch("1003", 4, 19, 0)},
         {{{1003, "2024-03-04"}, {"14:20", "19:00", 2}}}},
        {"each day its own row",
         {punch("1001", 5, 9, 0), punch("1001", 4, 8, 0)},
         {{{1001, "2024-03-04"}, {"08:00", "00:00", 1}}, {{1001, "2024-03-05"}, {"09:00", "00:00", 2}}}},
        {"a user the server does not know gives no row", {punch("1999", 4, 8, 0)}, {}},
    };
    for (const RowCase &c : cases)
        EXPECT_EQ(expectedRows(c.punches, seed.settings, seed.users), c.rows) << c.name;
}

TEST(PipelineSoakRows, ComparisonNamesMissingWrongAndExtraRows)
{
    const AttendanceRows expected = {{{1001, "2024-03-04"}, {"08:00", "12:00", 1}},
                                     {{1002, "2024-03-04"}, {"08:30", "12:00", 2}},
                                     {{1003, "2024-03-04"}, {"14:00", "00:00", 1}}};
    const RowComparison same = compareRows(expected, expected);
    EXPECT_TRUE(same.allMatched());
    EXPECT_EQ(same.matched, 3u);

    // Three changes, one for each kind of difference: an erased row is missing, an altered
    // check-out is wrong, a row on a new day is extra. Only 1003 on 2024-03-04 is left to match,
    // hence 1 of 3.
    AttendanceRows held = expected;
    held.erase({1001, "2024-03-04"});
    held[{1002, "2024-03-04"}].checkOut = "11:59";
    held[{1003, "2024-03-05"}] = {"14:00", "00:00", 1};
    const RowComparison differ = compareRows(expected, held);
    EXPECT_FALSE(differ.allMatched());
    EXPECT_EQ(differ.expected, 3u);
    EXPECT_EQ(differ.matched, 1u);
    EXPECT_EQ(differ.missing, (std::vector<RowKey>{{1001, "2024-03-04"}}));
    ASSERT_EQ(differ.wrong.size(), 1u);
    EXPECT_EQ(differ.wrong[0].key, (RowKey{1002, "2024-03-04"}));
    EXPECT_EQ(differ.wrong[0].held.checkOut, "11:59");
    ASSERT_EQ(differ.extra.size(), 1u);
    EXPECT_EQ(differ.extra[0].first, (RowKey{1003, "2024-03-05"}));

    // A server that holds nothing misses every row.
    EXPECT_EQ(compareRows(expected, {}).missing.size(), 3u);
}

TEST(PipelineSoakRows, APunchShowsOnceItsRowReachesItsMinute)
{
    using namespace std::chrono_literals;
    PunchLatency latency;
    // A made-up start instead of now() lets the test set the waiting times exactly.
    const auto t0 = PunchLatency::Clock::time_point{};
    latency.punched({1001, "2024-03-04"}, "09:10", t0);
    latency.punched({1002, "2024-03-04"}, "09:10", t0 + 1s);

    // A last time of 09:09 is one minute short of the punch, and user 1002 has no row yet, so both
    // go on waiting.
    latency.observe({{{1001, "2024-03-04"}, {"08:00", "09:09", 2}}}, t0 + 2s);
    EXPECT_EQ(latency.shown(), 0u);
    // Check-out "00:00": the row's last time is its check-in.
    latency.observe(
        {{{1001, "2024-03-04"}, {"08:00", "09:10", 2}}, {{1002, "2024-03-04"}, {"09:10", "00:00", 0}}},
        t0 + 5s);
    EXPECT_EQ(latency.shown(), 2u);
    EXPECT_EQ(latency.waiting(), 0u);
    // Seen together at t0 + 5s, the punches waited 5 s and 4 s; the longer wait is the one
    // reported.
    EXPECT_EQ(latency.longest(), PunchLatency::Clock::duration(5s));
}

TEST(PipelineSoakRows, MovedHistoriesShareNoUserWithTheGeneratedOnes)
{
    const QDate end(2024, 3, 4);
    // Same seed, sizes and end date on both sides, so the two differ only in the first user id:
    // 2001 against the generated 1001 makes the shift of 1000.
    const auto generated = vantrel::sim::generateData(5, 60, 7, end);
    const auto moved = terminalHistory(5, 60, 7, end, 2001);
    ASSERT_EQ(moved.attendances.size(), generated.attendances.size());
    ASSERT_EQ(moved.users.size(), generated.users.size());
    for (std::size_t i = 0; i < moved.users.size(); ++i)
        EXPECT_EQ(std::stoi(*moved.users[i].userId), std::stoi(*generated.users[i].userId) + 1000);
    for (std::size_t i = 0; i < moved.attendances.size(); ++i) {
        EXPECT_EQ(std::stoi(moved.attendances[i].id), std::stoi(generated.attendances[i].id) + 1000);
        EXPECT_EQ(moved.attendances[i].timestamp, generated.attendances[i].timestamp);
    }
}

TEST(PipelineSoakServerFaults, CountedByKindFromTheServersLinesOnly)
{
    // Only lines that begin with "fault: " count. The request lines repeat a status and the last
    // line has the word in its middle; both must be left out. delay2417 and delay6000 fall
    // together under "delay".
    const std::vector<std::string> log = {
        "rollmere-server: no --token-file given: any client that reaches 127.0.0.1:8000 may read and post",
        "fault: GET /api/users 503",
        "rollmere-server GET /api/users 503",
        "fault: POST /api/attendance-store close",
        "fault: GET /api/attendance-list delay2417",
        "fault: GET /api/attendance-setting delay6000",
        "rollmere-server GET /api/attendance-list?page=1 200",
        "fault: POST /api/attendance-store 503",
        "fault: GET /api/users 502",
        "a line that only mentions fault: GET /api/users 500",
    };
    EXPECT_EQ(countServerFaults(log),
              (std::map<std::string, std::size_t>{{"502", 1}, {"503", 2}, {"close", 1}, {"delay", 2}}));
    EXPECT_TRUE(countServerFaults({}).empty());
}

} // namespace
} // namespace rollmere::soak
