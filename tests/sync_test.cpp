#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fault_http_server.h"
#include "server_process.h"
#include "sync_process.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/codec/codes.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace sync_testing;

// Gives each test its own server and temporary directory. The bool parameter selects UDP and
// exists only in TEST_P tests; the TEST_F tests share the fixture but have no parameter, so they
// must not call GetParam().
class SyncTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        testing_support::ensureApp();
        ASSERT_TRUE(dir_.isValid());
        // The server program comes from the environment. An unset variable yields an empty string,
        // so it has to be set when this binary is started by hand.
        ASSERT_TRUE(server_.start(qEnvironmentVariable("ROLLMERE_SERVER")))
            << server_.errorText().toStdString();
    }

    // Arguments for a repeatable terminal: a fixed seed, 10 users and 150 punches. The log ends
    // yesterday on purpose, because the long-run tests take a row dated today as proof that a live
    // punch arrived. The dump path receives the generated data, from which the expected days are
    // computed.
    QStringList simArgs(const QString &dump) const
    {
        return {QStringLiteral("--users"),     QStringLiteral("10"),
                QStringLiteral("--punches"),   QStringLiteral("150"),
                QStringLiteral("--seed"),      QStringLiteral("7"),
                QStringLiteral("--end-date"),  QDate::currentDate().addDays(-1).toString(Qt::ISODate),
                QStringLiteral("--dump-data"), dump};
    }

    QTemporaryDir dir_;
    rollmere::testing::ServerProcess server_;
};

TEST_P(SyncTest, OnceSyncsEveryPunchIntoTheServer)
{
    const bool udp = GetParam();
    SimProcess sim;
    const QString dump = dir_.filePath(QStringLiteral("sim.json"));
    ASSERT_TRUE(sim.start(simArgs(dump)));
    QStringList args{QStringLiteral("--once"), QStringLiteral("--base-url"), server_.baseUrl(),
                     QStringLiteral("127.0.0.1:") + QString::number(sim.port())};
    if (udp)
        args.prepend(QStringLiteral("--udp"));
    const SyncRun run = runSync(args);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();

    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
    const auto m = summaryLine.match(lines.first());
    ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(m.captured(QStringLiteral("name")), QStringLiteral("127.0.0.1:") + QString::number(sim.port()));
    EXPECT_EQ(m.captured(QStringLiteral("state")), QStringLiteral("synced"));
    EXPECT_EQ(m.captured(QStringLiteral("users")), QStringLiteral("10"));
    EXPECT_EQ(m.captured(QStringLiteral("punches")), QStringLiteral("150"));
    const auto days = expectedDays(dump);
    EXPECT_EQ(m.captured(QStringLiteral("daily")).toULongLong(), days.size());
    EXPECT_GE(m.captured(QStringLiteral("groups")).toInt(), 1);
    // Every record was of a user the server knows, and the server stored each.
    EXPECT_EQ(m.captured(QStringLiteral("stored")).toULongLong(), days.size());
    EXPECT_EQ(m.captured(QStringLiteral("unknown")), QStringLiteral("0"));

    // Exactly one row per user and day, every one of them rated (status present).
    std::set<std::pair<std::string, std::string>> stored;
    for (const json &row : serverRows(server_.baseUrl())) {
        EXPECT_TRUE(row.contains("status"));
        stored.emplace(std::to_string(row.value("user_id", 0)), row.value("date", ""));
    }
    EXPECT_EQ(stored, days);
    // Operator messages went to stderr.
    EXPECT_TRUE(run.err.contains(QStringLiteral("Base url is correct"))) << run.err.toStdString();
}

