#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "raw_client.h"
#include "rollmere_version.h"
#include "running_server.h"
#include "server/attendance_server.h"
#include "server/server_fault.h"
#include "server_program.h"

namespace {

using namespace rollmere::server;
using namespace std::chrono_literals;
using server_testing::portOf;
using server_testing::RawClient;
using server_testing::readAll;
using server_testing::RunningServer;
using server_testing::ServerProgram;
using server_testing::serverProgram;
using server_testing::statusOf;
using server_testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

const std::string token = "fault-test-token";

std::string storeBody()
{
    const nlohmann::json entry = {
        {"status", 1}, {"check_in", "08:00"}, {"check_out", "14:00"}, {"card_no", "c"}};
    const nlohmann::json group = {
        {"date", "2024-05-06"}, {"user_type", 3},   {"shift", 0},        {"department_id", 1},
        {"session_id", 1},      {"semester_id", 1}, {"remark", nullptr}, {"attendance", {{"1002", entry}}}};
    return nlohmann::json{{"attendance_groups", {group}}}.dump();
}

struct Request
{
    std::string method;
    std::string path;
    std::string body;
};

const Request settingsRequest{"GET", "/api/attendance-setting", ""};
const Request storeRequest{"POST", "/api/attendance-store", storeBody()};

// One request on a connection of its own, as it crosses the wire; unless `keepAlive`, it asks the
// server to close after the answer.
std::string wireText(const Request &r, const std::string &bearer, bool keepAlive)
{
    std::string text = r.method + " " + r.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!keepAlive)
        text += "Connection: close\r\n";
    if (!bearer.empty())
        text += "Authorization: Bearer " + bearer + "\r\n";
    if (!r.body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
    return text + "\r\n" + r.body;
}

struct Answer
{
    // Everything the server sent before it closed: "" when it closed without a byte.
    std::string bytes;
    Clock::duration took{};

    int status() const { return statusOf(bytes); }
    std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 2); }
    std::string body() const
    {
        const std::size_t end = bytes.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : bytes.substr(end + 4);
    }
};

// Reads until the server closes: with `keepAlive` that is when the server ends the connection of
// its own accord, else after its idle time-out.
Answer exchange(int port, const Request &r, const std::string &bearer = {}, bool keepAlive = false)
{
    RawClient client(port);
    const auto start = Clock::now();
    if (!client.connected() || !client.send(wireText(r, bearer, keepAlive)))
        return {"(not sent)", {}};
    Answer answer;
    answer.bytes = client.readAnswer(20s);
    answer.took = Clock::now() - start;
    return answer;
}

// The debug log's lines while it lives; made before the server it listens to and ended after it.
class LogLines
{
public:
    LogLines()
        : sink_([this](std::string_view line) {
              std::lock_guard lock(mutex_);
              lines_.emplace_back(line);
          })
    {}

    std::vector<std::string> faults()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const std::string &line : lines_)
            if (line.rfind("fault: ", 0) == 0)
                out.push_back(line);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    rollmere::ScopedDebugLogSink sink_;
};

ServerOptions withRules(std::vector<std::string> rules, std::string apiToken = {})
{
    ServerOptions options;
    options.apiToken = std::move(apiToken);
    for (const std::string &rule : rules)
        options.faults.rules.push_back(FaultRule::parse(rule));
    return options;
}

struct KindCase
{
    std::string kind;
    // 0: the connection closes without a byte.
    int status;
    std::string contentType;
    std::string bodyHas;
    bool carriedOut;
};

