#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/processing/check_in_rating.h"
#include "app/processing/daily_records.h"
#include "app/processing/submission_body.h"
#include "app/processing/submission_groups.h"
#include "app/processing/time_format_error.h"
#include "common/debug_log.h"

namespace rollmere {
namespace {

using vantrel::AttendanceLog;
using vantrel::CivilDateTime;

// "yyyy-MM-dd HH:mm:ss"
CivilDateTime at(const std::string &text)
{
    return CivilDateTime{std::stoi(text.substr(0, 4)),  std::stoi(text.substr(5, 2)),
                         std::stoi(text.substr(8, 2)),  std::stoi(text.substr(11, 2)),
                         std::stoi(text.substr(14, 2)), std::stoi(text.substr(17, 2))};
}

AttendanceLog punch(const std::string &id, const std::string &when, std::optional<int> uid = 1, int state = 0)
{
    return AttendanceLog{uid, id, state, at(when), 0};
}

DailyRecord daily(int uid, const std::string &id, int state, const std::string &date, const std::string &in,
                  const std::string &out)
{
    return DailyRecord{uid, id, state, date, in, out};
}

TEST(CondenseDailyRecords, CondensesPerUserAndDay)
{
    struct Case
    {
        std::string label;
        std::vector<AttendanceLog> logs;
        std::vector<DailyRecord> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"first and last, seconds dropped",
         {punch("5", "2024-03-01 08:05:10"), punch("5", "2024-03-01 17:30:59")},
         {daily(1, "5", 0, "2024-03-01", "08:05", "17:30")}},
        {"out of time order; uid and state from the earliest",
         {punch("5", "2024-03-01 12:00:00", 9, 4), punch("5", "2024-03-01 07:45:00", 3, 1),
          punch("5", "2024-03-01 18:02:00", 8, 2)},
         {daily(3, "5", 1, "2024-03-01", "07:45", "18:02")}},
        {"single punch",
         {punch("5", "2024-03-01 08:00:00")},
         {daily(1, "5", 0, "2024-03-01", "08:00", "08:00")}},
        {"same minute",
         {punch("5", "2024-03-01 08:00:01"), punch("5", "2024-03-01 08:00:59")},
         {daily(1, "5", 0, "2024-03-01", "08:00", "08:00")}},
        {"days in order of first occurrence, not chronological",
         {punch("5", "2024-03-02 08:00:00"), punch("5", "2024-03-01 09:00:00"),
          punch("5", "2024-03-02 17:00:00")},
         {daily(1, "5", 0, "2024-03-02", "08:00", "17:00"),
          daily(1, "5", 0, "2024-03-01", "09:00", "09:00")}},
        {"interleaved users",
         {punch("6", "2024-03-01 08:10:00"), punch("5", "2024-03-01 08:00:00"),
          punch("6", "2024-03-01 16:00:00"), punch("5", "2024-03-01 16:30:00")},
         {daily(1, "6", 0, "2024-03-01", "08:10", "16:00"),
          daily(1, "5", 0, "2024-03-01", "08:00", "16:30")}},
        {"just after midnight stays on its own day",
         {punch("5", "2024-03-01 22:00:00"), punch("5", "2024-03-02 00:10:00")},
         {daily(1, "5", 0, "2024-03-01", "22:00", "22:00"),
          daily(1, "5", 0, "2024-03-02", "00:10", "00:10")}},
        {"first log without uid gives 0",
         {punch("5", "2024-03-01 09:00:00", 4), punch("5", "2024-03-01 08:00:00", std::nullopt, 2)},
         {daily(0, "5", 2, "2024-03-01", "08:00", "09:00")}},
        {"four-digit year and two-digit fields",
         {punch("5", "0999-01-05 03:04:00")},
         {daily(1, "5", 0, "0999-01-05", "03:04", "03:04")}},
        {"equal timestamps: the earlier in the list is first",
         {punch("5", "2024-03-01 08:00:00", 1, 1), punch("5", "2024-03-01 08:00:00", 2, 2)},
         {daily(1, "5", 1, "2024-03-01", "08:00", "08:00")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(condenseDailyRecords(c.logs), c.expected);
    }
}

// Punches are wall-clock times: the hour that a daylight-saving change skips or repeats is kept as
// the terminal wrote it.
TEST(CondenseDailyRecords, DaylightSavingChangesMoveNoPunch)
{
    const char *zone = std::getenv("TZ");
    const std::optional<std::string> zoneBefore = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const std::vector<AttendanceLog> logs = {
        punch("5", "2024-03-31 02:30:00"), punch("5", "2024-03-31 03:10:00"),
        punch("5", "2024-10-27 02:30:00"), punch("5", "2024-10-27 02:15:00")};
    const std::vector<DailyRecord> expected = {daily(1, "5", 0, "2024-03-31", "02:30", "03:10"),
                                               daily(1, "5", 0, "2024-10-27", "02:15", "02:30")};
    EXPECT_EQ(condenseDailyRecords(logs), expected);
    if (zoneBefore)
        setenv("TZ", zoneBefore->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DailyRecord, ToJsonKeyOrder)
{
    EXPECT_EQ(daily(3, "007", 1, "2024-03-01", "08:00", "16:00").toJson().dump(),
              R"({"uid":3,"id":"007","state":1,"date":"2024-03-01","check_in":"08:00","check_out":"16:00"})");
}

SettingDataModel standardSettings()
{
    SettingDataModel s;
    s.firstShiftStart = "08:00";
    s.firstShiftLate = "08:15";
    s.firstShiftAbsent = "10:00";
    s.firstShiftEnd = "16:00";
    // An overnight second shift: its end lies earlier in the day than its start.
    s.secondShiftStart = "22:00";
    s.secondShiftLate = "22:15:00";
    s.secondShiftAbsent = "23:00";
    s.secondShiftEnd = "06:00";
    return s;
}

TEST(RateCheckIn, RatesCheckInAgainstTheShiftThresholds)
{
    struct Case
    {
        std::string checkIn;
        std::optional<std::int64_t> shift;
        int expected;
    };
    std::vector<Case> cases;
    for (const std::optional<std::int64_t> shift :
         {std::optional<std::int64_t>(2), std::optional<std::int64_t>(0), std::optional<std::int64_t>()}) {
        for (const auto &[in, status] : std::vector<std::pair<std::string, int>>{{"07:59", 0},
                                                                                 {"08:00", 1},
                                                                                 {"08:14", 1},
                                                                                 {"08:15", 2},
                                                                                 {"09:59", 2},
                                                                                 {"10:00", 0},
                                                                                 {"15:00", 0}})
            cases.push_back({in, shift, status});
    }
    // Second shift, overnight: 900 minutes after the end is more than half of 960; 420 is not.
    cases.push_back({"21:00", 1, 3});
    cases.push_back({"13:00", 1, 0});
    cases.push_back({"22:05", 1, 1});
    cases.push_back({"22:15", 1, 2});
    cases.push_back({"23:30", 1, 0});
    cases.push_back({"08:05", 1, 0});
    cases.push_back({"14:00", 1, 0}); // 480 minutes: exactly half is not more than half
    cases.push_back({"14:01", 1, 3});
    cases.push_back({"13:59", 1, 0});

    const SettingDataModel settings = standardSettings();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.checkIn + " shift " + (c.shift ? std::to_string(*c.shift) : std::string("absent")));
        EXPECT_EQ(rateCheckIn(c.checkIn, settings, c.shift), c.expected);
    }
}

TEST(RateCheckIn, HalfUsesWholeMinutesAgainstTheExactHalf)
{
    SettingDataModel s;
    s.firstShiftStart = "22:00";
    s.firstShiftLate = "22:15";
    s.firstShiftAbsent = "23:00";
    s.firstShiftEnd = "06:00:30"; // shift length 959 whole minutes, half 479.5
    const std::vector<std::pair<std::string, int>> cases = {{"14:00", 0}, {"14:01", 3}};
    for (const auto &[in, expected] : cases)
        EXPECT_EQ(rateCheckIn(in, s, 0), expected) << in;
}

TEST(RateCheckIn, EmptySettingsRateEverythingAbsent)
{
    for (const std::string in : {"00:00", "08:00", "12:30", "23:59"}) {
        EXPECT_EQ(rateCheckIn(in, SettingDataModel(), 0), 0) << in;
        EXPECT_EQ(rateCheckIn(in, SettingDataModel(), 1), 0) << in;
    }
}

TEST(RateCheckIn, UnreadableThresholdOfTheChosenShiftIsAFormatError)
{
    struct Case
    {
        std::string text;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"", false},      {"8:00", false},   {"08:0", false},    {"08-00", false},       {"24:00", false},
        {"08:60", false}, {"08:00Z", false}, {" 08:00", false},  {"08:00:", false},      {"08:00:00.", false},
        {"08", true},     {"08:00", true},   {"08:00:59", true}, {"08:00:00.250", true}, {"08:00:00,5", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SettingDataModel s = standardSettings();
        s.secondShiftLate = c.text;
        // The first shift never reads the second shift's thresholds.
        EXPECT_NO_THROW(rateCheckIn("08:00", s, 0));
        if (c.readable) {
            EXPECT_NO_THROW(rateCheckIn("08:00", s, 1));
            continue;
        }
        try {
            rateCheckIn("08:00", s, 1);
            ADD_FAILURE() << "no error";
        } catch (const TimeFormatError &e) {
            EXPECT_EQ(e.field(), "secondShiftLate");
            EXPECT_EQ(e.text(), c.text);
            const std::string what = e.what();
            EXPECT_NE(what.find("secondShiftLate"), std::string::npos) << what;
            EXPECT_NE(what.find('"' + c.text + '"'), std::string::npos) << what;
        }
    }
}

UserDataModel serverUser(std::int64_t id, std::optional<std::string> card, std::optional<std::int64_t> shift,
                         std::optional<std::int64_t> department)
{
    UserDataModel u;
    u.id = id;
    u.name = "user" + std::to_string(id);
    u.cardNo = std::move(card);
    u.userType = 2;
    u.shift = shift;
    u.departmentId = department;
    u.sessionId = 4;
    u.semesterId = 5;
    return u;
}

TEST(BuildSubmissionGroups, BuildsGroupsWithExactKeysAndOrder)
{
    const std::vector<UserDataModel> users = {
        serverUser(7, "C7", 0, 1),
        serverUser(8, std::nullopt, 0, 1),      // absent card number is sent as ""
        serverUser(9, "C9", 1, 1),              // second shift: its own group and thresholds
        serverUser(10, "C10", 0, std::nullopt), // absent department
        serverUser(11, "C11", 0, std::nullopt),
        UserDataModel{}, // no id: never joins
    };
    const std::vector<DailyRecord> records = {
        daily(1, "007", 0, "2024-03-01", "08:10", "16:00"), // id 007 is user 7, key "7"
        daily(1, "8", 0, "2024-03-01", "08:20", "08:20"),   // single punch: check-out "00:00"
        daily(1, "abc", 0, "2024-03-01", "08:00", "16:00"), // not an integer: skipped
        daily(1, "99", 0, "2024-03-01", "08:00", "16:00"),  // no such user: skipped
        daily(1, "9", 0, "2024-03-01", "21:00", "23:30"),
        daily(1, "7", 0, "2024-03-02", "07:00", "16:00"), // same user, another date: another group
        daily(1, "10", 0, "2024-03-01", "10:30", "17:00"),
        daily(1, "11", 0, "2024-03-01", "08:00", "16:00"),
    };
    const auto groups = buildSubmissionGroups(records, standardSettings(), users, DebugSink());
    std::string body;
    for (const auto &g : groups)
        body += g.dump() + "\n";
    EXPECT_EQ(
        body,
        R"({"date":"2024-03-01","user_type":2,"shift":0,"department_id":1,"session_id":4,"semester_id":5,)"
        R"("attendance":{"7":{"status":1,"check_in":"08:10","check_out":"16:00","card_no":"C7"},)"
        R"("8":{"status":2,"check_in":"08:20","check_out":"00:00","card_no":""}},"remark":null})"
        "\n"
        R"({"date":"2024-03-01","user_type":2,"shift":1,"department_id":1,"session_id":4,"semester_id":5,)"
        R"("attendance":{"9":{"status":3,"check_in":"21:00","check_out":"23:30","card_no":"C9"}},)"
        R"("remark":null})"
        "\n"
        R"({"date":"2024-03-02","user_type":2,"shift":0,"department_id":1,"session_id":4,"semester_id":5,)"
        R"("attendance":{"7":{"status":0,"check_in":"07:00","check_out":"16:00","card_no":"C7"}},)"
        R"("remark":null})"
        "\n"
        R"({"date":"2024-03-01","user_type":2,"shift":0,"department_id":null,"session_id":4,)"
        R"("semester_id":5,"attendance":{"10":{"status":0,"check_in":"10:30","check_out":"17:00",)"
        R"("card_no":"C10"},"11":{"status":1,"check_in":"08:00","check_out":"16:00","card_no":"C11"}},)"
        R"("remark":null})"
        "\n");
}

TEST(BuildSubmissionGroups, SameUserTwiceOnOneDateReplacesTheEntryInPlace)
{
    const std::vector<UserDataModel> users = {
        serverUser(7, "old", 0, 1), serverUser(8, "C8", 0, 1),
        serverUser(7, "C7", 0, 1)}; // a later user with the same id wins
    const std::vector<DailyRecord> records = {
        daily(1, "7", 0, "2024-03-01", "08:00", "16:00"),
        daily(1, "8", 0, "2024-03-01", "08:00", "16:00"),
        daily(1, "+007", 0, "2024-03-01", "09:00", "17:00"),
    };
    const auto groups = buildSubmissionGroups(records, standardSettings(), users, DebugSink());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["attendance"].dump(),
              R"({"7":{"status":2,"check_in":"09:00","check_out":"17:00","card_no":"C7"},)"
              R"("8":{"status":1,"check_in":"08:00","check_out":"16:00","card_no":"C8"}})");
}

TEST(BuildSubmissionGroups, NothingJoinsGivesAnEmptyList)
{
    const std::vector<DailyRecord> records = {
        daily(1, "x7", 0, "2024-03-01", "08:00", "16:00"), daily(1, "", 0, "2024-03-01", "08:00", "16:00"),
        daily(1, "7 ", 0, "2024-03-01", "08:00", "16:00"), daily(1, "12", 0, "2024-03-01", "08:00", "16:00")};
    EXPECT_TRUE(
        buildSubmissionGroups(records, standardSettings(), {serverUser(7, "C7", 0, 1)}, DebugSink()).empty());
    EXPECT_TRUE(
        buildSubmissionGroups({}, standardSettings(), {serverUser(7, "C7", 0, 1)}, DebugSink()).empty());
}

TEST(BuildSubmissionGroups, UnreadableThresholdInUseFailsTheWholeCall)
{
    SettingDataModel settings = standardSettings();
    settings.secondShiftStart = "7:00";
    const std::vector<UserDataModel> users = {serverUser(7, "C7", 0, 1), serverUser(9, "C9", 1, 1)};
    const std::vector<DailyRecord> firstOnly = {daily(1, "7", 0, "2024-03-01", "08:00", "16:00")};
    EXPECT_EQ(buildSubmissionGroups(firstOnly, settings, users, DebugSink()).size(), 1u);

    auto both = firstOnly;
    both.push_back(daily(1, "9", 0, "2024-03-01", "22:00", "06:00"));
    EXPECT_THROW(buildSubmissionGroups(both, settings, users, DebugSink()), TimeFormatError);
}

TEST(BuildSubmissionGroups, WritesARecordLineForEveryRecordAndAUserLineForEachJoin)
{
    const std::vector<UserDataModel> users = {serverUser(7, "C7", 0, 1)};
    const std::vector<DailyRecord> records = {daily(1, "abc", 0, "2024-03-01", "08:00", "16:00"),
                                              daily(2, "7", 1, "2024-03-01", "08:00", "16:00")};
    testing::internal::CaptureStderr();
    buildSubmissionGroups(records, standardSettings(), users);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "attendanceLogs: " + records[0].toJson().dump() + "\n" + "attendanceLogs: " +
                       records[1].toJson().dump() + "\n" + "user: " + users[0].toJson().dump() + "\n");
}