// The generator names the two instances, so a failing run reads as .../Tcp or .../Udp instead of
// .../0 or .../1.
INSTANTIATE_TEST_SUITE_P(Transports, SyncTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Udp" : "Tcp"; });

// Three terminals with users of their own whose posts fall in one run of the submissions: each line
// counts its own terminal's records alone, so the lines add up to what the server holds.
TEST_F(SyncTest, EveryTerminalsLineCountsItsOwnRecords)
{
    SimProcess source;
    const QString dump = dir_.filePath(QStringLiteral("all.json"));
    ASSERT_TRUE(source.start(simArgs(dump)));
    QFile whole(dump);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const json data = json::parse(whole.readAll().toStdString());
    const std::vector<std::set<std::string>> shares = {
        {"1001", "1002", "1003"}, {"1004", "1005", "1006"}, {"1007", "1008", "1009", "1010"}};
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::map<QString, std::size_t> daysOf;
    QStringList args{QStringLiteral("--once"), QStringLiteral("--base-url"), server_.baseUrl()};
    for (const std::set<std::string> &users : shares) {
        json part = {{"users", json::array()}, {"attendances", json::array()}};
        for (const json &user : data["users"])
            if (users.count(user.value("userid", "")))
                part["users"].push_back(user);
        std::set<std::pair<std::string, std::string>> days;
        for (const json &punch : data["attendances"])
            if (users.count(punch.value("id", ""))) {
                part["attendances"].push_back(punch);
                days.emplace(punch.value("id", ""), punch.value("timestamp", "").substr(0, 10));
            }
        const QString file = dir_.filePath(QStringLiteral("part%1.json").arg(sims.size()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(part.dump()));
        out.close();
        // One terminal per address.
        const QString address = QStringLiteral("127.0.0.%1").arg(sims.size() + 2);
        sims.push_back(std::make_unique<SimProcess>());
        ASSERT_TRUE(sims.back()->start({QStringLiteral("--data"), file, QStringLiteral("--bind"), address}));
        const QString name = address + QLatin1Char(':') + QString::number(sims.back()->port());
        daysOf[name] = days.size();
        args << name;
    }
    const SyncRun run = runSync(args);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
    std::size_t stored = 0;
    for (const QString &line : lines) {
        const auto m = summaryLine.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const QString name = m.captured(QStringLiteral("name"));
        EXPECT_EQ(m.captured(QStringLiteral("daily")).toULongLong(), daysOf[name]) << line.toStdString();
        EXPECT_EQ(m.captured(QStringLiteral("stored")).toULongLong(), daysOf[name]) << line.toStdString();
        stored += m.captured(QStringLiteral("stored")).toULongLong();
    }
    EXPECT_EQ(stored, serverRows(server_.baseUrl()).size()) << run.out.toStdString();
    EXPECT_EQ(stored, expectedDays(dump).size());
}

// Without the debug log (the default) the same sync prints the same summary and operator messages
// as with --debug-log, and not one debug line.
TEST_F(SyncTest, NoDebugLogLeavesMessagesAndSummaries)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs(dir_.filePath(QStringLiteral("sim.json")))));
    const QStringList args{QStringLiteral("--once"), QStringLiteral("--base-url"), server_.baseUrl(),
                           QStringLiteral("127.0.0.1:") + QString::number(sim.port())};
    const SyncRun logged = runSync(QStringList{QStringLiteral("--debug-log")} + args);
    const SyncRun quiet = runSync(args);
    ASSERT_EQ(logged.exitCode, 0) << logged.err.toStdString();
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();
    EXPECT_EQ(quiet.out, logged.out);

    const QStringList debugLines{QStringLiteral("submitMultipleAttendance : "),
                                 QStringLiteral("📦 Request Body: ")};
    for (const QString &line : debugLines) {
        EXPECT_TRUE(logged.err.contains(line)) << line.toStdString();
        EXPECT_FALSE(quiet.err.contains(line)) << quiet.err.toStdString();
    }
    // The agent shows no attendance page, so it asks for none.
    EXPECT_FALSE(logged.err.contains(QStringLiteral("fetchAttendanceList url : ")))
        << logged.err.toStdString();
    // What remains on stderr is what the operator sees.
    EXPECT_TRUE(quiet.err.contains(QStringLiteral("Base url is correct"))) << quiet.err.toStdString();
    for (const QString &line : quiet.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(logged.err.contains(line)) << line.toStdString();
}

TEST_F(SyncTest, OnceFailsWhenOneTerminalDoesNotAnswer)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs(dir_.filePath(QStringLiteral("sim.json")))));
    // Nothing listens on 127.0.0.2:1.
    const SyncRun run =
        runSync({QStringLiteral("--once"), QStringLiteral("--timeout"), QStringLiteral("2"),
                 QStringLiteral("--base-url"), server_.baseUrl(),
                 QStringLiteral("127.0.0.1:") + QString::number(sim.port()), QStringLiteral("127.0.0.2:1")});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // Both are tried at once: the lines come in the order the attempts ended.
    QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("127.0.0.1:%1 synced ").arg(sim.port())));
    const auto failed = summaryLine.match(lines[1]);
    ASSERT_TRUE(failed.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(failed.captured(QStringLiteral("name")), QStringLiteral("127.0.0.2:1"));
    EXPECT_EQ(failed.captured(QStringLiteral("state")), QStringLiteral("failed"));
    EXPECT_TRUE(failed.captured(QStringLiteral("reason")).startsWith(QStringLiteral("Connection failed: ")))
        << lines[1].toStdString();
}

