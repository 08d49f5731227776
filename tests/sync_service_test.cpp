#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_http_server.h"
#include "rollmere_version.h"
#include "server_process.h"
#include "sync_process.h"
#include "tls_test_server.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/codec/codes.h"

namespace {

using namespace std::chrono_literals;
using namespace sync_testing;
using testing::HasSubstr;
using testing::Not;

// The two keys differ, so mixing up the terminals' keys would show. They are also searched for as
// plain text in arguments and output, so they should be digits that do not turn up there by
// chance.
const QString frontKey = QStringLiteral("73519");
const QString backKey = QStringLiteral("64208");

// The mode is set after writing and closing, so even a mode without read permission can be asked
// for. The default keeps the file to its owner, which the agent demands of a config that holds or
// names a key. Returns `path` so that a call can initialise a variable.
QString writeFile(const QString &path, const QByteArray &content,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    EXPECT_TRUE(file.setPermissions(permissions));
    return path;
}

// Linux lists the arguments here separated by NUL bytes, which the byte array keeps. The result is
// empty when the process is gone, so a caller looking for the absence of a text must first know
// that something was read.
QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The user and punch counts come back in the agent's summary line as "users=5 punches=40". The
// seed is fixed, and the stored punches end yesterday, counted from the day of the test run.
QStringList simArgs()
{
    return {QStringLiteral("--users"),    QStringLiteral("5"),
            QStringLiteral("--punches"),  QStringLiteral("40"),
            QStringLiteral("--seed"),     QStringLiteral("3"),
            QStringLiteral("--end-date"), QDate::currentDate().addDays(-1).toString(Qt::ISODate)};
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket
{
public:
    // Binding creates the socket file at `path`, so an object must exist before the agent that is
    // to write to it starts. A constructor cannot use a fatal assertion; callers check bound()
    // instead.
    explicit NotifySocket(const QString &path) : path_(path)
    {
        // Non-blocking, so that messages() can empty the queue and return at once when nothing is
        // waiting.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The address was zeroed and at most 100 bytes are copied, which leaves a terminating zero
        // in sun_path.
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), 100));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket() { ::close(fd_); }

    bool bound() const { return bound_; }
    // Every message so far, one per datagram.
    const QStringList &messages()
    {
        // One recv takes one datagram, and the loop ends when the empty queue gives -1. What was
        // read earlier stays in messages_, so counts and order cover the whole life of the socket,
        // however often this is called.
        char buffer[4096];
        for (ssize_t size; (size = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            messages_ << QString::fromUtf8(buffer, size);
        return messages_;
    }
    // Counts datagrams equal to `message` as a whole, not those that merely contain it.
    qsizetype count(const QString &message) { return messages().count(message); }
    // The filter keeps the order of arrival, which the check for repeated statuses depends on.
    QStringList statuses() { return messages().filter(QRegularExpression(QStringLiteral("^STATUS="))); }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    QStringList messages_;
};

// GoogleTest builds a new fixture object for each test, so no test sees the files or attendance
// rows of another.
class SyncServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testing_support::ensureApp();
        ASSERT_TRUE(dir_.isValid());
        // The path of the server program comes from the environment. A failure here skips the test
        // body, so tests can use baseUrl() without checking.
        ASSERT_TRUE(server_.start(qEnvironmentVariable("ROLLMERE_SERVER")))
            << server_.errorText().toStdString();
    }

    QString path(const QString &name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    rollmere::testing::ServerProcess server_;
};

// A config file with two terminals that differ in key, transport and how they are named: each is
// synced and called by its name; no key reaches the process's arguments or any output, also not the
// debug log; the command line's base URL wins over the file's.
TEST_F(SyncServiceTest, ConfigFileNamesEveryTerminalAndKeepsItsKeysOutOfSight)
{
    // Both simulators hold the same amount of data, so the summary lines differ in the terminal's
    // name and not in the user and punch counts.
    SimProcess front;
    ASSERT_TRUE(front.start(simArgs() + QStringList{QStringLiteral("--comm-key"), frontKey}));
    SimProcess back;
    ASSERT_TRUE(back.start(simArgs() + QStringList{QStringLiteral("--comm-key"), backKey}));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("credentials"))));
    writeFile(path(QStringLiteral("credentials/front.key")), frontKey.toUtf8() + "\n");
    // The base URL in the file points at a closed port, so a successful sync proves that the
    // command line's URL was used. The arg() calls fill the lowest remaining marker in turn: %1
    // the closed port, %2 and %3 the terminals' ports, %4 the back key. The file holds a key, so
    // it needs writeFile's owner-only mode.
    const QString config = writeFile(path(QStringLiteral("sync.toml")),
                                     QStringLiteral(R"(
base_url = "http://127.0.0.1:%1"
timeout = 2

[[terminal]]
name = "front-door"
host = "127.0.0.1"
port = %2
comm_key_file = "front.key"

[[terminal]]
name = "back-office"
# Looked up at every connect.
host = "localhost"
port = %3
transport = "udp"
comm_key = %4
)")
                                         .arg(rollmere::testing::FaultHttpServer::closedPort())
                                         .arg(front.port())
                                         .arg(back.port())
                                         .arg(backKey)
                                         .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), path(QStringLiteral("credentials")));
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--debug-log"), QStringLiteral("--config"), config,
                             QStringLiteral("--base-url"), server_.baseUrl()},
                            env));
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().count(QStringLiteral(" synced ")) == 2; }, 60s))
        << agent.err().toStdString() << agent.out().toStdString();
    const QByteArray arguments = commandLineOf(agent.pid());
    EXPECT_THAT(arguments.toStdString(), HasSubstr("--config"));
    ASSERT_EQ(agent.stop(), 0);

    // Both are connected at once: their lines come in the order they synced.
    QStringList lines = agent.out().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    ASSERT_EQ(lines.size(), 2) << agent.out().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("back-office synced users=5 punches=40 ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("front-door synced users=5 punches=40 ")))
        << lines[1].toStdString();
    // The debug log was on, and it saw the name looked up.
    EXPECT_THAT(agent.err().toStdString(), HasSubstr("Host name localhost is 127.0.0.1"));
    for (const QString &key : {frontKey, backKey}) {
        EXPECT_THAT(arguments.toStdString(), Not(HasSubstr(key.toStdString())));
        EXPECT_THAT(agent.out().toStdString(), Not(HasSubstr(key.toStdString())));
        EXPECT_THAT(agent.err().toStdString(), Not(HasSubstr(key.toStdString())));
    }
}

