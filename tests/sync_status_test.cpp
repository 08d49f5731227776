/*
 * Tests three layers of the status reporting: parsing the head of an HTTP request, rendering a
 * health report as metrics, JSON and one-line texts, and the server that hands these out over
 * loopback TCP. The rendering tests start from hand-built reports or terminal snapshots, change a
 * few fields and look for exact pieces of text or JSON values. The server tests share a fixture
 * whose server reads its report through a callback, so a test can change the report between two
 * requests. They talk to it through raw sockets and wait by running the Qt event loop, because
 * socket events are handled only while that loop runs. The later ones fill the server with silent,
 * reconnecting or flooding clients and check that a probe still gets its answer.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connection_flood.h"
#include "task_runner.h"
#include "tools/rollmere-sync/service/health_report.h"
#include "tools/rollmere-sync/service/request_head.h"
#include "tools/rollmere-sync/service/status_server.h"

namespace {

using namespace std::chrono_literals;
using rollmere::ConnectionReason;
using rollmere::ConnectionStatus;
using rollmere::TerminalSnapshot;
using rollmere::sync::HealthReport;
using rollmere::sync::RequestHead;
using testing::HasSubstr;
using testing::Not;

TEST(RequestHead, TakesTheRequestLineOfACompleteHead)
{
    using State = RequestHead::State;
    // Only a Complete head yields a path; the other states must leave it empty. The two 9000-byte
    // cases fix the order of the checks: the first part is 26 bytes, so the header reaches 9026
    // bytes without a blank line and is TooLarge, and adding the blank line after that must not
    // turn it into Complete.
    const struct
    {
        const char *name;
        QByteArray bytes;
        State state;
        const char *path;
    } cases[] = {
        {"complete", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", State::Complete, "/metrics"},
        {"query dropped", "GET /healthz?verbose=1 HTTP/1.0\r\n\r\n", State::Complete, "/healthz"},
        {"bare line feeds", "GET /metrics HTTP/1.1\nHost: x\n\n", State::Complete, "/metrics"},
        {"head not ended", "GET /metrics HTTP/1.1\r\nHost: x\r\n", State::Incomplete, ""},
        {"one byte", "G", State::Incomplete, ""},
        {"lower-case method", "get /metrics HTTP/1.1\r\n", State::Malformed, ""},
        {"TLS hello", QByteArray::fromHex("16030100a5010000a10303"), State::Malformed, ""},
        {"no version", "GET /metrics\r\n\r\n", State::Malformed, ""},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", State::Malformed, ""},
        {"endless header", "GET /metrics HTTP/1.1\r\nX: " + QByteArray(9000, 'a'), State::TooLarge, ""},
        {"blank line past the limit", "GET /metrics HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n",
         State::TooLarge, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RequestHead head = rollmere::sync::parseRequestHead(c.bytes);
        EXPECT_EQ(head.state, c.state);
        EXPECT_EQ(head.path, QByteArray(c.path));
        // Piece by piece it ends the same way, and never completes early.
        RequestHead last;
        // Parses the prefixes of 1, 2, 3 and more bytes, each from its start, as a reader does
        // that parses its whole buffer again after each arrival. The first state other than
        // Incomplete ends the loop, so a prefix judged Malformed too soon fails a case that should
        // be Complete. For the cases that stay Incomplete the loop runs through to the full input.
        for (qsizetype size = 1; size <= c.bytes.size(); ++size) {
            last = rollmere::sync::parseRequestHead(c.bytes.left(size));
            if (last.state != State::Incomplete)
                break;
        }
        EXPECT_EQ(last.state, c.state);
    }
}

// The common starting report: index 0 is connected and index 1 is reconnecting, so it is unhealthy
// until a test sets terminals[1] to Connected. Tests address the terminals by these positions, so
// their order matters.
HealthReport twoTerminals()
{
    HealthReport report;
    TerminalSnapshot front;
    front.name = QStringLiteral("front-door");
    front.status = ConnectionStatus::Connected;
    front.punchesReceived = 3;
    front.reconnects = 2;
    front.reconciliations = 1;
    // Fixed UTC instants keep the expected texts the same in every time zone: 1700000000 is
    // 2023-11-14T22:13:20Z, and the accepted post 100 seconds later is 22:15:00Z.
    front.lastPunchAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    TerminalSnapshot odd;
    odd.name = QStringLiteral("odd\"name\\");
    odd.status = ConnectionStatus::Reconnecting;
    odd.reason = ConnectionReason::LinkLost;
    report.terminals = {front, odd};
    report.posts.accepted = 4;
    report.posts.failed = 1;
    report.posts.lastAccepted = QDateTime::fromSecsSinceEpoch(1700000100, Qt::UTC);
    return report;
}

TEST(HealthReport, MetricsCarryEveryTerminalByNameAndThePosts)
{
    const std::string text = rollmere::sync::metricsText(twoTerminals()).toStdString();
    // Each sample ends in a line feed, so the value has to match to its last digit: "3\n" does not
    // match 30. In the label the quote becomes \" and the backslash \\. A terminal has a sample
    // for a state it is not in too, with value 0, and a missing punch time is a plain 0 where a
    // known one has three decimals.
    for (const char *line : {
             "rollmere_sync_terminal_connected{terminal=\"front-door\"} 1\n",
             "rollmere_sync_terminal_connected{terminal=\"odd\\\"name\\\\\"} 0\n",
             "rollmere_sync_terminal_state{terminal=\"front-door\",state=\"connected\"} 1\n",
             "rollmere_sync_terminal_state{terminal=\"front-door\",state=\"reconnecting\"} 0\n",
             "rollmere_sync_terminal_state{terminal=\"odd\\\"name\\\\\",state=\"reconnecting\"} 1\n",
             "rollmere_sync_terminal_punches_received_total{terminal=\"front-door\"} 3\n",
             "rollmere_sync_terminal_reconnects_total{terminal=\"front-door\"} 2\n",
             "rollmere_sync_terminal_reconciliations_total{terminal=\"front-door\"} 1\n",
             "rollmere_sync_terminal_last_punch_timestamp_seconds{terminal=\"front-door\"} 1700000000.000\n",
             "rollmere_sync_terminal_last_punch_timestamp_seconds{terminal=\"odd\\\"name\\\\\"} 0\n",
             "rollmere_sync_posts_accepted_total 4\n",
             "rollmere_sync_posts_failed_total 1\n",
             "rollmere_sync_last_accepted_post_timestamp_seconds 1700000100.000\n",
             "rollmere_sync_oldest_waiting_punch_seconds 0.000\n",
             "rollmere_sync_records_held_back 0\n",
             "rollmere_sync_unknown_users 0\n",
             "rollmere_sync_users_request_failing 0\n",
             "rollmere_sync_settings_request_failing 0\n",
             "# TYPE rollmere_sync_posts_accepted_total counter\n",
             "# TYPE rollmere_sync_terminal_connected gauge\n",
         })
        EXPECT_THAT(text, HasSubstr(line));
}

TEST(HealthReport, TheSummaryNamesEachTerminalsStateAndReasonCodeAndNothingElseOfIt)
{
    const HealthReport report = twoTerminals();
    // Parsing is a check in itself: nlohmann::json::parse throws on invalid JSON, so a name that
    // was not escaped properly fails the test here.
    const auto json = nlohmann::json::parse(rollmere::sync::healthJson(report).toStdString());
    EXPECT_EQ(json["healthy"], false);
    // One code for the one terminal that is not connected. The failed post counted in the report
    // adds no problem.
    EXPECT_EQ(json["problems"], nlohmann::json::array({"terminal_not_connected"}));
    EXPECT_EQ(json["terminals_connected"], 1);
    EXPECT_EQ(json["terminals"][1]["name"], "odd\"name\\");
    EXPECT_EQ(json["terminals"][1]["state"], "reconnecting");
    EXPECT_EQ(json["terminals"][1]["reason"], "link_lost");
    EXPECT_EQ(json["terminals"][0]["last_punch"], "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(json["posts"]["accepted"], 4);
    EXPECT_EQ(json["posts"]["last_accepted"], "2023-11-14T22:15:00.000Z");
    // Any local user may ask: no address, no free text of an error.
    for (const auto &terminal : json["terminals"])
        for (const char *key : {"host", "port", "reason_text"})
            EXPECT_FALSE(terminal.contains(key)) << key;
    // The report says nothing about the server's requests, and that reads as answered with no
    // punch waiting.
    EXPECT_EQ(json["server"]["users_request"], "answered");
    EXPECT_EQ(json["server"]["oldest_waiting_punch_seconds"], 0.0);
}

// The summary line, /metrics and /healthz draw on one snapshot of a terminal: a change of it shows in
// all three.
TEST(HealthReport, TheSummaryLineTheMetricsAndTheHealthRenderOneSnapshot)
{
    // Built without twoTerminals because the summary line needs a finished attempt, which the
    // snapshots made there do not have.
    TerminalSnapshot front;
    front.name = QStringLiteral("front-door");
    front.status = ConnectionStatus::Connected;
    rollmere::AttemptOutcome synced;
    synced.end = rollmere::AttemptEnd::Synced;
    synced.connected = true;
    synced.counts.users = 10;
    synced.counts.punches = 300;
    front.lastAttempt = synced;
    struct Rendered
    {
        std::string summary;
        std::string metrics;
        nlohmann::json health;
    };
    // Gives the same snapshot to all three renderers. The summary line takes the terminal itself,
    // while the metrics and the health take a report, so the terminal is wrapped in a report of
    // its own and is always at index 0 in the JSON.
    const auto render = [](const TerminalSnapshot &terminal) {
        HealthReport report;
        report.terminals = {terminal};
        return Rendered{rollmere::sync::summaryLine(terminal).toStdString(),
                        rollmere::sync::metricsText(report).toStdString(),
                        nlohmann::json::parse(rollmere::sync::healthJson(report).toStdString())};
    };
    const Rendered before = render(front);
    // Compares the whole line, so the order of the fields and the zeros for counts that were not
    // set are fixed too. The cases below look only for the part they change.
    EXPECT_EQ(before.summary, "front-door synced users=10 punches=300 daily_records=0 groups_posted=0 "
                              "records_stored=0 records_held_back=0 unknown_users=0");
    EXPECT_THAT(before.metrics, HasSubstr("rollmere_sync_terminal_connected{terminal=\"front-door\"} 1\n"));
    EXPECT_EQ(before.health["terminals"][0]["state"], "connected");

    const struct
    {
        const char *name;
        // Applied to a fresh copy of the connected terminal, so no case sees the change of
        // another.
        std::function<void(TerminalSnapshot &)> change;
        std::string summary;
        std::string metrics;
        // A callback and not a piece of text, because the JSON is checked by key and by typed
        // value.
        std::function<void(const nlohmann::json &)> health;
    } cases[] = {
        {"renamed", [](TerminalSnapshot &t) { t.name = QStringLiteral("gate"); }, "gate synced users=10",
         "rollmere_sync_terminal_connected{terminal=\"gate\"} 1\n",
         [](const nlohmann::json &j) { EXPECT_EQ(j["terminals"][0]["name"], "gate"); }},
        {"lost, no answer",
         [](TerminalSnapshot &t) {
             // A lost connection is recorded twice, as the terminal's present state and as the
             // outcome of its last attempt. The case sets both so that the snapshot agrees with
             // itself, and clears the counts, which is why the summary expects users=0 where it
             // had 10.
             t.status = ConnectionStatus::Reconnecting;
             t.reason = ConnectionReason::NoAnswer;
             t.detail = QStringLiteral("TerminalNetworkError: no reply");
             t.lastAttempt->end = rollmere::AttemptEnd::NoAnswer;
             t.lastAttempt->detail = "TerminalNetworkError: no reply";
             t.lastAttempt->counts = {};
         },
         "front-door failed users=0 punches=0 daily_records=0 groups_posted=0 records_stored=0 "
         "records_held_back=0 unknown_users=0 "
         "reason=\"Connection failed: TerminalNetworkError: no reply\"",
         "rollmere_sync_terminal_state{terminal=\"front-door\",state=\"reconnecting\"} 1\n",
         [](const nlohmann::json &j) {
             EXPECT_EQ(j["terminals"][0]["state"], "reconnecting");
             EXPECT_EQ(j["terminals"][0]["reason"], "no_answer");
             EXPECT_EQ(j["healthy"], false);
         }},
        {"users the server does not know",
         [](TerminalSnapshot &t) {
             // The same numbers go on the terminal and into the counts of its last attempt, so
             // that the summary, the metrics and the health have to agree on 5 records and 2
             // users.
             t.unknownUsers = 2;
             t.recordsHeldBack = 5;
             t.lastAttempt->counts.unknownUsers = 2;
             t.lastAttempt->counts.recordsHeldBack = 5;
         },
         "records_held_back=5 unknown_users=2",
         "rollmere_sync_terminal_unknown_users{terminal=\"front-door\"} 2\n",
         [](const nlohmann::json &j) {
             EXPECT_EQ(j["terminals"][0]["unknown_users"], 2);
             EXPECT_EQ(j["terminals"][0]["records_held_back"], 5);
         }},
        {"records waiting for the server's settings",
         [](TerminalSnapshot &t) {
             // The summary has no field of its own for these records and adds them to
             // records_held_back: nothing is held back for unknown users here, yet 4 waiting
             // records give records_held_back=4. The metrics and the health name them separately.
             t.recordsAwaitingServer = 4;
             t.lastAttempt->counts.recordsAwaitingServer = 4;
         },
         "records_held_back=4 unknown_users=0",
         "rollmere_sync_terminal_records_awaiting_server{terminal=\"front-door\"} 4\n",
         [](const nlohmann::json &j) { EXPECT_EQ(j["terminals"][0]["records_awaiting_server"], 4); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSnapshot changed = front;
        c.change(changed);
        const Rendered after = render(changed);
        EXPECT_THAT(after.summary, HasSubstr(c.summary));
        EXPECT_THAT(after.metrics, HasSubstr(c.metrics));
        c.health(after.health);
        // The health never quotes the detail, which may name an address.
        EXPECT_THAT(after.health.dump(), Not(HasSubstr("TerminalNetworkError")));
    }
    // Before its first attempt has ended a terminal has no summary line.
    TerminalSnapshot opening;
    // A name alone, with lastAttempt unset: the result has to be an empty string, not a line full
    // of zeros.
    opening.name = QStringLiteral("new");
    EXPECT_TRUE(rollmere::sync::summaryLine(opening).isEmpty());
}

// Health follows the punches: a failed post alone is no trouble while its punches are tried
// again; a punch waiting longer than the limit, or a users or settings request that keeps failing,
// is.
TEST(HealthReport, HealthyWhileEveryTerminalIsConnectedNoPunchWaitsTooLongAndTheServerAnswers)
{
    // Captured by reference in the cases below, so it has to stay declared before them.
    const rollmere::RequestFailure down{
        rollmere::RequestEnd::OtherStatus, 502, QStringLiteral("Bad Gateway"), {}};
    // The waits of 59 s and 61 s enclose the default limit: the first must pass and the second
    // must not. For punches held back it is again the wait that decides and not their number,
    // since the same 3 records are no problem at 30 s but are one at 70 s. A report with no
    // terminals counts as not connected, so an empty list never looks healthy.
    const struct
    {
        const char *name;
        std::function<void(HealthReport &)> change;
        // Compared as a whole list, so an additional problem fails a case as surely as a missing
        // one.
        std::vector<QString> problems;
    } cases[] = {
        {"every terminal connected", [](HealthReport &) {}, {}},
        {"the latest post failed", [](HealthReport &r) { r.posts.lastFailed = true; }, {}},
        {"a punch waited under the limit", [](HealthReport &r) { r.server.oldestWaiting = 59s; }, {}},
        {"a punch waited past the limit",
         [](HealthReport &r) { r.server.oldestWaiting = 61s; },
         {QStringLiteral("punch_waiting")}},
        {"a shorter limit",
         [](HealthReport &r) {
             // Shows that the limit is taken from the report: 1500 ms is far below the default but
             // over the 1 s set here.
             r.storedWithin = 1s;
             r.server.oldestWaiting = 1500ms;
         },
         {QStringLiteral("punch_waiting")}},
        {"punches held back for unknown users, within the limit",
         [](HealthReport &r) {
             r.server.recordsHeldBack = 3;
             r.server.unknownUsers = 1;
             r.server.oldestWaiting = 30s;
         },
         {}},
        {"punches held back for unknown users past the limit",
         [](HealthReport &r) {
             r.server.recordsHeldBack = 3;
             r.server.unknownUsers = 1;
             r.server.oldestWaiting = 70s;
         },
         {QStringLiteral("punch_waiting")}},
        {"the users request fails",
         [&](HealthReport &r) { r.server.usersFailure = down; },
         {QStringLiteral("users_request_failing")}},
        {"the settings request fails",
         [&](HealthReport &r) { r.server.settingsFailure = down; },
         {QStringLiteral("settings_request_failing")}},
        {"a terminal reconnecting",
         [](HealthReport &r) { r.terminals[1].status = ConnectionStatus::Reconnecting; },
         {QStringLiteral("terminal_not_connected")}},
        {"no terminal",
         [](HealthReport &r) { r.terminals.clear(); },
         {QStringLiteral("terminal_not_connected")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HealthReport report = twoTerminals();
        // Turns the common report into a healthy one before the case changes it. The LinkLost
        // reason stays on the terminal, so the first case also shows that the status decides and a
        // leftover reason does not count.
        report.terminals[1].status = ConnectionStatus::Connected;
        c.change(report);
        EXPECT_EQ(report.problems(), c.problems);
        EXPECT_EQ(report.healthy(), c.problems.empty());
        const auto json = nlohmann::json::parse(rollmere::sync::healthJson(report).toStdString());
        EXPECT_EQ(json["healthy"], c.problems.empty());
        // Comparing the number is enough here, as the codes themselves were compared through
        // problems() above.
        EXPECT_EQ(json["problems"].size(), c.problems.size());
    }
}

TEST(HealthReport, MetricsCountWhatWaitsAndWhatIsHeldBack)
{
    HealthReport report = twoTerminals();
    // A wait that is not a whole number of seconds, to show that milliseconds are kept: 75500 ms
    // becomes 75.500.
    report.server.oldestWaiting = 75'500ms;
    report.server.recordsHeldBack = 12;
    report.server.unknownUsers = 2;
    report.server.recordsAwaitingServer = 7;
    // An empty failure is enough to set the gauge to 1: what counts is that one is present, not
    // its status. The settings failure is left unset and has to stay 0.
    report.server.usersFailure = rollmere::RequestFailure{};
    report.posts.recordsStored = 40;
    const std::string text = rollmere::sync::metricsText(report).toStdString();
    for (const char *line :
         {"rollmere_sync_oldest_waiting_punch_seconds 75.500\n", "rollmere_sync_records_held_back 12\n",
          "rollmere_sync_unknown_users 2\n", "rollmere_sync_records_awaiting_server 7\n",
          "rollmere_sync_users_request_failing 1\n", "rollmere_sync_settings_request_failing 0\n",
          "rollmere_sync_records_stored_total 40\n"})
        EXPECT_THAT(text, HasSubstr(line));
}

TEST(HealthReport, StatusLineCountsConnectedTerminalsAndTellsTheLastPost)
{
    HealthReport report = twoTerminals();
    // Built in local time, and the line shows the same clock time, so the expected 08:03:04 does
    // not depend on the time zone of the machine.
    report.posts.lastAccepted = QDateTime(QDate(2024, 3, 4), QTime(8, 3, 4));
    EXPECT_EQ(rollmere::sync::statusLine(report),
              QStringLiteral("1 of 2 terminals connected, last post 08:03:04"));
    report.posts.lastFailed = true;
    EXPECT_EQ(rollmere::sync::statusLine(report),
              QStringLiteral("1 of 2 terminals connected, last post 08:03:04, the latest post failed"));
    EXPECT_EQ(rollmere::sync::statusLine(HealthReport{}),
              QStringLiteral("0 of 0 terminals connected, no post yet"));
    // The status says why the server lacks punches.
    report.posts.lastFailed = false;
    // Past the default limit, so the wait is mentioned. Each further trouble follows after a
    // semicolon, in a fixed order: the wait, the failing request, the records held back. With
    // lastFailed cleared, the remark about the latest post has to be gone.
    report.server.oldestWaiting = 75s;
    report.server.usersFailure =
        rollmere::RequestFailure{rollmere::RequestEnd::OtherStatus, 502, QStringLiteral("Bad Gateway"), {}};
    report.server.recordsHeldBack = 3;
    report.server.unknownUsers = 1;
    EXPECT_EQ(
        rollmere::sync::statusLine(report),
        QStringLiteral("1 of 2 terminals connected, last post 08:03:04; a punch has waited 75 s to be "
                       "stored; the users request fails (HTTP 502 Bad Gateway); 3 daily records of 1 user "
                       "the server does not know held back"));
    // Records that wait for what the server has not said yet are said with what they wait for.
    report.server.recordsAwaitingServer = 4;
    // The text names just what has not arrived: with only this flag cleared it speaks of the
    // settings, and with usersReceived cleared as well it speaks of users and settings.
    report.server.settingsReceived = false;
    EXPECT_THAT(rollmere::sync::statusLine(report).toStdString(),
                HasSubstr("; 4 daily records held back until the server's settings arrive"));
    report.server.usersReceived = false;
    EXPECT_THAT(rollmere::sync::statusLine(report).toStdString(),
                HasSubstr("; 4 daily records held back until the server's users and settings arrive"));
}

// One raw exchange with the status server: what it answered before it closed.
QByteArray exchange(quint16 port, const QByteArray &request, std::chrono::milliseconds limit = 10s)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // This text cannot begin with an HTTP status line, so the callers that expect one fail, and
    // those that print the answer show why.
    if (!socket.waitForConnected(5000))
        return "not connected";
    socket.write(request);
    QByteArray answer;
    QDeadlineTimer deadline(limit);
    // Ends when the server closes the connection or when the limit runs out. A late answer is
    // therefore returned cut short or empty, which lets callers use the limit as a bound on the
    // response time. The qWait runs the event loop, which also sends the request that write() has
    // only buffered.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(10);
        answer += socket.readAll();
    }
    // Reads once more because bytes that came together with the close may still be in the socket's
    // buffer after the loop ends.
    return answer + socket.readAll();
}

class StatusServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testing_support::ensureApp();
        QString error;
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // the tests ask server.port() for it. A failed ASSERT in SetUp keeps the test body from
        // running.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
    }

    // Declared before the server, whose callback reads it: members are built in this order and
    // destroyed in reverse, so the report outlives the server.
    HealthReport report = twoTerminals();
    rollmere::sync::StatusServer server{[this] { return report; }};
};

TEST_F(StatusServerTest, ServesMetricsAndHealth)
{
    const QByteArray metrics = exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(metrics.startsWith("HTTP/1.1 200 OK\r\n")) << metrics.toStdString();
    EXPECT_THAT(metrics.toStdString(), HasSubstr("Content-Type: text/plain; version=0.0.4"));
    // The blank line that ends the head must be followed at once by the first line of the metrics.
    EXPECT_THAT(metrics.toStdString(), HasSubstr("\r\n\r\n# HELP "));

    QByteArray health = exchange(server.port(), "GET /healthz HTTP/1.1\r\n\r\n");
    // The common report has a terminal reconnecting, so 503 is the right answer here and in the
    // load tests below. There it shows that the request was served, not that the server is
    // overloaded.
    EXPECT_TRUE(health.startsWith("HTTP/1.1 503 Service Unavailable\r\n")) << health.toStdString();
    EXPECT_THAT(health.toStdString(), HasSubstr("\"healthy\":false"));
    // Changes the report behind the running server; the next request has to show it, so an answer
    // must not be kept from an earlier one.
    report.terminals[1].status = ConnectionStatus::Connected;
    health = exchange(server.port(), "GET /healthz HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(health.startsWith("HTTP/1.1 200 OK\r\n")) << health.toStdString();
    // The body starts after the four bytes of the blank line, and its size as received has to
    // equal the announced Content-Length.
    const QByteArray body = health.mid(health.indexOf("\r\n\r\n") + 4);
    EXPECT_THAT(health.toStdString(), HasSubstr("Content-Length: " + std::to_string(body.size()) + "\r\n"));
    EXPECT_EQ(nlohmann::json::parse(body.toStdString())["healthy"], true);
}

// Whatever a client sends, it gets a short answer or is cut off; the server stays.
TEST_F(StatusServerTest, ClientsThatAreNotMonitorsAreAnsweredBrieflyOrDropped)
{
    // The huge head is 26 + 65536 = 65562 bytes with no blank line, so the 431 has to come without
    // waiting for an end. The last case is well formed as far as it goes and merely never ends, so
    // only a time limit in the server can close it.
    const struct
    {
        const char *name;
        QByteArray request;
        const char *statusLine; // empty: dropped without an answer
    } cases[] = {
        {"unknown path", "GET /admin HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"post", "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed"},
        {"garbage", "\x16\x03\x01 hello there, this is no request\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"huge head", "GET /metrics HTTP/1.1\r\nX: " + QByteArray(64 * 1024, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"never ends its head", "GET /metrics HTTP/1.1\r\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        // The client waits up to 20 s while the test allows 15 s. If the server never closed, the
        // exchange would return at 20 s and the time check below would fail.
        const QByteArray answer = exchange(server.port(), c.request, 20s);
        EXPECT_TRUE(answer.startsWith(c.statusLine)) << answer.left(200).toStdString();
        // Every text starts with an empty string, so the check above proves nothing for a case
        // with an empty status line; this one does.
        if (!*c.statusLine) {
            EXPECT_TRUE(answer.isEmpty());
        }
        // Closed by the server, not by the client's patience.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    }
    EXPECT_TRUE(exchange(server.port(), "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
}

// More clients than it serves at once that begin a request and then fall silent: the oldest are
// closed as new ones come, and once the silent ones are dropped a monitor is served again.
TEST_F(StatusServerTest, SilentClientsCannotHoldItForever)
{
    // Held by pointer because a QTcpSocket can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (std::size_t i = 0; i < rollmere::sync::StatusServer::maxConnections + 4; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
        // One byte begins a request, and that is what makes a connection take a place; a
        // connection without any takes none. Waiting until it is written hands it to the system
        // before the next client connects.
        silent.back()->write("G");
        ASSERT_TRUE(silent.back()->waitForBytesWritten(5000));
    }
    // Time for the server to take the connections and close the surplus, and for these sockets to
    // notice it.
    QTest::qWait(500);
    const auto open = [&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
    };
    // Four clients more than there are places, so four must have been closed. Both a server that
    // kept them all and one that dropped too many would fail.
    EXPECT_EQ(open(), static_cast<long>(rollmere::sync::StatusServer::maxConnections));
    QDeadlineTimer deadline(15s);
    while (open() > 0 && !deadline.hasExpired())
        QTest::qWait(50);
    EXPECT_EQ(open(), 0);
    EXPECT_TRUE(exchange(server.port(), "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
}

// A client that begins a request, says no more, and opens its connection again whenever it is
// dropped.
class Holder
{
public:
    // Both handlers use this object through a captured pointer, so it must stay at one address;
    // the test keeps each Holder behind a unique_ptr. They are connected before the first
    // connectToHost so that no signal is missed.
    explicit Holder(quint16 port) : port_(port)
    {
        QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] { socket_.write("G"); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] {
            // Counts the drops: each one leads to exactly one new attempt to connect, and the
            // connected handler then writes its byte again.
            ++reopened_;
            socket_.connectToHost(QHostAddress::LocalHost, port_);
        });
        socket_.connectToHost(QHostAddress::LocalHost, port_);
    }
    int reopened() const { return reopened_; }

private:
    quint16 port_;
    QTcpSocket socket_;
    int reopened_ = 0;
};

// As many held connections as it serves at once, each opened again as soon as it is dropped:
// every probe is still answered, within a second.
TEST_F(StatusServerTest, HeldConnectionsOpenedAgainCannotLockOutAProbe)
{
    std::vector<std::unique_ptr<Holder>> holders;
    for (std::size_t i = 0; i < rollmere::sync::StatusServer::maxConnections; ++i)
        holders.push_back(std::make_unique<Holder>(server.port()));
    QDeadlineTimer settled(5s);
    while (server.connections() < rollmere::sync::StatusServer::maxConnections && !settled.hasExpired())
        QTest::qWait(10);
    // The test means nothing unless all places are taken before the first probe, so it stops here
    // otherwise.
    ASSERT_EQ(server.connections(), rollmere::sync::StatusServer::maxConnections);

    constexpr int probes = 10;
    for (int i = 0; i < probes; ++i) {
        SCOPED_TRACE(i);
        // The one second is enforced by the exchange itself: a slower answer comes back empty and
        // fails the check of the status line.
        const QByteArray answer = exchange(server.port(), "GET /healthz HTTP/1.1\r\n\r\n", 1s);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n")) << answer.toStdString();
    }
    // With all places taken, a probe gets one only when a held connection gives way, so 10 probes
    // need at least 10 drops. Drops for other reasons count too, hence a lower bound and not an
    // exact number.
    int reopened = 0;
    for (const auto &holder : holders)
        reopened += holder->reopened();
    EXPECT_GE(reopened, probes) << "each probe pushed out a held connection";
    EXPECT_LE(server.connections(), rollmere::sync::StatusServer::maxConnections);
}

// A connection that has said nothing takes no place at all: however many are open, none is held
// by the server and a probe is answered at once.
TEST_F(StatusServerTest, ConnectionsThatSayNothingTakeNoPlace)
{
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    // Four times as many as there are places, and unlike the tests above nothing is written, so
    // the server must count none of them.
    for (std::size_t i = 0; i < 4 * rollmere::sync::StatusServer::maxConnections; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
    }
    QTest::qWait(500);
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_TRUE(exchange(server.port(), "GET /healthz HTTP/1.1\r\n\r\n", 1s).startsWith("HTTP/1.1 503"));
}

// Five seconds of connections as fast as one client can open them: a probe every 200 ms is answered
// within a second all the same, and once the flood has passed it holds no more than its places.
TEST_F(StatusServerTest, AFloodOfConnectionsLeavesEveryProbeAnsweredWithinASecond)
{
    const quint16 port = server.port();
    // The callback keeps the event loop running until the given end by waiting in steps of 20 ms.
    // A plain sleep would hold up the socket events of this thread for the whole run.
    const connection_flood::FloodRun run =
        connection_flood::floodAndProbe(port, 5s, 200ms, [](connection_flood::Clock::time_point end) {
            while (connection_flood::Clock::now() < end)
                QTest::qWait(20);
        });

    // Proves that the flood was one: over 1000 connections in 5 s is more than 200 a second.
    // Otherwise the probes would pass without any load.
    EXPECT_GT(run.opened, 1000);
    // One probe every 200 ms makes about 25 in 5 s, and at least 10 leaves room for a slow
    // machine. It is an ASSERT because with no probes the loop below would check nothing and still
    // pass.
    ASSERT_GE(run.probes.size(), 10u);
    for (std::size_t i = 0; i < run.probes.size(); ++i)
        EXPECT_EQ(run.probes[i].status, "HTTP/1.1 503 Service Unavailable")
            << "probe " << i << " after " << run.probes[i].took.count() << " ms";
    // Connections left over from the flood have to be released by the server within 10 s, down to
    // none, and it must then still serve a request.
    QDeadlineTimer drained(10s);
    while (server.connections() > 0 && !drained.hasExpired())
        QTest::qWait(20);
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_TRUE(exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
}

} // namespace