// --once against a server whose requests fail one kind at a time, through a proxy in front of the
// reference server: a failed users or settings request or a post the server did not store ends the
// run with status 1 and says which; a failing attendance list is no matter, for the agent asks for
// none. What the server stored is what the summary says it stored.
TEST_F(SyncTest, OnceExitsOneAndSaysWhichServerRequestFailed)
{
    using rollmere::testing::FaultHttpServer;
    const auto html503 = FaultHttpServer::Fault{
        FaultHttpServer::Fault::Kind::Answer,
        FaultHttpServer::response(503, "Service Unavailable", "text/html", "<h1>Service Unavailable</h1>"),
        {}};
    const struct
    {
        const char *name;
        std::function<FaultHttpServer::Fault(const FaultHttpServer::Request &)> fault;
        int exitCode;
        QString reason;
        bool stored;
        // The server does not know this user: its records are held back, the others stored.
        std::string unknown = {};
        // Every record waits for the server's settings.
        bool heldForSettings = false;
    } cases[] = {
        // The check's users stand in: the terminal's records are stored all the same.
        {"users after the check",
         FaultHttpServer::faultOn("/api/users", 1, 0, FaultHttpServer::answer(500, "Internal Server Error")),
         1,
         QStringLiteral("Error getting user data: the attendance server's users request failed: HTTP 500 "
                        "Internal Server Error"),
         true},
        // Nothing is rated without the server's settings: every record waits for them.
        {"settings",
         FaultHttpServer::faultOn("/api/attendance-setting", 0, 0, html503),
         1,
         QStringLiteral("Error getting attendance settings: the attendance server's settings request failed: "
                        "HTTP 503 Service Unavailable; "),
         false,
         {},
         true},
        {"attendance list",
         FaultHttpServer::faultOn("/api/attendance-list", 0, 0,
                                  FaultHttpServer::answer(500, "Internal Server Error")),
         0, QString(), true},
        {"every store",
         FaultHttpServer::faultOn("/api/attendance-store", 0, 0, FaultHttpServer::answer(502, "Bad Gateway")),
         1, QStringLiteral("Something went wrong: the attendance server did not store"), false},
        // Held back is no failure: the records of the users it knows are all stored.
        {"a user the server does not know", nullptr, 0, QString(), true, "1003"},
    };
    SimProcess sim;
    const QString dump = dir_.filePath(QStringLiteral("sim.json"));
    ASSERT_TRUE(sim.start(simArgs(dump)));
    const auto days = expectedDays(dump);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rollmere::testing::ServerProcess server;
        ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER")));
        FaultHttpServer proxy;
        auto fault = c.fault;
        if (!c.unknown.empty()) {
            json users = getJson(server.baseUrl() + QStringLiteral("/api/users"));
            auto &list = users["data"];
            list.erase(
                std::remove_if(list.begin(), list.end(),
                               [&](const json &u) { return std::to_string(u.value("id", 0)) == c.unknown; }),
                list.end());
            const QByteArray answer = FaultHttpServer::response(200, "OK", "application/json",
                                                                QByteArray::fromStdString(users.dump()));
            fault = [answer](const FaultHttpServer::Request &request) {
                return FaultHttpServer::aimsAt(request, "/api/users")
                           ? FaultHttpServer::Fault{FaultHttpServer::Fault::Kind::Answer, answer, {}}
                           : FaultHttpServer::Fault{};
            };
        }
        ASSERT_TRUE(proxy.listenAsProxy(server.baseUrl(), fault));
        const SyncRun run = runSync({QStringLiteral("--once"), QStringLiteral("--base-url"), proxy.baseUrl(),
                                     QStringLiteral("127.0.0.1:") + QString::number(sim.port())});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        const auto m = summaryLine.match(run.out.trimmed());
        ASSERT_TRUE(m.hasMatch()) << run.out.toStdString();
        EXPECT_EQ(m.captured(QStringLiteral("state")),
                  c.exitCode == 0 ? QStringLiteral("synced") : QStringLiteral("failed"));
        EXPECT_TRUE(m.captured(QStringLiteral("reason")).startsWith(c.reason)) << run.out.toStdString();
        const std::size_t rows = serverRows(server.baseUrl()).size();
        const auto held =
            std::count_if(days.begin(), days.end(), [&](const auto &d) { return d.first == c.unknown; });
        EXPECT_EQ(rows, c.stored ? days.size() - held : 0u);
        EXPECT_EQ(m.captured(QStringLiteral("stored")).toULongLong(), rows);
        EXPECT_EQ(m.captured(QStringLiteral("unknown")),
                  c.unknown.empty() ? QStringLiteral("0") : QStringLiteral("1"));
        // What was not stored for want of the server's word is held back, and so many are said.
        const std::size_t heldBack = c.heldForSettings ? days.size() : static_cast<std::size_t>(held);
        EXPECT_EQ(m.captured(QStringLiteral("held")).toULongLong(), heldBack);
        if (c.heldForSettings) {
            EXPECT_TRUE(m.captured(QStringLiteral("reason"))
                            .endsWith(QString::number(heldBack) +
                                      QStringLiteral(" records held back until its settings arrive")))
                << run.out.toStdString();
        }
        const auto lists = std::count_if(proxy.requests().begin(), proxy.requests().end(), [](const auto &r) {
            return FaultHttpServer::aimsAt(r, "/api/attendance-list");
        });
        EXPECT_EQ(lists, 0);
    }
}

// A long run whose first users requests after the check are answered 502, as a reverse proxy does
// during a deploy, the server fine after that: the punches of the check's users, a live punch made
// meanwhile included, are stored, and everything is on the server within 60 s of the server answering
// again.
TEST_P(SyncTest, ALongRunWhoseUsersRequestsFailAfterTheCheckStoresEveryRow)
{
    using rollmere::testing::FaultHttpServer;
    FaultHttpServer proxy;
    ASSERT_TRUE(proxy.listenAsProxy(
        server_.baseUrl(),
        FaultHttpServer::faultOn("/api/users", 1, 2, FaultHttpServer::answer(502, "Bad Gateway"))));
    SimProcess sim;
    const QString dump = dir_.filePath(QStringLiteral("sim.json"));
    ASSERT_TRUE(sim.start(simArgs(dump)));
    QStringList args{QStringLiteral("--base-url"), proxy.baseUrl(),
                     QStringLiteral("127.0.0.1:") + QString::number(sim.port())};
    if (GetParam())
        args.prepend(QStringLiteral("--udp"));
    AgentProcess agent;
    ASSERT_TRUE(agent.start(args));
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" failed ")); }, 60s))
        << agent.err().toStdString() << agent.out().toStdString();
    EXPECT_TRUE(agent.out().contains(QStringLiteral("users request failed: HTTP 502 Bad Gateway")))
        << agent.out().toStdString();
    // Standard error names the request, its status and when it is asked again.
    EXPECT_TRUE(agent.err().contains(QStringLiteral(
        "The attendance server's users request failed (HTTP 502 Bad Gateway); it is asked again in 5 s.")))
        << agent.err().toStdString();
    sim.punch(QStringLiteral("1003"));

    const auto usersAnsweredAgain = [&] {
        int answered = 0;
        for (const auto &request : proxy.requests())
            if (FaultHttpServer::aimsAt(request, "/api/users") && request.upstreamStatus == 200)
                ++answered;
        return answered >= 2;
    };
    ASSERT_TRUE(agent.waitFor(usersAnsweredAgain, 60s)) << agent.err().toStdString();
    const auto answeredAt = std::chrono::steady_clock::now();
    auto days = expectedDays(dump);
    days.emplace("1003", QDate::currentDate().toString(Qt::ISODate).toStdString());
    const auto everyRow = [&] {
        std::set<std::pair<std::string, std::string>> stored;
        for (const json &row : serverRows(server_.baseUrl()))
            stored.emplace(std::to_string(row.value("user_id", 0)), row.value("date", ""));
        return stored == days;
    };
    ASSERT_TRUE(agent.waitFor(everyRow, 60s)) << agent.err().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - answeredAt, 60s);
    EXPECT_TRUE(agent.waitFor(
        [&] { return agent.err().contains(QStringLiteral("live punch of user 1003 posted")); }, 10s))
        << agent.err().toStdString();
    EXPECT_EQ(agent.stop(), 0);
}