// The status endpoint and systemd follow a terminal that goes away and comes back: a vantrel-sim
// process killed and started again on the same port. The key comes from a file named relative to
// $CREDENTIALS_DIRECTORY.
TEST_F(SyncServiceTest, HealthFollowsATerminalThatGoesAwayAndComesBack)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs() + QStringList{QStringLiteral("--comm-key"), frontKey}));
    const quint16 port = sim.port();
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("credentials"))));
    writeFile(path(QStringLiteral("credentials/terminal.key")), frontKey.toUtf8());
    NotifySocket systemd(path(QStringLiteral("notify")));
    ASSERT_TRUE(systemd.bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), path(QStringLiteral("credentials")));
    env.insert(QStringLiteral("NOTIFY_SOCKET"), path(QStringLiteral("notify")));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--debug-log"), QStringLiteral("--status-listen"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--comm-key-file"),
                             QStringLiteral("terminal.key"), QStringLiteral("--retry-max"),
                             QStringLiteral("2"), QStringLiteral("--base-url"), server_.baseUrl(),
                             QStringLiteral("localhost:") + QString::number(port)},
                            env));
    ASSERT_TRUE(agent.waitFor([&] { return agent.statusPort() != 0; }, 10s)) << agent.err().toStdString();
    const QString status = QStringLiteral("http://127.0.0.1:%1").arg(agent.statusPort());
    const QString name = QStringLiteral("localhost:") + QString::number(port);
    const auto metric = [&](const QString &line) {
        return QString::fromUtf8(httpGet(status + QStringLiteral("/metrics")).body)
            .split(QLatin1Char('\n'))
            .contains(line);
    };
    const auto healthIs = [&](int code) {
        return httpGet(status + QStringLiteral("/healthz")).status == code;
    };

    // Ready once the first attempt has ended, not before.
    ASSERT_TRUE(agent.waitFor([&] { return systemd.count(QStringLiteral("READY=1")) == 1; }, 60s))
        << agent.err().toStdString();
    EXPECT_TRUE(agent.waitFor([&] { return agent.out().contains(name + QStringLiteral(" synced ")); }, 5s));
    ASSERT_TRUE(agent.waitFor([&] { return healthIs(200); }, 10s));
    const auto health =
        nlohmann::json::parse(httpGet(status + QStringLiteral("/healthz")).body.toStdString());
    EXPECT_EQ(health["terminals"][0]["name"], name.toStdString());
    EXPECT_EQ(health["terminals"][0]["state"], "connected");
    EXPECT_GE(health["posts"]["accepted"], 1);
    EXPECT_TRUE(metric(QStringLiteral("rollmere_sync_terminal_connected{terminal=\"%1\"} 1").arg(name)));
    EXPECT_TRUE(metric(QStringLiteral("rollmere_sync_posts_failed_total 0")));
    EXPECT_TRUE(agent.waitFor(
        [&] {
            return systemd.statuses()
                       .filter(QStringLiteral("STATUS=1 of 1 terminals connected, last post "))
                       .size() > 0;
        },
        5s))
        << systemd.messages().join(QLatin1Char('|')).toStdString();

    sim.stop();
    ASSERT_TRUE(agent.waitFor([&] { return healthIs(503); }, 30s));
    const auto gone = nlohmann::json::parse(httpGet(status + QStringLiteral("/healthz")).body.toStdString());
    EXPECT_EQ(gone["healthy"], false);
    EXPECT_NE(gone["terminals"][0]["state"], "connected");
    EXPECT_TRUE(metric(QStringLiteral("rollmere_sync_terminal_connected{terminal=\"%1\"} 0").arg(name)));
    EXPECT_TRUE(agent.waitFor(
        [&] {
            return !systemd.statuses().filter(QStringLiteral("STATUS=0 of 1 terminals connected")).isEmpty();
        },
        5s));

    ASSERT_TRUE(sim.start(simArgs() + QStringList{QStringLiteral("--comm-key"), frontKey}, port));
    ASSERT_TRUE(agent.waitFor([&] { return healthIs(200); }, 60s)) << agent.err().toStdString();
    EXPECT_TRUE(agent.waitFor(
        [&] {
            return metric(
                QStringLiteral("rollmere_sync_terminal_state{terminal=\"%1\",state=\"connected\"} 1")
                    .arg(name));
        },
        5s));
    const QString metrics = QString::fromUtf8(httpGet(status + QStringLiteral("/metrics")).body);
    static const QRegularExpression reconnects(
        QStringLiteral(R"(rollmere_sync_terminal_reconnects_total\{terminal="[^"]+"\} (\d+))"));
    // Connected, lost, connected again: one reconnect, however many attempts the outage took.
    EXPECT_EQ(reconnects.match(metrics).captured(1).toInt(), 1) << metrics.toStdString();

    sim.punch(QStringLiteral("1002"));
    EXPECT_TRUE(agent.waitFor(
        [&] {
            return metric(
                QStringLiteral("rollmere_sync_terminal_punches_received_total{terminal=\"%1\"} 1").arg(name));
        },
        20s));
    const QString after = QString::fromUtf8(httpGet(status + QStringLiteral("/metrics")).body);
    static const QRegularExpression lastPunch(QStringLiteral(
        R"(rollmere_sync_terminal_last_punch_timestamp_seconds\{terminal="[^"]+"\} ([0-9.]+))"));
    EXPECT_NEAR(lastPunch.match(after).captured(1).toDouble(), QDateTime::currentSecsSinceEpoch(), 60)
        << after.toStdString();

    EXPECT_EQ(agent.stop(), 0);
    // The name was looked up for the first connect and again for the one after the restart.
    EXPECT_GE(agent.err().count(QStringLiteral("Host name localhost is 127.0.0.1")), 2);
    EXPECT_EQ(systemd.count(QStringLiteral("READY=1")), 1);
    // Every 0.2 s while it ran, which is at least a second.
    EXPECT_GE(systemd.count(QStringLiteral("WATCHDOG=1")), 4);
    EXPECT_EQ(systemd.messages().last(), QStringLiteral("STOPPING=1"));
    // A status is sent when it changed, never twice in a row.
    const QStringList statuses = systemd.statuses();
    for (qsizetype i = 1; i < statuses.size(); ++i)
        EXPECT_NE(statuses[i], statuses[i - 1]);
    EXPECT_THAT(commandLineOf(agent.pid()).toStdString(), Not(HasSubstr(frontKey.toStdString())));
    EXPECT_THAT(QString(agent.out() + agent.err()).toStdString(), Not(HasSubstr(frontKey.toStdString())));
}

// A server that stops storing turns /healthz to 503 once a punch has waited longer than
// --stored-within, and counts the failed posts while the terminal stays connected; once it stores
// again, a retried post makes the agent healthy again.
TEST_F(SyncServiceTest, HealthFollowsTheServersPosts)
{
    using rollmere::testing::FaultHttpServer;
    FaultHttpServer fault;
    ASSERT_TRUE(fault.listen());
    bool storing = false;
    fault.setAnswers([&storing](const FaultHttpServer::Request &request) {
        const auto json = [](const QByteArray &body) {
            return FaultHttpServer::response(200, "OK", "application/json", body);
        };
        // Every user of the terminal: a record held back for an unknown user would wait as well.
        if (request.target == "/api/users")
            return json(R"({"data":[{"id":1001,"name":"A","card_no":"1","shift":0},)"
                        R"({"id":1002,"name":"B","card_no":"2","shift":0},)"
                        R"({"id":1003,"name":"C","card_no":"3","shift":0},)"
                        R"({"id":1004,"name":"D","card_no":"4","shift":0},)"
                        R"({"id":1005,"name":"E","card_no":"5","shift":0}]})");
        if (request.target == "/api/attendance-setting")
            return json(
                R"({"data":[{"id":1,"first_shift_start":"08:00","first_shift_late":"08:15",)"
                R"("first_shift_absent":"10:00","first_shift_end":"14:00","second_shift_start":"14:00",)"
                R"("second_shift_late":"14:15","second_shift_absent":"16:00","second_shift_end":"20:00"}]})");
        if (request.target.startsWith("/api/attendance-list"))
            return json(R"({"data":{"current_page":1,"data":[],"last_page":1}})");
        if (!storing)
            return FaultHttpServer::response(500, "Internal Server Error", "application/json",
                                             R"({"message":"database is locked"})");
        return json(R"({"message":"Attendance stored successfully.","stored":1})");
    });
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    AgentProcess agent;
    ASSERT_TRUE(
        agent.start({QStringLiteral("--status-listen"), QStringLiteral("0"),
                     QStringLiteral("--stored-within"), QStringLiteral("1"), QStringLiteral("--base-url"),
                     fault.baseUrl(), QStringLiteral("127.0.0.1:") + QString::number(sim.port())}));
    ASSERT_TRUE(agent.waitFor([&] { return agent.statusPort() != 0; }, 10s)) << agent.err().toStdString();
    const QString status = QStringLiteral("http://127.0.0.1:%1").arg(agent.statusPort());
    const auto health = [&] { return httpGet(status + QStringLiteral("/healthz")); };

    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" failed ")); }, 60s))
        << agent.err().toStdString();
    ASSERT_TRUE(agent.waitFor([&] { return health().status == 503; }, 10s));
    HttpAnswer answer = health();
    auto summary = nlohmann::json::parse(answer.body.toStdString());
    EXPECT_EQ(summary["problems"], nlohmann::json::array({"punch_waiting"}));
    EXPECT_GT(summary["server"]["oldest_waiting_punch_seconds"], 1.0);
    EXPECT_EQ(summary["terminals"][0]["state"], "connected");
    EXPECT_GE(summary["posts"]["failed"], 1);
    EXPECT_EQ(summary["posts"]["accepted"], 0);
    EXPECT_EQ(summary["posts"]["last_failed"], true);

    storing = true;
    ASSERT_TRUE(agent.waitFor([&] { return health().status == 200; }, 30s)) << agent.err().toStdString();
    summary = nlohmann::json::parse(health().body.toStdString());
    EXPECT_GE(summary["posts"]["accepted"], 1);
    EXPECT_NE(summary["posts"]["last_accepted"], "");
    const QString metrics = QString::fromUtf8(httpGet(status + QStringLiteral("/metrics")).body);
    EXPECT_FALSE(metrics.contains(QStringLiteral("rollmere_sync_posts_failed_total 0\n")))
        << metrics.toStdString();
    EXPECT_FALSE(metrics.contains(QStringLiteral("rollmere_sync_last_accepted_post_timestamp_seconds 0\n")));
    EXPECT_EQ(agent.stop(), 0);
}

