#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/processing/attendance_book.h"
#include "app/processing/daily_records.h"

namespace rollmere {
namespace {

using vantrel::AttendanceLog;
using vantrel::CivilDateTime;

// Daily records the slow, literal way: group by "id_date" in order of first occurrence, stable sort
// each group by timestamp, take the first and the last.
std::vector<DailyRecord> referenceDaily(const std::vector<AttendanceLog> &logs)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<AttendanceLog>> groups;
    for (const auto &log : logs) {
        const std::string key = log.id + "_" + log.timestamp.date();
        if (!groups.contains(key))
            order.push_back(key);
        groups[key].push_back(log);
    }
    std::vector<DailyRecord> out;
    for (const auto &key : order) {
        auto list = groups[key];
        std::stable_sort(list.begin(), list.end(), [](const AttendanceLog &a, const AttendanceLog &b) {
            return a.timestamp < b.timestamp;
        });
        const auto &first = list.front();
        const auto &last = list.back();
        out.push_back({first.uid.value_or(0), first.id, first.state, first.timestamp.date(),
                       first.timestamp.timeOfDay(), last.timestamp.timeOfDay()});
    }
    return out;
}

bool referenceContains(const std::vector<AttendanceLog> &logs, const AttendanceLog &punch)
{
    return std::any_of(logs.begin(), logs.end(), [&](const AttendanceLog &l) {
        return l.id == punch.id && l.timestamp == punch.timestamp;
    });
}

// Few users, days and seconds so that repeats, equal timestamps and day boundaries are common.
AttendanceLog randomPunch(std::mt19937 &rng)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const std::vector<std::string> ids = {"1", "2", "007", "7", "abc", ""};
    AttendanceLog log;
    // Both ends of pick are inclusive, hence size minus one. As text, "007" and "7" are different
    // ids.
    log.id = ids[pick(0, static_cast<int>(ids.size()) - 1)];
    if (pick(0, 4) != 0)
        log.uid = pick(0, 3);
    log.state = pick(0, 3);
    log.type = pick(0, 1);
    const int hour = pick(0, 3) == 0 ? pick(0, 1) * 23 : pick(7, 18);
    // February 2024 has 29 days, so day 30 hands normalized a date past the month's end. Minutes
    // are 0, 29 or 58.
    log.timestamp = CivilDateTime::normalized(2024, 2, pick(28, 30), hour, pick(0, 2) * 29, pick(0, 1) * 30);
    return log;
}

TEST(AttendanceBook, MatchesAFullRebuildAfterEveryPunch)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // The downloaded log may itself hold duplicates; they are kept.
        std::vector<AttendanceLog> expectedLogs;
        const int initial = std::uniform_int_distribution<int>(0, 30)(rng);
        for (int i = 0; i < initial; ++i)
            expectedLogs.push_back(randomPunch(rng));
        AttendanceBook book(expectedLogs);
        ASSERT_EQ(book.dailyRecords(), referenceDaily(expectedLogs));

        for (int step = 0; step < 150; ++step) {
            const AttendanceLog punch = randomPunch(rng);
            const bool duplicate = referenceContains(expectedLogs, punch);
            ASSERT_EQ(book.contains(punch), duplicate) << punch.toString();
            ASSERT_EQ(book.add(punch).has_value(), !duplicate) << punch.toString();
            if (!duplicate)
                expectedLogs.push_back(punch);
            ASSERT_EQ(book.logs(), expectedLogs);
            const auto reference = referenceDaily(expectedLogs);
            ASSERT_EQ(book.dailyRecords(), reference);
            ASSERT_EQ(condenseDailyRecords(expectedLogs), reference);
        }
    }
}

TEST(AttendanceBook, DuplicateMeansSameIdAndEqualTimestamp)
{
    const AttendanceLog stored{1, "7", 0, CivilDateTime{2024, 3, 1, 8, 0, 15}, 0};
    struct Case
    {
        std::string label;
        AttendanceLog punch;
        bool added;
    };
    const std::vector<Case> cases = {
        {"same id and time, other fields differ", {2, "7", 1, CivilDateTime{2024, 3, 1, 8, 0, 15}, 1}, false},
        {"one second later", {1, "7", 0, CivilDateTime{2024, 3, 1, 8, 0, 16}, 0}, true},
        {"other day", {1, "7", 0, CivilDateTime{2024, 3, 2, 8, 0, 15}, 0}, true},
        {"other id, same time", {1, "8", 0, CivilDateTime{2024, 3, 1, 8, 0, 15}, 0}, true},
        {"same number written otherwise", {1, "007", 0, CivilDateTime{2024, 3, 1, 8, 0, 15}, 0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new book per case keeps a punch accepted in one case from affecting the next.
        AttendanceBook book({stored});
        // Plain auto makes a copy, so the comparison below sees the records as they stood before
        // add.
        const auto before = book.dailyRecords();
        EXPECT_EQ(book.add(c.punch).has_value(), c.added);
        EXPECT_EQ(book.logs().size(), c.added ? 2u : 1u);
        if (!c.added) {
            EXPECT_EQ(book.dailyRecords(), before);
        }
    }
}

TEST(AttendanceBook, ResetReplacesTheWholeLog)
{
    AttendanceBook book({AttendanceLog{1, "7", 0, CivilDateTime{2024, 3, 1, 8, 0, 0}, 0}});
    const AttendanceLog other{1, "9", 0, CivilDateTime{2024, 3, 4, 9, 0, 0}, 0};
    book.reset({other});
    EXPECT_FALSE(book.contains(AttendanceLog{1, "7", 0, CivilDateTime{2024, 3, 1, 8, 0, 0}, 0}));
    EXPECT_TRUE(book.contains(other));
    EXPECT_EQ(book.dailyRecords(), condenseDailyRecords({other}));
}

} // namespace
} // namespace rollmere