TEST(ServerFaults, EachKindOnAReadAndOnTheStoreLooksAsOnARealServer)
{
    const std::string json = "application/json; charset=utf-8";
    const std::vector<KindCase> kinds = {
        {"500", 500, json, R"("message":"Internal Server Error")", false},
        {"429", 429, json, R"("message":"Too Many Requests")", false},
        {"503", 503, "text/html", "<h1>Service Unavailable</h1>", false},
        {"502", 502, "", "", false},
        {"close", 0, "", "", true},
        {"delay400", 200, json, "successfully", true},
    };
    for (const KindCase &k : kinds) {
        for (const Request &r : {settingsRequest, storeRequest}) {
            SCOPED_TRACE(r.method + " " + r.path + " " + k.kind);
            LogLines log;
            RunningServer server(withRules({r.path + ":" + k.kind + ":0:1"}));

            // An error answer ends its connection, so that a body left unread is not read as the
            // next request; well before the server's idle time-out of 5 s.
            const bool errorAnswer = k.status >= 400;
            const Answer answer = exchange(server.port(), r, {}, errorAnswer);
            if (errorAnswer) {
                EXPECT_LT(answer.took, 4s) << "the connection stayed open";
            }
            if (k.status == 0) {
                EXPECT_EQ(answer.bytes, "");
            } else {
                EXPECT_EQ(answer.status(), k.status) << answer.bytes;
                EXPECT_THAT(answer.body(), HasSubstr(k.bodyHas));
                if (k.contentType.empty()) {
                    EXPECT_EQ(answer.body(), "");
                }
                EXPECT_THAT(answer.head(),
                            HasSubstr(k.contentType.empty() ? "Content-Length: 0\r\n"
                                                            : "Content-Type: " + k.contentType + "\r\n"));
            }
            if (k.kind.rfind("delay", 0) == 0) {
                EXPECT_GE(answer.took, 400ms);
            }
            const bool stored = r.path == storeRequest.path && k.carriedOut;
            EXPECT_EQ(server.store().page(0, 0).total, stored ? 1 : 0);
            EXPECT_EQ(log.faults(),
                      std::vector<std::string>{"fault: " + r.method + " " + r.path + " " + k.kind});

            // COUNT 1: the next one is served as usual.
            EXPECT_EQ(exchange(server.port(), r).status(), 200);
        }
    }
}

// Requests are counted per rule and path; a request refused for its token meets no fault and
// is not counted.
TEST(ServerFaults, SkipAndCountFollowTheRequestsToTheirPathAfterTheTokenCheck)
{
    const Request users{"GET", "/api/users", ""};
    const Request list{"GET", "/api/attendance-list", ""};
    const struct
    {
        const Request &request;
        bool withToken;
        int status;
    } steps[] = {
        {users, false, 401},
        {users, true, 200},
        {settingsRequest, true, 200},
        {users, false, 401},
        {users, true, 200},
        {settingsRequest, true, 502},
        {list, true, 200},
        {users, true, 503},
        {users, true, 503},
        {settingsRequest, true, 502},
        {users, true, 200},
        {users, true, 200},
    };
    LogLines log;
    RunningServer server(withRules({"/api/users:503:2:2", "/api/attendance-setting:502:1:0"}, token));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Answer answer =
            exchange(server.port(), steps[i].request, steps[i].withToken ? token : std::string());
        EXPECT_EQ(answer.status(), steps[i].status);
    }
    EXPECT_EQ(log.faults().size(), 4u);
}

// A late answer holds its worker; stopping the server does not wait for it.
TEST(ServerFaults, StoppingTheServerCutsADelayShort)
{
    LogLines log;
    auto server = std::make_unique<RunningServer>(withRules({"/api/users:delay60000:0:0"}));
    std::thread client([port = server->port()] { exchange(port, {"GET", "/api/users", ""}); });
    const auto asked = Clock::now();
    while (log.faults().empty() && Clock::now() - asked < 10s)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(log.faults().size(), 1u);
    const auto stopping = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - stopping, 10s);
    client.join();
}

// Every API path, then a path outside the API, over and over.
std::vector<std::string> randomFaults(std::uint64_t seed, double rate, std::size_t requests)
{
    const std::vector<std::string> paths = {"/api/users", "/api/attendance-setting", "/api/attendance-store",
                                            "/api/attendance-list", "/healthz"};
    FaultPlan plan(FaultSettings{.rules = {}, .randomRate = rate, .seed = seed});
    std::vector<std::string> met;
    for (std::size_t i = 0; i < requests; ++i) {
        const auto fault = plan.next(paths[i % paths.size()]);
        met.push_back(fault ? fault->name() : "-");
    }
    return met;
}