// The users request fails after the check: /healthz turns 503 and says so, the status line says why,
// and once the users are answered again the agent is healthy.
TEST_F(SyncServiceTest, HealthFollowsTheUsersRequest)
{
    using rollmere::testing::FaultHttpServer;
    FaultHttpServer proxy;
    ASSERT_TRUE(proxy.listenAsProxy(
        server_.baseUrl(),
        FaultHttpServer::faultOn("/api/users", 1, 1, FaultHttpServer::answer(502, "Bad Gateway"))));
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    NotifySocket systemd(path(QStringLiteral("notify")));
    ASSERT_TRUE(systemd.bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), path(QStringLiteral("notify")));
    AgentProcess agent;
    ASSERT_TRUE(
        agent.start({QStringLiteral("--status-listen"), QStringLiteral("0"), QStringLiteral("--base-url"),
                     proxy.baseUrl(), QStringLiteral("127.0.0.1:") + QString::number(sim.port())},
                    env));
    ASSERT_TRUE(agent.waitFor([&] { return agent.statusPort() != 0; }, 10s)) << agent.err().toStdString();
    const QString status = QStringLiteral("http://127.0.0.1:%1/healthz").arg(agent.statusPort());

    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" failed ")); }, 60s))
        << agent.err().toStdString();
    const HttpAnswer failing = httpGet(status);
    EXPECT_EQ(failing.status, 503);
    const auto summary = nlohmann::json::parse(failing.body.toStdString());
    EXPECT_EQ(summary["problems"], nlohmann::json::array({"users_request_failing"}));
    EXPECT_EQ(summary["server"]["users_request"], "failing");
    EXPECT_EQ(summary["terminals"][0]["state"], "connected");
    EXPECT_TRUE(agent.waitFor(
        [&] {
            return !systemd.statuses()
                        .filter(QStringLiteral("the users request fails (HTTP 502 Bad Gateway)"))
                        .isEmpty();
        },
        5s))
        << systemd.messages().join(QLatin1Char('|')).toStdString();

    // Asked again after 5 s and answered.
    ASSERT_TRUE(agent.waitFor([&] { return httpGet(status).status == 200; }, 20s))
        << agent.err().toStdString();
    EXPECT_EQ(nlohmann::json::parse(httpGet(status).body.toStdString())["server"]["users_request"],
              "answered");
    EXPECT_EQ(agent.stop(), 0);
}