// The rows a server holds, each user's day with its status and times, for comparing two servers.
std::set<std::string> rowsOf(const QString &baseUrl)
{
    std::set<std::string> rows;
    for (const json &row : serverRows(baseUrl))
        rows.insert(std::to_string(row.value("user_id", 0)) + ' ' + row.value("date", "") + ' ' +
                    std::to_string(row.value("status", -1)) + ' ' + row.value("check_in", "") + ' ' +
                    row.value("check_out", ""));
    return rows;
}

// The server's settings request fails (rollmere-server's own fault) while the agent starts: nothing
// is rated without them, so the server holds no row meanwhile and the summary says how many records
// wait; once the settings are answered every row is stored as a server that never failed holds it.
TEST_F(SyncTest, ALongRunHoldsEveryRecordBackUntilTheSettingsAreAnswered)
{
    SimProcess sim;
    const QString dump = dir_.filePath(QStringLiteral("sim.json"));
    ASSERT_TRUE(sim.start(simArgs(dump)));
    const QString terminal = QStringLiteral("127.0.0.1:") + QString::number(sim.port());
    const auto days = expectedDays(dump);

    rollmere::testing::ServerProcess control;
    ASSERT_TRUE(control.start(qEnvironmentVariable("ROLLMERE_SERVER")));
    ASSERT_EQ(runSync({QStringLiteral("--once"), QStringLiteral("--base-url"), control.baseUrl(), terminal})
                  .exitCode,
              0);
    const std::set<std::string> expected = rowsOf(control.baseUrl());
    ASSERT_EQ(expected.size(), days.size());

    // The attempt's settings request and the first one asked again fail; the next is answered.
    rollmere::testing::ServerProcess failing;
    ASSERT_TRUE(
        failing.start(qEnvironmentVariable("ROLLMERE_SERVER"), QStringLiteral("demo"), 10s,
                      {QStringLiteral("--fault"), QStringLiteral("/api/attendance-setting:500:0:2")}));
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--base-url"), failing.baseUrl(), terminal}));
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" failed ")); }, 60s))
        << agent.err().toStdString();
    const auto m = summaryLine.match(agent.out().trimmed());
    ASSERT_TRUE(m.hasMatch()) << agent.out().toStdString();
    EXPECT_EQ(m.captured(QStringLiteral("stored")), QStringLiteral("0"));
    EXPECT_EQ(m.captured(QStringLiteral("held")).toULongLong(), days.size());
    EXPECT_TRUE(
        m.captured(QStringLiteral("reason")).contains(QStringLiteral("held back until its settings arrive")))
        << agent.out().toStdString();
    EXPECT_TRUE(serverRows(failing.baseUrl()).empty()) << "a row rated without the settings was posted";

    ASSERT_TRUE(agent.waitFor([&] { return rowsOf(failing.baseUrl()) == expected; }, 60s))
        << agent.err().toStdString();
    EXPECT_EQ(agent.stop(), 0);
}

// A server that does not answer the users request with 200 ends the run before any terminal hears
// from it.
TEST_F(SyncTest, UnacceptedServerEndsBeforeAnyTerminal)
{
    using rollmere::testing::FaultHttpServer;
    // One way for the server to turn the agent away. A row without setUp keeps the URL of a closed
    // port, so the connection itself is refused.
    struct Case
    {
        const char *name;
        std::function<void(FaultHttpServer &)> setUp; // none: nothing listens
    };
    const Case cases[] = {
        {"refused", nullptr},
        {"500",
         [](FaultHttpServer &f) {
             f.setResponse(FaultHttpServer::response(500, "Internal Server Error", "application/json",
                                                     R"({"success":false,"message":"down"})"));
         }},
        {"404",
         [](FaultHttpServer &f) {
             f.setResponse(FaultHttpServer::response(404, "Not Found", "text/html", "<h1>Not Found</h1>"));
         }},
        {"reset", [](FaultHttpServer &f) { f.setReset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FaultHttpServer fault;
        QString baseUrl =
            QStringLiteral("http://127.0.0.1:") + QString::number(FaultHttpServer::closedPort());
        if (c.setUp) {
            ASSERT_TRUE(fault.listen());
            c.setUp(fault);
            baseUrl = fault.baseUrl();
        }
        // A bare listener stands in for the terminal. It speaks no protocol, because the only
        // question is whether the agent ever connects to it.
        QTcpServer terminal;
        ASSERT_TRUE(terminal.listen(QHostAddress::LocalHost));
        const auto start = std::chrono::steady_clock::now();
        const SyncRun run = runSync({QStringLiteral("--once"), QStringLiteral("--base-url"), baseUrl,
                                     QStringLiteral("127.0.0.1:") + QString::number(terminal.serverPort())});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("was not accepted"))) << run.err.toStdString();
        // A server that fails at once must also end the run soon, without a long series of
        // retries.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        if (c.setUp) {
            // Shows that the agent really asked this server and was put off by its reply, and did
            // not give up earlier for some other reason.
            EXPECT_FALSE(fault.requests().empty());
        }
        // QTcpServer takes connections from the system's queue only when events are processed.
        // Without this call an attempt could still be waiting there and the check below would pass
        // wrongly.
        QCoreApplication::processEvents();
        EXPECT_FALSE(terminal.hasPendingConnections());
    }
}