TEST(ServerFaults, ASeedGivesTheSameRandomFaultsForTheSameRequests)
{
    constexpr std::size_t requests = 5000;
    const std::vector<std::string> met = randomFaults(7, 0.3, requests);
    EXPECT_EQ(met, randomFaults(7, 0.3, requests));
    EXPECT_NE(met, randomFaults(8, 0.3, requests));

    std::size_t faults = 0;
    std::set<std::string> kinds;
    for (std::size_t i = 0; i < met.size(); ++i) {
        if (met[i] == "-")
            continue;
        EXPECT_NE(i % 5, 4u) << "a path outside the API met " << met[i];
        ++faults;
        if (met[i].rfind("delay", 0) == 0) {
            const int ms = std::stoi(met[i].substr(5));
            EXPECT_GE(ms, 2000);
            EXPECT_LE(ms, 6000);
            kinds.insert("delay");
        } else {
            kinds.insert(met[i]);
        }
    }
    // 4000 API requests at 0.3: 1200 expected, and a spread of 29.
    EXPECT_GT(faults, 1100u);
    EXPECT_LT(faults, 1300u);
    EXPECT_EQ(kinds, (std::set<std::string>{"500", "502", "503", "close", "delay"}));

    for (const std::string &m : randomFaults(7, 0, 100))
        EXPECT_EQ(m, "-");
    const std::vector<std::string> always = randomFaults(7, 1, 100);
    for (std::size_t i = 0; i < always.size(); ++i)
        EXPECT_EQ(always[i] == "-", i % 5 == 4) << i;
}

TEST(ServerFaultProgram, RandomFaultsFollowTheSeedAndEachIsOneLineOnStandardError)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    // A seed whose first faults on the store are all quick ones, so that the test need not wait.
    constexpr std::size_t requests = 5;
    std::uint64_t seed = 1;
    std::vector<ServerFault> expected;
    for (;; ++seed) {
        FaultPlan plan(FaultSettings{.rules = {}, .randomRate = 1, .seed = seed});
        expected.clear();
        for (std::size_t i = 0; i < requests; ++i)
            expected.push_back(*plan.next("/api/attendance-store"));
        const auto quick = [](const ServerFault &f) { return f.kind != ServerFault::Kind::Delay; };
        const auto closes = [](const ServerFault &f) { return f.kind == ServerFault::Kind::Close; };
        if (std::all_of(expected.begin(), expected.end(), quick) &&
            std::any_of(expected.begin(), expected.end(), closes))
            break;
    }

    TemporaryFolder folder;
    const std::string errors = folder.file("stderr");
    ServerProgram program(
        {"--listen", "127.0.0.1:0", "--random-faults", "1", "--fault-seed", std::to_string(seed)}, errors);
    ASSERT_TRUE(program.started());
    const int port = portOf(program.readLine());
    ASSERT_NE(port, 0);
    std::vector<std::string> lines;
    for (const ServerFault &fault : expected) {
        SCOPED_TRACE(fault.name());
        const Answer answer = exchange(port, storeRequest);
        EXPECT_EQ(answer.status(), fault.kind == ServerFault::Kind::Close ? 0 : fault.status);
        lines.push_back("fault: POST /api/attendance-store " + fault.name());
    }
    EXPECT_EQ(program.stop(SIGTERM), 0);

    std::istringstream said(readAll(errors));
    std::vector<std::string> faultLines;
    for (std::string line; std::getline(said, line);)
        if (line.rfind("fault: ", 0) == 0)
            faultLines.push_back(line);
    EXPECT_EQ(faultLines, lines);
}

