/*
 * Checks how the wire models read JSON and write it back. Each test parses a text, hands it to a
 * model's fromJson, and looks at the fields, at the ModelTypeError thrown, or at what toJson
 * writes. Between them they fix the rules for absent, null and empty values, for wrong types and
 * for key order. The tests share no state.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wire/attendance_list_response_model.h"
#include "wire/model_type_error.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps keys in the order they were read or added, which the comparisons of
// written text depend on. Malformed text throws here, before a model sees it.
Json parse(const std::string &text)
{
    return Json::parse(text);
}

// A missing list and a null list both read as absent, while an empty array reads as a list of no
// users. The last case also passes over keys the model does not know.
TEST(UserResponseModel, DataAbsentNullEmptyOrFilled)
{
    struct Case
    {
        std::string body;
        std::optional<std::string> message;
        std::optional<std::size_t> users; // nullopt: list absent
    };
    const std::vector<Case> cases = {
        {R"({"message":"ok"})", "ok", std::nullopt},
        {R"({"message":"ok","data":null})", "ok", std::nullopt},
        {R"({"data":[]})", std::nullopt, 0},
        {R"({"message":null,"data":[{"id":1},{"id":2,"extra":[1,2]}],"status":true})", std::nullopt, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const auto m = UserResponseModel::fromJson(parse(c.body));
        EXPECT_EQ(m.message, c.message);
        // Has to stop the test on a mismatch, since the size check below dereferences the list.
        ASSERT_EQ(m.data.has_value(), c.users.has_value());
        if (c.users) {
            EXPECT_EQ(m.data->size(), *c.users);
        }
    }
}

// Here photo and id_extra are the keys to be ignored. The id is negative to show that the sign is
// kept, and a null semester_id reads as no value.
TEST(UserDataModel, ReadsEveryFieldAndIgnoresUnknownKeys)
{
    const auto user = UserDataModel::fromJson(parse(
        R"({"id":-7,"name":"Ann","card_no":"C-1","user_type":2,"shift":1,"department_id":3,"session_id":4,)"
        R"("semester_id":null,"photo":"x.png","id_extra":"7"})"));
    EXPECT_EQ(user.id, -7);
    EXPECT_EQ(user.name, "Ann");
    EXPECT_EQ(user.cardNo, "C-1");
    EXPECT_EQ(user.userType, 2);
    EXPECT_EQ(user.shift, 1);
    EXPECT_EQ(user.departmentId, 3);
    EXPECT_EQ(user.sessionId, 4);
    EXPECT_FALSE(user.semesterId);
}

// One wrong value anywhere makes fromJson throw, with no partly filled model returned. The error
// carries a path built from keys and list indexes, and the type that was expected.
TEST(ServerModels, WrongTypeFailsTheWholeParseNamingKeyAndType)
{
    struct Case
    {
        std::string label;
        // Each case brings its own parser, so three response models can share one table.
        std::function<void(const Json &)> parse;
        std::string body;
        std::string path;
        std::string expected;
    };
    const auto users = [](const Json &j) { UserResponseModel::fromJson(j); };
    const auto settings = [](const Json &j) { SettingResponseModel::fromJson(j); };
    const auto page = [](const Json &j) { AttendanceListResponseModel::fromJson(j); };
    // In the fraction case the first element is valid, so the path must say data[1], the element
    // that failed. 1e2 equals 100 but is read as a floating-point number, and so is refused.
    // 9223372036854775808 is one more than the largest signed 64-bit value and gets its own
    // wording. When the document itself has the wrong type, the path is empty.
    const std::vector<Case> cases = {
        {"quoted digits", users, R"({"data":[{"id":"7"}]})", "data[0].id", "an integer"},
        {"fraction", users, R"({"data":[{"id":1},{"id":7.5}]})", "data[1].id", "an integer"},
        {"exponent", users, R"({"data":[{"id":1e2}]})", "data[0].id", "an integer"},
        {"beyond 64 bits", users, R"({"data":[{"id":9223372036854775808}]})", "data[0].id",
         "a 64-bit signed integer"},
        {"number as text", users, R"({"data":[{"card_no":12}]})", "data[0].card_no", "a string"},
        {"object for list", users, R"({"data":{"id":1}})", "data", "an array"},
        {"element not object", users, R"({"data":[1]})", "data[0]", "an object"},
        {"message not text", users, R"({"message":false})", "message", "a string"},
        {"document not object", users, R"([])", "", "an object"},
        {"threshold not text", settings, R"({"data":[{"first_shift_start":800}]})",
         "data[0].first_shift_start", "a string"},
        {"page object as list", page, R"({"data":[]})", "data", "an object"},
        {"bool as text", page, R"({"data":{"links":[{"active":"true"}]}})", "data.links[0].active",
         "a boolean"},
        {"nested row user", page, R"({"data":{"data":[{"user":{"merrital_status":"1"}}]}})",
         "data.data[0].user.merrital_status", "an integer"},
        {"row user as list", page, R"({"data":{"data":[{"user":[]}]}})", "data.data[0].user", "an object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // If this returns, the next line records a failure. An exception of another type is
            // not caught below, and fails the test as well.
            c.parse(parse(c.body));
            ADD_FAILURE() << "parsed";
        } catch (const ModelTypeError &e) {
            EXPECT_EQ(e.path(), c.path);
            EXPECT_EQ(e.expected(), c.expected);
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// A scalar without a value is written as null, but a list or nested object without one loses its
// key: an empty response writes its message and no data.
TEST(ServerModels, EmptyModelsWriteNullScalarsAndNoListOrObjectKeys)
{
    EXPECT_EQ(UserDataModel().toJson().dump(),
              R"({"id":null,"name":null,"card_no":null,"user_type":null,"shift":null,"department_id":null,)"
              R"("session_id":null,"semester_id":null})");
    EXPECT_EQ(UserResponseModel().toJson().dump(), R"({"message":null})");
    EXPECT_EQ(SettingResponseModel().toJson().dump(), R"({"message":null})");
    EXPECT_EQ(AttendanceListResponseModel().toJson().dump(), R"({"message":null})");
    EXPECT_EQ(Links().toJson().dump(), R"({"url":null,"label":null,"active":null})");
}

// Compares text with text, so a lost field, a changed type or a moved key all show up. dump()
// writes no spaces between tokens, so these literals must have none either.
TEST(ServerModels, FullDocumentsRoundTripWithKeyOrder)
{
    // Keys in table order, so parse then write must reproduce the text.
    const std::vector<std::string> settings = {
        R"({"message":"Settings","data":[{"id":1,"first_shift_start":"08:00","first_shift_late":"08:15",)"
        R"("first_shift_absent":"10:00","first_shift_end":"16:00","second_shift_start":"13:00:00",)"
        R"("second_shift_late":"13:15","second_shift_absent":"15:00","second_shift_end":"20:00",)"
        R"("created_at":"2024-01-01T00:00:00.000000Z","updated_at":null}]})",
    };
    for (const auto &text : settings)
        EXPECT_EQ(SettingResponseModel::fromJson(parse(text)).toJson().dump(), text);

    // Kept apart so that it can be placed inside the first row below, as the value of its user
    // key.
    const std::string user =
        R"({"id":5,"name":"Ann","username":"ann","email":"a@example.org","phone":"1","gender":"f",)"
        R"("blood_group":"O+","date_of_birth":"2000-01-01","merrital_status":0,"nid":"n","nationality":"x",)"
        R"("religion":"r","passport":null,"address":"addr","photo":null,"email_verified_at":null,"status":1,)"
        R"("role":"student","user_type":2,"card_no":"C5","shift":0,"created_at":"c","updated_at":"u",)"
        R"("created_by":1,"updated_by":null})";
    const std::string row =
        R"({"id":10,"user_id":5,"date":"2024-03-01","card_no":"C5","check_in":"08:01",)"
        R"("check_out":"16:00","department_id":1,"semester_id":3,"session_id":2,"status":1,)"
        R"("shift":0,"user_type":2,"created_at":"c","updated_at":"u","user":)" +
        user + "}";
    // Has no user key at all, and the writer must not add one, not even as null.
    const std::string rowWithoutUser =
        R"({"id":11,"user_id":6,"date":"2024-03-01","card_no":null,"check_in":"09:00","check_out":"00:00",)"
        R"("department_id":null,"semester_id":null,"session_id":null,"status":2,"shift":1,"user_type":2,)"
        R"("created_at":null,"updated_at":null})";
    // The page holds one row with a user and one without, so both forms are checked within the
    // same list.
    const std::string page =
        R"({"message":"List","data":{"current_page":1,"data":[)" + row + "," + rowWithoutUser +
        R"(],"first_page_url":"http://127.0.0.1/api/attendance-list?page=1","from":1,"last_page":4,)"
        R"("last_page_url":"p4","links":[{"url":null,"label":"&laquo; Previous","active":false},)"
        R"({"url":"p1","label":"1","active":true}],"next_page_url":"p2","path":"p","per_page":2,)"
        R"("prev_page_url":null,"to":2,"total":8}})";
    const auto model = AttendanceListResponseModel::fromJson(parse(page));
    EXPECT_EQ(model.toJson().dump(), page);
    // Stops the test before the lists are dereferenced below.
    ASSERT_TRUE(model.data && model.data->data);
    ASSERT_EQ(model.data->data->size(), 2u);
    // A merrital_status of 0 must come back as the value 0, not as absent.
    EXPECT_EQ((*model.data->data)[0].user->maritalStatus, 0);
    EXPECT_FALSE((*model.data->data)[1].user);
    EXPECT_EQ(model.data->lastPage, 4);
}

// The data key is missing and links is null; both read as absent, and neither key is written back,
// so the null is not kept.
TEST(ServerModels, PageWithoutListsWritesNoListKeys)
{
    const auto model = AttendanceListResponseDataModel::fromJson(parse(R"({"current_page":2,"links":null})"));
    EXPECT_FALSE(model.data);
    EXPECT_FALSE(model.links);
    const Json json = model.toJson();
    EXPECT_FALSE(json.contains("data"));
    EXPECT_FALSE(json.contains("links"));
    // A page has 13 keys when full; without data and links 11 remain, of which ten are written as
    // null here.
    EXPECT_EQ(json.size(), 11u);
    EXPECT_EQ(json.begin().key(), "current_page");
}

} // namespace
} // namespace rollmere