// A long run outlives a base-URL check that meets a proxy's 502 or a server restarting: it asks again
// after a pause and then syncs. An answer that asking again will not change (404: a wrong address)
// still ends it with status 1.
TEST_F(SyncTest, ALongRunAsksAgainWhenItsCheckMeetsAPassingFault)
{
    using rollmere::testing::FaultHttpServer;
    SimProcess sim;
    const QString dump = dir_.filePath(QStringLiteral("sim.json"));
    ASSERT_TRUE(sim.start(simArgs(dump)));
    const QString terminal = QStringLiteral("127.0.0.1:") + QString::number(sim.port());
    {
        // The server's own fault: its first users request is answered 502.
        rollmere::testing::ServerProcess deploying;
        ASSERT_TRUE(deploying.start(qEnvironmentVariable("ROLLMERE_SERVER"), QStringLiteral("demo"), 10s,
                                    {QStringLiteral("--fault"), QStringLiteral("/api/users:502:0:1")}));
        AgentProcess agent;
        ASSERT_TRUE(agent.start({QStringLiteral("--base-url"), deploying.baseUrl(), terminal}));
        ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" synced ")); }, 60s))
            << agent.err().toStdString() << agent.out().toStdString();
        // An address that answers 502 is not called wrong while it is asked again.
        EXPECT_TRUE(agent.err().contains(QStringLiteral("The attendance server at ") + deploying.baseUrl() +
                                         QStringLiteral(" is not ready: it answered HTTP 502 Bad Gateway.")))
            << agent.err().toStdString();
        EXPECT_FALSE(agent.err().contains(QStringLiteral("Wrong base URL inserted.")))
            << agent.err().toStdString();
        EXPECT_TRUE(agent.err().contains(QStringLiteral("is asked again in 5 s")))
            << agent.err().toStdString();
        std::set<std::pair<std::string, std::string>> stored;
        for (const json &row : serverRows(deploying.baseUrl()))
            stored.emplace(std::to_string(row.value("user_id", 0)), row.value("date", ""));
        EXPECT_EQ(stored, expectedDays(dump));
        EXPECT_EQ(agent.stop(), 0);
    }
    FaultHttpServer wrong;
    ASSERT_TRUE(wrong.listen());
    wrong.setResponse(FaultHttpServer::response(404, "Not Found", "text/html", "<h1>Not Found</h1>"));
    const SyncRun run = runSync({QStringLiteral("--base-url"), wrong.baseUrl(), terminal});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Wrong base URL inserted. (HTTP 404 Not Found)")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("was not accepted"))) << run.err.toStdString();
}