// A config file that cannot be used ends the run at once with status 2 and a message that names the
// file and, for a wrong value, its line and key.
// rollmere-server seeded without one of the terminal's users: the summary, /metrics and /healthz count
// the user and the records held back for it; those records wait to be stored, so /healthz turns 503
// once they have waited past --stored-within. Started again with the user, the server is asked for
// its users again by itself, the records are posted and the agent is healthy.
TEST_F(SyncServiceTest, HealthCountsAndWaitsForRecordsOfAUserTheServerDoesNotKnow)
{
    const nlohmann::json answer =
        nlohmann::json::parse(httpGet(server_.baseUrl() + QStringLiteral("/api/users")).body.toStdString());
    // The same server's settings, its thresholds alone.
    nlohmann::json seed = {{"users", nlohmann::json::array()}, {"settings", nlohmann::json::object()}};
    const nlohmann::json settings = nlohmann::json::parse(
        httpGet(server_.baseUrl() + QStringLiteral("/api/attendance-setting")).body.toStdString());
    for (const auto &[key, value] : settings["data"][0].items())
        if (key.find("_shift_") != std::string::npos)
            seed["settings"][key] = value;
    for (const nlohmann::json &user : answer["data"])
        if (user["id"] != 1005)
            seed["users"].push_back(user);
    const QString withoutUser =
        writeFile(path(QStringLiteral("seed.json")), QByteArray::fromStdString(seed.dump()));
    const QString db = path(QStringLiteral("attendance.db"));
    auto server = std::make_unique<rollmere::testing::ServerProcess>();
    ASSERT_TRUE(server->start(qEnvironmentVariable("ROLLMERE_SERVER"), withoutUser, 10s,
                              {QStringLiteral("--db"), db}));
    const quint16 serverPort = server->port();
    const QString baseUrl = server->baseUrl();

    SimProcess sim;
    const QString dump = path(QStringLiteral("sim.json"));
    ASSERT_TRUE(sim.start(simArgs() + QStringList{QStringLiteral("--dump-data"), dump}));
    std::set<std::string> heldDays;
    for (const auto &[user, date] : expectedDays(dump))
        if (user == "1005")
            heldDays.insert(date);
    ASSERT_FALSE(heldDays.empty());
    const QString name = QStringLiteral("127.0.0.1:") + QString::number(sim.port());
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--status-listen"), QStringLiteral("0"),
                             QStringLiteral("--stored-within"), QStringLiteral("1"),
                             QStringLiteral("--base-url"), baseUrl, name}));
    ASSERT_TRUE(agent.waitFor([&] { return agent.statusPort() != 0; }, 10s)) << agent.err().toStdString();
    const QString status = QStringLiteral("http://127.0.0.1:%1").arg(agent.statusPort());
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" synced ")); }, 60s))
        << agent.err().toStdString() << agent.out().toStdString();
    const auto line = summaryLine.match(agent.out().trimmed());
    ASSERT_TRUE(line.hasMatch()) << agent.out().toStdString();
    EXPECT_EQ(line.captured(QStringLiteral("unknown")), QStringLiteral("1"));
    EXPECT_EQ(line.captured(QStringLiteral("held")).toULongLong(), heldDays.size());

    ASSERT_TRUE(
        agent.waitFor([&] { return httpGet(status + QStringLiteral("/healthz")).status == 503; }, 10s));
    const auto health =
        nlohmann::json::parse(httpGet(status + QStringLiteral("/healthz")).body.toStdString());
    EXPECT_EQ(health["problems"], nlohmann::json::array({"punch_waiting"}));
    EXPECT_EQ(health["server"]["unknown_users"], 1);
    EXPECT_EQ(health["server"]["records_held_back"], heldDays.size());
    EXPECT_GT(health["server"]["oldest_waiting_punch_seconds"], 1.0);
    EXPECT_EQ(health["terminals"][0]["unknown_users"], 1);
    EXPECT_EQ(health["terminals"][0]["records_held_back"], heldDays.size());
    const QStringList metrics =
        QString::fromUtf8(httpGet(status + QStringLiteral("/metrics")).body).split(QLatin1Char('\n'));
    EXPECT_TRUE(metrics.contains(QStringLiteral("rollmere_sync_unknown_users 1")));
    EXPECT_TRUE(metrics.contains(QStringLiteral("rollmere_sync_records_held_back %1").arg(heldDays.size())));
    EXPECT_TRUE(metrics.contains(
        QStringLiteral("rollmere_sync_terminal_unknown_users{terminal=\"%1\"} 1").arg(name)));
    for (const json &row : serverRows(baseUrl))
        EXPECT_NE(row.value("user_id", 0), 1005);

    // The server learns the user: the same database and port, every user seeded.
    server.reset();
    server = std::make_unique<rollmere::testing::ServerProcess>();
    ASSERT_TRUE(server->start(qEnvironmentVariable("ROLLMERE_SERVER"), QStringLiteral("demo"), 10s,
                              {QStringLiteral("--db"), db, QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1:") + QString::number(serverPort)}));
    ASSERT_EQ(server->port(), serverPort);
    ASSERT_TRUE(
        agent.waitFor([&] { return httpGet(status + QStringLiteral("/healthz")).status == 200; }, 60s))
        << agent.err().toStdString();
    std::set<std::string> stored;
    for (const json &row : serverRows(baseUrl))
        if (row.value("user_id", 0) == 1005)
            stored.insert(row.value("date", ""));
    EXPECT_EQ(stored, heldDays);
    EXPECT_TRUE(agent.waitFor(
        [&] {
            return QString::fromUtf8(httpGet(status + QStringLiteral("/metrics")).body)
                .split(QLatin1Char('\n'))
                .contains(QStringLiteral("rollmere_sync_unknown_users 0"));
        },
        5s));
    EXPECT_EQ(agent.stop(), 0);
}

TEST_F(SyncServiceTest, AConfigFileThatCannotBeUsedIsRefused)
{
    const QByteArray good = "base_url = \"" + server_.baseUrl().toUtf8() + "\"\n";
    const QFile::Permissions open =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const struct
    {
        const char *name;
        QByteArray text; // empty: no file at all
        QFile::Permissions permissions;
        const char *message;
    } cases[] = {
        {"wrong line", good + "[[terminal]]\nhost = \"127.0.0.1\"\nport = \"4370\"\n",
         QFile::ReadOwner | QFile::WriteOwner, ":4: terminal[1].port: expected a port from 1 to 65535"},
        {"not toml", good + "[[terminal]\n", QFile::ReadOwner | QFile::WriteOwner, ":2: not valid TOML"},
        {"unreadable", good, QFile::WriteOwner, "Cannot read the config file"},
        {"missing", "", QFile::ReadOwner, "Cannot read the config file"},
        {"too open", good + "[[terminal]]\nhost = \"127.0.0.1\"\ncomm_key = 73519\n", open,
         "and its group or others may read or change it"},
        {"too open, naming a key file", good + "[[terminal]]\nhost = \"127.0.0.1\"\ncomm_key_file = \"k\"\n",
         open, "and its group or others may read or change it"},
        {"no terminal", good, QFile::ReadOwner | QFile::WriteOwner, "name at least one terminal"},
        // The TOML library would descend once per part until the stack ran out.
        {"a key of 40,000 parts", good + QByteArray("a") + QByteArray(".a").repeated(39'999) + " = 1\n",
         QFile::ReadOwner | QFile::WriteOwner, ":2: a key or table name of more than 8 dotted parts"},
        {"a table name of 40,000 parts",
         good + "[" + QByteArray("a") + QByteArray(".a").repeated(39'999) + "]\n",
         QFile::ReadOwner | QFile::WriteOwner, ":2: a key or table name of more than 8 dotted parts"},
        {"missing key file", good + "[[terminal]]\nhost = \"127.0.0.1\"\ncomm_key_file = \"none.key\"\n",
         QFile::ReadOwner | QFile::WriteOwner,
         ":4: terminal[1].comm_key_file: Cannot read the comm key file"},
        {"a CA file others may read",
         good + "ca_file = \"" + writeFile(path(QStringLiteral("shared-ca.pem")), "", open).toUtf8() +
             "\"\n[[terminal]]\nhost = \"127.0.0.1\"\n",
         QFile::ReadOwner | QFile::WriteOwner, "its group or others may read or change it (mode 0644)"},
    };
    const bool root = ::geteuid() == 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Root reads any file whatever its mode.
        if (root && QByteArray(c.name) == "unreadable")
            continue;
        const QString config = path(QStringLiteral("sync.toml"));
        QFile::remove(config);
        if (!c.text.isEmpty())
            writeFile(config, c.text, c.permissions);
        const SyncRun run = runSync({QStringLiteral("--once"), QStringLiteral("--config"), config}, 20s);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_THAT(run.err.toStdString(), HasSubstr("rollmere-sync: "));
        EXPECT_THAT(run.err.toStdString(), HasSubstr(config.toStdString()));
        EXPECT_THAT(run.err.toStdString(), HasSubstr(c.message));
        EXPECT_THAT(run.err.toStdString(), Not(HasSubstr("73519")));
        EXPECT_TRUE(run.out.isEmpty());
    }
    const SyncRun folder = runSync({QStringLiteral("--once"), QStringLiteral("--config"), dir_.path()}, 20s);
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_THAT(folder.err.toStdString(),
                HasSubstr("Cannot read the config file \"" + dir_.path().toStdString()));
}

// A FIFO where a file is expected would block the program's start until someone writes to it: it
// is refused at once, whichever file it stands for.
TEST_F(SyncServiceTest, AFifoInPlaceOfAFileIsRefusedWithoutWaiting)
{
    const QString fifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QStringList server{QStringLiteral("--base-url"), server_.baseUrl(), QStringLiteral("127.0.0.1")};
    const struct
    {
        QStringList args;
        const char *message;
    } cases[] = {
        {{QStringLiteral("--config"), fifo}, "Cannot read the config file \""},
        {QStringList{QStringLiteral("--comm-key-file"), fifo} + server, "Cannot read the comm key file \""},
        {QStringList{QStringLiteral("--api-token-file"), fifo} + server, "--api-token-file: Cannot read \""},
        {QStringList{QStringLiteral("--ca-file"), fifo} + server, "--ca-file: Cannot read \""},
        // QSettings would wait on it for good.
        {QStringList{QStringLiteral("--preferences"), fifo} + server, "--preferences: Cannot use \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const SyncRun run = runSync(QStringList{QStringLiteral("--once")} + c.args, 20s);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_THAT(run.err.toStdString(),
                    HasSubstr(c.message + fifo.toStdString() + "\": it is a FIFO, not a regular file"));
    }
}

// A host name that cannot be looked up fails the attempt like an unreachable address, naming the
// name. A label that ends in '-' is refused by the lookup before any query leaves the machine.
TEST_F(SyncServiceTest, AHostNameThatCannotBeLookedUpFailsItsAttempt)
{
    const QString name = QStringLiteral("gate-.example");
    const SyncRun run =
        runSync({QStringLiteral("--once"), QStringLiteral("--timeout"), QStringLiteral("2"),
                 QStringLiteral("--base-url"), server_.baseUrl(), name + QStringLiteral(":4370")},
                60s);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const auto m = summaryLine.match(run.out.trimmed());
    ASSERT_TRUE(m.hasMatch()) << run.out.toStdString();
    EXPECT_EQ(m.captured(QStringLiteral("name")), name + QStringLiteral(":4370"));
    EXPECT_EQ(m.captured(QStringLiteral("state")), QStringLiteral("failed"));
    EXPECT_THAT(m.captured(QStringLiteral("reason")).toStdString(),
                HasSubstr("Connection failed: Cannot look up the host name " + name.toStdString()));

    // A long run tries it again, as it does an address that does not answer.
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--retry-max"), QStringLiteral("1"), QStringLiteral("--base-url"),
                             server_.baseUrl(), name + QStringLiteral(":4370")}));
    EXPECT_TRUE(agent.waitFor(
        [&] {
            return agent.out().count(
                       QStringLiteral("reason=\"Connection failed: Cannot look up the host name")) >= 3;
        },
        30s))
        << agent.out().toStdString() << agent.err().toStdString();
    EXPECT_EQ(agent.stop(), 0);
}

