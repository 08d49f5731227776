/*
 * Checks the attendance server client against a local HTTP server that plays out scripted
 * behaviour: whole responses, silence, resets, and slow or oversized bodies. A client test
 * arranges the server first, then lets a helper drive Qt's event loop until the client's task
 * ends, and compares the reply's end, status, data and detail with the debug lines caught from
 * stderr. Per-endpoint tables cover the response bodies, while a wider table runs the users
 * request, the URL check, the settings request and the submission against the same fault. The
 * charset and JSON depth helpers are tested directly, without a server. The last test talks to a
 * real server process and is skipped unless an environment variable names one.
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

#include "app/services/attendance_server_client.h"
#include "app/services/http_exchange.h"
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

// Builds the process-wide Qt application on the first call and returns the same object afterwards.
QCoreApplication &application()
{
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // are static too; as locals they would dangle after the first call.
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
    // The timer below and the wait both need a thread with a Qt event dispatcher, so the
    // application has to exist first.
    application();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The wait spins the event loop of this thread, which is what lets the time-out fire while the
    // task hangs. qFatal then aborts the process, because a coroutine that does not finish leaves
    // no way to return a result.
    QObject::connect(&watchdog, &QTimer::timeout,
                     [] { qFatal("watchdog: a task did not finish within 30 s"); });
    // The timer is a local, so it stops as soon as the task is done and cannot fire into a later
    // test.
    watchdog.start(30s);
    return QCoro::waitFor(std::move(task));
}

// Splits text at newlines and drops them. The newline at the end adds no entry: "a\nb\n" gives
// {"a", "b"}, and an empty text gives an empty vector, which is how the tests see that nothing was
// logged.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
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
    // The expression inside decltype is not evaluated: it asks for the result type without waiting
    // or moving, so the task is still intact for the run call in either branch.
    if constexpr (std::is_void_v<decltype(QCoro::waitFor(std::move(task)))>) {
        run(std::move(task));
        return lines(::testing::internal::GetCapturedStderr());
    } else {
        // The task has to finish in a statement of its own. As an argument next to
        // GetCapturedStderr its order would be unspecified, and the capture could end before the
        // task wrote its lines.
        auto result = run(std::move(task));
        return std::make_pair(std::move(result), lines(::testing::internal::GetCapturedStderr()));
    }
}

// A post gets no share for its size here: its limit is the bound alone.
constexpr auto shortTimeouts =
    ApiTimeouts{std::chrono::milliseconds(300), std::chrono::milliseconds(300), std::chrono::milliseconds(0)};

// GoogleTest builds a new fixture object for each test and each parameter, so the list of received
// requests starts empty and behaviour set by one test does not reach the next.
class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
        // server that is not listening.
        ASSERT_TRUE(server.listen());
    }

    // Returns a new client by value, with the 300 ms limits. Tests that call a request on this
    // temporary lose the client at the end of that expression, while the task is still running, so
    // a task must not depend on its client staying alive.
    AttendanceServerClient client() const { return AttendanceServerClient(shortTimeouts); }

    FaultHttpServer server;
};

// Declares no charset, so the body's decoding falls to the client's default.
QByteArray json200(const QByteArray &body)
{
    return FaultHttpServer::response(200, "OK", "application/json", body);
}

// The brackets balance, which makes this valid JSON of 200,000 bytes. A refusal can therefore come
// only from the nesting depth, not from the syntax.
const QByteArray deeplyNested = QByteArray(100'000, '[') + QByteArray(100'000, ']');

// --- fetchUsers ----------------------------------------------------------------------------------

struct UsersCase
{
    // Becomes part of the GoogleTest name, so it must be unique in its table and consist of
    // letters, digits and underscores.
    const char *name;
    QByteArray response;
    // How the client must classify the request. It also decides whether the reply may carry data.
    RequestEnd end;
    // The users' ids; only an answered request has users.
    std::vector<std::int64_t> ids;
    // The complete expected log of the call, compared line by line; an empty list demands that
    // nothing is written.
    std::vector<std::string> debugLines;
    // The HTTP status as received. It stays 200 for a body that cannot be read, because the
    // reading fails after the status has arrived.
    int status = 200;
};

// Joins the server fixture with the table, so each row runs as a separate test with a fresh
// server.
class UsersResponseTest : public ClientTest, public ::testing::WithParamInterface<UsersCase>
{
};

// The model's own text for a document it refuses; the client passes it on unchanged.
template <typename Model> std::string modelError(const std::string &body)
{
    // The parse sits inside the try as well, so a body that is no JSON would give the parser's
    // message instead of the model's.
    try {
        Model::fromJson(Json::parse(body));
    } catch (const std::exception &e) {
        return e.what();
    }
    // Reached when the model takes the document. Tests built on this text expect an unreadable
    // reply and an error line, so they fail if a model starts accepting such a body.
    return "(accepted)";
}

// The expected texts come from the models at run time. Rewording a model's message therefore needs
// no change here, while a client that alters the message on the way is still noticed.
const std::string usersArrayError = modelError<UserResponseModel>(R"([{"id":1,"card_no":"A1"}])");
const std::string usersIdError = modelError<UserResponseModel>(R"({"data":[{"id":"7","card_no":"A1"}]})");
const std::string settingsArrayError = modelError<SettingResponseModel>("[]");

// In the first row id 2 has an empty card number, id 3 none and id 4 null, so they are dropped; id
// 5 has a single blank, which is not empty, and stays. That leaves {1, 5}, and the unknown key
// "extra" does no harm. Text that cannot be parsed, decoded or nested that deep shares one fixed
// line, whereas valid JSON of the wrong shape is logged with the model's own message.
INSTANTIATE_TEST_SUITE_P(
    Responses, UsersResponseTest,
    ::testing::Values(
        UsersCase{"keeps_users_with_a_card_number",
                  json200(R"({"message":"ok","data":[
                      {"id":1,"card_no":"A1","extra":true},{"id":2,"card_no":""},{"id":3},
                      {"id":4,"card_no":null},{"id":5,"card_no":" "}]})"),
                  RequestEnd::Answered,
                  {1, 5},
                  {}},
        // The server's own word that no user has a card: an answer, not a failure.
        UsersCase{"all_without_card_number",
                  json200(R"({"data":[{"id":1},{"id":2,"card_no":""}]})"),
                  RequestEnd::Answered,
                  {},
                  {}},
        UsersCase{"missing_data_list", json200(R"({"message":"none"})"), RequestEnd::Answered, {}, {}},
        UsersCase{"server_error_with_json",
                  FaultHttpServer::response(500, "Internal Server Error", "application/json",
                                            R"({"message":"boom"})"),
                  RequestEnd::OtherStatus,
                  {},
                  {"getUserListFromAPIMethod ❌ Server error: 500 Internal Server Error"},
                  500},
        UsersCase{"server_error_with_html",
                  FaultHttpServer::response(503, "Service Unavailable", "text/html",
                                            "<html><body>down</body></html>"),
                  RequestEnd::OtherStatus,
                  {},
                  {"getUserListFromAPIMethod ❌ Server error: 503 Service Unavailable"},
                  503},
        UsersCase{"array_at_top_level",
                  json200(R"([{"id":1,"card_no":"A1"}])"),
                  RequestEnd::Unreadable,
                  {},
                  {"getUserListFromAPIMethod ❌ Unexpected error: " + usersArrayError}},
        UsersCase{"id_as_text",
                  json200(R"({"data":[{"id":"7","card_no":"A1"}]})"),
                  RequestEnd::Unreadable,
                  {},
                  {"getUserListFromAPIMethod ❌ Unexpected error: " + usersIdError}},
        UsersCase{"invalid_json",
                  json200("{\"data\": ["),
                  RequestEnd::Unreadable,
                  {},
                  {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
        UsersCase{"empty_body",
                  json200(""),
                  RequestEnd::Unreadable,
                  {},
                  {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
        UsersCase{"malformed_utf8",
                  json200("{\"data\":[{\"id\":1,\"card_no\":\"\xff\xfe\"}]}"),
                  RequestEnd::Unreadable,
                  {},
                  {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
        UsersCase{"nested_too_deeply",
                  json200(deeplyNested),
                  RequestEnd::Unreadable,
                  {},
                  {"getUserListFromAPIMethod ❌ Invalid JSON format."}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(UsersResponseTest, EndDataAndDebugLines)
{
    const UsersCase &c = GetParam();
    server.setResponse(c.response);

    // The lambda is handed over uncalled, so runLogged decides when the request starts and can
    // catch lines written before the first suspension.
    const auto [reply, debugLines] = runLogged([&] { return client().fetchUsers(server.baseUrl()); });

    EXPECT_EQ(reply.end, c.end);
    EXPECT_EQ(reply.status, c.status);
    // A failure leaves no list behind that a caller could take for the server's users.
    ASSERT_EQ(reply.data.has_value(), c.end == RequestEnd::Answered);
    if (reply.data) {
        // A user without an id is shown as -1, a value no row expects, so it cannot slip through
        // as a match.
        std::vector<std::int64_t> ids;
        for (const UserDataModel &user : *reply.data)
            ids.push_back(user.id.value_or(-1));
        EXPECT_EQ(ids, c.ids);
    }
    // The debug line for bad JSON is a fixed text without a cause. The caller learns the cause
    // from the detail, so it must be filled.
    if (c.end == RequestEnd::Unreadable) {
        EXPECT_FALSE(reply.detail.isEmpty());
    }
    // Comparing the whole vector also catches surplus, repeated or reordered lines.
    EXPECT_EQ(debugLines, c.debugLines);
}

// Pins what goes over the wire: the path added to the base URL, and the Accept header that the
// settings request, by contrast, leaves out.
TEST_F(ClientTest, UsersRequestAsksForJsonAtTheUsersPath)
{
    server.setResponse(json200(R"({"data":[]})"));
    run(client().fetchUsers(server.baseUrl()));

    // Must be a fatal check, since front() on an empty list is undefined. The exact count also
    // rules out a second, hidden request.
    ASSERT_EQ(server.requests().size(), 1u);
    const FaultHttpServer::Request &request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/users");
    // The lookup uses the lower-case header name; at() throws if the header was not sent, which
    // fails the test.
    EXPECT_EQ(request.headers.at("accept"), "application/json");
}

// Sends the same name as Latin-1 and as UTF-8 bytes and expects one result, so the client has to
// convert by the Content-Type and use UTF-8 when no charset is given. The quoted alias "latin1"
// must be understood too.
TEST_F(ClientTest, UsersBodyIsDecodedByItsDeclaredCharset)
{
    const struct
    {
        // The names are raw bytes written as hex escapes. Such an escape runs on as long as hex
        // digits follow, which works here because a space or an "l" comes next; a letter from a to
        // f would be swallowed.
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
        // The name is spliced in as bytes, without re-encoding, so the body really is in the
        // charset that the header declares.
        server.setResponse(FaultHttpServer::response(
            200, "OK", c.contentType, R"({"data":[{"id":1,"name":")" + c.name + R"(","card_no":"A"}]})"));

        const UsersReply reply = run(client().fetchUsers(server.baseUrl()));

        ASSERT_TRUE(reply.data.has_value());
        // Guards the index access below, and shows that the user was not dropped along the way.
        ASSERT_EQ(reply.data->size(), 1u);
        EXPECT_EQ((*reply.data)[0].name, "José Müller");
    }
}

// --- failures before any response ---------------------------------------------------------------

enum class Situation {
    // Nothing listens on the port, so the connection attempt itself fails.
    Refused,
    // The refusal comes at the TCP level, before a TLS handshake could begin, so the same outcome
    // as for plain HTTP is expected.
    RefusedHttps,
    // Leaves the client with nothing but the endpoint's path, which has neither scheme nor host.
    EmptyBaseUrl,
    // Fails while the URL is being checked, before a connection is tried.
    InvalidBaseUrl,
    // The one situation here that uses the fixture's server, and the one that must end by the time
    // limit.
    Silent,
};

// Gives the base URL that brings the situation about. For Silent it also changes the server, which
// then stays silent, so the callers' loops put that situation last.
QString baseUrlFor(Situation situation, FaultHttpServer &server)
{
    switch (situation) {
    case Situation::Refused:
        return QStringLiteral("http://127.0.0.1:") + QString::number(FaultHttpServer::closedPort());
    case Situation::RefusedHttps:
        return QStringLiteral("https://127.0.0.1:") + QString::number(FaultHttpServer::closedPort());
    case Situation::EmptyBaseUrl:
        return {};
    case Situation::InvalidBaseUrl:
        // Ports are 16-bit numbers up to 65535, so 99999 cannot be part of a valid URL.
        return QStringLiteral("http://127.0.0.1:99999");
    case Situation::Silent:
        server.setSilent();
        return server.baseUrl();
    }
    // Reached only for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new situation is not handled.
    return {};
}

// Whatever goes wrong before a response, the reply has no data and status 0, and exactly one line
// is logged. The kinds differ in how they end and in how the line relates to the reply's detail.
TEST_F(ClientTest, UsersFailuresBeforeAResponse)
{
    for (const Situation situation : {Situation::Refused, Situation::RefusedHttps, Situation::EmptyBaseUrl,
                                      Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        const QString baseUrl = baseUrlFor(situation, server);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto [reply, debugLines] = runLogged([&] { return client().fetchUsers(baseUrl); });

        EXPECT_FALSE(reply.data.has_value());
        EXPECT_EQ(reply.status, 0);
        // Fatal, because the checks below read the first line.
        ASSERT_EQ(debugLines.size(), 1u);
        switch (situation) {
        case Situation::Refused:
        case Situation::RefusedHttps:
            EXPECT_EQ(reply.end, RequestEnd::Unreachable);
            // Only the start is pinned; what follows in the detail is compared with the log line
            // instead of being spelled out.
            EXPECT_THAT(reply.detail.toStdString(), StartsWith("Connection refused"));
            EXPECT_EQ(debugLines[0],
                      "getUserListFromAPIMethod ❌ Client error: " + reply.detail.toStdString());
            // The full request address has to be in the line, so that a wrong server setting can
            // be recognised from the log.
            EXPECT_THAT(debugLines[0], ::testing::HasSubstr(baseUrl.toStdString() + "/api/users"));
            break;
        case Situation::EmptyBaseUrl:
            EXPECT_EQ(reply.end, RequestEnd::Unreachable);
            // Here just the agreement between line and detail is checked; the wording itself is
            // left open.
            EXPECT_EQ(debugLines[0],
                      "getUserListFromAPIMethod ❌ Client error: " + reply.detail.toStdString());
            break;
        case Situation::InvalidBaseUrl:
            EXPECT_EQ(reply.end, RequestEnd::Unreachable);
            EXPECT_THAT(debugLines[0],
                        StartsWith("getUserListFromAPIMethod ❌ Invalid URL \"http://127.0.0.1:99999"
                                   "/api/users\": "));
            // Together with the check above this means that the detail itself starts with "Invalid
            // URL"; the log only puts the method's name in front.
            EXPECT_EQ(debugLines[0], "getUserListFromAPIMethod ❌ " + reply.detail.toStdString());
            break;
        case Situation::Silent:
            EXPECT_EQ(reply.end, RequestEnd::TimedOut);
            EXPECT_THAT(reply.detail.toStdString(), StartsWith("No complete answer within 300 ms"));
            // For a time-out the users request writes a fixed line, while the limit of 300 ms
            // appears in the detail alone.
            EXPECT_EQ(debugLines[0], "getUserListFromAPIMethod ❌ Request timed out.");
            // Deliberately loose against the 300 ms limit, so a busy machine passes, yet far below
            // the 30 s watchdog.
            EXPECT_LT(elapsed.elapsed(), 5000);
            break;
        }
    }
}

// A client stopped by its owner ends every request under way, and says so, instead of leaving
// an empty answer.
TEST_F(ClientTest, AStoppedClientEndsItsRequestsAsCancelled)
{
    // Without an answer the request is still open when the cancellation comes.
    server.setSilent();
    auto cancellation = std::make_shared<HttpCancellation>();
    // The named client is used for two requests that share one cancellation object, which is what
    // the second check depends on.
    const AttendanceServerClient stopping(shortTimeouts, ServerAccess{{}, {}, cancellation});
    // 50 ms is well before the 300 ms limit, so the request cannot have timed out first. The
    // lambda holds its own shared pointer and fires while run() turns the event loop.
    QTimer::singleShot(50ms, [cancellation] { cancellation->cancelAll(); });
    const UsersReply underWay = run(stopping.fetchUsers(server.baseUrl()));
    // Started after cancelAll has run. It must end as cancelled and not as timed out, so a
    // cancellation lasts and also covers requests made later.
    const SettingsReply later = run(stopping.fetchSettings(server.baseUrl()));

    EXPECT_EQ(underWay.end, RequestEnd::Cancelled);
    EXPECT_FALSE(underWay.data.has_value());
    EXPECT_EQ(later.end, RequestEnd::Cancelled);
}

// --- checkBaseUrl --------------------------------------------------------------------------------

struct CheckCase
{
    const char *name;
    QByteArray response;
    // The verdict of baseUrlAccepted on the reply, which is separate from whether the reply has
    // users.
    bool accepted;
    // Users the check's answer brings: none when its body could not be read.
    std::optional<std::size_t> users;
    std::vector<std::string> debugLines;
};

class CheckResponseTest : public ClientTest, public ::testing::WithParamInterface<CheckCase>
{
};

// The verdict depends on the status being exactly 200: an HTML page with 200 is accepted, although
// it brings no users, and even 201 is refused. The unreadable page leaves no debug line, unlike
// the same body in the users request.
INSTANTIATE_TEST_SUITE_P(
    Responses, CheckResponseTest,
    ::testing::Values(
        CheckCase{"ok_with_users", json200(R"({"data":[{"id":4,"card_no":"C4"}]})"), true, 1, {}},
        CheckCase{"ok_whatever_the_body",
                  FaultHttpServer::response(200, "OK", "text/html", "<p>not json"),
                  true,
                  std::nullopt,
                  {}},
        CheckCase{"not_found",
                  FaultHttpServer::response(404, "Not Found", "text/html", "<p>missing"),
                  false,
                  std::nullopt,
                  {"getUserListFromAPIMethod ❌ Server error: 404 Not Found"}},
        CheckCase{"created_is_not_ok",
                  FaultHttpServer::response(201, "Created", "application/json", "{}"),
                  false,
                  std::nullopt,
                  {"getUserListFromAPIMethod ❌ Server error: 201 Created"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(CheckResponseTest, AcceptanceUsersAndDebugLines)
{
    const CheckCase &c = GetParam();
    server.setResponse(c.response);

    const auto [reply, debugLines] = runLogged([&] { return client().checkBaseUrl(server.baseUrl()); });

    EXPECT_EQ(baseUrlAccepted(reply), c.accepted);
    // Fatal, so that the dereference below happens only when both sides have a value.
    ASSERT_EQ(reply.data.has_value(), c.users.has_value());
    if (c.users) {
        EXPECT_EQ(reply.data->size(), *c.users);
    }
    EXPECT_EQ(debugLines, c.debugLines);
    // The check is a single users request with the same path and header, which lets its answer
    // double as the user list.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/users");
    EXPECT_EQ(server.requests()[0].headers.at("accept"), "application/json");
}

// The check goes through the same failures as the users request and logs them under that request's
// name.
TEST_F(ClientTest, CheckFailuresBeforeAResponse)
{
    for (const Situation situation :
         {Situation::Refused, Situation::EmptyBaseUrl, Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        const QString baseUrl = baseUrlFor(situation, server);

        const auto [reply, debugLines] = runLogged([&] { return client().checkBaseUrl(baseUrl); });

        EXPECT_FALSE(baseUrlAccepted(reply));
        EXPECT_EQ(reply.end, situation == Situation::Silent ? RequestEnd::TimedOut : RequestEnd::Unreachable);
        ASSERT_EQ(debugLines.size(), 1u);
        switch (situation) {
        case Situation::Refused:
        case Situation::RefusedHttps:
        case Situation::EmptyBaseUrl:
            EXPECT_EQ(debugLines[0],
                      "getUserListFromAPIMethod ❌ Client error: " + reply.detail.toStdString());
            break;
        case Situation::InvalidBaseUrl:
            EXPECT_THAT(debugLines[0], StartsWith("getUserListFromAPIMethod ❌ Invalid URL"));
            break;
        case Situation::Silent:
            EXPECT_EQ(debugLines[0], "getUserListFromAPIMethod ❌ Request timed out.");
            break;
        }
    }
}

// --- fetchSettings -------------------------------------------------------------------------------

struct SettingsCase
{
    const char *name;
    QByteArray response;
    // An error status wins over an unreadable body: an HTML page sent with a 500 ends as
    // OtherStatus, not as Unreadable.
    RequestEnd end;
    // The answer's message, when answered.
    std::optional<std::string> message;
    std::vector<std::string> debugLines;
};

class SettingsResponseTest : public ClientTest, public ::testing::WithParamInterface<SettingsCase>
{
};

// The body is parsed even for an error status. A 500 with JSON logs three lines, the first with
// the body written out again without spaces, so {"message": "boom"} appears as {"message":"boom"}.
// A 500 whose body cannot be parsed logs just the format line, without the status.
INSTANTIATE_TEST_SUITE_P(
    Responses, SettingsResponseTest,
    ::testing::Values(
        SettingsCase{"server_error_with_json",
                     FaultHttpServer::response(500, "Internal Server Error", "application/json",
                                               R"({"message": "boom", "code": 7})"),
                     RequestEnd::OtherStatus,
                     std::nullopt,
                     {R"(getAttendanceSettings ❌ response: {"message":"boom","code":7})",
                      "getAttendanceSettings ❌ Failed with status: 500",
                      "getAttendanceSettings 🔴 Reason: Internal Server Error"}},
        SettingsCase{
            "server_error_with_html",
            FaultHttpServer::response(500, "Internal Server Error", "text/html", "<html>oops</html>"),
            RequestEnd::OtherStatus,
            std::nullopt,
            {"getAttendanceSettings ❌ JSON format error."}},
        SettingsCase{
            "server_error_nested_too_deeply",
            FaultHttpServer::response(500, "Internal Server Error", "application/json", deeplyNested),
            RequestEnd::OtherStatus,
            std::nullopt,
            {"getAttendanceSettings ❌ JSON format error."}},
        SettingsCase{"invalid_json",
                     json200("{oops"),
                     RequestEnd::Unreadable,
                     std::nullopt,
                     {"getAttendanceSettings ❌ JSON format error."}},
        SettingsCase{"array_at_top_level",
                     json200("[]"),
                     RequestEnd::Unreadable,
                     std::nullopt,
                     {"getAttendanceSettings ❌ Unexpected error: " + settingsArrayError}},
        // The server's own answer without settings is an answer.
        SettingsCase{"no_settings", json200(R"({"data":[]})"), RequestEnd::Answered, std::nullopt, {}},
        // The settings body is read as UTF-8 whatever charset the server declares.
        SettingsCase{"declared_latin1_read_as_utf8",
                     FaultHttpServer::response(200, "OK", "application/json; charset=iso-8859-1",
                                               "{\"message\":\"Jos\xc3\xa9\"}"),
                     RequestEnd::Answered,
                     "José",
                     {}},
        SettingsCase{"latin1_bytes_are_not_utf8",
                     FaultHttpServer::response(200, "OK", "application/json; charset=iso-8859-1",
                                               "{\"message\":\"Jos\xe9\"}"),
                     RequestEnd::Unreadable,
                     std::nullopt,
                     {"getAttendanceSettings ❌ JSON format error."}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(SettingsResponseTest, EndDataAndDebugLines)
{
    const SettingsCase &c = GetParam();
    server.setResponse(c.response);

    const auto [reply, debugLines] = runLogged([&] { return client().fetchSettings(server.baseUrl()); });

    EXPECT_EQ(reply.end, c.end);
    // Data is present exactly when the request counts as answered, so a caller may test either
    // one.
    ASSERT_EQ(reply.data.has_value(), c.end == RequestEnd::Answered);
    if (reply.data) {
        // For an answer without a message both sides are empty optionals, which compare equal.
        EXPECT_EQ(reply.data->message, c.message);
    }
    EXPECT_EQ(debugLines, c.debugLines);
}

// A page is read the same way small or large (a large one on a worker thread), and logged as read.
TEST_F(ClientTest, AnAttendancePageIsReadTheSameSmallOrLarge)
{
    // Two rows make a body of 128 bytes, 2000 rows one of about 83 KB.
    for (const std::size_t rows : {std::size_t{2}, std::size_t{2000}}) {
        SCOPED_TRACE(rows);
        std::string body = R"({"data":{"current_page":1,"data":[)";
        for (std::size_t i = 1; i <= rows; ++i)
            body += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                    R"(,"status":1,"remark":"on time"})";
        body += R"(],"last_page":7}})";
        // Makes sure that the two sizes lie on different sides of 64 KiB. If the rows were made
        // shorter, this would fail instead of letting both rounds quietly test the small path.
        ASSERT_EQ(body.size() >= 64 * 1024, rows > 2);
        server.setResponse(json200(QByteArray::fromStdString(body)));
        const auto [reply, debugLines] =
            runLogged([&] { return client().fetchAttendancePage(server.baseUrl(), 1); });
        ASSERT_EQ(reply.end, RequestEnd::Answered);
        // Three levels are optional: the reply's data, the page in it and the list in the page.
        // Each must be there before the size is read.
        ASSERT_TRUE(reply.data && reply.data->data && reply.data->data->data);
        EXPECT_EQ(reply.data->data->data->size(), rows);
        // The last id equals the number of rows, so the order survived and nothing was cut off at
        // the end.
        EXPECT_EQ(reply.data->data->data->back().id, static_cast<std::int64_t>(rows));
        EXPECT_EQ(reply.data->data->lastPage, 7);
        // The port changes from run to run, hence the prefix for the address line. The list line
        // is compared in full, also for the large page.
        EXPECT_THAT(debugLines, ElementsAre(StartsWith("fetchAttendanceList url : http://127.0.0.1:"),
                                            "fetchAttendanceList List : " + body));
    }
    // A large answer that is no object is unreadable, as a small one is.
    server.setResponse(json200("[" + QByteArray(100 * 1024, ' ') + "]"));
    // The filler is legal JSON white space, so this is a valid empty array of a little over 100
    // KiB: it is refused for its shape, not for its syntax, and it lies above the 64 KiB mark.
    const auto [reply, debugLines] =
        runLogged([&] { return client().fetchAttendancePage(server.baseUrl(), 1); });
    EXPECT_EQ(reply.end, RequestEnd::Unreadable);
    EXPECT_FALSE(reply.data.has_value());
    EXPECT_EQ(reply.detail, QStringLiteral("the attendance list is not a JSON object"));
}

TEST_F(ClientTest, SettingsAreReadFromAPlainGet)
{
    server.setResponse(json200(R"({"message":"ok","data":[{"id":1,"first_shift_start":"08:00",
        "first_shift_late":"08:15","second_shift_end":"22:00:30"}]})"));

    const auto [reply, debugLines] = runLogged([&] { return client().fetchSettings(server.baseUrl()); });

    ASSERT_TRUE(reply.answered());
    const SettingResponseModel &settings = *reply.data;
    ASSERT_TRUE(settings.data.has_value());
    ASSERT_EQ(settings.data->size(), 1u);
    // Times are kept as the text the server sent; "08:00" is not padded with seconds, and
    // "22:00:30" keeps them.
    EXPECT_EQ(settings.data->front().firstShiftStart, "08:00");
    EXPECT_EQ(settings.data->front().firstShiftLate, "08:15");
    EXPECT_EQ(settings.data->front().secondShiftEnd, "22:00:30");
    // A key absent from the answer becomes an empty optional, which differs from an empty text.
    EXPECT_FALSE(settings.data->front().firstShiftEnd.has_value());
    EXPECT_THAT(debugLines, IsEmpty());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/api/attendance-setting");
    // No Content-Type and no Accept may be sent: the settings request differs from the users
    // request here, and shared code for both must keep it that way.
    EXPECT_EQ(server.requests()[0].headers.count("content-type"), 0u);
    EXPECT_EQ(server.requests()[0].headers.count("accept"), 0u);
}

TEST_F(ClientTest, SettingsFailuresBeforeAResponse)
{
    for (const Situation situation :
         {Situation::Refused, Situation::EmptyBaseUrl, Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        const QString baseUrl = baseUrlFor(situation, server);

        const auto [reply, debugLines] = runLogged([&] { return client().fetchSettings(baseUrl); });

        EXPECT_FALSE(reply.data.has_value());
        EXPECT_EQ(reply.end, situation == Situation::Silent ? RequestEnd::TimedOut : RequestEnd::Unreachable);
        ASSERT_EQ(debugLines.size(), 1u);
        // An invalid URL is logged with the JSON format line and not as a client error, although
        // the reply ends as Unreachable, so the checks below do not apply to it.
        if (situation == Situation::InvalidBaseUrl) {
            EXPECT_EQ(debugLines[0], "getAttendanceSettings ❌ JSON format error.");
            continue;
        }
        // The time-out goes through this line too, unlike in the users request, which has a fixed
        // text for it.
        EXPECT_EQ(debugLines[0], "getAttendanceSettings ❌ Client error: " + reply.detail.toStdString());
        if (situation == Situation::Silent) {
            EXPECT_THAT(debugLines[0], ::testing::HasSubstr("No complete answer within 300 ms"));
        }
    }
}

// --- postAttendance ------------------------------------------------------------------------------

std::vector<Json> sampleGroups()
{
    // ordered_json keeps the keys as written here, and parsing drops the line breaks and indents,
    // so these groups serialise to the exact text below.
    return {Json::parse(R"({"date":"2024-03-01","user_type":2,"shift":null,"department_id":3,
                "session_id":4,"semester_id":5,"attendance":{"7":{"status":1,"check_in":"08:01",
                "check_out":"16:00","card_no":"Ä1"}},"remark":null})"),
            Json::parse(R"({"date":"2024-03-02","attendance":{},"remark":null})")};
}

// Compared byte for byte with what the server receives. A type that sorts its keys would put
// "attendance" before "date" and fail, and the Ä must go out as UTF-8 and not as an escape.
const std::string sampleBody =
    R"({"attendance_groups":[{"date":"2024-03-01","user_type":2,"shift":null,"department_id":3,)"
    R"("session_id":4,"semester_id":5,"attendance":{"7":{"status":1,"check_in":"08:01",)"
    R"("check_out":"16:00","card_no":"Ä1"}},"remark":null},{"date":"2024-03-02","attendance":{},"remark":null}]})";

TEST_F(ClientTest, SubmissionPostsTheGroupsUnderOneKey)
{
    server.setResponse(
        FaultHttpServer::response(201, "Created", "application/json", R"({"message": "stored"})"));
    // Taken before the call, because the address with its changing port is part of an exact log
    // line.
    const std::string url = server.baseUrl().toStdString() + "/api/attendance-store";

    const auto [reply, debugLines] =
        runLogged([&] { return client().postAttendance(server.baseUrl(), submissionBody(sampleGroups())); });

    EXPECT_EQ(reply.end, RequestEnd::Answered);
    // A post counts 201 as success, whereas the base URL check refuses it.
    EXPECT_EQ(reply.status, 201);
    // The order is part of the contract: address and request body first, then the status, and then
    // the answer twice. It is logged once as received, with its space, and once as parsed and
    // written out again, without it.
    EXPECT_THAT(debugLines, ElementsAre("🌿 Sending POST to: " + url, "📦 Request Body: " + sampleBody,
                                        "📨 Status Code: 201", R"(📨 Response Body: {"message": "stored"})",
                                        R"(✅ Attendance submitted: {"message":"stored"})"));
    ASSERT_EQ(server.requests().size(), 1u);
    const FaultHttpServer::Request &request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/attendance-store");
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    EXPECT_EQ(request.headers.at("content-type"), "application/json; charset=utf-8");
    // The logged body and the sent body are both compared with the same constant, so the log shows
    // what really went out.
    EXPECT_EQ(request.body.toStdString(), sampleBody);
}

// Only a 200 or 201 whose answer is JSON says the groups are stored.
TEST_F(ClientTest, SubmissionEndsAndLines)
{
    const struct
    {
        const char *name;
        QByteArray response;
        RequestEnd end;
        // What follows the address and request body lines, matched by prefix, so the parser's
        // message need not be spelled out.
        std::vector<std::string> lastLines;
    } cases[] = {
        {"ok",
         json200("[1,2]"),
         RequestEnd::Answered,
         {"📨 Status Code: 200", "📨 Response Body: [1,2]", "✅ Attendance submitted: [1,2]"}},
        {"rejected",
         FaultHttpServer::response(422, "Unprocessable Content", "application/json",
                                   R"({"errors":{"date":[]}})"),
         RequestEnd::OtherStatus,
         {"📨 Status Code: 422", R"(📨 Response Body: {"errors":{"date":[]}})",
          R"(❌ Submission failed: {"errors":{"date":[]}})"}},
        {"ok_but_not_json",
         FaultHttpServer::response(200, "OK", "text/html", "<p>saved</p>"),
         RequestEnd::Unreadable,
         {"📨 Status Code: 200", "📨 Response Body: <p>saved</p>",
          "🚨 Exception during attendance submission: " + std::string("[json.exception.parse_error.101] "),
          "🚨 at AttendanceServerClient::postAttendance while reading the response"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(c.response);

        const auto [reply, debugLines] =
            runLogged([&] { return client().postAttendance(server.baseUrl(), sampleBody); });

        EXPECT_EQ(reply.end, c.end);
        // The 2 stands for the address and request body lines. The exact count rules out extra
        // lines, which prefix checks alone would miss, and protects the indexing below.
        ASSERT_EQ(debugLines.size(), 2 + c.lastLines.size());
        for (std::size_t i = 0; i < c.lastLines.size(); ++i)
            EXPECT_THAT(debugLines[2 + i], StartsWith(c.lastLines[i]));
    }
}

TEST_F(ClientTest, SubmissionFailuresBeforeAResponseAreCaught)
{
    for (const Situation situation :
         {Situation::Refused, Situation::EmptyBaseUrl, Situation::InvalidBaseUrl, Situation::Silent}) {
        SCOPED_TRACE(static_cast<int>(situation));
        const QString baseUrl = baseUrlFor(situation, server);

        const auto [reply, debugLines] =
            runLogged([&] { return client().postAttendance(baseUrl, sampleBody); });

        // The failure comes back as an ordinary reply; an exception escaping from the task would
        // fail the test.
        EXPECT_EQ(reply.end, situation == Situation::Silent ? RequestEnd::TimedOut : RequestEnd::Unreachable);
        EXPECT_FALSE(reply.detail.isEmpty());
        std::vector<::testing::Matcher<std::string>> expected;
        // An invalid URL is found before the sending is announced, so two lines remain, against
        // four in the other situations.
        if (situation != Situation::InvalidBaseUrl) {
            expected.push_back("🌿 Sending POST to: " + baseUrl.toStdString() + "/api/attendance-store");
            expected.push_back("📦 Request Body: " + sampleBody);
        }
        expected.push_back("🚨 Exception during attendance submission: " + reply.detail.toStdString());
        // The line names the step that failed; the step is left open here because it need not be
        // the same in each situation.
        expected.push_back(StartsWith("🚨 at AttendanceServerClient::postAttendance while "));
        EXPECT_THAT(debugLines, ElementsAreArray(expected));
    }
}

// A post's time limit grows with its body, so a large body is not given up on, and sent again,
// while the server still stores it; a limit given by the caller wins.
TEST_F(ClientTest, ThePostsTimeLimitGrowsWithItsBody)
{
    // The second value is the base limit for a post and the third is added for each MiB begun.
    // 2,000 bytes begin one MiB: 60 s + 10 s = 70 s. Exactly 1 MiB still gives 70 s, and one byte
    // more begins a second MiB: 60 s + 20 s = 80 s.
    const AttendanceServerClient limits(ApiTimeouts{1s, 60s, 10s});
    EXPECT_EQ(limits.postTimeLimit(2'000), 70s);
    EXPECT_EQ(limits.postTimeLimit(std::size_t{1} << 20), 70s);
    EXPECT_EQ(limits.postTimeLimit((std::size_t{1} << 20) + 1), 80s);

    // The slow answer has to take longer than 200 ms and clearly less than 5 s, so the same server
    // behaviour separates the two limits given below.
    server.setSlow(json200(R"({"message":"stored"})"), 4, 150ms);
    const StoreReply bounded = run(client().postAttendance(server.baseUrl(), sampleBody, 200ms));
    EXPECT_EQ(bounded.end, RequestEnd::TimedOut);
    // The client's own limit is 300 ms with no share for size, so this generous limit has to
    // replace it and not merely cap it.
    const StoreReply given = run(client().postAttendance(server.baseUrl(), sampleBody, 5s));
    EXPECT_EQ(given.end, RequestEnd::Answered);
}

// The log switched off changes what is sent and what a submission gives, never; it only drops the lines.
TEST_F(ClientTest, SubmissionWithTheLogSwitchedOffSendsTheSameBodyAndWritesNothing)
{
    const struct
    {
        const char *name;
        QByteArray response;
        RequestEnd end;
    } cases[] = {
        {"ok", json200("[1,2]"), RequestEnd::Answered},
        {"ok_but_not_json", FaultHttpServer::response(200, "OK", "text/html", "<p>saved</p>"),
         RequestEnd::Unreadable},
        {"rejected", FaultHttpServer::response(422, "Unprocessable Content", "application/json", "{}"),
         RequestEnd::OtherStatus},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(c.response);
        // The call returns the former state. The switch is global to the process, so it is put
        // back before the checks; leaving the test in between would silence the log for later
        // tests.
        const bool wasOn = setDebugLogEnabled(false);
        const auto [reply, debugLines] = runLogged(
            [&] { return client().postAttendance(server.baseUrl(), submissionBody(sampleGroups())); });
        setDebugLogEnabled(wasOn);

        EXPECT_THAT(debugLines, IsEmpty());
        EXPECT_EQ(reply.end, c.end);
        // The server collects the requests of all rounds, so the latest one is the one to compare,
        // and there must be one before back() is called.
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests().back().body.toStdString(), sampleBody);
    }
}

// The client does not skip an empty submission: the server gets one post with an empty array under
// the key.
TEST_F(ClientTest, EmptyGroupListIsStillPosted)
{
    server.setResponse(json200("{}"));
    run(client().postAttendance(server.baseUrl(), submissionBody({})));

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, R"({"attendance_groups":[]})");
}

// --- server faults, against every operation -------------------------------------------------------

using LineMatchers = std::vector<::testing::Matcher<std::string>>;

// What one operation yields against one fault: its data as a number (users returned, settings rows,
// -1 for no data; the check: 1 when accepted; a post: 1 when stored), how the request ended, what
// the reply says (the reason phrase of another status, else its detail; nothing for a plain
// answer), and the debug lines.
struct Outcome
{
    // Both -1 and 0 appear as failure values: -1 for the two requests that fetch data, so that it
    // differs from an empty list, and 0 for the two yes-or-no operations.
    int result = 0;
    RequestEnd end = RequestEnd::Answered;
    // Holds one matcher or none; an empty list demands that the reply says nothing.
    LineMatchers said;
    LineMatchers lines;
};

struct FaultCase
{
    std::string name;
    // A function and not a ready server, because the table is built before a fixture exists; the
    // test applies it to its own server.
    std::function<void(FaultHttpServer &)> arrange;
    // Rows are filled by position, so the order users, check, settings, submit must stay in step
    // with the initialisers below.
    Outcome users, check, settings, submit;
    // Rows that must outlast 300 ms replace this.
    ApiTimeouts timeouts = shortTimeouts;
    // The calls spend their time waiting for the server, not decoding.
    bool waits = false;
};

// GoogleTest would otherwise print the bytes of the object when a test fails. It finds this
// overload by the argument's namespace, so the function must stay beside the type.
void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

// What a task of the fault table gives: the result, the end and what the reply says.
struct Seen
{
    int result = 0;
    RequestEnd end = RequestEnd::Answered;
    std::vector<std::string> said;
};

// Reduces the typed replies to one form, so a single function can check four operations. An empty
// text adds no entry, which lets the table express silence as an empty list.
template <typename T> Seen seen(const ServerReply<T> &reply, int result)
{
    Seen s{result, reply.end, {}};
    const QString text = reply.end == RequestEnd::OtherStatus ? reply.reasonPhrase : reply.detail;
    if (!text.isEmpty())
        s.said.push_back(text.toStdString());
    return s;
}

std::function<void(FaultHttpServer &)> answering(QByteArray raw)
{
    // Captured by value, since the function is stored in the table and runs long after the
    // argument is gone.
    return [raw](FaultHttpServer &server) { server.setResponse(raw); };
}

// Puts the two lines that a submission writes before its answer in front of the given ones, so the
// rows list just what differs.
LineMatchers submitLines(LineMatchers after)
{
    LineMatchers lines = {StartsWith("🌿 Sending POST to: http://127.0.0.1:"),
                          StartsWith("📦 Request Body: {")};
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
}

// Matches the family of parser errors and leaves the error's number and position open, because
// they depend on the body.
const auto parseError = StartsWith("[json.exception.parse_error");

// Expects the same end and reason phrase from all four operations; what differs is the result and
// the log. The JSON variant is written without spaces, so the text received and the text written
// out again are equal and one string serves for both.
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
                {-1, RequestEnd::OtherStatus, {reason}, {serverError}},
                {0, RequestEnd::OtherStatus, {reason}, {serverError}},
                {-1, RequestEnd::OtherStatus, {reason}, {}},
                {0,
                 RequestEnd::OtherStatus,
                 {reason},
                 submitLines({"📨 Status Code: " + std::to_string(status), "📨 Response Body: " + body,
                              "❌ Submission failed: " + body})}};
    // The settings request is the one whose lines depend on the body: three lines if it is JSON, a
    // single format line if not.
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
                          ::testing::Matcher<std::string> text, RequestEnd end = RequestEnd::Unreachable)
{
    using ::testing::AllOf;
    const auto line = [&](const std::string &prefix) {
        // Each of these lines must also name the address, whatever the wording in between.
        return AllOf(StartsWith(prefix), ::testing::HasSubstr("uri=http://127.0.0.1:"));
    };
    // The submission gets past its first two lines before the transport fails, so they are
    // expected here as well, followed by the error and the step "while sending the request".
    return {std::move(name),
            std::move(arrange),
            {-1, end, {text}, {line("getUserListFromAPIMethod ❌ Client error: ")}},
            {0, end, {text}, {line("getUserListFromAPIMethod ❌ Client error: ")}},
            {-1, end, {text}, {line("getAttendanceSettings ❌ Client error: ")}},
            {0,
             end,
             {text},
             submitLines({line("🚨 Exception during attendance submission: "),
                          "🚨 at AttendanceServerClient::postAttendance while sending the request"})}};
}

// The users request and the check write their own line for a time-out; the settings request and
// the submission write the client's give-up.
FaultCase gaveUpCase(std::string name, std::function<void(FaultHttpServer &)> arrange)
{
    // Starts from the client error row and replaces just the two logs that differ, so settings and
    // submission keep the lines set there.
    FaultCase c = clientErrorCase(std::move(name), std::move(arrange),
                                  StartsWith("No complete answer within 300 ms"), RequestEnd::TimedOut);
    c.users.lines = {"getUserListFromAPIMethod ❌ Request timed out."};
    c.check.lines = c.users.lines;
    c.waits = true;
    return c;
}

// Builds a users answer with ids from 1 to count and padding letters in each name: (2, 3) gives C1
// and C2 as card numbers and "nnn" as both names. No user lacks a card number, so the client must
// return count users.
std::string usersDocument(int count, std::size_t padding)
{
    std::string text = R"({"message":"ok","data":[)";
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"card_no":"C)" +
                std::to_string(i) + R"(","name":")" + std::string(padding, 'n') + "\"}";
    return text + "]}";
}

// A success whose body is not JSON.
FaultCase notJsonCase(std::string name, const std::string &body)
{
    // The check still gives 1, since the status 200 is enough for it, and it logs nothing. A
    // submission gives 0: without a JSON answer the groups do not count as stored.
    return {std::move(name),
            answering(FaultHttpServer::response(200, "OK", "text/plain", QByteArray::fromStdString(body))),
            {-1, RequestEnd::Unreadable, {parseError}, {"getUserListFromAPIMethod ❌ Invalid JSON format."}},
            {1, RequestEnd::Unreadable, {parseError}, {}},
            {-1, RequestEnd::Unreadable, {parseError}, {"getAttendanceSettings ❌ JSON format error."}},
            {0,
             RequestEnd::Unreadable,
             {parseError},
             submitLines({"📨 Status Code: 200", "📨 Response Body: " + body,
                          StartsWith("🚨 Exception during attendance submission: [json.exception.parse_error"),
                          "🚨 at AttendanceServerClient::postAttendance while reading the response"})}};
}

// A success whose JSON has another shape than the answer's (`"data"` an object).
FaultCase wrongShapeCase(std::string name, const std::string &body)
{
    // Users and settings are read by different models, so each expected message comes from the
    // model that refuses the body. The body must be compact JSON, because the submission line
    // shows it written out again.
    const std::string usersError = modelError<UserResponseModel>(body);
    const std::string settingsError = modelError<SettingResponseModel>(body);
    return {
        std::move(name),
        answering(json200(QByteArray::fromStdString(body))),
        {-1,
         RequestEnd::Unreadable,
         {usersError},
         {"getUserListFromAPIMethod ❌ Unexpected error: " + usersError}},
        {1, RequestEnd::Unreadable, {usersError}, {}},
        {-1,
         RequestEnd::Unreadable,
         {settingsError},
         {"getAttendanceSettings ❌ Unexpected error: " + settingsError}},
        // The answer to a post is only logged: any JSON will do.
        {1,
         RequestEnd::Answered,
         {},
         submitLines({"📨 Status Code: 200", "📨 Response Body: " + body, "✅ Attendance submitted: " + body})}};
}

// Builds 21 rows: five statuses with two bodies each, four unreadable bodies, one large answer,
// two oversized ones, one reset, two time-outs and one slow success.
std::vector<FaultCase> serverFaults()
{
    std::vector<FaultCase> cases;
    for (const auto &[status, reason] :
         std::vector<std::pair<int, std::string>>{{400, "Bad Request"},
                                                  {404, "Not Found"},
                                                  {407, "Proxy Authentication Required"},
                                                  {422, "Unprocessable Content"},
                                                  {500, "Internal Server Error"}}) {
        cases.push_back(statusCase(status, reason, true));
        cases.push_back(statusCase(status, reason, false));
    }

    // Each twice: small, and large enough to be read on a worker thread; they end the same way.
    for (const auto &[name, padding] :
         {std::pair{"", std::size_t{0}}, std::pair{"_large", std::size_t{100 * 1024}}}) {
        // 100 KiB of padding puts the "_large" variants above the 64 KiB that the page test takes
        // as its mark. Exclamation marks keep the text invalid, and the extra "padding" key leaves
        // "data" the offending object.
        cases.push_back(notJsonCase(std::string("not_json") + name, "all good" + std::string(padding, '!')));
        const std::string wrongShape = padding == 0 ? std::string(R"({"data":{"id":1,"card_no":"A"}})")
                                                    : R"({"data":{"id":1,"card_no":"A"},"padding":")" +
                                                          std::string(padding, 'p') + R"("})";
        cases.push_back(wrongShapeCase(std::string("wrong_shape") + name, wrongShape));
    }

    // Large but plausible: 20,000 users in about 4 MB.
    const std::string bigUsers = usersDocument(20'000, 150);
    // The settings model reads the same "data" list, hence 20,000 rows there too. The two
    // submission lines with the body are matched by their start.
    cases.push_back({"large_body",
                     answering(json200(QByteArray::fromStdString(bigUsers))),
                     {20'000, RequestEnd::Answered, {}, {}},
                     {1, RequestEnd::Answered, {}, {}},
                     {20'000, RequestEnd::Answered, {}, {}},
                     {1,
                      RequestEnd::Answered,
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
    // The body is 64 MiB of blanks after 11 bytes of valid JSON, so it exceeds the limit by 11
    // bytes and is refused for its size alone. Without a declared length that shows only after the
    // whole amount has come in, for which 300 ms might be too short and end as a time-out instead.
    undeclared.timeouts = ApiTimeouts{5s, 5s};
    cases.push_back(std::move(undeclared));
    // The words used for a reset are left open; just the address in the text is required.
    cases.push_back(clientErrorCase(
        "reset_connection", [](FaultHttpServer &server) { server.setReset(); },
        ::testing::HasSubstr("uri=http://127.0.0.1:")));
    // These two rows end the same way: a server that says nothing and one that is still sending
    // when the limit runs out. The limit therefore covers the complete answer, not just its
    // beginning.
    cases.push_back(gaveUpCase("accepts_never_answers", [](FaultHttpServer &server) { server.setSilent(); }));
    cases.push_back(gaveUpCase("slower_than_the_time_out", [](FaultHttpServer &server) {
        server.setSlow(json200(R"({"data":[{"id":1,"card_no":"A"}]})"), 10, 100ms);
    }));

    FaultCase slowInTime{"slow_but_in_time",
                         [](FaultHttpServer &server) {
                             // Smaller steps than in the row above, with a limit raised to match:
                             // a slow answer is accepted whole if it ends in time.
                             server.setSlow(json200(R"({"data":[{"id":1,"card_no":"A"}]})"), 5, 100ms);
                         },
                         {1, RequestEnd::Answered, {}, {}},
                         {1, RequestEnd::Answered, {}, {}},
                         {1, RequestEnd::Answered, {}, {}},
                         {1,
                          RequestEnd::Answered,
                          {},
                          submitLines({"📨 Status Code: 200", StartsWith("📨 Response Body: {"),
                                       StartsWith("✅ Attendance submitted: {")})}};
    // With the default of 300 ms this row could end as a time-out.
    slowInTime.timeouts = ApiTimeouts{5s, 5s};
    slowInTime.waits = true;
    cases.push_back(std::move(slowInTime));
    return cases;
}

class ServerFaultTest : public ClientTest, public ::testing::WithParamInterface<FaultCase>
{
protected:
    // Runs one operation and checks its outcome. It takes a function and not a task, since a task
    // made by the caller would start before the log is caught.
    template <typename MakeTask> void expectOutcome(const Outcome &expected, MakeTask makeTask)
    {
        // The event loop keeps turning while a call waits: nothing blocks the interface thread.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        // The ticker lives on the thread that runs the client, so it advances only while that
        // thread's event loop is free.
        ticker.start(20ms);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto [result, lines] = runLogged(makeTask);
        ticker.stop();

        EXPECT_EQ(result.result, expected.result);
        EXPECT_EQ(result.end, expected.end);
        // Compares the number of entries as well, so an empty expectation fails if the reply says
        // something.
        EXPECT_THAT(result.said, ElementsAreArray(expected.said));
        EXPECT_THAT(lines, ElementsAreArray(expected.lines));
        // A client error's line carries the same text that the reply gives the caller.
        for (const std::string &line : lines) {
            const std::size_t at = line.find("Client error: ");
            // The rest of the line after "Client error: ", which is 14 characters long, must equal
            // the reply's text. Lines without the phrase are passed over.
            if (at != std::string::npos && !result.said.empty()) {
                EXPECT_EQ(line.substr(at + 14), result.said.front());
            }
        }
        // Above the 5 s limit that some rows set, and below the 30 s watchdog.
        EXPECT_LT(elapsed.elapsed(), 10'000);
        if (GetParam().waits) {
            // Asks for a third of the ticks that would fit, as slack for a busy machine: 300 ms /
            // 20 / 3 requires 5 of about 15. Rows that mostly decode are left out, because work on
            // this thread may delay the ticker.
            EXPECT_GE(ticks, elapsed.elapsed() / 20 / 3);
        }
    }
};

TEST_P(ServerFaultTest, EveryOperationGivesItsEndDataAndDebugLines)
{
    const FaultCase &c = GetParam();
    // Set once for all four operations, so the behaviour has to hold for several requests in a
    // row.
    c.arrange(server);
    const AttendanceServerClient client(c.timeouts);
    const QString baseUrl = server.baseUrl();

    // The traces last until the end of the test and pile up; on a failure the newest one names the
    // operation.
    SCOPED_TRACE("users");
    expectOutcome(c.users, [&] {
        // The coroutine lambda captures nothing and takes its values as parameters, which are
        // copied into the coroutine frame. The lambda object is gone once the call returns, so
        // captures would dangle at the first suspension.
        return [](AttendanceServerClient client, QString url) -> QCoro::Task<Seen> {
            const UsersReply reply = co_await client.fetchUsers(url);
            co_return seen(reply, reply.data ? static_cast<int>(reply.data->size()) : -1);
        }(client, baseUrl);
    });
    SCOPED_TRACE("check");
    expectOutcome(c.check, [&] {
        return [](AttendanceServerClient client, QString url) -> QCoro::Task<Seen> {
            const UsersReply reply = co_await client.checkBaseUrl(url);
            co_return seen(reply, baseUrlAccepted(reply) ? 1 : 0);
        }(client, baseUrl);
    });
    SCOPED_TRACE("settings");
    expectOutcome(c.settings, [&] {
        return [](AttendanceServerClient client, QString url) -> QCoro::Task<Seen> {
            const SettingsReply reply = co_await client.fetchSettings(url);
            // Tells three states apart: no readable answer is -1, an answer without a list is 0,
            // and otherwise the number of rows counts.
            const int rows = !reply.data        ? -1
                             : reply.data->data ? static_cast<int>(reply.data->data->size())
                                                : 0;
            co_return seen(reply, rows);
        }(client, baseUrl);
    });
    SCOPED_TRACE("submit");
    expectOutcome(c.submit, [&] {
        return [](AttendanceServerClient client, QString url) -> QCoro::Task<Seen> {
            // The body is built inside the awaited expression, so it stays alive until the post
            // has ended.
            const StoreReply reply = co_await client.postAttendance(url, submissionBody(sampleGroups()));
            co_return seen(reply, reply.answered() ? 1 : 0);
        }(client, baseUrl);
    });
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerFaultTest, ::testing::ValuesIn(serverFaults()),
                         [](const auto &info) { return info.param.name; });

// --- response text -------------------------------------------------------------------------------

TEST(ResponseText, CharsetParameter)
{
    // The parameter's name is matched without regard to case, and its value comes back in lower
    // case, without quotes or surrounding blanks. No charset gives an empty result, not a default.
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
    // The byte E9 is é in Latin-1 but an unfinished sequence in UTF-8, so the same bytes decode
    // here and throw below without the charset. An unknown charset falls back to UTF-8. A lone C3
    // is the start of a two-byte character and is refused too.
    EXPECT_EQ(decodeResponseText("caf\xe9", "text/plain; charset=iso-8859-1"), QStringLiteral("café"));
    EXPECT_EQ(decodeResponseText("caf\xc3\xa9", "application/json"), QStringLiteral("café"));
    EXPECT_EQ(decodeResponseText("caf\xc3\xa9", "text/plain; charset=no-such-charset"),
              QStringLiteral("café"));
    EXPECT_THROW(decodeResponseText("caf\xe9", "application/json"), ResponseFormatError);
    EXPECT_THROW(decodeUtf8Text("\xc3"), ResponseFormatError);
}

TEST(ResponseText, NestingLimit)
{
    // Wraps the inner text in the given number of arrays: (2, "1") gives [[1]].
    const auto nested = [](int depth, const std::string &inner) {
        return QString::fromStdString(std::string(depth, '[') + inner + std::string(depth, ']'));
    };
    // The 600 brackets and the two braces after the escaped quote belong to one string. At the
    // deepest allowed nesting a single one counted as structure would exceed the limit.
    const std::string bracketsInAString = "\"" + std::string(600, '[') + "\\\"{{\"";
    // The limit itself is allowed: the output has one bracket on each side per level and the
    // digit, so 2 * maxJsonDepth + 1 characters. One level more is refused.
    EXPECT_EQ(parseJsonText(nested(maxJsonDepth, "1")).dump().size(), 2u * maxJsonDepth + 1);
    EXPECT_THROW(parseJsonText(nested(maxJsonDepth + 1, "1")), ResponseFormatError);
    // Must come back as an exception, not as an exhausted stack.
    EXPECT_THROW(parseJsonText(nested(100'000, "")), ResponseFormatError);
    // Brackets inside strings, also after an escaped quote, are text.
    EXPECT_EQ(parseJsonText(nested(maxJsonDepth, bracketsInAString)).dump().size(),
              2u * maxJsonDepth + bracketsInAString.size());
    // A text that is broken before it gets too deep is a syntax error, as it always was.
    EXPECT_THROW(parseJsonText(QStringLiteral("[x") + nested(maxJsonDepth + 10, "1")),
                 nlohmann::ordered_json::parse_error);
}

// --- against the reference server ----------------------------------------------------------------

TEST(ClientReferenceServer, UsersSettingsAndASubmissionThatIsListedAfterwards)
{
    // An unset and an empty variable are treated alike: the test is skipped, not failed.
    const char *program = std::getenv("ROLLMERE_SERVER");
    if (program == nullptr || *program == '\0')
        GTEST_SKIP() << "ROLLMERE_SERVER names no reference server";
    application();
    testing::ServerProcess server;
    ASSERT_TRUE(server.start(QString::fromLocal8Bit(program))) << server.errorText().toStdString();

    // Uses the client's own default limits, because a real server may need longer than the 300 ms
    // of the other tests.
    const AttendanceServerClient client;
    EXPECT_TRUE(baseUrlAccepted(run(client.checkBaseUrl(server.baseUrl()))));

    const UsersReply usersReply = run(client.fetchUsers(server.baseUrl()));
    ASSERT_TRUE(usersReply.answered());
    // Refers into the reply, which is a named local so that the list stays alive to the end of the
    // test.
    const std::vector<UserDataModel> &users = *usersReply.data;
    ASSERT_FALSE(users.empty());
    const SettingsReply settingsReply = run(client.fetchSettings(server.baseUrl()));
    ASSERT_TRUE(settingsReply.answered());
    const SettingResponseModel &settings = *settingsReply.data;
    ASSERT_TRUE(settings.data && !settings.data->empty());
    EXPECT_TRUE(settings.data->front().firstShiftStart.has_value());

    const UserDataModel &user = users.front();
    ASSERT_TRUE(user.id.has_value());
    // JSON object keys are text, so the numeric id becomes the key of the attendance entry.
    const std::string userId = std::to_string(*user.id);
    // A braced list becomes an object when each of its elements is a pair starting with a string;
    // the extra braces around the userId entry make it an object with one key. Reading the card
    // number without a check relies on fetchUsers returning only users who have one.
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
    const auto [stored, submitLines] =
        runLogged([&] { return client.postAttendance(server.baseUrl(), submissionBody({group})); });
    EXPECT_TRUE(stored.answered());
    // One matching line is enough; the others depend on the server's answer.
    EXPECT_THAT(submitLines, ::testing::Contains(StartsWith("✅ Attendance submitted: ")));

    // The attendance list is the home screen's own request; read every page here to find the row.
    bool found = false;
    // lastPage starts at 1 so that the first page is read, and each answer then sets the real
    // number. The bound of 100 pages ends the loop even if the server reports many more.
    for (int page = 1, lastPage = 1; page <= lastPage && page <= 100 && !found; ++page) {
        // The manager owns its replies, so each page's reply is freed at the end of its round.
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(
            QUrl(server.baseUrl() + QStringLiteral("/api/attendance-list?page=") + QString::number(page))));
        // A wait of its own limits each page to 10 s, before the watchdog in run() would end the
        // whole binary.
        ASSERT_TRUE(run(qCoro(reply).waitForFinished(10s)));
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const Json document = Json::parse(reply->readAll().toStdString());
        lastPage = static_cast<int>(document["data"].value("last_page", 1));
        for (const Json &row : document["data"]["data"]) {
            // A row without a user id yields null, which equals no number, so it is passed over.
            if (row.value("user_id", Json()) == Json(*user.id) && row.value("date", "") == "2031-05-06") {
                // Compares hours and minutes only, so a server that adds seconds, as in 08:20:00,
                // passes as well.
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
