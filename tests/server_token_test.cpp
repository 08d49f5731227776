/*
 * Checks who the attendance server lets in, first with a server inside the test process and then
 * with the built program. The in-process tests send one shared table of requests through send(),
 * with headers built by authorization(), and then look at the store to see what the posts left
 * behind. The program tests write token files into a temporary folder, start the program on a free
 * port, read that port from its first output line and compare its answers, exit status and error
 * output. They read the error output after the program has ended, so the text is complete.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "running_server.h"
#include "server/attendance_server.h"
#include "server/attendance_store.h"
#include "server/demo_seed.h"
#include "server_program.h"

namespace {

using namespace rollmere::server;
using server_testing::portOf;
using server_testing::readAll;
using server_testing::RunningServer;
using server_testing::ServerProgram;
using server_testing::serverProgram;
using server_testing::TemporaryFolder;
using Json = nlohmann::ordered_json;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Mixes upper and lower case, digits and the marks - . _ ~ so that the case test has letters to
// change. Several tests also search answers and error output for this text, so it must not be a
// word those would contain anyway.
const std::string token = "Zq8-t0ken.value_42~";

// One group with one person's attendance, so storing it gives a total of exactly 1. The tests that
// count rows rely on that.
const std::string submission =
    R"({"attendance_groups":[{"date":"2024-03-04","user_type":3,"shift":0,"department_id":1,)"
    R"("session_id":1,"semester_id":1,"remark":null,)"
    R"("attendance":{"1001":{"status":1,"check_in":"08:00","check_out":"14:00","card_no":"c"}}}]})";

struct Endpoint
{
    const char *method;
    const char *path;
};

// One request per endpoint. The POST is the one that can change the store, which is why the row
// counts after the loops tell whether a request got through.
const Endpoint endpoints[] = {
    {"GET", "/api/users"},
    {"GET", "/api/attendance-setting"},
    {"POST", "/api/attendance-store"},
    {"GET", "/api/attendance-list?page=1"},
};

httplib::Result send(httplib::Client &client, const Endpoint &endpoint, const httplib::Headers &headers)
{
    // The method is a C string, so it is made a std::string first; comparing the pointers would
    // not compare the text.
    if (std::string(endpoint.method) == "POST")
        return client.Post(endpoint.path, headers, submission, "application/json");
    return client.Get(endpoint.path, headers);
}

httplib::Headers authorization(const std::vector<std::string> &values)
{
    httplib::Headers headers;
    // httplib::Headers is a multimap: two values become two Authorization headers, and an empty
    // list sends none.
    for (const std::string &value : values)
        headers.emplace("Authorization", value);
    return headers;
}

TEST(ServerToken, RequestsWithoutTheRightBearerTokenGet401AndStoreNothing)
{
    RunningServer server(ServerOptions{.apiToken = token});
    std::string sameLength = token;
    // Flipping the lowest bit turns 'Z' (0x5A) into '[' (0x5B), so the length and all later
    // characters still match and only a comparison of the content can refuse it.
    sameLength.front() ^= 1;
    std::string upper = token;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of "Bearer " plus the token: the value changed, cut, lengthened or repeated, the
    // scheme changed or left out. The last case repeats a correct header, which is refused as
    // well.
    const struct
    {
        const char *name;
        std::vector<std::string> headers;
    } cases[] = {
        {"no header", {}},
        {"wrong token of the same length", {"Bearer " + sameLength}},
        {"the token's other case", {"Bearer " + upper}},
        {"shorter", {"Bearer " + token.substr(0, token.size() - 1)}},
        {"longer", {"Bearer " + token + "x"}},
        {"twice", {"Bearer " + token + token}},
        {"with more after it", {"Bearer " + token + " more"}},
        {"empty", {"Bearer "}},
        {"scheme alone", {"Bearer"}},
        {"no scheme", {token}},
        {"no space after the scheme", {"Bearer" + token}},
        // "user:" and the token in base64.
        {"Basic instead of Bearer", {"Basic dXNlcjpacTgtdDBrZW4udmFsdWVfNDJ+"}},
        {"Basic with the token as it is", {"Basic " + token}},
        {"two headers", {"Bearer " + token, "Bearer " + token}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Endpoint &endpoint : endpoints) {
            SCOPED_TRACE(endpoint.path);
            auto client = server.client();
            const auto answer = send(*client, endpoint, authorization(c.headers));
            // A failed exchange leaves no response behind the result, so this must stop the test
            // before the lines below read through it.
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 401);
            EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Bearer");
            EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
            // With false as the last argument a parse error gives a discarded value instead of an
            // exception. That value is not an object, so the next line reports the body, and
            // value() below is not called on something it would throw for.
            const Json body = Json::parse(answer->body, nullptr, false);
            ASSERT_TRUE(body.is_object()) << answer->body;
            EXPECT_THAT(body.value("message", ""), HasSubstr("A valid bearer token is required"));
            EXPECT_THAT(answer->body, Not(HasSubstr(token)));
        }
    }
    // A stranger does not even learn which paths exist.
    auto client = server.client();
    const auto unknown = client->Get("/api/nothing-here");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 401);
    // Each case above also posted the submission, so a total of 0 shows that the refusal comes
    // before anything is stored.
    EXPECT_EQ(server.store().page(0, 0).total, 0);
}

TEST(ServerToken, TheRightTokenIsServedOnEveryEndpoint)
{
    RunningServer server(ServerOptions{.apiToken = token});
    // The scheme is matched without regard to case, and more than one space may follow it, as in
    // the third spelling. The token itself stays case-sensitive, as the test above shows.
    for (const std::string &header : {"Bearer " + token, "bearer " + token, "BEARER  " + token}) {
        SCOPED_TRACE(header);
        for (const Endpoint &endpoint : endpoints) {
            SCOPED_TRACE(endpoint.path);
            auto client = server.client();
            const auto answer = send(*client, endpoint, authorization({header}));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200) << answer->body;
            EXPECT_FALSE(answer->has_header("WWW-Authenticate"));
        }
    }
    // The same submission was posted three times, once per spelling of the header, yet there is
    // one row: posting it again does not add another.
    EXPECT_EQ(server.store().page(0, 0).total, 1);
    auto client = server.client();
    const auto unknown = client->Get("/api/nothing-here", authorization({"Bearer " + token}));
    ASSERT_TRUE(unknown);
    // With the token an unknown path is a plain 404; without it the same path gives 401.
    EXPECT_EQ(unknown->status, 404);
}

TEST(ServerToken, WithoutATokenEveryClientIsServedWhateverItSends)
{
    RunningServer server(ServerOptions{});
    // No header, a bearer token nobody configured, and another scheme: with no token set, none of
    // them may lead to a refusal.
    for (const std::vector<std::string> &headers :
         {std::vector<std::string>{}, std::vector<std::string>{"Bearer " + token},
          std::vector<std::string>{"Basic dXNlcjpwYXNz"}}) {
        for (const Endpoint &endpoint : endpoints) {
            SCOPED_TRACE(endpoint.path);
            auto client = server.client();
            const auto answer = send(*client, endpoint, authorization(headers));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
        }
    }
}

// --- the program ----------------------------------------------------------------------------------

// The token is the file's first line without white space around it, and without the byte order
// mark an editor may put before it (as the client reads its own token file).
TEST(ServerProgramToken, ATokenFileAdmitsOnlyItsToken)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    // In the first case the line up to the newline is two spaces, the token, a space and a
    // carriage return; trimming leaves the token, and "next line" must play no part.
    const struct
    {
        const char *name;
        std::string content;
    } cases[] = {
        {"spaces around, a second line", "  " + token + " \r\nnext line\n"},
        {"byte order mark", "\xEF\xBB\xBF" + token + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string errors = folder.file("stderr");
        // Port 0 lets the system choose a free port. The token file gets mode 0600 because the
        // program refuses one that its group or others may read.
        ServerProgram program(
            {"--listen", "127.0.0.1:0", "--token-file", folder.file("token", c.content, 0600)}, errors);
        ASSERT_TRUE(program.started());
        // The program's first output line carries the address it listens on. Reading it also waits
        // until the port is known, so the client below does not connect too early.
        const int port = portOf(program.readLine());
        ASSERT_NE(port, 0) << readAll(errors);

        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        const auto stranger = client.Get("/api/users");
        ASSERT_TRUE(stranger);
        EXPECT_EQ(stranger->status, 401);
        const auto known = client.Get("/api/users", authorization({"Bearer " + token}));
        ASSERT_TRUE(known);
        EXPECT_EQ(known->status, 200);
        EXPECT_EQ(program.stop(SIGTERM), 0);

        const std::string said = readAll(errors);
        // These words belong to the warning given when there is no token file, so here they would
        // mean the file was not put to use.
        EXPECT_THAT(said, Not(HasSubstr("any client")));
        EXPECT_THAT(said, Not(HasSubstr(token)));
    }
}

TEST(ServerProgramToken, WithoutATokenFileItSaysThatAnyClientMayPost)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    TemporaryFolder folder;
    const std::string errors = folder.file("stderr");
    ServerProgram program({"--listen", "127.0.0.1:0"}, errors);
    ASSERT_TRUE(program.started());
    const int port = portOf(program.readLine());
    ASSERT_NE(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    const auto answer = client.Get("/api/users");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(program.stop(SIGTERM), 0);

    std::istringstream said(readAll(errors));
    std::string first;
    std::getline(said, first);
    // The warning must be the first line and must name the port really in use, not the 0 from the
    // command line.
    EXPECT_EQ(first, "rollmere-server: no --token-file given: any client that reaches 127.0.0.1:" +
                         std::to_string(port) + " may read and post attendance");
}

// A file that cannot be used ends the program at once: a FIFO or a device is refused without being
// opened for reading (which would wait for a writer, deaf to SIGTERM), and a token file its group
// or others may read is refused like the client's.
TEST(ServerProgramToken, AnUnusableTokenFileEndsTheProgramWithStatus2AndItsReason)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    TemporaryFolder folder;
    const std::string fifo = folder.file("fifo");
    // Mode 0600 keeps the permission check from being the reason for refusal, so the case tests
    // the file's type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Files meant to fail for their content have mode 0600, for the same reason. In the blank and
    // byte order mark cases a good token stands on the second line, and it must not be taken in
    // place of the empty first one.
    const struct
    {
        const char *name;
        std::string file;
        const char *reason;
    } cases[] = {
        {"missing", folder.file("missing"), "No such file or directory"},
        {"no name", "", "No such file or directory"},
        {"a folder", folder.path(), "it is a directory, not a regular file"},
        {"a FIFO", fifo, "it is a FIFO, not a regular file"},
        {"a device", "/dev/zero", "it is a device, not a regular file"},
        {"others may read it", folder.file("shared", token + "\n", 0644),
         "its group or others may read or change it (mode 0644); make it private with: chmod 600"},
        {"its group may read it", folder.file("grouped", token + "\n", 0640), "(mode 0640)"},
        {"empty", folder.file("empty", "", 0600), "its first line is empty"},
        {"blank first line", folder.file("blank", " \t\r\n" + token + "\n", 0600), "its first line is empty"},
        {"a byte order mark alone", folder.file("mark", "\xEF\xBB\xBF\n" + token + "\n", 0600),
         "its first line is empty"},
        {"a space inside", folder.file("spaced", "Zq8 secret\n", 0600), "a space or a control character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share this path, and the check below expects the text to start with this
        // case's file name, so it holds only if a run starts the error file anew.
        const std::string errors = folder.file("stderr");
        ServerProgram program({"--listen", "127.0.0.1:0", "--token-file", c.file}, errors);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.wait(std::chrono::seconds(10)), 2);
        // Nothing on standard output means that no listening address was announced before the
        // program gave up.
        EXPECT_EQ(program.readLine(), "");
        const std::string said = readAll(errors);
        EXPECT_THAT(said, StartsWith("rollmere-server: cannot use the token file \"" + c.file + "\": "));
        EXPECT_THAT(said, HasSubstr(c.reason));
        // "secret" stands in the file with a space inside; a message may name the fault but not
        // quote the content.
        EXPECT_THAT(said, Not(HasSubstr("secret")));
        EXPECT_THAT(said, Not(HasSubstr(token)));
    }
    // The option without its value ends the program with the same status 2.
    ServerProgram noValue({"--token-file"});
    ASSERT_TRUE(noValue.started());
    EXPECT_EQ(noValue.wait(), 2);
}

} // namespace
