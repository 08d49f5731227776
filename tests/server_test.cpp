/*
 * Drives the attendance server over HTTP, through its store and parsers directly, and as a
 * separate program. The HTTP tests start a server inside the test process, post JSON bodies put
 * together by the small builders at the top, and check the answer along with the rows read
 * straight from the store. Each test builds what it needs, so no rows pass from one test to
 * another. The seed tests open stores on files in scratch directories, and the last two tests
 * start the server program as a child process and are skipped where there is none.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/listen_address.h"
#include "running_server.h"
#include "server/attendance_page.h"
#include "server/attendance_server.h"
#include "server/attendance_store.h"
#include "server/demo_seed.h"
#include "server/seed_data.h"
#include "server/sqlite_database.h"
#include "server/time_text.h"
#include "server_program.h"
#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace {

using namespace rollmere;
using namespace rollmere::server;
using server_testing::RunningServer;
using server_testing::ServerProgram;
using server_testing::serverProgram;
using Json = nlohmann::ordered_json;
using testing::HasSubstr;

// Json is the ordered variant, so the keys come back in the order they stand in the text.
// Comparing two such lists therefore checks the order of the keys as well as their names.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Values go in unchecked, so the rejection tests can use the same builder for bad statuses and
// times.
Json entry(int status, const std::string &checkIn, const std::string &checkOut,
           const std::string &cardNo = "c")
{
    return {{"status", status}, {"check_in", checkIn}, {"check_out", checkOut}, {"card_no", cardNo}};
}

// The attendance argument is an object keyed by user id written as text, such as "1001". Shift is
// the one group field a caller can vary here; a test that needs another value overwrites the key
// afterwards.
Json group(const std::string &date, Json attendance, int shift = 0)
{
    return {{"date", date},
            {"user_type", 3},
            {"shift", shift},
            {"department_id", 1},
            {"session_id", 1},
            {"semester_id", 1},
            {"attendance", std::move(attendance)},
            {"remark", nullptr}};
}

// The vector is turned into a JSON array explicitly, so an empty vector gives "attendance_groups":
// [] and not a missing key or null.
std::string body(std::vector<Json> groups)
{
    return Json{{"attendance_groups", Json(std::move(groups))}}.dump();
}

// A status of 0 means that no HTTP answer arrived at all, so a lost connection fails the status
// check of the calling test.
struct Reply
{
    int status = 0;
    Json json;
};

// Parsing runs with exceptions off: a body that is not JSON gives a discarded value instead of
// throwing, and the caller's own checks then report it with the status at hand.
Reply get(httplib::Client &client, const std::string &path)
{
    const auto res = client.Get(path.c_str());
    if (!res)
        return {};
    return {res->status, Json::parse(res->body, nullptr, false)};
}

// The text is sent exactly as given, which lets tests post broken JSON or repeated keys that a
// Json value could not hold.
Reply post(httplib::Client &client, const std::string &text)
{
    const auto res = client.Post("/api/attendance-store", text, "application/json");
    if (!res)
        return {};
    return {res->status, Json::parse(res->body, nullptr, false)};
}

// Takes the total straight from the store and not from the list endpoint, so a fault in the HTTP
// answer cannot hide a row that was written.
std::int64_t storedRows(AttendanceStore &store)
{
    return store.page(0, 0).total;
}

// Goes through the endpoints in the order a client would: users, settings, a post, then the list
// that must show the posted row. The list holds exactly one row because nothing else has been
// posted to this server.
TEST(ServerEndpoints, AnswerTheDocumentedShapes)
{
    RunningServer server;
    auto client = server.client();

    const Reply users = get(*client, "/api/users");
    ASSERT_EQ(users.status, 200);
    const UserResponseModel userModel = UserResponseModel::fromJson(users.json);
    ASSERT_TRUE(userModel.data);
    ASSERT_EQ(userModel.data->size(), 10u);
    for (std::size_t i = 0; i < userModel.data->size(); ++i) {
        const UserDataModel &u = (*userModel.data)[i];
        // The users must come in id order without gaps, from 1001 for index 0 to 1010 for index 9.
        // Other tests rely on these ids when they post attendance.
        EXPECT_EQ(u.id, 1001 + static_cast<std::int64_t>(i));
        EXPECT_TRUE(u.cardNo && !u.cardNo->empty());
        EXPECT_TRUE(u.name && u.userType && u.shift && u.departmentId && u.sessionId && u.semesterId);
        // Compares the raw keys of the answer with those the model writes itself. Reading through
        // the model alone would not show a key that the server added or put in another place.
        EXPECT_EQ(keysOf(users.json["data"][i]), keysOf(u.toJson()));
    }
    // Both shifts have to occur among the users; a set drops the repeats, so ten users still come
    // down to {0, 1}.
    std::set<std::int64_t> shifts;
    for (const UserDataModel &u : *userModel.data)
        shifts.insert(*u.shift);
    EXPECT_EQ(shifts, (std::set<std::int64_t>{0, 1}));

    const Reply settings = get(*client, "/api/attendance-setting");
    ASSERT_EQ(settings.status, 200);
    const SettingResponseModel settingModel = SettingResponseModel::fromJson(settings.json);
    ASSERT_TRUE(settingModel.data && !settingModel.data->empty());
    const SettingDataModel &s = settingModel.data->front();
    // A missing time fails like a malformed one, and value_or keeps the failure message from
    // reading an empty optional.
    for (const auto &time : {s.firstShiftStart, s.firstShiftLate, s.firstShiftAbsent, s.firstShiftEnd,
                             s.secondShiftStart, s.secondShiftLate, s.secondShiftAbsent, s.secondShiftEnd})
        EXPECT_TRUE(time && isTimeText(*time)) << time.value_or("(absent)");

    // The card number starts with zeros, so the comparison further down fails if it is handled as
    // a number anywhere on its way through the store.
    const Reply stored =
        post(*client, body({group("2024-03-04", {{"1003", entry(1, "08:05", "13:50", "004513003")}})}));
    ASSERT_EQ(stored.status, 200) << stored.json.dump();

    const Reply list = get(*client, "/api/attendance-list?page=1");
    ASSERT_EQ(list.status, 200);
    // The expected names stand in the order in which the server must write them, since keysOf
    // keeps that order.
    EXPECT_EQ(keysOf(list.json["data"]),
              (std::vector<std::string>{"current_page", "data", "first_page_url", "from", "last_page",
                                        "last_page_url", "links", "next_page_url", "path", "per_page",
                                        "prev_page_url", "to", "total"}));
    const AttendanceListResponseModel page = AttendanceListResponseModel::fromJson(list.json);
    ASSERT_TRUE(page.data && page.data->data);
    ASSERT_EQ(page.data->data->size(), 1u);
    const AttendanceListPaginatedDataModel &row = page.data->data->front();
    EXPECT_EQ(row.userId, 1003);
    EXPECT_EQ(row.date, "2024-03-04");
    EXPECT_EQ(row.checkIn, "08:05");
    EXPECT_EQ(row.checkOut, "13:50");
    EXPECT_EQ(row.status, 1);
    EXPECT_EQ(row.cardNo, "004513003");
    EXPECT_EQ(row.userType, 3);
    EXPECT_EQ(row.shift, 0);
    // The server makes up these three itself, so the test can ask only that they are present.
    EXPECT_TRUE(row.id && row.createdAt && row.updatedAt);
    // The post carried just a user id. The nested user must have been looked up from the seeded
    // users, and the assertion guards the reads through the optional below.
    ASSERT_TRUE(row.user);
    EXPECT_EQ(row.user->id, 1003);
    EXPECT_EQ(row.user->name, "Chen Wei");
    EXPECT_TRUE(row.user->username && row.user->email);
    EXPECT_EQ(page.data->lastPage, 1);
    EXPECT_EQ(page.data->total, 1);
}

// Qt's HTTP client accepts brotli; the answers are sent plain all the same, since compressing a
// large list costs the server seconds.
TEST(ServerEndpoints, AnswersArePlainJsonWhateverTheClientAccepts)
{
    RunningServer server;
    auto client = server.client();
    // With decompression left on, the client could unpack a compressed body before the test sees
    // it. Off, the parse below works on the bytes as they were sent.
    client->set_decompress(false);
    for (const char *path : {"/api/users", "/api/attendance-setting", "/api/attendance-list?page=1"}) {
        SCOPED_TRACE(path);
        const auto answer = client->Get(path, {{"Accept-Encoding", "gzip, deflate, br"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_FALSE(answer->has_header("Content-Encoding"));
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
        // This parse does throw on text that is not JSON, which the test framework reports as a
        // failure of the test.
        EXPECT_TRUE(Json::parse(answer->body).is_object());
    }
}

// An unknown path must still answer with a JSON object carrying a message, so a client can read
// errors the same way as for known paths.
TEST(ServerEndpoints, UnknownPathAnswersJson404)
{
    RunningServer server;
    auto client = server.client();
    const Reply reply = get(*client, "/api/nothing-here");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json.value("message", ""), "Not Found");
}

// The message is a fragment to be found inside the answer's message, so a case can give just the
// part that identifies the problem. The name serves only to label failures.
struct RejectedBody
{
    std::string name;
    std::string body;
    std::string message;
};

// Where a case has a bad group or entry, a valid group usually stands before it. The refusal must
// then cover that valid group too, which the row count of 0 proves.
TEST(ServerStore, RejectsInvalidBodiesWholeAndStoresNothing)
{
    const Json good = group("2024-03-04", {{"1001", entry(1, "08:00", "14:00")}});
    // Puts the given entry under user 1002 in the second group, behind a valid one. That is why
    // the expected messages speak of attendance_groups[1] and attendance.1002.
    const auto withEntry = [&](Json e) {
        return body({good, group("2024-03-05", {{"1002", std::move(e)}})});
    };
    // Replaces one key of an otherwise valid second group, so the value under test is the sole
    // reason for a refusal.
    const auto withGroupKey = [&](const char *key, Json value) {
        Json g = group("2024-03-05", {{"1002", entry(1, "08:00", "14:00")}});
        g[key] = std::move(value);
        return body({good, g});
    };
    // The cases go from the outside in: the text, the top object, a group, its fields, then single
    // entries. The date 2024-02-30 has the right shape but is no calendar day, as February 2024
    // has 29 days. Statuses 4 and -1 lie just outside the range 0 to 3, and 24:00 lies just past
    // the last hour. An empty check-in is refused, although an empty check-out is allowed. The
    // unknown user 999 is well formed and fails only because no such user exists.
    const std::vector<RejectedBody> cases = {
        {"not json", "{\"attendance_groups\": [", "not valid JSON"},
        {"array at top", "[]", "The request body must be a JSON object"},
        {"no groups", "{}", "attendance_groups must be an array"},
        {"groups not array", R"({"attendance_groups": {}})", "attendance_groups must be an array"},
        {"group not object", body({good, Json(5)}), "attendance_groups[1] must be an object"},
        {"month 13", withGroupKey("date", "2024-13-01"), "attendance_groups[1].date must be a date"},
        {"31 February", withGroupKey("date", "2024-02-30"), "attendance_groups[1].date"},
        {"date not text", withGroupKey("date", 20240301), "attendance_groups[1].date"},
        {"shift as text", withGroupKey("shift", "1"),
         "attendance_groups[1].shift must be an integer or null"},
        {"fractional department", withGroupKey("department_id", 1.5), "attendance_groups[1].department_id"},
        {"remark number", withGroupKey("remark", 1), "attendance_groups[1].remark must be a string or null"},
        {"attendance array", withGroupKey("attendance", Json::array()),
         "attendance_groups[1].attendance must be"},
        {"user key letters", body({group("2024-03-05", {{"10x1", entry(1, "08:00", "14:00")}})}),
         "key \"10x1\" must be a user id"},
        {"entry not object", withEntry(Json(1)), "attendance_groups[1].attendance.1002 must be an object"},
        {"status 4", withEntry(entry(4, "08:00", "14:00")),
         "attendance.1002.status must be an integer from 0 to 3"},
        {"status -1", withEntry(entry(-1, "08:00", "14:00")), "status must be an integer from 0 to 3"},
        {"status text", withEntry(Json{{"status", "1"}, {"check_in", "08:00"}, {"check_out", "14:00"}}),
         "status must be"},
        {"check in one-digit hour", withEntry(entry(1, "8:00", "14:00")),
         "attendance.1002.check_in must be a time"},
        {"check in 24:00", withEntry(entry(1, "24:00", "14:00")), "check_in must be a time"},
        {"check in empty", withEntry(entry(1, "", "14:00")), "check_in must be a time"},
        {"check out garbage", withEntry(entry(1, "08:00", "ab:cd")),
         "check_out must be a time \"HH:mm\" or empty"},
        {"check out missing", withEntry(Json{{"status", 1}, {"check_in", "08:00"}}), "check_out must be"},
        {"card number not text",
         withEntry(Json{{"status", 1}, {"check_in", "08:00"}, {"check_out", "09:00"}, {"card_no", 77}}),
         "card_no must be a string or null"},
        {"unknown user after good ones",
         body({good, group("2024-03-05", {{"999", entry(1, "08:00", "14:00")}})}), "No user with id 999"},
    };

    RunningServer server;
    auto client = server.client();
    // One server takes all the cases in turn, so the count of 0 after each one also shows that no
    // earlier case left a row behind.
    for (const RejectedBody &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = post(*client, c.body);
        EXPECT_EQ(reply.status, 422);
        // Stops here if the answer is no object, because value() below throws on anything else.
        ASSERT_TRUE(reply.json.is_object()) << reply.json.dump();
        EXPECT_THAT(reply.json.value("message", ""), HasSubstr(c.message));
        EXPECT_EQ(storedRows(server.store()), 0);
    }
}

TEST(ServerStore, AcceptsWhatTheClientMaySend)
{
    RunningServer server;
    auto client = server.client();
    // Status 3 is the top of the allowed range, and the check-out 00:00 is a real time that must
    // not be mistaken for a missing one.
    Json nulls = group("2024-03-04", {{"1001", entry(3, "07:10", "00:00")}});
    for (const char *key : {"user_type", "shift", "department_id", "session_id", "semester_id"})
        nulls[key] = nullptr;
    // The second group has a check-in with seconds and an empty check-out; the third leaves
    // card_no out altogether. All three share a date, so the list orders them by user id, and the
    // indexes below match the order here.
    const std::vector<Json> groups = {
        nulls,
        group("2024-03-04", {{"1002", entry(0, "08:00:30", "")}}),
        group("2024-03-04", {{"1003", Json{{"status", 2}, {"check_in", "08:20"}, {"check_out", "12:00"}}}}),
    };
    const Reply reply = post(*client, body(groups));
    ASSERT_EQ(reply.status, 200) << reply.json.dump();
    EXPECT_EQ(reply.json["stored"], 3);

    const AttendanceRows rows = server.store().page(0, 10);
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows[0].userId, 1001);
    // These are optionals, so the check is for absence. A null that was stored as 0 would count as
    // present and fail.
    EXPECT_FALSE(rows.rows[0].shift || rows.rows[0].departmentId || rows.rows[0].userType);
    EXPECT_EQ(rows.rows[0].checkOut, "00:00");
    // An empty check-out stays an empty text, distinct from the 00:00 of the row before.
    EXPECT_EQ(rows.rows[1].checkOut, "");
    EXPECT_FALSE(rows.rows[2].cardNo);

    // A body without groups is valid and stores nothing; it is not treated like a body whose
    // attendance_groups key is missing, which gets 422.
    const Reply empty = post(*client, body({}));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json["stored"], 0);
}

TEST(ServerStore, SameUserAndDateIsUpdatedInPlace)
{
    RunningServer server;
    auto client = server.client();
    ASSERT_EQ(post(*client, body({group("2024-03-04", {{"1001", entry(1, "08:00", "08:00")}})})).status, 200);
    // Kept to compare the id and creation time after the second post.
    const AttendanceListPaginatedDataModel first = server.store().page(0, 10).rows.at(0);

    // A later submission carries the same day again, now with a check-out; one body may even
    // repeat a user and date, and the last entry wins.
    ASSERT_EQ(post(*client, body({group("2024-03-04", {{"1001", entry(2, "08:00", "13:00")}}),
                                  group("2024-03-04", {{"1001", entry(2, "08:00", "14:30")}}, 1)}))
                  .status,
              200);
    const AttendanceRows rows = server.store().page(0, 10);
    ASSERT_EQ(rows.total, 1);
    const AttendanceListPaginatedDataModel &row = rows.rows.at(0);
    // The same id shows that the row was updated and not deleted and inserted anew, which would
    // have given it another id or creation time.
    EXPECT_EQ(row.id, first.id);
    EXPECT_EQ(row.createdAt, first.createdAt);
    EXPECT_EQ(row.checkOut, "14:30");
    EXPECT_EQ(row.status, 2);
    // The first post and the first group of the second body have shift 0, and the last group has
    // 1. The fields of the group must therefore follow the winning entry along with its times.
    EXPECT_EQ(row.shift, 1);
}

// Rows posted again unchanged are skipped; what a refused submission would have changed is not
// taken for stored, and a later post of it is written.
TEST(ServerStore, RowsPostedAgainEndAsTheLastAcceptedSubmissionSaysWhateverWasRefused)
{
    RunningServer server;
    auto client = server.client();
    // User 1001 is the same in each call and only the check-out of 1002 varies, so a post with a
    // new time mixes an unchanged row with a changed one.
    const auto day = [](const std::string &checkOut) {
        return group("2024-03-04",
                     {{"1001", entry(1, "08:00", "14:00")}, {"1002", entry(2, "08:20", checkOut)}});
    };
    // Turns the stored rows into short texts such as "1001 08:00-14:00", so that one comparison
    // covers their number, order and times.
    const auto stored = [&] {
        std::vector<std::string> rows;
        for (const auto &row : server.store().page(0, 10).rows)
            rows.push_back(std::to_string(*row.userId) + " " + *row.checkIn + "-" + *row.checkOut);
        return rows;
    };
    // The valid change of 1002 to 15:00 stands before the unknown user 999, so the server meets a
    // good change first and has to give it up when the body is refused.
    const std::string refused =
        body({day("15:00"), group("2024-03-04", {{"999", entry(1, "08:00", "14:00")}})});
    // The order matters, as each step starts from the rows the last one left. Step 3 is refused
    // and must leave 14:00 in place. Step 4 posts the same 15:00 again and must write it, which
    // fails if the refused rows were remembered as stored. Step 5 goes back to 14:00, so a value
    // seen earlier must not be skipped when the stored one has since changed.
    const struct
    {
        std::string body;
        int status;
        std::vector<std::string> rows;
    } steps[] = {
        {body({day("14:00")}), 200, {"1001 08:00-14:00", "1002 08:20-14:00"}},
        {body({day("14:00")}), 200, {"1001 08:00-14:00", "1002 08:20-14:00"}},
        {refused, 422, {"1001 08:00-14:00", "1002 08:20-14:00"}},
        {body({day("15:00")}), 200, {"1001 08:00-14:00", "1002 08:20-15:00"}},
        {body({day("14:00")}), 200, {"1001 08:00-14:00", "1002 08:20-14:00"}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Reply reply = post(*client, steps[i].body);
        EXPECT_EQ(reply.status, steps[i].status) << reply.json.dump();
        // The rows are compared after refused steps as well, since the status alone would not show
        // a partial write.
        EXPECT_EQ(stored(), steps[i].rows);
    }
}

// Only the last value of a repeated key counts, also when rows of an earlier one were written
// while the body was being read.
TEST(ServerStore, RepeatedGroupsKeyStoresOnlyTheLastGroups)
{
    const std::string first = body({group("2024-03-04", {{"1001", entry(1, "08:00", "14:00")}})});
    const std::string unknownUser = body({group("2024-03-04", {{"999", entry(1, "08:00", "14:00")}})});
    // This is the tail of an object, not a whole one: the key, its array and the closing brace. It
    // is built as text because a Json object cannot hold the same key twice.
    const std::string second = R"("attendance_groups":[)" +
                               group("2024-03-05", {{"1002", entry(2, "08:20", "14:00")}}).dump() + "]}";
    const std::string notArray = R"("attendance_groups":{}})";
    // Cuts the closing brace off the first body and puts the tail after a comma. From
    // {"attendance_groups":[A]} and a tail with B comes
    // {"attendance_groups":[A],"attendance_groups":[B]}.
    const auto twice = [](const std::string &head, const std::string &tail) {
        return head.substr(0, head.size() - 1) + "," + tail;
    };
    // In the second case the unknown user belongs to the value that is replaced, so it must not
    // cause a refusal. In the third the last value is no array, so the body is refused and the
    // good rows of the first value must not remain.
    const struct
    {
        const char *name;
        std::string body;
        int status;
        std::int64_t rows;
    } cases[] = {
        {"good then good", twice(first, second), 200, 1},
        {"unknown user then good", twice(unknownUser, second), 200, 1},
        {"good then not an array", twice(first, notArray), 422, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps the expected row counts independent of the cases
        // before.
        RunningServer server;
        auto client = server.client();
        const Reply reply = post(*client, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.json.dump();
        EXPECT_EQ(storedRows(server.store()), c.rows);
        if (c.rows == 1) {
            EXPECT_EQ(reply.json["stored"], 1);
            // Either group alone would give one row, so the count does not tell which was kept.
            // User 1002 appears only in the second.
            EXPECT_EQ(server.store().page(0, 10).rows.at(0).userId, 1002);
        }
    }
}

TEST(ServerStore, BodyOverTheLimitIsRefusedWith413)
{
    RunningServer server(ServerOptions{.maxBodyBytes = 4096});
    auto client = server.client();
    // Ten entries with card numbers of 600 characters come to more than 6000 characters, well over
    // the limit of 4096. The body is otherwise valid, so its size is the only reason to refuse it.
    Json attendance = Json::object();
    for (int id = 1001; id <= 1010; ++id)
        attendance[std::to_string(id)] = entry(1, "08:00", "14:00", std::string(600, 'x'));
    const std::string big = body({group("2024-03-04", attendance)});
    // Guards the test itself: if the builders ever gave a shorter body, the 413 below would no
    // longer be the right answer.
    ASSERT_GT(big.size(), 4096u);

    const Reply reply = post(*client, big);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.json.value("message", ""), "Payload Too Large");
    EXPECT_EQ(storedRows(server.store()), 0);
}

// From and to are the positions of the first and last row within the whole list, counted from 1,
// and are absent when the page has no rows.
struct PageCase
{
    std::string query;
    std::int64_t currentPage;
    std::vector<std::int64_t> userIds;
    std::optional<std::int64_t> from, to;
    bool hasPrev, hasNext;
};

TEST(ServerList, PagesFollowDateDescendingThenUser)
{
    // Three rows to a page and seven rows in total give three pages, the last with a single row.
    RunningServer server(ServerOptions{.perPage = 3});
    auto client = server.client();
    // Seven rows over three days, posted out of order.
    ASSERT_EQ(
        post(*client,
             body({group("2024-03-02",
                         {{"1005", entry(1, "08:00", "14:00")}, {"1002", entry(1, "08:00", "14:00")}}),
                   group("2024-03-03", {{"1009", entry(1, "08:00", "14:00")}}),
                   group("2024-03-01",
                         {{"1004", entry(1, "08:00", "14:00")}, {"1001", entry(1, "08:00", "14:00")}}),
                   group("2024-03-03",
                         {{"1003", entry(1, "08:00", "14:00")}, {"1007", entry(1, "08:00", "14:00")}}, 1)}))
            .status,
        200);

    // The full order is 1003, 1007, 1009 for 3 March, 1002, 1005 for 2 March and 1001, 1004 for 1
    // March. Page 2 thus takes rows 4 to 6 and crosses a date. A page past the end keeps its
    // number and has no rows, no next page but still a previous one. Zero, negative, non-numeric
    // and absent page values are answered as page 1.
    const std::vector<PageCase> cases = {
        {"?page=1", 1, {1003, 1007, 1009}, 1, 3, false, true},
        {"?page=2", 2, {1002, 1005, 1001}, 4, 6, true, true},
        {"?page=3", 3, {1004}, 7, 7, true, false},
        {"?page=4", 4, {}, std::nullopt, std::nullopt, true, false},
        {"?page=99999999999999999", 99999999999999999, {}, std::nullopt, std::nullopt, true, false},
        {"?page=0", 1, {1003, 1007, 1009}, 1, 3, false, true},
        {"?page=-2", 1, {1003, 1007, 1009}, 1, 3, false, true},
        {"?page=abc", 1, {1003, 1007, 1009}, 1, 3, false, true},
        {"", 1, {1003, 1007, 1009}, 1, 3, false, true},
    };
    // Links in the answer are absolute, so the expected path needs the port that this server was
    // given.
    const std::string path = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/attendance-list";
    for (const PageCase &c : cases) {
        SCOPED_TRACE("query " + c.query);
        const Reply reply = get(*client, "/api/attendance-list" + c.query);
        ASSERT_EQ(reply.status, 200);
        // Copied out by value because the model it comes from is a temporary that ends with this
        // statement; a reference into it would dangle.
        const AttendanceListResponseDataModel page = *AttendanceListResponseModel::fromJson(reply.json).data;
        EXPECT_EQ(page.currentPage, c.currentPage);
        std::vector<std::int64_t> ids;
        for (const auto &row : *page.data)
            ids.push_back(*row.userId);
        EXPECT_EQ(ids, c.userIds);
        EXPECT_EQ(page.from, c.from);
        EXPECT_EQ(page.to, c.to);
        // The totals are checked for every query, so a page past the end must still report the
        // real seven rows and three pages.
        EXPECT_EQ(page.total, 7);
        EXPECT_EQ(page.lastPage, 3);
        EXPECT_EQ(page.perPage, 3);
        EXPECT_EQ(page.path, path);
        EXPECT_EQ(page.firstPageUrl, path + "?page=1");
        EXPECT_EQ(page.lastPageUrl, path + "?page=3");
        EXPECT_EQ(page.prevPageUrl.has_value(), c.hasPrev);
        EXPECT_EQ(page.nextPageUrl.has_value(), c.hasNext);
        // Without a next page there is no address to compare. For page 1 the expected one ends in
        // ?page=2.
        if (c.hasNext) {
            EXPECT_EQ(page.nextPageUrl, path + "?page=" + std::to_string(c.currentPage + 1));
        }
    }
}

TEST(ServerList, EmptyListHasOnePage)
{
    RunningServer server;
    auto client = server.client();
    const Reply reply = get(*client, "/api/attendance-list?page=1");
    ASSERT_EQ(reply.status, 200);
    const Json &data = reply.json["data"];
    EXPECT_EQ(data["data"], Json::array());
    // An empty list still counts one page, so a client that walks from page 1 to the last page
    // makes one request and gets an empty array.
    EXPECT_EQ(data["last_page"], 1);
    EXPECT_EQ(data["total"], 0);
    EXPECT_TRUE(data["from"].is_null() && data["to"].is_null() && data["next_page_url"].is_null());
}

TEST(ServerList, PageUrlsUseAPlainHostHeaderOnly)
{
    RunningServer server;
    const std::string own = "127.0.0.1:" + std::to_string(server.port());
    // A plain host and port is taken over into the links. A Host value with quotes, angle brackets
    // or a space is not, and the links fall back to the server's own address.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"localhost:8000", "http://localhost:8000/api/attendance-list"},
        {"evil\"/><x", "http://" + own + "/api/attendance-list"},
        {"a b", "http://" + own + "/api/attendance-list"},
    };
    auto client = server.client();
    for (const auto &[host, path] : cases) {
        SCOPED_TRACE(host);
        // The header is given explicitly here, so the links can differ from the address the client
        // really connects to.
        const auto res = client->Get("/api/attendance-list", httplib::Headers{{"Host", host}});
        ASSERT_TRUE(res);
        EXPECT_EQ(Json::parse(res->body)["data"]["path"], path);
    }
}

// Calls the page builder directly, without a server. The rows can stay empty, because the links
// follow from the total, the page number and the page size alone.
TEST(ServerList, LinksCollapseLongRuns)
{
    // Writes the link labels in one line and marks the active one with a star. With 10 rows to a
    // page, 30 rows give 3 pages and 200 rows give 20.
    const auto labels = [](std::int64_t page, std::int64_t rows) {
        const AttendanceListResponseDataModel data = buildAttendancePage({}, rows, page, 10, "http://h/p");
        std::string text;
        for (const Links &link : *data.links)
            text += (text.empty() ? "" : " ") + *link.label + (link.active == true ? "*" : "");
        return text;
    };
    EXPECT_EQ(labels(1, 0), "« Previous 1* Next »");
    EXPECT_EQ(labels(2, 30), "« Previous 1 2* 3 Next »");
    // Around page 10 stand three neighbours on each side, 7 to 13, plus the first two and last two
    // pages, with dots for the gaps.
    EXPECT_EQ(labels(10, 200), "« Previous 1 2 ... 7 8 9 10* 11 12 13 ... 19 20 Next »");
    EXPECT_EQ(labels(1, 200), "« Previous 1* 2 3 4 ... 19 20 Next »");
    // Page 500 of 20 has no link of its own, so nothing is marked active and only the two ends
    // remain.
    EXPECT_EQ(labels(500, 200), "« Previous 1 2 ... 19 20 Next »");
    // The largest 64-bit number must give the same result as page 500. Adding neighbours to it
    // unchecked would overflow, which is undefined for signed integers.
    EXPECT_EQ(labels(std::numeric_limits<std::int64_t>::max(), 200), "« Previous 1 2 ... 19 20 Next »");

    const AttendanceListResponseDataModel middle = buildAttendancePage({}, 200, 10, 10, "http://h/p");
    // The first and last links are Previous and Next, so from page 10 they lead to 9 and 11.
    EXPECT_EQ(middle.links->front().url, "http://h/p?page=9");
    EXPECT_EQ(middle.links->back().url, "http://h/p?page=11");
}

// Six writers and one reader work on the same server at once. Each writer has rows of its own and
// one that all writers post, so both separate inserts and repeated writes to the same row take
// place.
TEST(ServerStore, ConcurrentPostsAndReadsAllLand)
{
    RunningServer server;
    constexpr int writers = 6;
    constexpr int postsEach = 20;
    // Threads only count their failures here, and the expectation is checked once they have all
    // been joined.
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // The writer number is captured by value because the loop changes it while the thread is
        // already running.
        threads.emplace_back([&, w] {
            // Each thread makes its own client, so the requests do not share a connection.
            auto client = server.client();
            for (int i = 1; i <= postsEach; ++i) {
                // Ten characters for a date such as 2024-01-07 and one for the terminating zero.
                char date[11];
                std::snprintf(date, sizeof date, "2024-01-%02d", i);
                // Every writer also posts a row that another writer posts too.
                const Reply reply =
                    post(*client, body({group(date, {{std::to_string(1001 + w), entry(1, "08:00", "14:00")},
                                                     {"1010", entry(2, "08:30", "14:00")}})}));
                if (reply.status != 200)
                    ++failures;
            }
        });
    }
    // Reads 60 times while the writers are busy. Only the status is checked, since what page 2
    // holds depends on how far they have come; an empty page also answers 200.
    threads.emplace_back([&] {
        auto client = server.client();
        for (int i = 0; i < writers * postsEach / 2; ++i)
            if (get(*client, "/api/attendance-list?page=2").status != 200)
                ++failures;
    });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(failures, 0);
    // Users 1001 to 1006 on 20 dates make 120 rows. User 1010 is posted by all six writers but
    // counts once per date, which adds 20 and makes 140.
    EXPECT_EQ(storedRows(server.store()), writers * postsEach + postsEach);
}

TEST(ServerLifecycle, StopBeforeRunEndsRun)
{
    AttendanceStore store("");
    AttendanceServer server(store, {});
    // Port 0 lets the system pick a free port, so tests do not compete for a fixed one.
    server.bind("127.0.0.1", 0);
    // The stop comes before the serving thread exists, so run() has to notice an earlier request
    // and return. If the request were lost, join() below would wait forever.
    server.stop();
    std::thread serving([&] { server.run(); });
    serving.join();
}

// The process id keeps test runs at the same time apart, and the name does so for tests within one
// process. Leftovers are removed first so that a database always starts out absent.
std::filesystem::path scratchDir(const std::string &name)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("rollmere-server-test-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(ServerSeed, FileDatabaseKeepsAttendanceAcrossRestartsAndReseeds)
{
    const auto dir = scratchDir("db");
    const std::string db = (dir / "attendance.sqlite").string();
    {
        // The inner block closes this store before the file is opened again, so the second store
        // sees what really reached the file.
        AttendanceStore store(db);
        // Seeding comes first because attendance is accepted only for users that exist.
        store.seed(demoSeed());
        SubmittedAttendance record;
        record.userId = 1001;
        record.date = "2024-03-04";
        record.checkIn = "08:00";
        record.checkOut = "14:00";
        store.store({record});
    }
    // The same ids with one changed name: seeding again must update the user in place and leave
    // the attendance alone.
    SeedData renamed = demoSeed();
    renamed.users.front().user.name = "Renamed";
    AttendanceStore reopened(db);
    reopened.seed(renamed);
    EXPECT_EQ(storedRows(reopened), 1);
    EXPECT_EQ(reopened.users().front().name, "Renamed");
    // Ten and not twenty users shows that the second seeding matched them by id.
    EXPECT_EQ(reopened.users().size(), 10u);
    std::filesystem::remove_all(dir);
}

// A file made by an earlier version, whose table carries the user-and-date rule itself and whose
// date index is not unique, is served alike.
TEST(ServerSeed, DatabaseFileWithTheEarlierTablesIsServedAlike)
{
    const auto dir = scratchDir("old-db");
    const std::string db = (dir / "attendance.sqlite").string();
    {
        // Creates the older tables with plain SQL and closes the file again at the end of the
        // block, before the store opens it.
        SqliteDatabase old(db);
        old.execute("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, card_no TEXT, user_type INTEGER, "
                    "shift INTEGER, department_id INTEGER, session_id INTEGER, semester_id INTEGER, "
                    "profile TEXT NOT NULL)");
        old.execute(
            "CREATE TABLE attendances (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL "
            "REFERENCES users(id), date TEXT NOT NULL, card_no TEXT, check_in TEXT NOT NULL, "
            "check_out TEXT NOT NULL, department_id INTEGER, semester_id INTEGER, session_id INTEGER, "
            "status INTEGER NOT NULL, shift INTEGER, user_type INTEGER, created_at TEXT NOT NULL, "
            "updated_at TEXT NOT NULL, UNIQUE (user_id, date))");
        old.execute("CREATE INDEX attendances_by_date ON attendances (date DESC, user_id)");
    }
    {
        AttendanceStore store(db);
        store.seed(demoSeed());
        SubmittedAttendance record;
        record.userId = 1001;
        record.date = "2024-03-04";
        record.checkIn = "08:00";
        record.checkOut = "14:00";
        SubmittedAttendance later = record;
        later.userId = 1002;
        later.date = "2024-03-05";
        // The result counts the rows written. The second record differs in user and date, so both
        // are new.
        EXPECT_EQ(store.store({record, later}), 2u);
        record.checkOut = "15:00";
        // Same user and date with a new check-out: one row is written, yet the total below stays
        // at 2.
        EXPECT_EQ(store.store({record}), 1u);
        const AttendanceRows rows = store.page(0, 10);
        ASSERT_EQ(rows.total, 2);
        // The later date comes first, so user 1002 stands before 1001 although it was stored
        // second.
        EXPECT_EQ(rows.rows.at(0).userId, 1002);
        EXPECT_EQ(rows.rows.at(1).checkOut, "15:00");
        // The first row ever inserted got id 1 and must keep it through the update, also with the
        // older tables.
        EXPECT_EQ(rows.rows.at(1).id, 1);
    }
    std::filesystem::remove_all(dir);
}

TEST(ServerSeed, ParsesUsersAndSettingsAndNamesTheFirstProblem)
{
    // The odd spelling merrital_status is the key the parser reads into maritalStatus; changing it
    // here alone would break the check below.
    const Json good = Json::parse(R"({"users": [{"id": 7, "name": "N", "card_no": "77", "shift": 1,
                                                 "email": "n@x.example", "merrital_status": 0}],
                                      "settings": {"first_shift_start": "08:00:00"}})");
    const SeedData seed = parseSeed(good);
    ASSERT_EQ(seed.users.size(), 1u);
    EXPECT_EQ(seed.users[0].user.cardNo, "77");
    EXPECT_EQ(seed.users[0].profile.email, "n@x.example");
    EXPECT_EQ(seed.users[0].profile.maritalStatus, 0);
    // The settings are a single object in the seed text but a list in the result. Its one entry
    // gets id 1 although the text gives none.
    ASSERT_EQ(seed.settings.size(), 1u);
    EXPECT_EQ(seed.settings[0].id, 1);

    // Each message must point to the place of the problem, with the index of the user or the name
    // of the setting. An id has to be a number, so "7" as text is refused, and a repeated id is
    // reported at its second use.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"([])", "must be a JSON object"},
        {R"({"settings": {}})", "\"users\" must be an array"},
        {R"({"users": [{"name": "no id"}]})", "users[0].id must be an integer"},
        {R"({"users": [{"id": "7"}]})", "users[0].id"},
        {R"({"users": [{"id": 7}, {"id": 7}]})", "users[1].id 7 appears twice"},
        {R"({"users": [], "settings": {"first_shift_late": "8:15"}})", "settings.first_shift_late"},
        {R"({"users": [], "settings": []})", "settings must be an object"},
    };
    for (const auto &[text, message] : bad) {
        SCOPED_TRACE(text);
        try {
            parseSeed(Json::parse(text));
            // Reached only if nothing was thrown. It records the failure without ending the loop,
            // so the remaining texts are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
}

TEST(ServerSeed, ExampleFileLoads)
{
    const SeedData seed = loadSeedFile(ROLLMERE_SERVER_SEED_EXAMPLE);
    EXPECT_FALSE(seed.users.empty());
    EXPECT_EQ(seed.settings.size(), 1u);
    // A file that cannot be opened must throw too, so a wrong path does not pass for an empty
    // seed.
    EXPECT_THROW(loadSeedFile("/nonexistent/seed.json"), std::runtime_error);
}

TEST(ServerAddress, ParsesListenAddressesAndKnowsLoopback)
{
    struct Case
    {
        std::string text;
        std::optional<std::pair<std::string, int>> parsed;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:8000", std::pair<std::string, int>{"127.0.0.1", 8000}, true},
        {"127.4.5.6:0", std::pair<std::string, int>{"127.4.5.6", 0}, true},
        {"[::1]:8000", std::pair<std::string, int>{"::1", 8000}, true},
        {"localhost:1", std::pair<std::string, int>{"localhost", 1}, true},
        {"0.0.0.0:8000", std::pair<std::string, int>{"0.0.0.0", 8000}, false},
        {"10.0.0.1:80", std::pair<std::string, int>{"10.0.0.1", 80}, false},
        {"128.0.0.1:80", std::pair<std::string, int>{"128.0.0.1", 80}, false},
        {"::1:8000", std::nullopt, false},
        {"127.0.0.1", std::nullopt, false},
        {"127.0.0.1:65536", std::nullopt, false},
        {"127.0.0.1:-1", std::nullopt, false},
        {":8000", std::nullopt, false},
        {"8000", std::nullopt, false},
        {"[]:8000", std::nullopt, false},
        {"[::1:8000", std::nullopt, false},
        {"127.0.0.1:+80", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = ListenAddress::parse(c.text);
        // After this check a parsed address implies an expected one, so the reads through c.parsed
        // below are valid.
        ASSERT_EQ(address.has_value(), c.parsed.has_value());
        if (address) {
            EXPECT_EQ(address->host, c.parsed->first);
            EXPECT_EQ(address->port, c.parsed->second);
            EXPECT_EQ(isLoopbackHost(address->host), c.loopback);
        }
    }
    // The host is held without brackets, and they have to return when it is put into a URL.
    EXPECT_EQ((ListenAddress{"::1", 80}.urlHost()), "[::1]");
}

// Runs the real program once for each signal, as a process that has been stopped cannot serve the
// second round.
TEST(ServerProgramRun, DemoSeedAnswersAllFourEndpointsAndStopsOnSignal)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ServerProgram program({"--listen", "127.0.0.1:0", "--seed", "demo", "--per-page", "5"});
        ASSERT_TRUE(program.started());
        // The ready line is read before any request, as it tells both that the server is listening
        // and on which port.
        const std::string line = program.readLine();
        const std::string prefix = "rollmere-server ready on http://127.0.0.1:";
        ASSERT_THAT(line, testing::StartsWith(prefix));
        // The program was started with port 0, so the real number is known only from this line;
        // stoi reads the digits after the prefix and stops at anything that follows.
        const int port = std::stoi(line.substr(prefix.size()));

        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        EXPECT_EQ(get(client, "/api/users").json["data"].size(), 10u);
        EXPECT_EQ(get(client, "/api/attendance-setting").json["data"].size(), 1u);
        EXPECT_EQ(post(client, body({group("2024-03-04", {{"1010", entry(1, "08:00", "14:00")}})})).status,
                  200);
        const Reply list = get(client, "/api/attendance-list?page=1");
        // The value 5 shows that the command line option reached the server.
        EXPECT_EQ(list.json["data"]["per_page"], 5);
        EXPECT_EQ(list.json["data"]["data"][0]["user"]["id"], 1010);

        // Exit status 0 shows that the program handled the signal and ended by itself.
        EXPECT_EQ(program.stop(signal), 0);
    }
}

TEST(ServerProgramRun, RefusesBadArgumentsBeforeListening)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    // The first case is a valid address that is not loopback, which is refused when given on its
    // own like this. The last has a good address, so only the missing seed file can stop the
    // program.
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "10.1.2.3:8000"},
        {"--listen", "nonsense"},
        {"--per-page", "0"},
        {"--bogus"},
        {"--seed", "/nonexistent/seed.json", "--listen", "127.0.0.1:0"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front());
        ServerProgram program(args);
        ASSERT_TRUE(program.started());
        // An empty line means that the ready message was not printed, and the exit status below
        // must then report the error.
        EXPECT_EQ(program.readLine(), "");
        EXPECT_NE(program.wait(), 0);
    }
}

} // namespace