// A terminal whose log cannot be read is reported as failed, never synced as if its log were empty.
TEST_F(SyncTest, FailedPunchDownloadIsReportedNotTakenForAnEmptyLog)
{
    struct Case
    {
        const char *name;
        QStringList simArgs;
        QString reason;
    };
    const Case cases[] = {
        // Ten 8-byte punches counted as 80 records: no record size fits.
        {"count mismatch",
         {QStringLiteral("--attendance-layout"), QStringLiteral("8"), QStringLiteral("--punches"),
          QStringLiteral("10"), QStringLiteral("--counter"), QStringLiteral("records=80")},
         QStringLiteral("80 records gives records of 1 bytes")},
        // The users fit in one answer; the log comes in chunks and the connection drops in the first.
        {"connection cut",
         {QStringLiteral("--punches"), QStringLiteral("300"), QStringLiteral("--cut-transfer")},
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim;
        ASSERT_TRUE(sim.start(c.simArgs + QStringList{QStringLiteral("--users"), QStringLiteral("10")}));
        const SyncRun run =
            runSync({QStringLiteral("--once"), QStringLiteral("--base-url"), server_.baseUrl(),
                     QStringLiteral("127.0.0.1:") + QString::number(sim.port())});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
        const auto m = summaryLine.match(lines.first());
        ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
        EXPECT_EQ(m.captured(QStringLiteral("state")), QStringLiteral("failed"));
        EXPECT_EQ(m.captured(QStringLiteral("punches")), QStringLiteral("0"));
        EXPECT_EQ(m.captured(QStringLiteral("daily")), QStringLiteral("0"));
        EXPECT_EQ(m.captured(QStringLiteral("groups")), QStringLiteral("0"));
        EXPECT_FALSE(m.captured(QStringLiteral("reason")).isEmpty()) << lines.first().toStdString();
        EXPECT_TRUE(m.captured(QStringLiteral("reason")).contains(c.reason)) << lines.first().toStdString();
        EXPECT_TRUE(serverRows(server_.baseUrl()).empty());
    }
}

// The comm key reaches the terminal; a wrong or missing one is refused, and no key is printed.
TEST_F(SyncTest, CommKeyOpensAnAuthenticatingTerminal)
{
    struct Case
    {
        QStringList args;
        int exitCode;
        QString reason; // empty: synced
    };
    const Case cases[] = {
        {{QStringLiteral("--comm-key"), QStringLiteral("73519")}, 0, QString()},
        {{QStringLiteral("--comm-key"), QStringLiteral("64208")}, 1, QStringLiteral("Unauthenticated")},
        {{}, 1, QStringLiteral("Unauthenticated")},
    };
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs(dir_.filePath(QStringLiteral("sim.json"))) +
                          QStringList{QStringLiteral("--comm-key"), QStringLiteral("73519")}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const SyncRun run = runSync(
            c.args + QStringList{QStringLiteral("--once"), QStringLiteral("--base-url"), server_.baseUrl(),
                                 QStringLiteral("127.0.0.1:") + QString::number(sim.port())});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
        const auto m = summaryLine.match(lines.first());
        ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
        EXPECT_EQ(m.captured(QStringLiteral("state")),
                  c.reason.isEmpty() ? QStringLiteral("synced") : QStringLiteral("failed"));
        EXPECT_TRUE(m.captured(QStringLiteral("reason")).contains(c.reason)) << lines.first().toStdString();
        if (c.args.size() == 2) {
            EXPECT_FALSE(run.out.contains(c.args[1])) << run.out.toStdString();
            EXPECT_FALSE(run.err.contains(c.args[1])) << run.err.toStdString();
        }
    }
    // A key that is no comm key is a usage error, before any terminal is tried; 2^32 + 73519 is not
    // taken for 73519.
    const std::pair<QString, QString> refused[] = {
        {QStringLiteral("x73519"),
         QStringLiteral("--comm-key: Invalid comm key: it is not a decimal number")},
        {QStringLiteral("4295040815"),
         QStringLiteral("--comm-key: Invalid comm key: it is larger than 4294967295")},
    };
    for (const auto &[key, said] : refused) {
        SCOPED_TRACE(key.toStdString());
        const SyncRun run = runSync({QStringLiteral("--comm-key"), key, QStringLiteral("--once"),
                                     QStringLiteral("--base-url"), server_.baseUrl(),
                                     QStringLiteral("127.0.0.1:") + QString::number(sim.port())});
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(said)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_FALSE(run.err.contains(key)) << run.err.toStdString();
    }
}

// Without --preferences nothing is left behind: not in the user's configuration, not in the
// temporary directory. With it, the base URL is kept in the file named.
TEST_F(SyncTest, PreferencesAreKeptOnlyWhenAskedFor)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs(dir_.filePath(QStringLiteral("sim.json")))));
    // The order matters: both passes look at the same preferences path, and the pass that expects
    // no file there has to run before the one that creates it.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--preferences" : "private");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // Points the home, configuration, data, cache, state and temporary directories into a
        // fresh directory, so a stray file in any of these places is found by one search. The
        // directories are created beforehand, since a program may expect TMPDIR to exist.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
            const QString path = home.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(path));
            env.insert(QString::fromLatin1(name), path);
        }
        // Lies outside the redirected home, so the file that is meant to be kept does not count as
        // something left behind.
        const QString preferences = dir_.filePath(QStringLiteral("kept.ini"));
        QStringList args{QStringLiteral("--once"), QStringLiteral("--base-url"), server_.baseUrl(),
                         QStringLiteral("127.0.0.1:") + QString::number(sim.port())};
        if (keep)
            args << QStringLiteral("--preferences") << preferences;
        const SyncRun run = runSync(args, 120s, env);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

        QStringList left;
        // Lists files only, because the directories made above are there in any case, and includes
        // hidden ones, as configuration is often stored under names with a leading dot.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        QFile kept(preferences);
        EXPECT_EQ(kept.exists(), keep);
        if (keep) {
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_TRUE(kept.readAll().contains(server_.baseUrl().toUtf8()));
        }
    }
}

TEST_F(SyncTest, BadArgumentsAreRefused)
{
    // One mistake per row: no base URL, no terminal, a port above 65535, the same host given twice
    // with different ports, and a timeout that is not a number.
    const QStringList cases[] = {
        {QStringLiteral("127.0.0.1")},
        {QStringLiteral("--base-url"), QStringLiteral("http://127.0.0.1:1")},
        {QStringLiteral("--base-url"), QStringLiteral("http://127.0.0.1:1"),
         QStringLiteral("127.0.0.1:99999")},
        {QStringLiteral("--base-url"), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("127.0.0.1:5"),
         QStringLiteral("127.0.0.1:6")},
        {QStringLiteral("--timeout"), QStringLiteral("soon"), QStringLiteral("--base-url"),
         QStringLiteral("http://127.0.0.1:1"), QStringLiteral("127.0.0.1")},
    };
    for (const QStringList &args : cases) {
        const SyncRun run = runSync(args, 10s);
        // Status 2 sets a wrong command line apart from a run that started and failed, which ends
        // with 1.
        EXPECT_EQ(run.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("rollmere-sync: "))) << run.err.toStdString();
    }
}