// An IPv4 address in a short form reaches the terminal with the system's ping, which takes only a
// dotted address: on the command line and in the config, each syncs and is named by its dotted quad.
TEST_F(SyncServiceTest, AnIPv4AddressInAShortFormSyncs)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    const QString port = QString::number(sim.port());
    const struct
    {
        const char *host;
        bool inConfig;
    } cases[] = {
        {"127.1", false}, {"0x7f.1", false}, {"2130706433", false}, {"0177.0.0.1", false}, {"127.1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.inConfig ? " in the config" : " on the command line"));
        const QString host = QLatin1String(c.host);
        QStringList args{QStringLiteral("--once"), QStringLiteral("--timeout"), QStringLiteral("2")};
        if (c.inConfig)
            args << QStringLiteral("--config")
                 << writeFile(path(QStringLiteral("short.toml")),
                              "base_url = \"" + server_.baseUrl().toUtf8() + "\"\n[[terminal]]\nhost = \"" +
                                  host.toUtf8() + "\"\nport = " + port.toUtf8() + "\n");
        else
            args << QStringLiteral("--base-url") << server_.baseUrl() << host + QLatin1Char(':') + port;
        const SyncRun run = runSync(args, 60s);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
        const auto m = summaryLine.match(run.out.trimmed());
        ASSERT_TRUE(m.hasMatch()) << run.out.toStdString();
        EXPECT_EQ(m.captured(QStringLiteral("name")).toStdString(), "127.0.0.1:" + port.toStdString());
        EXPECT_EQ(m.captured(QStringLiteral("state")).toStdString(), "synced");
        EXPECT_THAT(run.err.toStdString(), Not(HasSubstr("Can't ping")));
    }
}

// Against a server that wants a token: with the token file (an option or the config's, relative to
// $CREDENTIALS_DIRECTORY) every terminal syncs; without it, or with another, the server is not
// accepted, and the agent says that the server refused the token, with its status. The token is
// never printed. The one token file that both programs read begins with a byte order mark, as an
// editor may write it: neither takes the mark for a part of the token.
TEST_F(SyncServiceTest, TheApiTokenOpensAServerThatWantsOne)
{
    const QByteArray token = "Zq8-t0ken.value_42";
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("credentials"))));
    const QString tokenFile =
        writeFile(path(QStringLiteral("credentials/api-token")), "\xEF\xBB\xBF" + token + "\n");
    const QString otherToken = writeFile(path(QStringLiteral("other-token")), "Zq8-another.token\n");
    rollmere::testing::ServerProcess guarded;
    ASSERT_TRUE(guarded.start(qEnvironmentVariable("ROLLMERE_SERVER"), QStringLiteral("demo"), 10s,
                              {QStringLiteral("--token-file"), tokenFile}))
        << guarded.errorText().toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    const QString terminal = QStringLiteral("127.0.0.1:") + QString::number(sim.port());
    const QString config =
        writeFile(path(QStringLiteral("sync.toml")),
                  "base_url = \"" + guarded.baseUrl().toUtf8() +
                      "\"\napi_token_file = \"api-token\"\n[[terminal]]\nhost = \"127.0.0.1\"\nport = " +
                      QByteArray::number(sim.port()) + "\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), path(QStringLiteral("credentials")));
    const struct
    {
        const char *name;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"option",
         {QStringLiteral("--api-token-file"), tokenFile, QStringLiteral("--base-url"), guarded.baseUrl(),
          terminal},
         0},
        {"config", {QStringLiteral("--config"), config}, 0},
        {"none", {QStringLiteral("--base-url"), guarded.baseUrl(), terminal}, 1},
        {"another token",
         {QStringLiteral("--api-token-file"), otherToken, QStringLiteral("--base-url"), guarded.baseUrl(),
          terminal},
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SyncRun run = runSync(QStringList{QStringLiteral("--once")} + c.args, 120s, env);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        if (c.exitCode == 0) {
            EXPECT_TRUE(run.out.startsWith(terminal + QStringLiteral(" synced "))) << run.out.toStdString();
        } else {
            EXPECT_THAT(run.err.toStdString(), HasSubstr("was not accepted"));
            EXPECT_THAT(run.err.toStdString(),
                        HasSubstr("The attendance server refused the API token (HTTP 401 Unauthorized)"));
            EXPECT_THAT(run.err.toStdString(), Not(HasSubstr("Wrong base URL")));
        }
        EXPECT_THAT(QString(run.out + run.err).toStdString(), Not(HasSubstr(token.toStdString())));
    }
}

// A server whose certificate comes from a private CA: accepted with --ca-file (or ca_file), refused
// without it, with the reason on stderr.
TEST_F(SyncServiceTest, APrivateCaIsTrustedOnlyWhenGiven)
{
    QTemporaryDir certificates;
    QString error;
    // Makes a CA and a server certificate for the loopback address in the temporary directory. The
    // result is empty on failure, with the reason in `error`.
    const auto made = rollmere::testing::TestCertificates::make(certificates.path(), error);
    ASSERT_TRUE(made) << error.toStdString();
    rollmere::testing::TlsTestServer tls;
    ASSERT_TRUE(tls.listen(made->loopback, error)) << error.toStdString();
    // Gives well-formed but empty answers, so that a refusal can come from the certificate and not
    // from the content.
    tls.setAnswers([](const QByteArray &target) {
        return rollmere::testing::FaultHttpServer::response(
            200, "OK", "application/json",
            target.startsWith("/api/attendance-list")
                ? QByteArray(R"({"data":{"current_page":1,"data":[],"last_page":1}})")
                : QByteArray(R"({"message":"ok","data":[]})"));
    });
    // The terminal is never reached when the server is refused; when it is accepted the run goes on.
    QTcpServer terminal;
    // It listens but sends nothing, so a connection can be made and then gets no reply. The
    // one-second --timeout below keeps the accepted runs short.
    ASSERT_TRUE(terminal.listen(QHostAddress::LocalHost));
    // The config names no terminal; terminalArg supplies it for this row as for the others.
    const QString config =
        writeFile(path(QStringLiteral("sync.toml")), "base_url = \"" + tls.baseUrl().toUtf8() +
                                                         "\"\nca_file = \"" + made->caFile.toUtf8() + "\"\n");
    const QStringList terminalArg{QStringLiteral("--timeout"), QStringLiteral("1"),
                                  QStringLiteral("127.0.0.1:") + QString::number(terminal.serverPort())};
    const struct
    {
        const char *name;
        QStringList args;
        bool accepted;
    } cases[] = {
        {"option",
         {QStringLiteral("--ca-file"), made->caFile, QStringLiteral("--base-url"), tls.baseUrl()},
         true},
        {"config", {QStringLiteral("--config"), config}, true},
        {"none", {QStringLiteral("--base-url"), tls.baseUrl()}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SyncRun run = runSync(QStringList{QStringLiteral("--once")} + c.args + terminalArg, 60s);
        // Acceptance is read from the log and not from the exit code, because an accepted run
        // still has a terminal that does not answer.
        EXPECT_EQ(run.err.contains(QStringLiteral("Base url is correct")), c.accepted)
            << run.err.toStdString();
        if (!c.accepted) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_THAT(run.err.toStdString(), HasSubstr("was not accepted"));
            // This is Qt's text for a certificate whose issuer is not among the known CAs. It
            // shows that the refusal has the intended cause and not, say, a wrong host name.
            EXPECT_THAT(
                run.err.toStdString(),
                HasSubstr("The issuer certificate of a locally looked up certificate could not be found"));
        }
    }
}