TEST(ServerFaultProgram, RepeatedFaultOptionsApplyFirstRuleFirst)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    const Request users{"GET", "/api/users", ""};
    ServerProgram program({"--listen", "127.0.0.1:0", "--fault", "/api/users:502:1:0", "--fault",
                           "/api/users:close:0:0", "--fault", "/api/attendance-list:404:0:1"});
    ASSERT_TRUE(program.started());
    const int port = portOf(program.readLine());
    ASSERT_NE(port, 0);
    const Request list{"GET", "/api/attendance-list?page=2", ""};
    EXPECT_EQ(exchange(port, users).bytes, "");
    EXPECT_EQ(exchange(port, users).status(), 502);
    EXPECT_EQ(exchange(port, users).status(), 502);
    EXPECT_EQ(exchange(port, list).status(), 404);
    EXPECT_EQ(exchange(port, list).status(), 200);
    EXPECT_EQ(program.stop(SIGTERM), 0);
}

TEST(ServerFaultProgram, BadFaultOptionsEndTheProgramWithStatus2AndTheReason)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    const struct
    {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--fault", "/api/users?page=1:502:0:0"}, "PATH is one of /api/users,"},
        {{"--fault", "/healthz:502:0:0"}, "got \"/healthz\""},
        {{"--fault", "api/users:502:0:0"}, "PATH is one of"},
        {{"--fault", "/api/users:399:0:0"},
         "KIND is an HTTP status from 400 to 599, close or delayMS, got \"399\""},
        {{"--fault", "/api/users:600:0:0"}, "got \"600\""},
        {{"--fault", "/api/users:0503:0:0"}, "got \"0503\""},
        {{"--fault", "/api/users:closed:0:0"}, "got \"closed\""},
        {{"--fault", "/api/users:delay:0:0"}, "a delay is delayMS with MS from 1 to"},
        {{"--fault", "/api/users:delay0:0:0"}, "got \"delay0\""},
        {{"--fault", "/api/users:delay-5:0:0"}, "got \"delay-5\""},
        {{"--fault", "/api/users:502:0"}, "a fault is PATH:KIND:SKIP:COUNT, got \"/api/users:502:0\""},
        {{"--fault", "/api/users:502:0:0:1"}, "a fault is PATH:KIND:SKIP:COUNT"},
        {{"--fault", "/api/users:502:-1:0"}, "SKIP and COUNT are whole numbers, got \"-1\" and \"0\""},
        {{"--fault", "/api/users:502:0:x"}, "SKIP and COUNT are whole numbers"},
        {{"--random-faults", "-0.1"}, "--random-faults wants a rate from 0 to 1, got \"-0.1\""},
        {{"--random-faults", "1.01"}, "got \"1.01\""},
        {{"--random-faults", "nan"}, "got \"nan\""},
        {{"--random-faults", "often"}, "got \"often\""},
        {{"--fault-seed", "-1"}, "--fault-seed wants a whole number, got \"-1\""},
        {{"--fault-seed", "seven"}, "--fault-seed wants a whole number"},
        {{"--fault-seed", " 7"}, "got \" 7\""},
        {{"--fault"}, "Missing value after '--fault'."},
        {{"--faults", "1"}, "Unknown option 'faults'."},
    };
    TemporaryFolder folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const std::string errors = folder.file("stderr");
        std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ServerProgram program(args, errors);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.readLine(), "");
        EXPECT_EQ(program.wait(), 2);
        const std::string said = readAll(errors);
        EXPECT_THAT(said, testing::StartsWith("rollmere-server: "));
        EXPECT_THAT(said, HasSubstr(c.said));
    }
}

TEST(ServerFaultProgram, HelpAndVersionAnswerAndExitZero)
{
    if (!serverProgram())
        GTEST_SKIP() << "no rollmere-server program to run";
    const struct
    {
        const char *option;
        std::string starts;
    } cases[] = {
        {"--help", "Usage: "},
        // Qt's own help option: it used to start a server on the default address instead.
        {"--help-all", "Usage: "},
        {"--version", "rollmere-server " ROLLMERE_VERSION},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        ServerProgram program({c.option});
        ASSERT_TRUE(program.started());
        EXPECT_THAT(program.readLine(), testing::StartsWith(c.starts));
        EXPECT_EQ(program.wait(), 0);
    }
}

} // namespace