// SIGINT and SIGTERM each end a long run with status 0, and the terminal hears its disconnect first.
TEST_F(SyncTest, StopSignalEndsALongRunAndDisconnectsEveryTerminal)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // This simulator lives inside the test process, unlike SimProcess, so the test can ask it
        // how often each command arrived.
        vantrel::sim::SimulatorOptions options;
        options.port = 0;
        vantrel::sim::TerminalSimulator terminal(options);
        QString error;
        ASSERT_TRUE(terminal.listen(&error)) << error.toStdString();

        QProcess agent;
        QString out;
        // Output is collected as it arrives, because the agent keeps running and there is no end
        // of output to wait for.
        QObject::connect(&agent, &QProcess::readyReadStandardOutput, &agent,
                         [&] { out += QString::fromUtf8(agent.readAllStandardOutput()); });
        agent.start(syncProgram(), {QStringLiteral("--base-url"), server_.baseUrl(),
                                    QStringLiteral("127.0.0.1:") + QString::number(terminal.port())});
        ASSERT_TRUE(agent.waitForStarted());
        // The wait has to process events: they feed the output into the string and also let the
        // in-process terminal answer the agent.
        ASSERT_TRUE(until([&] { return out.contains(QStringLiteral(" synced ")); }, 60s))
            << out.toStdString() << agent.readAllStandardError().toStdString();
        // Establishes that the single disconnect counted below was caused by the signal.
        EXPECT_EQ(terminal.requestCount(vantrel::cmdDisconnect), 0);

        ::kill(static_cast<pid_t>(agent.processId()), signal);
        ASSERT_TRUE(until([&] { return agent.state() == QProcess::NotRunning; }, 10s));
        // A process killed by an unhandled signal counts as a crash in Qt, and only after a normal
        // exit does the exit code mean anything.
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agent.exitCode(), 0);
        // The agent may be gone before the terminal has read the last command from its socket, so
        // the count gets a few more seconds.
        EXPECT_TRUE(until([&] { return terminal.requestCount(vantrel::cmdDisconnect) == 1; }, 5s));
    }
}