// A server that redirects to another origin (here a second loopback port) gets no "synced": the
// other origin receives no request, so neither the token nor the attendance body.
TEST_F(SyncServiceTest, ARedirectToAnotherOriginIsNotFollowed)
{
    using rollmere::testing::FaultHttpServer;
    FaultHttpServer other;
    ASSERT_TRUE(other.listen());
    other.setAnswers([](const FaultHttpServer::Request &) {
        return FaultHttpServer::response(200, "OK", "application/json", R"({"message":"ok","data":[]})");
    });
    const QByteArray token = "tok-redirected-7d1e";
    const QString tokenFile = writeFile(path(QStringLiteral("api-token")), token + "\n");
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    const struct
    {
        const char *name;
        QByteArray redirected;
        int status;
    } cases[] = {
        {"the users check", "/api/users", 302},
        {"the submission", "/api/attendance-store", 307},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FaultHttpServer server;
        ASSERT_TRUE(server.listen());
        server.setAnswers([&](const FaultHttpServer::Request &request) {
            if (request.target == c.redirected)
                return FaultHttpServer::redirect(c.status, other.baseUrl().toUtf8() + request.target);
            if (request.target == "/api/users")
                return FaultHttpServer::response(
                    200, "OK", "application/json",
                    R"({"data":[{"id":1001,"name":"A","card_no":"1","shift":0}]})");
            if (request.target.startsWith("/api/attendance-list"))
                return FaultHttpServer::response(200, "OK", "application/json",
                                                 R"({"data":{"current_page":1,"data":[],"last_page":1}})");
            return FaultHttpServer::response(200, "OK", "application/json", R"({"data":[{"id":1}]})");
        });
        const SyncRun run =
            runSync({QStringLiteral("--once"), QStringLiteral("--debug-log"),
                     QStringLiteral("--api-token-file"), tokenFile, QStringLiteral("--base-url"),
                     server.baseUrl(), QStringLiteral("127.0.0.1:") + QString::number(sim.port())},
                    60s);
        EXPECT_NE(run.exitCode, 0) << run.err.toStdString();
        EXPECT_THAT(run.out.toStdString(), Not(HasSubstr(" synced ")));
        EXPECT_THAT(
            run.err.toStdString(),
            HasSubstr(QStringLiteral("answered %1 to %2").arg(c.status).arg(other.baseUrl()).toStdString()));
        EXPECT_THAT(server.requests(), Not(testing::IsEmpty()));
        EXPECT_THAT(other.requests(), testing::IsEmpty());
        EXPECT_THAT(QString(run.out + run.err).toStdString(), Not(HasSubstr(token.toStdString())));
    }
}