// The body as the server client encodes the groups of buildSubmissionGroups.
std::string bodyOfGroups(const std::vector<nlohmann::ordered_json> &groups)
{
    nlohmann::ordered_json envelope = {{"attendance_groups", groups}};
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(EncodeSubmissionBody, WritesTheBodyOfTheGroupsByteForByte)
{
    SettingDataModel settings = standardSettings();
    std::vector<UserDataModel> users = {
        serverUser(7, "C7", 0, 1),
        serverUser(8, std::nullopt, 0, 1),
        serverUser(9, "C9", 1, 1),
        serverUser(10, "C10", 0, std::nullopt),
        serverUser(-3, "minus", 0, 1),
        serverUser(12, "quote\"back\\slash\ttab\x01\x7f", 0, 1),
        serverUser(13, "\xc3\x84 and \xe2\x82\xac", 0, 1), // UTF-8 stays as it is
        serverUser(14, "bad \xc3\x28 \xff\xfe end", 0, 1), // invalid UTF-8 is replaced
        serverUser(7, "C7 again", 0, 1),
        UserDataModel{},
    };
    users[3].userType.reset();
    const std::vector<DailyRecord> records = {
        daily(1, "007", 0, "2024-03-01", "08:10", "16:00"),
        daily(1, "8", 0, "2024-03-01", "08:20", "08:20"),
        daily(1, "abc", 0, "2024-03-01", "08:00", "16:00"),
        daily(1, "99", 0, "2024-03-01", "08:00", "16:00"),
        daily(1, "9", 0, "2024-03-01", "21:00", "23:30"),
        daily(1, "7", 0, "2024-03-02", "07:00", "16:00"),
        daily(1, "10", 0, "2024-03-01", "10:30", "17:00"),
        daily(1, "-3", 0, "2024-03-01", "08:00", "08:00:30"),
        daily(1, "12", 0, "2024-03-01", "08:14", "16:00"),
        daily(1, "13", 0, "2024-03-01", "08:15", "16:00"),
        daily(1, "14", 0, "2024-03-01", "09:59", "16:00"),
        daily(1, "+7", 0, "2024-03-01", "08:01", "16:01"), // replaces user 7's entry in place
        daily(1, "7", 0, "date \"odd\"", "08:00", "16:00"),
    };
    const struct
    {
        const char *name;
        std::vector<DailyRecord> records;
    } cases[] = {
        {"every kind of record", records},
        {"nothing joins", {daily(1, "x", 0, "2024-03-01", "08:00", "16:00")}},
        {"no records", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = buildSubmissionGroups(c.records, settings, users, DebugSink());
        const SubmissionBody body = encodeSubmissionBody(c.records, settings, users, DebugSink());
        EXPECT_EQ(body.text, bodyOfGroups(groups));
        EXPECT_EQ(body.groups, groups.size());
        EXPECT_EQ(body.groupsJson(), nlohmann::ordered_json(groups).dump(
                                         -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

// Split into small bodies, each body tells which records it carries, group by group: every record
// that joins a user is in exactly one body (or, in a group too large for a body, in one part), and
// its entry is in that body's text.
TEST(EncodeSubmissionBodies, EachBodyTellsWhichRecordsItCarries)
{
    const SettingDataModel settings = standardSettings();
    std::vector<UserDataModel> users;
    for (int id = 1; id <= 30; ++id)
        // Two groups a date, each too large for one body: they go in parts.
        users.push_back(serverUser(id, "C" + std::to_string(id), id % 2, 1));
    std::vector<DailyRecord> records;
    for (const char *date : {"2024-03-01", "2024-03-02", "2024-03-03"})
        for (int id = 1; id <= 32; ++id) // 31 and 32 join no user
            records.push_back(daily(1, std::to_string(id), 0, date, "08:05", "16:00"));
    std::vector<std::size_t> unjoined;
    const std::vector<SubmissionBody> bodies =
        encodeSubmissionBodies(records, settings, users, DebugSink(), 700, &unjoined);
    ASSERT_GT(bodies.size(), 3u);
    EXPECT_EQ(unjoined.size(), 6u);
    std::vector<int> seen(records.size(), 0);
    for (const SubmissionBody &body : bodies) {
        ASSERT_EQ(body.groupSizes.size(), body.groups);
        ASSERT_EQ(body.recordPositions.size(), body.records);
        std::size_t inGroups = 0;
        for (const std::uint32_t size : body.groupSizes)
            inGroups += size;
        EXPECT_EQ(inGroups, body.records);
        for (const std::uint32_t at : body.recordPositions) {
            ASSERT_LT(at, records.size());
            ++seen[at];
            const DailyRecord &record = records[at];
            EXPECT_NE(std::find(body.dates.begin(), body.dates.end(), record.date), body.dates.end());
            EXPECT_NE(body.text.find("\"date\":\"" + record.date + "\""), std::string::npos);
            EXPECT_NE(body.text.find("\"" + record.id + "\":{\"status\""), std::string::npos) << record.id;
        }
    }
    for (std::size_t at = 0; at < records.size(); ++at) {
        const bool joins = std::find(unjoined.begin(), unjoined.end(), at) == unjoined.end();
        EXPECT_EQ(seen[at], joins ? 1 : 0) << records[at].id << " " << records[at].date;
    }
}

TEST(EncodeSubmissionBody, WritesTheSameDebugLinesAndFailsAlike)
{
    const std::vector<UserDataModel> users = {serverUser(7, "C7", 0, 1), serverUser(9, "C9", 1, 1)};
    const std::vector<DailyRecord> records = {daily(1, "abc", 0, "2024-03-01", "08:00", "16:00"),
                                              daily(2, "7", 1, "2024-03-01", "08:00", "16:00"),
                                              daily(3, "9", 1, "2024-03-01", "15:00", "16:00")};
    SettingDataModel broken = standardSettings();
    broken.secondShiftLate = "7:00";
    for (const SettingDataModel &settings : {standardSettings(), broken}) {
        std::vector<std::string> expected;
        std::vector<std::string> written;
        bool expectedThrew = false;
        bool threw = false;
        try {
            buildSubmissionGroups(records, settings, users,
                                  [&](std::string_view line) { expected.emplace_back(line); });
        } catch (const TimeFormatError &) {
            expectedThrew = true;
        }
        try {
            encodeSubmissionBody(records, settings, users,
                                 [&](std::string_view line) { written.emplace_back(line); });
        } catch (const TimeFormatError &) {
            threw = true;
        }
        EXPECT_EQ(written, expected);
        EXPECT_EQ(threw, expectedThrew);
        EXPECT_EQ(written.size(), 5u);
    }
}

TEST(BuildSubmissionGroups, WithTheLogSwitchedOffWritesNothingAndGivesTheSameGroups)
{
    const std::vector<UserDataModel> users = {serverUser(7, "C7", 0, 1)};
    const std::vector<DailyRecord> records = {daily(1, "abc", 0, "2024-03-01", "08:00", "16:00"),
                                              daily(2, "7", 1, "2024-03-01", "08:20", "16:00")};
    testing::internal::CaptureStderr();
    const auto logged = buildSubmissionGroups(records, standardSettings(), users);
    testing::internal::GetCapturedStderr();

    const bool wasOn = setDebugLogEnabled(false);
    testing::internal::CaptureStderr();
    const auto quiet = buildSubmissionGroups(records, standardSettings(), users);
    const std::string log = testing::internal::GetCapturedStderr();
    setDebugLogEnabled(wasOn);

    EXPECT_TRUE(wasOn);
    EXPECT_EQ(log, "");
    EXPECT_EQ(quiet, logged);
}

} // namespace
} // namespace rollmere
