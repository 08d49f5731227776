/*
 * Drives the HTTP operations of ApiMethods against a local server that can answer, stall or reset,
 * and checks the value returned, the messages shown to the operator and the debug lines on stderr.
 * A test first sets up the server, then runLogged starts the capture, creates the coroutine and
 * turns the Qt event loop until it ends. MessageRecorder collects the operator messages meanwhile,
 * and loops that reuse it clear it when they check each round separately. Table rows cover single
 * responses, and one larger table runs the operations against each server fault. The last test
 * talks to a real server process and is skipped when the environment names none.
 */
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

#include "app/services/api_methods.h"
#include "app/services/response_text.h"
#include "common/debug_log.h"
#include "fault_http_server.h"
#include "server_process.h"

namespace rollmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using testing::FaultHttpServer;

QCoreApplication &application()
{
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static like the object itself. The function-local static is built on the first call and
    // reused afterwards, because Qt allows only one application object at a time.
    static int argc = 1;
    static char name[] = "server_link_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs a task to completion on the event loop; a task that hangs ends the test binary instead of
// the whole test run.
template <typename T> T run(QCoro::Task<T> task)
{
    // Timers and the event loop need the application object, so it is created here for tests that
    // do not use the fixture.
    application();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The timeout fires inside the event loop that waitFor turns, and qFatal aborts the process.
    // When the task ends in time, the local timer is destroyed on return and the abort can no
    // longer happen.
    QObject::connect(&watchdog, &QTimer::timeout,
                     [] { qFatal("watchdog: a task did not finish within 30 s"); });
    watchdog.start(30s);
    return QCoro::waitFor(std::move(task));
}

// One operator message. The defaulted comparison lets tests compare whole vectors, so a missing,
// extra or reordered message fails as well as a wrong text or colour.
struct Shown
{
    QString text;
    SnackBarBackground background;
    bool operator==(const Shown &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Shown. It makes a failed comparison print the text and colour number instead of raw bytes.
void PrintTo(const Shown &shown, std::ostream *out)
{
    *out << '"' << shown.text.toStdString() << "\" background " << static_cast<int>(shown.background);
}

// Stands in for the operator's display and keeps the messages in call order. It never empties
// itself, so a test that runs several calls must clear `shown` between them to judge each call
// alone.
class MessageRecorder : public OperatorMessages
{
public:
    void showMessage(QString text, SnackBarBackground background) override
    {
        shown.push_back({std::move(text), background});
    }
    std::vector<Shown> shown;
};

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    // getline drops the line ends, and a final newline adds no empty entry: "a\nb\n" gives {"a",
    // "b"} and an empty text gives an empty vector. A logged text with a newline inside would
    // count as two lines.
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Starts the task that `makeTask` returns and runs it; returns its result with the debug lines it
// wrote. Tasks start eagerly, so the capture must begin before the task is made.
template <typename MakeTask> auto runLogged(MakeTask makeTask)
{
    ::testing::internal::CaptureStderr();
    auto task = makeTask();
    // decltype does not evaluate its operand, so the task is not consumed here; only its result
    // type is asked for. A void task has no value to pair, so callers get just the lines, while
    // other callers unpack a pair of result and lines.
    if constexpr (std::is_void_v<decltype(QCoro::waitFor(std::move(task)))>) {
        run(std::move(task));
        return lines(::testing::internal::GetCapturedStderr());
    } else {
        // The task must be finished before the captured text is fetched, because fetching it also
        // ends the capture. Keeping the result in a variable fixes that order, which two arguments
        // of one make_pair call would not.
        auto result = run(std::move(task));
        return std::make_pair(std::move(result), lines(::testing::internal::GetCapturedStderr()));
    }
}

// Keeps the tests with an unresponsive server short. The value also appears in the expected text
// "No complete answer within 300 ms", so both have to change together.
constexpr auto shortTimeouts = ApiTimeouts{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};

// GoogleTest builds a new fixture for each test and each parameter, so the server's recorded
// requests and the recorder start empty every time. Only loops inside one test see what earlier
// rounds left behind.
class ApiMethodsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // server that has no port.
        ASSERT_TRUE(server.listen());
    }

    // Each call makes a new client that shares the fixture's recorder. Inside runLogged the
    // temporary client is gone once the task has been returned, while the task may still be
    // waiting, so those tests also depend on an operation not needing its ApiMethods object after
    // it first suspends.
    ApiMethods api() const { return ApiMethods(messages, shortTimeouts); }

    std::shared_ptr<MessageRecorder> messages = std::make_shared<MessageRecorder>();
    FaultHttpServer server;
};

QByteArray json200(const QByteArray &body)
{
    return FaultHttpServer::response(200, "OK", "application/json", body);
}

// The brackets balance, so this is valid JSON and can be refused only for its depth, not for a
// syntax error.
const QByteArray deeplyNested = QByteArray(100'000, '[') + QByteArray(100'000, ']');

// --- getUserListFromAPIMethod --------------------------------------------------------------------

struct UsersCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within the suite.
    const char *name;
    QByteArray response;
    // The ids expected in the order of the response, after users without a card number have been
    // dropped.
    std::vector<std::int64_t> ids;
    std::vector<Shown> shown;
    std::vector<std::string> debugLines;
};

// Adds a table row to the server fixture, so every row runs as a test of its own and one failing
// row does not hide the others.
class UsersResponseTest : public ApiMethodsTest, public ::testing::WithParamInterface<UsersCase>
{
};

// The model's own text for a document it refuses; the client passes it on unchanged.
template <typename Model> std::string modelError(const std::string &body)
{
    try {
        Model::fromJson(Json::parse(body));
    } catch (const std::exception &e) {
        return e.what();
    }
    // A model that starts accepting the document puts this text into the expectation, where it
    // cannot match what the client reports, so the change shows up as a failed test.
    return "(accepted)";
}

// These texts are taken from the models themselves, so the tables do not repeat wording that
// belongs to the model or the JSON library. Each document here must stay the same as the body in
// the matching table row, or the two messages may differ.
const std::string usersArrayError = modelError<UserResponseModel>(R"([{"id":1,"card_no":"A1"}])");
const std::string usersIdError = modelError<UserResponseModel>(R"({"data":[{"id":"7","card_no":"A1"}]})");
const std::string settingsArrayError = modelError<SettingResponseModel>("[]");

// In the first row user 2 has an empty card number, user 3 has none and user 4 has null, so they
// are dropped; user 5 has a single space, which is not empty, so {1, 5} remain. The failures fall
// into three groups: an HTTP error shows the reason phrase, a well-formed document of the wrong
// shape shows the model's error, and text that cannot be read as JSON is logged without any
// operator message. Broken UTF-8 and excessive nesting belong to that last group.
INSTANTIATE_TEST_SUITE_P(
    Responses, UsersResponseTest,
    ::testing::Values(
        UsersCase{"keeps_users_with_a_card_number",
                  json200(R"({"message":"ok","data":[
                      {"id":1,"card_no":"A1","extra":true},{"id":2,"card_no":""},{"id":3},
                      {"id":4,"card_no":null},{"id":5,"card_no":" "}]})"),
                  {1, 5},
                  {},
                  {}},
        UsersCase{
            "all_without_card_number", json200(R"({"data":[{"id":1},{"id":2,"card_no":""}]})"), {}, {}, {}},
        UsersCase{"missing_data_list", json200(R"({"message":"none"})"), {}, {}, {}},
        UsersCase{"server_error_with_json",
                  FaultHttpServer::response(500, "Internal Server Error", "application/json",
                                            R"({"message":"boom"})"),
                  {},
                  {{QStringLiteral("Internal Server Error"), SnackBarBackground::Default}},
                  {"getUserListFromAPIMethod ❌ Server error: 500 Internal Server Error"}},
        UsersCase{"server_error_with_html",
                  FaultHttpServer::response(503, "Service Unavailable", "text/html",
                                            "<html><body>down</body></html>"),
                  {},
                  {{QStringLiteral("Service Unavailable"), SnackBarBackground::Default}},
                  {"getUserListFromAPIMethod ❌ Server error: 503 Service Unavailable"}},
        UsersCase{"array_at_top_level",
                  json200(R"([{"id":1,"card_no":"A1"}])"),
                  {},
                  {{QString::fromStdString(usersArrayError), SnackBarBackground::Default}},
                  {"getUserListFromAPIMethod ❌ Unexpected error: " + usersArrayError}},
        UsersCase{"id_as_text",
                  json200(R"({"data":[{"id":"7","card_no":"A1"}]})"),
                  {},
                  {{QString::fromStdString(usersIdError), SnackBarBackground::Default}},
                  {"getUserListFromAPIMethod ❌ Unexpected error: " + usersIdError}},
        UsersCase{"invalid_json",
                  json200("{\"data\": ["),
                  {},
                  {},
                  {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
        UsersCase{"empty_body", json200(""), {}, {}, {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
        UsersCase{"malformed_utf8",
                  json200("{\"data\":[{\"id\":1,\"card_no\":\"\xff\xfe\"}]}"),
                  {},
                  {},
                  {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
        UsersCase{"nested_too_deeply",
                  json200(deeplyNested),
                  {},
                  {},
                  {"getUserListFromAPIMethod ❌ Invalid JSON format."}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(UsersResponseTest, ResultMessagesAndDebugLines)
{
    const UsersCase &c = GetParam();
    server.setResponse(c.response);

    const auto [users, debugLines] =
        runLogged([&] { return api().getUserListFromAPIMethod(server.baseUrl()); });

    std::vector<std::int64_t> ids;
    // A user without an id becomes -1, so it shows as a mismatch in the list instead of being left
    // out of the comparison.
    for (const UserDataModel &user : users)
        ids.push_back(user.id.value_or(-1));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(messages->shown, c.shown);
    EXPECT_EQ(debugLines, c.debugLines);
}

TEST_F(ApiMethodsTest, UsersRequestAsksForJsonAtTheUsersPath)
{
    server.setResponse(json200(R"({"data":[]})"));
    run(api().getUserListFromAPIMethod(server.baseUrl()));

    // The fatal check comes first because front() on an empty list is undefined.
    ASSERT_EQ(server.requests().size(), 1u);
    const FaultHttpServer::Request &request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/users");
    // The recorded header names are looked up in lower case. at() throws when the header is
    // absent, which GoogleTest reports as a failure.
    EXPECT_EQ(request.headers.at("accept"), "application/json");
}

TEST_F(ApiMethodsTest, UsersBodyIsDecodedByItsDeclaredCharset)
{
    // The same name is sent as Latin-1, where é is the single byte e9, and as UTF-8, where it is
    // c3 a9. All four rows must decode to the same text: a declared charset is followed, with or
    // without quotes, and a type without a charset is read as UTF-8.
    const struct
    {
        QByteArray contentType;
        QByteArray name;
    } cases[] = {
        {"application/json; charset=ISO-8859-1", "Jos\xe9 M\xfcller"},
        {"application/json;charset=\"latin1\"", "Jos\xe9 M\xfcller"},
        {"application/json", "Jos\xc3\xa9 M\xc3\xbcller"},
        {"application/json; charset=utf-8", "Jos\xc3\xa9 M\xc3\xbcller"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contentType.toStdString());
        server.setResponse(FaultHttpServer::response(
            200, "OK", c.contentType, R"({"data":[{"id":1,"name":")" + c.name + R"(","card_no":"A"}]})"));

        // Here the temporary client lives until the whole statement ends, so it outlasts the task
        // that run waits for.
        const auto users = run(api().getUserListFromAPIMethod(server.baseUrl()));

        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].name, "José Müller");
    }
}

// --- failures before any response ---------------------------------------------------------------

enum class Situation {
    Refused,
    RefusedHttps,
    // Leaves the request with a path only, without scheme or host.
    EmptyBaseUrl,
    InvalidBaseUrl,
    Silent,
};

// Turns a situation into the address to call. Only Silent changes the fixture's server and uses
// its address; the other situations fail without the server being involved, so no request reaches
// it.
QString baseUrlFor(Situation situation, FaultHttpServer &server)
{
    switch (situation) {
    case Situation::Refused:
        return QStringLiteral("http://127.0.0.1:") + QString::number(FaultHttpServer::closedPort());
    case Situation::RefusedHttps:
        // A refused connection fails at the TCP stage, before any TLS handshake, so the https
        // address can be expected to give the same kind of error as plain http.
        return QStringLiteral("https://127.0.0.1:") + QString::number(FaultHttpServer::closedPort());
    case Situation::EmptyBaseUrl:
        return {};
    case Situation::InvalidBaseUrl:
        // 99999 lies above 65535, the highest TCP port, so the address is rejected as a URL and no
        // connection is tried.
        return QStringLiteral("http://127.0.0.1:99999");
    case Situation::Silent:
        server.setSilent();
        return server.baseUrl();
    }
    return {};
}

TEST_F(ApiMethodsTest, UsersFailuresBeforeAResponse)
{
    for (const Situation situation : {Situation::Refused, Situation::RefusedHttps, Situation::EmptyBaseUrl,
                                      Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        // The recorder is shared by all rounds of this loop, and the checks below count the
        // messages of one round.
        messages->shown.clear();
        // The server is arranged before the capture starts, so only the operation's own output can
        // end up in debugLines.
        const QString baseUrl = baseUrlFor(situation, server);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto [users, debugLines] = runLogged([&] { return api().getUserListFromAPIMethod(baseUrl); });

        EXPECT_THAT(users, IsEmpty());
        // The result must be exactly one line; the check is fatal because the cases below index
        // debugLines[0].
        ASSERT_EQ(debugLines.size(), 1u);
        switch (situation) {
        case Situation::Refused:
        case Situation::RefusedHttps:
            ASSERT_EQ(messages->shown.size(), 1u);
            EXPECT_THAT(messages->shown[0].text.toStdString(), StartsWith("Connection refused"));
            // The debug line is compared with the message that was shown rather than with a fixed
            // text. This pins that operator and log get the same words without repeating the
            // network library's wording.
            EXPECT_EQ(debugLines[0],
                      "getUserListFromAPIMethod ❌ Client error: " + messages->shown[0].text.toStdString());
            EXPECT_THAT(debugLines[0], ::testing::HasSubstr(baseUrl.toStdString() + "/api/users"));
            break;
        case Situation::EmptyBaseUrl:
            ASSERT_EQ(messages->shown.size(), 1u);
            EXPECT_EQ(debugLines[0],
                      "getUserListFromAPIMethod ❌ Client error: " + messages->shown[0].text.toStdString());
            break;
        case Situation::InvalidBaseUrl:
            ASSERT_EQ(messages->shown.size(), 1u);
            // The log quotes the full request address, path included. What follows the colon is
            // left open, so only the part that the client words itself is fixed here.
            EXPECT_THAT(debugLines[0],
                        StartsWith("getUserListFromAPIMethod ❌ Invalid URL \"http://127.0.0.1:99999"
                                   "/api/users\": "));
            break;
        case Situation::Silent:
            // Running out of time is only logged: the operator gets no message, unlike with a
            // refused connection.
            EXPECT_THAT(messages->shown, IsEmpty());
            EXPECT_EQ(debugLines[0], "getUserListFromAPIMethod ❌ Request timed out.");
            // The time-out is 300 ms; 5 s leaves room for a slow machine but still fails long
            // before the 30 s watchdog would abort the whole binary.
            EXPECT_LT(elapsed.elapsed(), 5000);
            break;
        }
    }
}

// --- checkBaseURLIsOkOrNot -----------------------------------------------------------------------

struct CheckCase
{
    const char *name;
    QByteArray response;
    // 1 when the address was accepted, 0 for every other outcome in these tests, including
    // failures before a response.
    int result;
    std::vector<Shown> shown;
    std::vector<std::string> debugLines;
};

class CheckResponseTest : public ApiMethodsTest, public ::testing::WithParamInterface<CheckCase>
{
};

// Only status 200 counts as correct. The body is not looked at, so an HTML page with 200 passes,
// while 201 with valid JSON gives 0 and the red message. The operator sees one fixed text for any
// wrong status; the actual status and reason go to the debug line, which carries the same prefix
// as the users call.
INSTANTIATE_TEST_SUITE_P(
    Responses, CheckResponseTest,
    ::testing::Values(CheckCase{"ok_with_json",
                                json200(R"({"data":[]})"),
                                1,
                                {{QStringLiteral("Base url is correct"), SnackBarBackground::Green}},
                                {}},
                      CheckCase{"ok_whatever_the_body",
                                FaultHttpServer::response(200, "OK", "text/html", "<p>not json"),
                                1,
                                {{QStringLiteral("Base url is correct"), SnackBarBackground::Green}},
                                {}},
                      CheckCase{"not_found",
                                FaultHttpServer::response(404, "Not Found", "text/html", "<p>missing"),
                                0,
                                {{QStringLiteral("Wrong base URL inserted."), SnackBarBackground::Red}},
                                {"getUserListFromAPIMethod ❌ Server error: 404 Not Found"}},
                      CheckCase{"created_is_not_ok",
                                FaultHttpServer::response(201, "Created", "application/json", "{}"),
                                0,
                                {{QStringLiteral("Wrong base URL inserted."), SnackBarBackground::Red}},
                                {"getUserListFromAPIMethod ❌ Server error: 201 Created"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(CheckResponseTest, ResultMessagesAndDebugLines)
{
    const CheckCase &c = GetParam();
    server.setResponse(c.response);

    const auto [result, debugLines] =
        runLogged([&] { return api().checkBaseURLIsOkOrNot(server.baseUrl()); });

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(messages->shown, c.shown);
    EXPECT_EQ(debugLines, c.debugLines);
    // The check is one request to the users path, with no second attempt after a bad status.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/users");
    EXPECT_EQ(server.requests()[0].headers.at("accept"), "application/json");
}

TEST_F(ApiMethodsTest, CheckFailuresBeforeAResponse)
{
    for (const Situation situation :
         {Situation::Refused, Situation::EmptyBaseUrl, Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        messages->shown.clear();
        const QString baseUrl = baseUrlFor(situation, server);

        const auto [result, debugLines] = runLogged([&] { return api().checkBaseURLIsOkOrNot(baseUrl); });

        EXPECT_EQ(result, 0);
        ASSERT_EQ(debugLines.size(), 1u);
        // RefusedHttps is not in the list above; its label only completes the switch. Transport
        // errors show their own text in the default colour, whereas an invalid address gets the
        // same red message as a wrong status, although nothing was sent.
        switch (situation) {
        case Situation::Refused:
        case Situation::RefusedHttps:
        case Situation::EmptyBaseUrl:
            ASSERT_EQ(messages->shown.size(), 1u);
            EXPECT_EQ(messages->shown[0].background, SnackBarBackground::Default);
            EXPECT_EQ(debugLines[0],
                      "getUserListFromAPIMethod ❌ Client error: " + messages->shown[0].text.toStdString());
            break;
        case Situation::InvalidBaseUrl:
            EXPECT_THAT(messages->shown, ElementsAre(Shown{QStringLiteral("Wrong base URL inserted."),
                                                           SnackBarBackground::Red}));
            EXPECT_THAT(debugLines[0], StartsWith("getUserListFromAPIMethod ❌ Invalid URL"));
            break;
        case Situation::Silent:
            EXPECT_THAT(messages->shown, IsEmpty());
            EXPECT_EQ(debugLines[0], "getUserListFromAPIMethod ❌ Request timed out.");
            break;
        }
    }
}

// --- getAttendanceSettings -----------------------------------------------------------------------

struct SettingsCase
{
    const char *name;
    QByteArray response;
    // Empty when the call is expected to fail; the test then requires the whole returned model to
    // be empty, not just this field.
    std::optional<std::string> message;
    std::vector<Shown> shown;
    std::vector<std::string> debugLines;
};

class SettingsResponseTest : public ApiMethodsTest, public ::testing::WithParamInterface<SettingsCase>
{
};

// The body of a failed request is parsed too. When it is JSON, three lines are logged, and the
// first holds the document written out again: {"message": "boom", "code": 7} loses its spaces but
// keeps its key order. When it is not JSON, those three lines are replaced by a single format
// error. The operator sees the reason phrase in both cases. With status 200, a syntax error is
// only logged, but a wrong shape is also shown.
INSTANTIATE_TEST_SUITE_P(
    Responses, SettingsResponseTest,
    ::testing::Values(
        SettingsCase{"server_error_with_json",
                     FaultHttpServer::response(500, "Internal Server Error", "application/json",
                                               R"({"message": "boom", "code": 7})"),
                     std::nullopt,
                     {{QStringLiteral("Internal Server Error"), SnackBarBackground::Default}},
                     {R"(getAttendanceSettings ❌ response: {"message":"boom","code":7})",
                      "getAttendanceSettings ❌ Failed with status: 500",
                      "getAttendanceSettings 🔴 Reason: Internal Server Error"}},
        SettingsCase{
            "server_error_with_html",
            FaultHttpServer::response(500, "Internal Server Error", "text/html", "<html>oops</html>"),
            std::nullopt,
            {{QStringLiteral("Internal Server Error"), SnackBarBackground::Default}},
            {"getAttendanceSettings ❌ JSON format error."}},
        SettingsCase{
            "server_error_nested_too_deeply",
            FaultHttpServer::response(500, "Internal Server Error", "application/json", deeplyNested),
            std::nullopt,
            {{QStringLiteral("Internal Server Error"), SnackBarBackground::Default}},
            {"getAttendanceSettings ❌ JSON format error."}},
        SettingsCase{"invalid_json",
                     json200("{oops"),
                     std::nullopt,
                     {},
                     {"getAttendanceSettings ❌ JSON format error."}},
        SettingsCase{"array_at_top_level",
                     json200("[]"),
                     std::nullopt,
                     {{QString::fromStdString(settingsArrayError), SnackBarBackground::Default}},
                     {"getAttendanceSettings ❌ Unexpected error: " + settingsArrayError}},
        // The settings body is read as UTF-8 whatever charset the server declares.
        SettingsCase{"declared_latin1_read_as_utf8",
                     FaultHttpServer::response(200, "OK", "application/json; charset=iso-8859-1",
                                               "{\"message\":\"Jos\xc3\xa9\"}"),
                     "José",
                     {},
                     {}},
        SettingsCase{"latin1_bytes_are_not_utf8",
                     FaultHttpServer::response(200, "OK", "application/json; charset=iso-8859-1",
                                               "{\"message\":\"Jos\xe9\"}"),
                     std::nullopt,
                     {},
                     {"getAttendanceSettings ❌ JSON format error."}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(SettingsResponseTest, ResultMessagesAndDebugLines)
{
    const SettingsCase &c = GetParam();
    server.setResponse(c.response);

    const auto [settings, debugLines] =
        runLogged([&] { return api().getAttendanceSettings(server.baseUrl()); });

    EXPECT_EQ(settings.message, c.message);
    // Comparing with a default model also catches settings rows that were filled in before the
    // failure, which the message alone would not reveal.
    if (!c.message) {
        EXPECT_EQ(settings, SettingResponseModel{});
    }
    EXPECT_EQ(messages->shown, c.shown);
    EXPECT_EQ(debugLines, c.debugLines);
}

TEST_F(ApiMethodsTest, SettingsAreReadFromAPlainGet)
{
    server.setResponse(json200(R"({"message":"ok","data":[{"id":1,"first_shift_start":"08:00",
        "first_shift_late":"08:15","second_shift_end":"22:00:30"}]})"));

    const auto [settings, debugLines] =
        runLogged([&] { return api().getAttendanceSettings(server.baseUrl()); });

    ASSERT_TRUE(settings.data.has_value());
    ASSERT_EQ(settings.data->size(), 1u);
    EXPECT_EQ(settings.data->front().firstShiftStart, "08:00");
    EXPECT_EQ(settings.data->front().firstShiftLate, "08:15");
    // Times are kept as the text that was sent: seconds stay when present and are not added to
    // "08:00".
    EXPECT_EQ(settings.data->front().secondShiftEnd, "22:00:30");
    // A field missing from the document stays empty instead of becoming an empty string.
    EXPECT_FALSE(settings.data->front().firstShiftEnd.has_value());
    EXPECT_THAT(debugLines, IsEmpty());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/api/attendance-setting");
    // Unlike the users request, this one goes out without an accept header, and it has no content
    // type either.
    EXPECT_EQ(server.requests()[0].headers.count("content-type"), 0u);
    EXPECT_EQ(server.requests()[0].headers.count("accept"), 0u);
}

TEST_F(ApiMethodsTest, SettingsFailuresBeforeAResponse)
{
    for (const Situation situation :
         {Situation::Refused, Situation::EmptyBaseUrl, Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        messages->shown.clear();
        const QString baseUrl = baseUrlFor(situation, server);

        const auto [settings, debugLines] = runLogged([&] { return api().getAttendanceSettings(baseUrl); });

        EXPECT_EQ(settings, SettingResponseModel{});
        ASSERT_EQ(debugLines.size(), 1u);
        // An invalid address ends up as a format error with no operator message here, where the
        // users call logs "Invalid URL" and shows one. The `continue` skips the checks below,
        // which need a message.
        if (situation == Situation::InvalidBaseUrl) {
            EXPECT_THAT(messages->shown, IsEmpty());
            EXPECT_EQ(debugLines[0], "getAttendanceSettings ❌ JSON format error.");
            continue;
        }
        ASSERT_EQ(messages->shown.size(), 1u);
        EXPECT_EQ(debugLines[0],
                  "getAttendanceSettings ❌ Client error: " + messages->shown[0].text.toStdString());
        // The settings call reports the give-up of the HTTP client and shows it to the operator,
        // whereas the users call logs its own "Request timed out." and shows nothing.
        if (situation == Situation::Silent) {
            EXPECT_THAT(debugLines[0], ::testing::HasSubstr("No complete answer within 300 ms"));
        }
    }
}

// --- submitAttendance ----------------------------------------------------------------------------

std::vector<Json> sampleGroups()
{
    // The first group fills every field and includes a null shift and a card number outside ASCII;
    // the second leaves most fields out and has no attendance entries. Json is the ordered
    // variant, so the keys keep this order when written.
    return {Json::parse(R"({"date":"2024-03-01","user_type":2,"shift":null,"department_id":3,
                "session_id":4,"semester_id":5,"attendance":{"7":{"status":1,"check_in":"08:01",
                "check_out":"16:00","card_no":"Ä1"}},"remark":null})"),
            Json::parse(R"({"date":"2024-03-02","attendance":{},"remark":null})")};
}

// The exact bytes expected for sampleGroups(): compact, keys in their original order, nulls kept
// and Ä as plain UTF-8 rather than an escape. The adjacent literals join into one string. A change
// to the groups has to be made here as well.
const std::string sampleBody =
    R"({"attendance_groups":[{"date":"2024-03-01","user_type":2,"shift":null,"department_id":3,)"
    R"("session_id":4,"semester_id":5,"attendance":{"7":{"status":1,"check_in":"08:01",)"
    R"("check_out":"16:00","card_no":"Ä1"}},"remark":null},{"date":"2024-03-02","attendance":{},"remark":null}]})";

TEST_F(ApiMethodsTest, SubmissionPostsTheGroupsUnderOneKey)
{
    // 201 counts as success for a submission, although checkBaseURLIsOkOrNot refuses it.
    server.setResponse(
        FaultHttpServer::response(201, "Created", "application/json", R"({"message": "stored"})"));
    const std::string url = server.baseUrl().toStdString() + "/api/attendance-store";

    const auto debugLines =
        runLogged([&] { return api().submitAttendance(server.baseUrl(), sampleGroups()); });

    // The answer is logged twice in different forms: first the raw body with its space after the
    // colon, then the parsed document in compact form.
    EXPECT_THAT(debugLines, ElementsAre("🌿 Sending POST to: " + url, "📦 Request Body: " + sampleBody,
                                        "📨 Status Code: 201", R"(📨 Response Body: {"message": "stored"})",
                                        R"(✅ Attendance submitted: {"message":"stored"})"));
    ASSERT_EQ(server.requests().size(), 1u);
    const FaultHttpServer::Request &request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/attendance-store");
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    EXPECT_EQ(request.headers.at("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.body.toStdString(), sampleBody);
    EXPECT_THAT(messages->shown, IsEmpty());
}

TEST_F(ApiMethodsTest, SubmissionOutcomesAreOnlyLogged)
{
    const struct
    {
        const char *name;
        QByteArray response;
        // The lines expected after the two that every submission here starts with, the address and
        // the request body. They are matched by prefix, because the text after the parse error
        // number comes from the JSON library.
        std::vector<std::string> lastLines;
    } cases[] = {
        {"ok",
         json200("[1,2]"),
         {"📨 Status Code: 200", "📨 Response Body: [1,2]", "✅ Attendance submitted: [1,2]"}},
        {"rejected",
         FaultHttpServer::response(422, "Unprocessable Content", "application/json",
                                   R"({"errors":{"date":[]}})"),
         {"📨 Status Code: 422", R"(📨 Response Body: {"errors":{"date":[]}})",
          R"(❌ Submission failed: {"errors":{"date":[]}})"}},
        {"ok_but_not_json",
         FaultHttpServer::response(200, "OK", "text/html", "<p>saved</p>"),
         {"📨 Status Code: 200", "📨 Response Body: <p>saved</p>",
          "🚨 Exception during attendance submission: " + std::string("[json.exception.parse_error.101] "),
          "🚨 at ApiMethods::submitAttendance while reading the response"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(c.response);

        const auto debugLines =
            runLogged([&] { return api().submitAttendance(server.baseUrl(), sampleGroups()); });

        // With three last lines the total must be 5. The check is fatal because the loop below
        // indexes up to that count.
        ASSERT_EQ(debugLines.size(), 2 + c.lastLines.size());
        for (std::size_t i = 0; i < c.lastLines.size(); ++i)
            EXPECT_THAT(debugLines[2 + i], StartsWith(c.lastLines[i]));
    }
}

TEST_F(ApiMethodsTest, SubmissionFailuresBeforeAResponseAreCaught)
{
    for (const Situation situation :
         {Situation::Refused, Situation::EmptyBaseUrl, Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        const QString baseUrl = baseUrlFor(situation, server);

        const auto debugLines = runLogged([&] { return api().submitAttendance(baseUrl, sampleGroups()); });

        // An invalid address is rejected before anything is announced, so only the two exception
        // lines remain. The other situations fail while sending, after the address and body have
        // been logged, which gives four lines.
        std::vector<::testing::Matcher<std::string>> expected;
        if (situation != Situation::InvalidBaseUrl) {
            expected.push_back("🌿 Sending POST to: " + baseUrl.toStdString() + "/api/attendance-store");
            expected.push_back("📦 Request Body: " + sampleBody);
        }
        expected.push_back(StartsWith("🚨 Exception during attendance submission: "));
        // The text after "while" names the step that failed; it is left open here because the
        // situations do not all fail at the same step.
        expected.push_back(StartsWith("🚨 at ApiMethods::submitAttendance while "));
        EXPECT_THAT(debugLines, ElementsAreArray(expected));
    }
    // The recorder is not cleared in this loop, so this one check covers all the situations
    // together.
    EXPECT_THAT(messages->shown, IsEmpty());
}

TEST_F(ApiMethodsTest, AnEncodedBodyIsPostedAndLoggedAsItsGroupsWouldBe)
{
    server.setResponse(
        FaultHttpServer::response(201, "Created", "application/json", R"({"message": "stored"})"));
    // The groups must be submitted first: the comparisons below take requests()[0] as the
    // submission from groups and requests()[1] as the one from the ready-made body.
    const auto [fromGroups, groupLines] =
        runLogged([&] { return api().submitAttendanceResult(server.baseUrl(), sampleGroups()); });
    const auto [fromBody, bodyLines] =
        runLogged([&] { return api().submitAttendanceBody(server.baseUrl(), sampleBody); });

    // The status, answer and even the request body must be logged in the same words, so a reader
    // of the log cannot tell which of the two calls was used.
    EXPECT_EQ(bodyLines, groupLines);
    EXPECT_TRUE(fromBody.stored);
    EXPECT_EQ(fromBody.status, fromGroups.status);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].body, server.requests()[0].body);
    EXPECT_EQ(server.requests()[1].headers, server.requests()[0].headers);
}

// The log switched off changes what is sent and what a submission gives, never; it only drops the lines.
TEST_F(ApiMethodsTest, SubmissionWithTheLogSwitchedOffSendsTheSameBodyAndWritesNothing)
{
    const struct
    {
        const char *name;
        QByteArray response;
        // A 200 answer that is not JSON counts as not stored, the same as a rejection, and this
        // must hold even when no line reports the reason.
        bool stored;
    } cases[] = {
        {"ok", json200("[1,2]"), true},
        {"ok_but_not_json", FaultHttpServer::response(200, "OK", "text/html", "<p>saved</p>"), false},
        {"rejected", FaultHttpServer::response(422, "Unprocessable Content", "application/json", "{}"),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(c.response);
        // The switch is global, so the previous setting is kept and put back before the checks. A
        // fatal check returns from the test at once and would otherwise leave the log off for the
        // tests that follow.
        const bool wasOn = setDebugLogEnabled(false);
        const auto [result, debugLines] =
            runLogged([&] { return api().submitAttendanceResult(server.baseUrl(), sampleGroups()); });
        setDebugLogEnabled(wasOn);

        EXPECT_THAT(debugLines, IsEmpty());
        EXPECT_EQ(result.stored, c.stored);
        ASSERT_FALSE(server.requests().empty());
        // The server keeps the requests of all rounds, so the newest one is the one to compare.
        EXPECT_EQ(server.requests().back().body.toStdString(), sampleBody);
    }
}

TEST_F(ApiMethodsTest, EmptyGroupListIsStillPosted)
{
    server.setResponse(json200("{}"));
    run(api().submitAttendance(server.baseUrl(), {}));

    ASSERT_EQ(server.requests().size(), 1u);
    // No groups means an empty array under the same key, not null and not a skipped request.
    EXPECT_EQ(server.requests()[0].body, R"({"attendance_groups":[]})");
}

// --- server faults, against every operation -------------------------------------------------------

using LineMatchers = std::vector<::testing::Matcher<std::string>>;

// What one operation yields against one fault: its result as a number (users returned, the
// check's value, settings rows or -1 for an empty model; nothing for a submission), the operator
// messages as "text" or "text [green|red]", and the debug lines.
struct Outcome
{
    int result = 0;
    // Matchers rather than plain strings, because some texts hold a port or wording from a
    // library. An empty list is strict: it means that nothing may be shown.
    LineMatchers shown;
    LineMatchers lines;
};

struct FaultCase
{
    std::string name;
    // Cases are built before any test has its server, so each carries the step that the test later
    // applies to its own one.
    std::function<void(FaultHttpServer &)> arrange;
    // The brace lists below fill these by position, so the order users, check, settings, submit
    // must not change.
    Outcome users, check, settings, submit;
    ApiTimeouts timeouts = shortTimeouts;
    // The calls spend their time waiting for the server, not decoding.
    bool waits = false;
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

// Folds text and colour into one string so that a single matcher can check both. A red "Wrong base
// URL inserted." becomes "Wrong base URL inserted. [red]"; the default colour adds nothing.
std::string shownText(const Shown &shown)
{
    switch (shown.background) {
    case SnackBarBackground::Green:
        return shown.text.toStdString() + " [green]";
    case SnackBarBackground::Red:
        return shown.text.toStdString() + " [red]";
    case SnackBarBackground::Default:
        break;
    }
    return shown.text.toStdString();
}

std::function<void(FaultHttpServer &)> answering(QByteArray raw)
{
    // The bytes are captured by value because the closure is stored in the case and runs long
    // after this call has returned. Copies of a QByteArray share their data, so even the 64 MB
    // bodies are not duplicated each time.
    return [raw](FaultHttpServer &server) { server.setResponse(raw); };
}

// Puts the two opening lines of a submission in front of `after`. They are matched by prefix since
// the server's port differs between runs.
LineMatchers submitLines(LineMatchers after)
{
    LineMatchers lines = {StartsWith("🌿 Sending POST to: http://127.0.0.1:"),
                          StartsWith("📦 Request Body: {")};
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
}

// Builds the expectations for one error status with a JSON or an HTML body; 404 with JSON becomes
// "404_json". The JSON is written compactly with its keys in order, so it reads the same whether
// an operation logs the raw body or the parsed document written out again. With spaces added, the
// raw and the rewritten lines would differ.
FaultCase statusCase(int status, const std::string &reason, bool json)
{
    const std::string body =
        json ? R"({"message":"The date field is required.","errors":{"date":["required"]}})"
             : "<html><body><h1>" + reason + "</h1></body></html>";
    const std::string serverError =
        "getUserListFromAPIMethod ❌ Server error: " + std::to_string(status) + " " + reason;
    FaultCase c{std::to_string(status) + (json ? "_json" : "_html"),
                answering(FaultHttpServer::response(status, QByteArray::fromStdString(reason),
                                                    json ? "application/json" : "text/html; charset=utf-8",
                                                    QByteArray::fromStdString(body))),
                {0, {reason}, {serverError}},
                {0, {"Wrong base URL inserted. [red]"}, {serverError}},
                {-1, {reason}, {}},
                {0,
                 {},
                 submitLines({"📨 Status Code: " + std::to_string(status), "📨 Response Body: " + body,
                              "❌ Submission failed: " + body})}};
    // The settings call is the only one of the four whose log depends on the body being JSON, so
    // its lines are filled in afterwards.
    if (json)
        c.settings.lines = {"getAttendanceSettings ❌ response: " + body,
                            "getAttendanceSettings ❌ Failed with status: " + std::to_string(status),
                            "getAttendanceSettings 🔴 Reason: " + reason};
    else
        c.settings.lines = {"getAttendanceSettings ❌ JSON format error."};
    return c;
}

// A transport failure or give-up whose text the operations pass on: `text` matches it.
FaultCase clientErrorCase(std::string name, std::function<void(FaultHttpServer &)> arrange,
                          ::testing::Matcher<std::string> text)
{
    using ::testing::AllOf;
    // Each client error line must also name the address that was called. The match stops at the
    // colon because the port is not known when the case is built.
    const auto line = [&](const std::string &prefix) {
        return AllOf(StartsWith(prefix), ::testing::HasSubstr("uri=http://127.0.0.1:"));
    };
    // A transport failure gives each operation its empty result: 0 users, 0 from the check and -1
    // for an empty settings model. The check passes on the error text here instead of its fixed
    // red message. The submission shows nothing and logs the exception and the step "while sending
    // the request".
    return {std::move(name),
            std::move(arrange),
            {0, {text}, {line("getUserListFromAPIMethod ❌ Client error: ")}},
            {0, {text}, {line("getUserListFromAPIMethod ❌ Client error: ")}},
            {-1, {text}, {line("getAttendanceSettings ❌ Client error: ")}},
            {0,
             {},
             submitLines({line("🚨 Exception during attendance submission: "),
                          "🚨 at ApiMethods::submitAttendance while sending the request"})}};
}

// The users call and the check give up on their own time-out without a message; the settings
// call and the submission report the HTTP client's give-up.
FaultCase gaveUpCase(std::string name, std::function<void(FaultHttpServer &)> arrange)
{
    // Starts from the ordinary client error, which already fits the settings call and the
    // submission, and then replaces the expectations of the two calls that end on their own
    // time-out.
    FaultCase c =
        clientErrorCase(std::move(name), std::move(arrange), StartsWith("No complete answer within 300 ms"));
    c.users = {0, {}, {"getUserListFromAPIMethod ❌ Request timed out."}};
    c.check = c.users;
    c.waits = true;
    return c;
}

std::string usersDocument(int count, std::size_t padding)
{
    std::string text = R"({"message":"ok","data":[)";
    // Ids run from 1 to count, and the comma is left out before the first. A record with a
    // five-digit id and 150 padding characters takes about 192 bytes, so 20,000 of them come to
    // roughly 3.8 MB. A count of 0 gives an empty list.
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"card_no":"C)" +
                std::to_string(i) + R"(","name":")" + std::string(padding, 'n') + "\"}";
    return text + "]}";
}

std::vector<FaultCase> serverFaults()
{
    std::vector<FaultCase> cases;
    // Each status is tried with a JSON body and with an HTML one, since the settings call logs
    // them differently.
    for (const auto &[status, reason] :
         std::vector<std::pair<int, std::string>>{{400, "Bad Request"},
                                                  {404, "Not Found"},
                                                  {407, "Proxy Authentication Required"},
                                                  {422, "Unprocessable Content"},
                                                  {500, "Internal Server Error"}}) {
        cases.push_back(statusCase(status, reason, true));
        cases.push_back(statusCase(status, reason, false));
    }

    // The four operations read the same answer differently: the check looks only at the status and
    // succeeds, the users and settings calls log a format error without a message, and the
    // submission fails while reading the response, not while sending.
    cases.push_back(
        {"not_json",
         answering(FaultHttpServer::response(200, "OK", "text/plain", "all good")),
         {0, {}, {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
         {1, {"Base url is correct [green]"}, {}},
         {-1, {}, {"getAttendanceSettings ❌ JSON format error."}},
         {0,
          {},
          submitLines({"📨 Status Code: 200", "📨 Response Body: all good",
                       StartsWith("🚨 Exception during attendance submission: [json.exception.parse_error"),
                       "🚨 at ApiMethods::submitAttendance while reading the response"})}});

    // Valid JSON, but `data` is an object where both models expect a list. Each model is asked for
    // its own error text. The submission accepts any JSON document, so for it this is a success.
    const std::string wrongShape = R"({"data":{"id":1,"card_no":"A"}})";
    const std::string usersShapeError = modelError<UserResponseModel>(wrongShape);
    const std::string settingsShapeError = modelError<SettingResponseModel>(wrongShape);
    cases.push_back(
        {"wrong_shape",
         answering(json200(QByteArray::fromStdString(wrongShape))),
         {0, {usersShapeError}, {"getUserListFromAPIMethod ❌ Unexpected error: " + usersShapeError}},
         {1, {"Base url is correct [green]"}, {}},
         {-1, {settingsShapeError}, {"getAttendanceSettings ❌ Unexpected error: " + settingsShapeError}},
         {0,
          {},
          submitLines({"📨 Status Code: 200", "📨 Response Body: " + wrongShape,
                       "✅ Attendance submitted: " + wrongShape})}});

    // Large but plausible: 20,000 users in about 4 MB.
    const std::string bigUsers = usersDocument(20'000, 150);
    // The same document is served to every call, so the settings call also finds 20,000 rows in
    // `data`. Only the beginning of the logged body is compared.
    cases.push_back({"large_body",
                     answering(json200(QByteArray::fromStdString(bigUsers))),
                     {20'000, {}, {}},
                     {1, {"Base url is correct [green]"}, {}},
                     {20'000, {}, {}},
                     {0,
                      {},
                      submitLines({"📨 Status Code: 200", StartsWith("📨 Response Body: {\"message\":\"ok\""),
                                   StartsWith("✅ Attendance submitted: {\"message\":\"ok\"")})}});

    // Beyond what the client keeps in memory.
    cases.push_back(
        clientErrorCase("huge_body", answering(json200("{\"data\":[]}" + QByteArray(64 * 1024 * 1024, ' '))),
                        StartsWith("Response body larger than 67108864 bytes, uri=http://127.0.0.1:")));
    // The same without a declared length: the body is counted as it arrives.
    FaultCase undeclared = clientErrorCase(
        "huge_body_without_length",
        answering(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"data\":[]}" +
            QByteArray(64 * 1024 * 1024, ' ')),
        StartsWith("Response body larger than 67108864 bytes, uri=http://127.0.0.1:"));
    // The body is 11 bytes of JSON and 67,108,864 spaces, just 11 bytes over the limit. Without a
    // declared length nearly all of it has to arrive before the limit is passed, and with 300 ms
    // the time-out could come first and give another error.
    undeclared.timeouts = ApiTimeouts{5s, 5s};
    cases.push_back(std::move(undeclared));
    // The wording of a reset connection comes from the network library, so only the address in the
    // text is checked.
    cases.push_back(clientErrorCase(
        "reset_connection", [](FaultHttpServer &server) { server.setReset(); },
        ::testing::HasSubstr("uri=http://127.0.0.1:")));
    cases.push_back(gaveUpCase("accepts_never_answers", [](FaultHttpServer &server) { server.setSilent(); }));
    // 10 times 100 ms is about 1 s, well beyond the 300 ms time-outs, so an answer that has begun
    // but is not complete still counts as a give-up.
    cases.push_back(gaveUpCase("slower_than_the_time_out", [](FaultHttpServer &server) {
        server.setSlow(json200(R"({"data":[{"id":1,"card_no":"A"}]})"), 10, 100ms);
    }));

    FaultCase slowInTime{"slow_but_in_time",
                         [](FaultHttpServer &server) {
                             server.setSlow(json200(R"({"data":[{"id":1,"card_no":"A"}]})"), 5, 100ms);
                         },
                         {1, {}, {}},
                         {1, {"Base url is correct [green]"}, {}},
                         {1, {}, {}},
                         {0,
                          {},
                          submitLines({"📨 Status Code: 200", StartsWith("📨 Response Body: {"),
                                       StartsWith("✅ Attendance submitted: {")})}};
    // 5 times 100 ms is about 500 ms, which the usual 300 ms would cut off. With 5 s the slow
    // answer must be treated like a quick one.
    slowInTime.timeouts = ApiTimeouts{5s, 5s};
    slowInTime.waits = true;
    cases.push_back(std::move(slowInTime));
    return cases;
}

class ServerFaultTest : public ApiMethodsTest, public ::testing::WithParamInterface<FaultCase>
{
protected:
    template <typename MakeTask> void expectOutcome(const Outcome &expected, MakeTask makeTask)
    {
        // One test runs four operations with the same recorder, so each has to start with an empty
        // list.
        messages->shown.clear();
        // The event loop keeps turning while a call waits: nothing blocks the interface thread.
        int ticks = 0;
        // This timer can only fire while the event loop turns, so its count shows whether the
        // operation gave control back while waiting.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20ms);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto [result, lines] = runLogged(makeTask);
        ticker.stop();

        EXPECT_EQ(result, expected.result);
        std::vector<std::string> shown;
        for (const Shown &s : messages->shown)
            shown.push_back(shownText(s));
        EXPECT_THAT(shown, ElementsAreArray(expected.shown));
        EXPECT_THAT(lines, ElementsAreArray(expected.lines));
        // A client error shows the operator the same text that its debug line carries.
        for (const std::string &line : lines) {
            // "Client error: " has 14 characters, so at + 14 is where the message itself begins.
            // Submission lines lack this marker and are passed over, and so are results without
            // any operator message.
            const std::size_t at = line.find("Client error: ");
            if (at != std::string::npos && !shown.empty()) {
                EXPECT_EQ(line.substr(at + 14), shown.front());
            }
        }
        // A bound for the slow and large cases, kept below the 30 s watchdog so that a slow call
        // fails one test instead of aborting the run.
        EXPECT_LT(elapsed.elapsed(), 10'000);
        if (GetParam().waits) {
            // Asks for at least a third of the possible ticks, to allow for a busy machine: after
            // 300 ms, 300 / 20 / 3 = 5 of about 15. Cases that spend their time decoding are left
            // out, because decoding can hold up the loop.
            EXPECT_GE(ticks, elapsed.elapsed() / 20 / 3);
        }
    }
};

TEST_P(ServerFaultTest, EveryOperationGivesItsResultMessagesAndDebugLines)
{
    const FaultCase &c = GetParam();
    // The fault is arranged once and has to hold for all four calls below.
    c.arrange(server);
    const ApiMethods methods(messages, c.timeouts);
    const QString baseUrl = server.baseUrl();

    // The traces share one scope and add up, so a failure in a later operation lists the earlier
    // names too; the newest one names the operation that failed.
    SCOPED_TRACE("users");
    expectOutcome(c.users, [&] {
        // The client and the address are passed as parameters because a coroutine copies those
        // into its own frame. Captures would stay in the lambda object, a temporary that is
        // destroyed while the task is still waiting.
        return [](ApiMethods api, QString url) -> QCoro::Task<int> {
            co_return static_cast<int>((co_await api.getUserListFromAPIMethod(url)).size());
        }(methods, baseUrl);
    });
    SCOPED_TRACE("check");
    expectOutcome(c.check, [&] { return methods.checkBaseURLIsOkOrNot(baseUrl); });
    SCOPED_TRACE("settings");
    expectOutcome(c.settings, [&] {
        return [](ApiMethods api, QString url) -> QCoro::Task<int> {
            const SettingResponseModel settings = co_await api.getAttendanceSettings(url);
            // -1 stands for a completely empty model, which is what a failed call returns. It
            // keeps a failure apart from 0, a model that has some content but no settings rows.
            co_return settings == SettingResponseModel{}
                ? -1
                : static_cast<int>(settings.data ? settings.data->size() : 0);
        }(methods, baseUrl);
    });
    SCOPED_TRACE("submit");
    expectOutcome(c.submit, [&] {
        // The submission has no value of its own. Returning 0 makes runLogged give a pair here as
        // well, which expectOutcome needs in order to unpack it.
        return [](ApiMethods api, QString url) -> QCoro::Task<int> {
            co_await api.submitAttendance(url, sampleGroups());
            co_return 0;
        }(methods, baseUrl);
    });
}

// The case names become test names and must be unique, which is why statusCase adds "_json" or
// "_html" to the number.
INSTANTIATE_TEST_SUITE_P(Faults, ServerFaultTest, ::testing::ValuesIn(serverFaults()),
                         [](const auto &info) { return info.param.name; });

// --- response text -------------------------------------------------------------------------------

TEST(ResponseText, CharsetParameter)
{
    // The parameter name is matched in any letter case, other parameters are passed over, and the
    // value comes back in lower case without quotes or surrounding spaces. A missing charset gives
    // an empty result, not a default.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"application/json", ""},
        {"application/json; charset=UTF-8", "utf-8"},
        {"text/html;charset=\"ISO-8859-1\"", "iso-8859-1"},
        {"text/plain; format=flowed; Charset = latin1 ", "latin1"},
        {"", ""},
    };
    for (const auto &[contentType, charset] : cases)
        EXPECT_EQ(charsetOf(contentType), charset) << contentType.toStdString();
}

TEST(ResponseText, DecodingByCharset)
{
    EXPECT_EQ(decodeResponseText("caf\xe9", "text/plain; charset=iso-8859-1"), QStringLiteral("café"));
    EXPECT_EQ(decodeResponseText("caf\xc3\xa9", "application/json"), QStringLiteral("café"));
    // An unknown charset name is not an error: the text is read as UTF-8, as if none had been
    // declared.
    EXPECT_EQ(decodeResponseText("caf\xc3\xa9", "text/plain; charset=no-such-charset"),
              QStringLiteral("café"));
    // Bytes that are not valid UTF-8 are refused rather than turned into replacement characters.
    // Here e9 announces a longer sequence that never comes, and in the next line c3 is the first
    // half of a two-byte character.
    EXPECT_THROW(decodeResponseText("caf\xe9", "application/json"), ResponseFormatError);
    EXPECT_THROW(decodeUtf8Text("\xc3"), ResponseFormatError);
}

TEST(ResponseText, NestingLimit)
{
    // nested(2, "1") gives [[1]].
    const auto nested = [](int depth, const std::string &inner) {
        return QString::fromStdString(std::string(depth, '[') + inner + std::string(depth, ']'));
    };
    // A string of 600 opening brackets, an escaped quote and two braces. A scanner that took the
    // escaped quote for the end of the string would count the braces after it as nesting.
    const std::string bracketsInAString = "\"" + std::string(600, '[') + "\\\"{{\"";
    // The limit itself is still allowed, and one level more is refused. The length, one bracket on
    // each side per level plus the single digit, shows that the whole text was parsed.
    EXPECT_EQ(parseJsonText(nested(maxJsonDepth, "1")).dump().size(), 2u * maxJsonDepth + 1);
    EXPECT_THROW(parseJsonText(nested(maxJsonDepth + 1, "1")), ResponseFormatError);
    EXPECT_THROW(parseJsonText(nested(100'000, "")), ResponseFormatError);
    // Brackets inside strings, also after an escaped quote, are text.
    EXPECT_EQ(parseJsonText(nested(maxJsonDepth, bracketsInAString)).dump().size(),
              2u * maxJsonDepth + bracketsInAString.size());
    // A text that is broken before it gets too deep is a syntax error, as it always was.
    EXPECT_THROW(parseJsonText(QStringLiteral("[x") + nested(maxJsonDepth + 10, "1")),
                 nlohmann::ordered_json::parse_error);
}

// --- against the reference server ----------------------------------------------------------------

TEST(ApiMethodsReferenceServer, UsersSettingsAndASubmissionThatIsListedAfterwards)
{
    // An unset or an empty variable skips the test, so the suite passes on machines without the
    // reference server.
    const char *program = std::getenv("ROLLMERE_SERVER");
    if (program == nullptr || *program == '\0')
        GTEST_SKIP() << "ROLLMERE_SERVER names no reference server";
    application();
    testing::ServerProcess server;
    ASSERT_TRUE(server.start(QString::fromLocal8Bit(program))) << server.errorText().toStdString();

    auto messages = std::make_shared<MessageRecorder>();
    // Uses the client's default time-outs instead of the 300 ms of the other tests.
    const ApiMethods api(messages);
    EXPECT_EQ(run(api.checkBaseURLIsOkOrNot(server.baseUrl())), 1);

    const std::vector<UserDataModel> users = run(api.getUserListFromAPIMethod(server.baseUrl()));
    // Fatal, because users.front() is read below.
    ASSERT_FALSE(users.empty());
    const SettingResponseModel settings = run(api.getAttendanceSettings(server.baseUrl()));
    ASSERT_TRUE(settings.data && !settings.data->empty());
    EXPECT_TRUE(settings.data->front().firstShiftStart.has_value());

    const UserDataModel &user = users.front();
    ASSERT_TRUE(user.id.has_value());
    const std::string userId = std::to_string(*user.id);
    // The nested braces become JSON objects, with the user's id as the key under "attendance". The
    // card number can be read without a check because the users call drops users that have none;
    // the other fields may be absent and fall back to 0. Date, check-in time and status are looked
    // for again in the list below.
    const Json group = {
        {"date", "2031-05-06"},
        {"user_type", Json(user.userType.value_or(0))},
        {"shift", Json(user.shift.value_or(0))},
        {"department_id", Json(user.departmentId.value_or(0))},
        {"session_id", Json(user.sessionId.value_or(0))},
        {"semester_id", Json(user.semesterId.value_or(0))},
        {"attendance",
         {{userId,
           {{"status", 2}, {"check_in", "08:20"}, {"check_out", "15:55"}, {"card_no", *user.cardNo}}}}},
        {"remark", nullptr}};
    const auto submitLines = runLogged([&] { return api.submitAttendance(server.baseUrl(), {group}); });
    // Only the success line matters here; the lines before it hold bodies that depend on the
    // server's data.
    EXPECT_THAT(submitLines, ::testing::Contains(StartsWith("✅ Attendance submitted: ")));

    // The attendance list is the home screen's own request; read every page here to find the row.
    bool found = false;
    // lastPage starts at 1 so that the first page is always requested, and each answer then
    // updates it. The loop stops at the row, at the last page or after 100 pages, so a wrong page
    // count cannot keep it running.
    for (int page = 1, lastPage = 1; page <= lastPage && page <= 100 && !found; ++page) {
        // The reply is a child of the manager and is deleted with it at the end of each round.
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(
            QUrl(server.baseUrl() + QStringLiteral("/api/attendance-list?page=") + QString::number(page))));
        // Gives false when no answer is complete after 10 s, which ends the test before the reply
        // is read.
        ASSERT_TRUE(run(qCoro(reply).waitForFinished(10s)));
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const Json document = Json::parse(reply->readAll().toStdString());
        // A list without "last_page" counts as a single page.
        lastPage = static_cast<int>(document["data"].value("last_page", 1));
        for (const Json &row : document["data"]["data"]) {
            // A row without a user id yields null, which never equals the number, so such rows are
            // passed over instead of throwing.
            if (row.value("user_id", Json()) == Json(*user.id) && row.value("date", "") == "2031-05-06") {
                // Only hours and minutes are compared, so "08:20:00" matches the "08:20" that was
                // sent.
                EXPECT_EQ(row["check_in"].get<std::string>().substr(0, 5), "08:20");
                EXPECT_EQ(row["status"], 2);
                found = true;
            }
        }
    }
    EXPECT_TRUE(found) << "the submitted row was not listed";
}

} // namespace
} // namespace rollmere