// The debug log carries users' names, card numbers and request bodies: it is written only when
// asked for, by --debug-log or debug_log = true, and --no-debug-log wins over the file. A user and
// password in the base URL are never printed.
TEST_F(SyncServiceTest, TheDebugLogIsOffUnlessAskedFor)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    const json users = getJson(server_.baseUrl() + QStringLiteral("/api/users"));
    ASSERT_TRUE(users.contains("data") && !users["data"].empty()) << users.dump();
    const QByteArray baseUrl = QString(server_.baseUrl())
                                   .replace(QStringLiteral("://"), QStringLiteral("://clerk:pa55w0rd@"))
                                   .toUtf8();
    const struct
    {
        const char *name;
        QStringList args;
        QByteArray configLine;
        bool written;
    } cases[] = {
        {"by default", {}, "", false},
        {"--debug-log", {QStringLiteral("--debug-log")}, "", true},
        {"debug_log = true", {}, "debug_log = true\n", true},
        {"debug_log = false", {}, "debug_log = false\n", false},
        {"--no-debug-log over debug_log = true",
         {QStringLiteral("--no-debug-log")},
         "debug_log = true\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString config =
            writeFile(path(QStringLiteral("sync.toml")), "base_url = \"" + baseUrl + "\"\n" + c.configLine +
                                                             "[[terminal]]\nhost = \"127.0.0.1\"\nport = " +
                                                             QByteArray::number(sim.port()) + "\n");
        const SyncRun run =
            runSync(QStringList{QStringLiteral("--once"), QStringLiteral("--config"), config} + c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const std::string said = QString(run.out + run.err).toStdString();
        EXPECT_EQ(said.find("📦 Request Body: ") != std::string::npos, c.written) << said;
        EXPECT_THAT(said, Not(HasSubstr("pa55w0rd")));
        if (c.written)
            continue;
        for (const json &user : users["data"]) {
            EXPECT_THAT(said, Not(HasSubstr(user.value("name", "?"))));
            EXPECT_THAT(said, Not(HasSubstr(user.value("card_no", "?"))));
        }
    }
}

// Under systemd the journal gets each line with its priority, so `journalctl -p warning` shows the
// warnings and errors alone: $JOURNAL_STREAM names the file that stdout and stderr write to, as
// systemd names its stream. Elsewhere lines are plain (every other test reads them so).
TEST_F(SyncServiceTest, UnderTheJournalEveryLineCarriesItsPriority)
{
    const QString journal = path(QStringLiteral("journal"));
    const auto runIntoJournal = [&](const QStringList &args) {
        writeFile(journal, {});
        struct stat status = {};
        EXPECT_EQ(::stat(QFile::encodeName(journal).constData(), &status), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("JOURNAL_STREAM"),
                   QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
        // Qt's own messages go the same way: its plugin loader's debug lines, asked for here.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("qt.core.plugin.factoryloader.debug=true"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(journal, QIODevice::Append);
        process.setStandardErrorFile(journal, QIODevice::Append);
        process.start(syncProgram(), QStringList{QStringLiteral("--once")} + args);
        EXPECT_TRUE(process.waitForFinished(120'000));
        QFile file(journal);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    const QString synced = QStringLiteral("127.0.0.1:") + QString::number(sim.port());
    const QString gone =
        QStringLiteral("127.0.0.2:") + QString::number(rollmere::testing::FaultHttpServer::closedPort());
    const QStringList lines =
        runIntoJournal({QStringLiteral("--debug-log"), QStringLiteral("--timeout"), QStringLiteral("1"),
                        QStringLiteral("--base-url"), server_.baseUrl(), synced, gone});
    const QString all = lines.join(QLatin1Char('\n'));
    static const QRegularExpression prefixed(QStringLiteral("^<([3467])>"));
    for (const QString &line : lines)
        EXPECT_TRUE(prefixed.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("<6>Base url is correct"))) << all.toStdString();
    EXPECT_FALSE(lines
                     .filter(QRegularExpression(QStringLiteral("^<6>") + QRegularExpression::escape(synced) +
                                                QStringLiteral(" synced ")))
                     .isEmpty())
        << all.toStdString();
    EXPECT_FALSE(lines
                     .filter(QRegularExpression(QStringLiteral("^<4>") + QRegularExpression::escape(gone) +
                                                QStringLiteral(" failed ")))
                     .isEmpty())
        << all.toStdString();
    EXPECT_FALSE(lines.filter(QRegularExpression(QStringLiteral("^<7>📦 Request Body: "))).isEmpty())
        << all.toStdString();
    EXPECT_FALSE(lines.filter(QRegularExpression(QStringLiteral("^<7>qt\\.core\\.plugin\\.factoryloader: ")))
                     .isEmpty())
        << all.toStdString();
    // What a warning filter shows is about the terminal that failed.
    for (const QString &line : lines.filter(QRegularExpression(QStringLiteral("^<[34]>"))))
        EXPECT_TRUE(line.contains(gone) || line.contains(QStringLiteral("Connection failed")))
            << line.toStdString();

    const QString closed = QStringLiteral("http://clerk:pa55w0rd@") + gone;
    const QStringList refused = runIntoJournal({QStringLiteral("--base-url"), closed, synced});
    EXPECT_TRUE(refused.contains(QStringLiteral("<3>rollmere-sync: the attendance server at http://") + gone +
                                 QStringLiteral(" was not accepted")))
        << refused.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(refused.join(QLatin1Char('\n')).contains(QStringLiteral("pa55w0rd")));
}

// Eight terminals that never answer, four over TCP (the connection opens, no reply ever comes) and
// four over UDP (every datagram is taken, none answered): each is asked at once, and systemd hears
// READY=1 within 10 s of the start while they go on being tried.
TEST_F(SyncServiceTest, ReadyComesWithinTenSecondsWhateverTheTerminalsDo)
{
    std::vector<std::unique_ptr<QTcpServer>> tcp;
    std::vector<std::unique_ptr<QUdpSocket>> udp;
    QByteArray config = "base_url = \"" + server_.baseUrl().toUtf8() + "\"\n";
    for (int i = 1; i <= 8; ++i) {
        const QHostAddress host(QStringLiteral("127.0.0.%1").arg(i));
        quint16 port = 0;
        if (i % 2 == 0) {
            tcp.push_back(std::make_unique<QTcpServer>());
            ASSERT_TRUE(tcp.back()->listen(host, 0));
            port = tcp.back()->serverPort();
        } else {
            udp.push_back(std::make_unique<QUdpSocket>());
            ASSERT_TRUE(udp.back()->bind(host, 0));
            port = udp.back()->localPort();
        }
        config += "[[terminal]]\nhost = \"" + host.toString().toUtf8() +
                  "\"\nport = " + QByteArray::number(port) + "\ntransport = \"" +
                  (i % 2 == 0 ? "tcp" : "udp") + "\"\n";
    }
    writeFile(path(QStringLiteral("sync.toml")), config);
    NotifySocket systemd(path(QStringLiteral("notify")));
    ASSERT_TRUE(systemd.bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), path(QStringLiteral("notify")));

    QElapsedTimer sinceStart;
    sinceStart.start();
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--config"), path(QStringLiteral("sync.toml"))}, env));
    ASSERT_TRUE(agent.waitFor([&] { return systemd.count(QStringLiteral("READY=1")) == 1; }, 30s))
        << agent.err().toStdString();
    EXPECT_LT(sinceStart.elapsed(), 10000);
    for (const auto &terminal : tcp)
        EXPECT_TRUE(terminal->hasPendingConnections()) << terminal->serverAddress().toString().toStdString();
    for (const auto &terminal : udp)
        EXPECT_TRUE(terminal->hasPendingDatagrams()) << terminal->localAddress().toString().toStdString();
    EXPECT_TRUE(agent.running());
    EXPECT_TRUE(systemd.statuses().contains(QStringLiteral("STATUS=0 of 8 terminals connected, no post yet")))
        << systemd.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(agent.stop(), 0);
}

namespace {

vantrel::sim::SimulatorOptions simulated(const QString &address)
{
    vantrel::sim::SimulatorOptions options;
    options.bindAddress = address;
    options.port = 0;
    options.users = 4;
    options.punches = 20;
    options.endDate = QDate::currentDate().addDays(-1);
    return options;
}

QByteArray terminalTable(const QString &name, const vantrel::sim::TerminalSimulator &terminal,
                         const char *transport = "tcp")
{
    return "[[terminal]]\nname = \"" + name.toUtf8() + "\"\nhost = \"" +
           terminal.address().toString().toUtf8() + "\"\nport = " + QByteArray::number(terminal.port()) +
           "\ntransport = \"" + transport + "\"\n";
}

} // namespace

// SIGHUP reads the config again: a terminal taken out is disconnected, a new one connected, a
// changed one connected anew, and one left as it was keeps its session. A config that cannot be
// read, or that changes the server, is refused with its reason while the running one stays; the
// program never ends for it. systemd hears RELOADING=1, then READY=1, each time.
TEST_F(SyncServiceTest, SighupReloadsTheConfigAndKeepsWhatDidNotChange)
{
    std::vector<std::unique_ptr<vantrel::sim::TerminalSimulator>> sims;
    for (const char *address : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        sims.push_back(
            std::make_unique<vantrel::sim::TerminalSimulator>(simulated(QString::fromLatin1(address))));
        QString error;
        ASSERT_TRUE(sims.back()->listen(&error)) << error.toStdString();
    }
    vantrel::sim::TerminalSimulator &kept = *sims[0];
    vantrel::sim::TerminalSimulator &removed = *sims[1];
    vantrel::sim::TerminalSimulator &changed = *sims[2];
    vantrel::sim::TerminalSimulator &added = *sims[3];
    const QByteArray head = "base_url = \"" + server_.baseUrl().toUtf8() + "\"\n";
    const QString config = path(QStringLiteral("sync.toml"));
    writeFile(config, head + terminalTable(QStringLiteral("kept"), kept) +
                          terminalTable(QStringLiteral("removed"), removed, "udp") +
                          terminalTable(QStringLiteral("changed"), changed));
    NotifySocket systemd(path(QStringLiteral("notify")));
    ASSERT_TRUE(systemd.bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), path(QStringLiteral("notify")));
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--config"), config}, env));
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().count(QStringLiteral(" synced ")) == 3; }, 60s))
        << agent.err().toStdString() << agent.out().toStdString();
    ASSERT_TRUE(agent.waitFor([&] { return systemd.count(QStringLiteral("READY=1")) == 1; }, 10s));
    // SIGHUP; what the reload said on stderr, once systemd has heard READY=1 for the `readies`-th time.
    const auto hangUp = [&](int readies) {
        static const QRegularExpression said(
            QStringLiteral("^rollmere-sync: (configuration reloaded|reload refused).*$"),
            QRegularExpression::MultilineOption);
        const auto lines = [&] { return agent.err().count(said); };
        const qsizetype before = lines();
        agent.signal(SIGHUP);
        if (!agent.waitFor(
                [&] { return systemd.count(QStringLiteral("READY=1")) == readies && lines() > before; }, 10s))
            return QString();
        QString last;
        for (QRegularExpressionMatchIterator it = said.globalMatch(agent.err()); it.hasNext();)
            last = it.next().captured(0);
        return last;
    };

    writeFile(config, head + terminalTable(QStringLiteral("kept"), kept) +
                          terminalTable(QStringLiteral("changed-name"), changed) +
                          terminalTable(QStringLiteral("added"), added, "udp"));
    EXPECT_EQ(hangUp(2).toStdString(), "rollmere-sync: configuration reloaded: 1 terminals unchanged, 2 "
                                       "removed or changed, 2 connecting")
        << agent.err().toStdString();
    EXPECT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral("added synced ")); }, 60s))
        << agent.err().toStdString();
    EXPECT_TRUE(
        agent.waitFor([&] { return agent.out().contains(QStringLiteral("changed-name synced ")); }, 60s));
    EXPECT_TRUE(agent.waitFor([&] { return removed.requestCount(vantrel::cmdDisconnect) == 1; }, 10s));
    EXPECT_EQ(kept.requestCount(vantrel::cmdConnect), 1) << "kept its session";
    EXPECT_EQ(kept.tcpConnectionCount(), 1);
    EXPECT_EQ(changed.requestCount(vantrel::cmdConnect), 2);
    EXPECT_EQ(agent.out().count(QStringLiteral("kept synced ")), 1);
    const QStringList sent = systemd.messages();
    const qsizetype reloading =
        sent.indexOf(QRegularExpression(QStringLiteral("^RELOADING=1\nMONOTONIC_USEC=\\d+$")));
    ASSERT_GE(reloading, 0) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(sent.indexOf(QStringLiteral("READY=1"), reloading),
              sent.lastIndexOf(QStringLiteral("READY=1")));

    const struct
    {
        const char *name;
        QByteArray text;
        const char *reason;
    } refused[] = {
        {"not TOML", head + "[[terminal]\n", "sync.toml:2: "},
        {"another server",
         "base_url = \"http://127.0.0.1:9\"\n" + terminalTable(QStringLiteral("kept"), kept),
         "the base URL changed: that takes a restart"},
    };
    int readies = 2;
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        writeFile(config, c.text);
        const std::string said = hangUp(++readies).toStdString();
        EXPECT_THAT(said,
                    testing::StartsWith("rollmere-sync: reload refused, the running configuration stays: "));
        EXPECT_THAT(said, HasSubstr(c.reason));
        EXPECT_TRUE(agent.running());
    }
    QTest::qWait(500);
    EXPECT_EQ(kept.requestCount(vantrel::cmdConnect), 1);
    EXPECT_EQ(added.requestCount(vantrel::cmdDisconnect), 0) << "the running terminals stay";
    EXPECT_EQ(agent.stop(), 0);
}