// A stop that comes while a terminal's session is still opening lets the open end and then
// disconnects that terminal too, instead of leaving it without a word.
TEST_F(SyncTest, StopSignalDuringAConnectStillDisconnectsThatTerminal)
{
    vantrel::sim::SimulatorOptions options;
    options.port = 0;
    // Slow answers hold the session in its opening phase long enough for the signal to arrive
    // there.
    options.delayMs = 1500;
    vantrel::sim::TerminalSimulator terminal(options);
    QString error;
    ASSERT_TRUE(terminal.listen(&error)) << error.toStdString();

    QProcess agent;
    agent.start(syncProgram(), {QStringLiteral("--base-url"), server_.baseUrl(),
                                QStringLiteral("127.0.0.1:") + QString::number(terminal.port())});
    ASSERT_TRUE(agent.waitForStarted());
    // The connect request has reached the terminal but its delayed answer has not gone out, which
    // is the moment the signal should hit.
    ASSERT_TRUE(until([&] { return terminal.requestCount(vantrel::cmdConnect) == 1; }, 30s))
        << agent.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
    ASSERT_TRUE(until([&] { return agent.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 0) << agent.readAllStandardError().toStdString();
    EXPECT_TRUE(until([&] { return terminal.requestCount(vantrel::cmdDisconnect) == 1; }, 5s));
    // The agent went no further with the session than opening and closing it.
    EXPECT_EQ(terminal.requestCount(vantrel::cmdEnable), 0);
}

// A long run: the terminal goes away and comes back on the same port; the agent connects again,
// downloads the log again and posts a punch made after the restart.
TEST_F(SyncTest, LongRunSurvivesATerminalRestartAndPostsLivePunches)
{
    SimProcess sim;
    const QString dump = dir_.filePath(QStringLiteral("sim.json"));
    ASSERT_TRUE(sim.start(simArgs(dump)));
    const quint16 port = sim.port();

    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--retry-max"), QStringLiteral("4"), QStringLiteral("--base-url"),
                             server_.baseUrl(), QStringLiteral("127.0.0.1:") + QString::number(port)}));
    const QString &out = agent.out();
    const QString &err = agent.err();
    const auto syncedLines = [&] { return out.count(QStringLiteral(" synced ")); };

    ASSERT_TRUE(agent.waitFor([&] { return syncedLines() == 1; }, 60s))
        << err.toStdString() << out.toStdString();

    sim.stop();
    ASSERT_TRUE(agent.waitFor([&] { return err.contains(QStringLiteral("live capture ended")); }, 30s))
        << err.toStdString();
    // While it is gone the attempts fail and are tried again after pauses that double up to
    // --retry-max.
    static const QRegularExpression pauseLine(QStringLiteral(R"(connecting again in (\S+) s)"));
    const auto pauses = [&] {
        QStringList seconds;
        for (auto it = pauseLine.globalMatch(err); it.hasNext();)
            seconds << it.next().captured(1);
        return seconds;
    };
    std::chrono::steady_clock::time_point firstPause;
    ASSERT_TRUE(agent.waitFor([&] { return pauses().size() >= 1; }, 30s)) << err.toStdString();
    firstPause = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.waitFor([&] { return pauses().size() >= 4; }, 60s)) << err.toStdString();
    EXPECT_EQ(pauses(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"),
                                     QStringLiteral("4")}));
    // The fourth line comes after the first three pauses were waited out.
    EXPECT_GE(std::chrono::steady_clock::now() - firstPause, 6s);
    EXPECT_TRUE(agent.waitFor([&] { return out.count(QStringLiteral(" failed ")) == 3; }, 10s))
        << out.toStdString();
    // A failed attempt read and posted nothing: its line says so, not the last sync's counts.
    for (const QString &line :
         out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral(" failed "))) {
        const auto m = summaryLine.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        for (const char *count : {"users", "punches", "daily", "groups", "stored"})
            EXPECT_EQ(m.captured(QLatin1String(count)), QStringLiteral("0")) << line.toStdString();
    }

    ASSERT_TRUE(sim.start(simArgs(dump), port));
    ASSERT_TRUE(agent.waitFor([&] { return syncedLines() == 2; }, 60s))
        << err.toStdString() << out.toStdString();
    // The terminal came back with the punches already stored: this sync read them all and posted none.
    const QStringList synced =
        out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral(" synced "));
    const auto again = summaryLine.match(synced.last());
    ASSERT_TRUE(again.hasMatch()) << synced.last().toStdString();
    EXPECT_EQ(again.captured(QStringLiteral("punches")), QStringLiteral("150"));
    EXPECT_EQ(again.captured(QStringLiteral("groups")), QStringLiteral("0"));
    EXPECT_EQ(again.captured(QStringLiteral("stored")), QStringLiteral("0"));

    sim.punch(QStringLiteral("1003"));
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const auto todayRowOf1003 = [&] { return serverHasRow(server_.baseUrl(), 1003, today); };
    ASSERT_TRUE(agent.waitFor(todayRowOf1003, 30s)) << err.toStdString();
    // The line is written before the submission, but may still wait in the pipe.
    EXPECT_TRUE(
        agent.waitFor([&] { return err.contains(QStringLiteral("live punch of user 1003 posted")); }, 10s))
        << err.toStdString();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A long run against a UDP terminal that restarts (and so forgets the session without closing
// anything) and loses every event: the agent notices the restart by the counter check, connects
// again, and posts both a punch made after the restart and one whose event never came.
TEST_F(SyncTest, LongRunOverUdpSurvivesARestartAndLostEvents)
{
    SimProcess sim;
    const QString dump = dir_.filePath(QStringLiteral("sim.json"));
    // With every event dropped, a punch can reach the server only through the agent's own check of
    // the terminal.
    ASSERT_TRUE(sim.start(simArgs(dump) + QStringList{QStringLiteral("--event-drop"), QStringLiteral("1")}));

    AgentProcess agent;
    // Short timeouts and checks every half second let the loss and the restart be noticed well
    // inside the limits below.
    ASSERT_TRUE(
        agent.start({QStringLiteral("--udp"), QStringLiteral("--timeout"), QStringLiteral("0.5"),
                     QStringLiteral("--check-every"), QStringLiteral("0.5"), QStringLiteral("--base-url"),
                     server_.baseUrl(), QStringLiteral("127.0.0.1:") + QString::number(sim.port())}));
    const QString &out = agent.out();
    const QString &err = agent.err();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Returns the condition to wait for. The user is captured by value because the parameter is
    // gone once this lambda returns; the server and the date outlive it and may be references.
    const auto todayRowOf = [&](int user) {
        return [&, user] { return serverHasRow(server_.baseUrl(), user, today); };
    };
    ASSERT_TRUE(agent.waitFor([&] { return out.count(QStringLiteral(" synced ")) == 1; }, 60s))
        << err.toStdString();

    sim.punch(QStringLiteral("1004"));
    ASSERT_TRUE(agent.waitFor(todayRowOf(1004), 20s)) << err.toStdString();
    // The message tells that the punch was found by the check and did not come as an event after
    // all.
    EXPECT_TRUE(err.contains(QStringLiteral("punches whose events were lost"))) << err.toStdString();

    // Restarts the terminal inside the running simulator process, so its port stays the same while
    // the session is forgotten.
    sim.tell("restart");
    // Made before the agent can have opened a new session, so it must be picked up once the agent
    // has connected again.
    sim.punch(QStringLiteral("1005"));
    ASSERT_TRUE(agent.waitFor(todayRowOf(1005), 20s)) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("no longer knows this session"))) << err.toStdString();
    // The summary line follows the submission's list request.
    EXPECT_TRUE(agent.waitFor([&] { return out.count(QStringLiteral(" synced ")) == 2; }, 10s))
        << out.toStdString();

    EXPECT_EQ(agent.stop(), 0);
}

// With the agent's own settings: a punch whose event is lost is on the server within a minute.
TEST_F(SyncTest, WithTheDefaultsALostEventsPunchArrivesWithinAMinute)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs(dir_.filePath(QStringLiteral("sim.json"))) +
                          QStringList{QStringLiteral("--event-drop"), QStringLiteral("1")}));
    AgentProcess agent;
    // Neither --check-every nor --timeout is given, since the built-in intervals are what is being
    // measured.
    ASSERT_TRUE(agent.start({QStringLiteral("--no-debug-log"), QStringLiteral("--base-url"),
                             server_.baseUrl(), QStringLiteral("127.0.0.1:") + QString::number(sim.port())}));
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" synced ")); }, 60s))
        << agent.err().toStdString();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Started before the punch is made, so the measured time covers the whole way to the server.
    const auto made = std::chrono::steady_clock::now();
    sim.punch(QStringLiteral("1008"));
    // Waits ten seconds beyond the minute allowed, so a slightly late punch fails with the
    // measured time instead of a mere missing row.
    ASSERT_TRUE(agent.waitFor([&] { return serverHasRow(server_.baseUrl(), 1008, today); }, 70s))
        << agent.err().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - made, 60s);
    EXPECT_EQ(agent.stop(), 0);
}

} // namespace