// debug_log follows a reload as the rest of the config does: switched on, the next live punch's
// post is in the debug log; switched off again, the one after it is not.
TEST_F(SyncServiceTest, AReloadSwitchesTheDebugLog)
{
    vantrel::sim::TerminalSimulator terminal(simulated(QStringLiteral("127.0.0.1")));
    QString error;
    ASSERT_TRUE(terminal.listen(&error)) << error.toStdString();
    const QByteArray head = "base_url = \"" + server_.baseUrl().toUtf8() + "\"\n";
    const QString config = path(QStringLiteral("sync.toml"));
    writeFile(config, head + terminalTable(QStringLiteral("front"), terminal));
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--config"), config}));
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral("front synced ")); }, 60s))
        << agent.err().toStdString();
    const QString body = QStringLiteral("📦 Request Body: ");
    EXPECT_FALSE(agent.err().contains(body));
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const struct
    {
        bool on;
        int user;
    } steps[] = {{true, 1002}, {false, 1003}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.on ? "on" : "off");
        writeFile(config, head + (step.on ? "debug_log = true\n" : "") +
                              terminalTable(QStringLiteral("front"), terminal));
        const qsizetype reloads = agent.err().count(QStringLiteral("configuration reloaded"));
        agent.signal(SIGHUP);
        ASSERT_TRUE(agent.waitFor(
            [&] { return agent.err().count(QStringLiteral("configuration reloaded")) > reloads; }, 10s))
            << agent.err().toStdString();
        const qsizetype bodies = agent.err().count(body);
        terminal.injectPunch(QString::number(step.user));
        // Stored: the server's own word that the post was made.
        ASSERT_TRUE(agent.waitFor([&] { return serverHasRow(server_.baseUrl(), step.user, today); }, 30s))
            << agent.err().toStdString();
        EXPECT_EQ(agent.err().count(body) > bodies, step.on) << agent.err().toStdString();
    }
    EXPECT_EQ(agent.stop(), 0);
}

// A --once run ends with what it started with: SIGHUP neither ends it nor changes it.
TEST_F(SyncServiceTest, AOnceRunRefusesAReload)
{
    // Takes every request and answers none, so the run lasts its three time-outs.
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--once"), QStringLiteral("--udp"), QStringLiteral("--timeout"),
                             QStringLiteral("1"), QStringLiteral("--base-url"), server_.baseUrl(),
                             QStringLiteral("127.0.0.1:") + QString::number(silent.localPort())}));
    ASSERT_TRUE(agent.waitFor([&] { return silent.hasPendingDatagrams(); }, 10s))
        << agent.err().toStdString();
    agent.signal(SIGHUP);
    EXPECT_TRUE(agent.waitFor([&] { return !agent.running(); }, 30s));
    EXPECT_EQ(agent.stop(), 1);
    EXPECT_THAT(
        agent.err().toStdString(),
        HasSubstr("rollmere-sync: reload refused, the running configuration stays: a --once run keeps "
                  "the configuration it started with"));
    EXPECT_THAT(agent.out().toStdString(), HasSubstr(" failed "));
}

// Nothing is written while it runs (the base URL is kept in memory), so whatever signal ends it,
// even one that cannot be caught, leaves nothing behind: not in the temporary folder, not under
// the home folder.
TEST_F(SyncServiceTest, NothingIsLeftBehindWhateverSignalEndsIt)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs()));
    for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "TMPDIR"}) {
            const QString folder = home.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(folder));
            env.insert(QString::fromLatin1(name), folder);
        }
        AgentProcess agent;
        ASSERT_TRUE(agent.start({QStringLiteral("--base-url"), server_.baseUrl(),
                                 QStringLiteral("127.0.0.1:") + QString::number(sim.port())},
                                env));
        ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral(" synced ")); }, 60s))
            << agent.err().toStdString();
        agent.signal(signal);
        ASSERT_TRUE(agent.waitFor([&] { return !agent.running(); }, 15s));

        QStringList left;
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }
}

namespace {

// "KEY:\tVALUE" of /proc/PID/status.
QString statusField(qint64 pid, const QString &key)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(QByteArray(key.toLatin1() + ':')))
            return QString::fromLatin1(line.mid(key.size() + 1)).simplified();
    return {};
}

} // namespace

// As its unit runs it: an unprivileged user, no new privileges, no capabilities at all, so that
// ping cannot work. The terminal is synced all the same: the server holds its rows. The config
// and the key file are the service user's own. The test run's loopback guard goes along.
TEST_F(SyncServiceTest, RunsAsItsUnitDoesWithoutAnyPrivilege)
{
    const bool root = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    // Only root can become another user or drop the bounding set; anyone else already is a user
    // without privileges and gives up the rest.
    const QStringList launcher =
        root ? QStringList{QStringLiteral("setpriv"),
                           QStringLiteral("--no-new-privs"),
                           QStringLiteral("--reuid"),
                           QString::number(nobody),
                           QStringLiteral("--regid"),
                           QString::number(nobody),
                           QStringLiteral("--clear-groups"),
                           QStringLiteral("--inh-caps=-all"),
                           QStringLiteral("--bounding-set=-all")}
             : QStringList{QStringLiteral("setpriv"), QStringLiteral("--no-new-privs")};
    QProcess ping;
    ping.start(launcher.first(),
               launcher.mid(1) + QStringList{QStringLiteral("ping"), QStringLiteral("-c"),
                                             QStringLiteral("1"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(ping.waitForFinished(10000));
    // On a host that lets every user ping (net.ipv4.ping_group_range), the run shows less.
    SCOPED_TRACE(ping.exitCode() == 0 ? "ping works here without privileges" : "ping cannot work here");

    SimProcess sim;
    ASSERT_TRUE(sim.start(simArgs() + QStringList{QStringLiteral("--comm-key"), frontKey}));
    // The service's own folder, as systemd's credentials folder is.
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QString key = writeFile(own.filePath(QStringLiteral("terminal.key")), frontKey.toUtf8() + "\n");
    const QString config =
        writeFile(own.filePath(QStringLiteral("sync.toml")),
                  "base_url = \"" + server_.baseUrl().toUtf8() +
                      "\"\n[[terminal]]\nname = \"gate\"\nhost = \"127.0.0.1\"\n" +
                      "port = " + QByteArray::number(sim.port()) + "\ncomm_key_file = \"terminal.key\"\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString guardLog = own.filePath(QStringLiteral("loopback-guard.log"));
    if (root) {
        for (const QString &file : {own.path(), key, config})
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), nobody, nobody), 0) << file.toStdString();
        // The run's guard log belongs to root: the guard of the unprivileged program writes here.
        env.insert(QStringLiteral("ROLLMERE_LOOPBACK_GUARD_LOG"), guardLog);
        env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    }

    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("--config"), config}, env, launcher));
    ASSERT_TRUE(agent.waitFor([&] { return agent.out().contains(QStringLiteral("gate synced ")); }, 60s))
        << agent.err().toStdString() << agent.out().toStdString();
    EXPECT_FALSE(serverRows(server_.baseUrl()).empty());
    EXPECT_EQ(statusField(agent.pid(), QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
    for (const char *set : {"CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(statusField(agent.pid(), QString::fromLatin1(set)), QStringLiteral("0000000000000000"))
            << set;
    if (root) {
        EXPECT_EQ(statusField(agent.pid(), QStringLiteral("Uid")), QStringLiteral("65534 65534 65534 65534"));
        EXPECT_EQ(statusField(agent.pid(), QStringLiteral("CapBnd")), QStringLiteral("0000000000000000"));
    }
    const QString preload = qEnvironmentVariable("LD_PRELOAD");
    if (!preload.isEmpty()) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(agent.pid()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        EXPECT_TRUE(maps.readAll().contains(QFile::encodeName(QFileInfo(preload).fileName())))
            << "the loopback guard is loaded";
    }
    EXPECT_EQ(agent.stop(), 0) << agent.err().toStdString();
    QFile refusals(guardLog);
    if (refusals.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "reached off this machine: " << refusals.readAll().toStdString();
}

TEST_F(SyncServiceTest, VersionAndHelpArePrinted)
{
    const SyncRun run = runSync({QStringLiteral("--version")}, 10s);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("rollmere-sync ") + QStringLiteral(ROLLMERE_VERSION));
    // The usage shows the summary line as the agent prints it; Qt's --help-all is the same usage.
    for (const char *option : {"--help", "--help-all"}) {
        SCOPED_TRACE(option);
        const SyncRun help = runSync({QString::fromLatin1(option)}, 10s);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.contains(QStringLiteral(
            "NAME synced|failed users=N punches=N daily_records=N groups_posted=N records_stored=N "
            "records_held_back=N unknown_users=N [reason=\"...\"]")))
            << help.out.toStdString();
    }
}

} // namespace
