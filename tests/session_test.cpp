/*
 * Runs terminal sessions over loopback against a simulator, a scripted terminal and bare sockets,
 * and checks what is sent, how replies are taken and which error comes out. runTask() drives a
 * coroutine to its end, and errorText() turns what it throws into text of the form "Type:
 * message". The SessionTest cases run once over TCP and once over UDP; the later ones cover stream
 * handling, first request bytes and resending. A session is normally opened with Connect::connect
 * before other commands, since a command on an unconnected session fails without sending anything.
 * The application object must exist before the sockets are used, hence ensureApp() at the start.
 */
#include <gtest/gtest.h>

#include <set>

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "scripted_terminal.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/codec/packet.h"
#include "vantrel/operations/connect.h"
#include "vantrel/operations/counters.h"
#include "vantrel/operations/device.h"
#include "vantrel/operations/pinger.h"

using namespace vantrel;
using namespace std::chrono_literals;
using testing_support::errorText;
using testing_support::runTask;
using vantrel::sim::SimulatorOptions;
using vantrel::sim::TerminalSimulator;

namespace {

// The test parameter. The name becomes the end of the test's name, where GoogleTest accepts only
// letters, digits and underscores.
struct Transport
{
    bool tcp;
    std::string name;
};

class SessionTest : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override { testing_support::ensureApp(); }

    // Starts a simulator on a free port, whatever port the options carry, and replaces the one
    // from an earlier call. A failure to listen is thrown, so the test ends with the socket's own
    // message instead of running into timeouts.
    TerminalSimulator &startSimulator(SimulatorOptions options = {})
    {
        options.port = 0;
        simulator = std::make_unique<TerminalSimulator>(options);
        QString error;
        if (!simulator->listen(&error))
            throw std::runtime_error(error.toStdString());
        return *simulator;
    }

    // Call startSimulator() first: the port is read from the running simulator. A session made
    // earlier keeps the port of the simulator it was made for.
    SessionPtr makeSession(QString commKey = {}, std::chrono::milliseconds timeout = 2s)
    {
        return TerminalSession::create(QStringLiteral("127.0.0.1"), commKey, simulator->port(),
                                       GetParam().tcp, timeout);
    }

    std::unique_ptr<TerminalSimulator> simulator;
};

} // namespace

TEST_P(SessionTest, ConnectsWithAndWithoutCommKey)
{
    using Refusal = Connect::ConnectResult::Refusal;
    // One pairing of keys and its outcome. No terminalKey means that the terminal asks for none,
    // which differs from a client that has an empty key.
    struct Case
    {
        std::optional<QString> terminalKey;
        QString clientKey;
        bool opens;
        std::string failure;
        // Only a refused key is a refusal of the key.
        Refusal refusal = Refusal::None;
        std::set<int> refusedCommands = {};
    };
    // A terminal without a key accepts a client that has one, as with "9". 123456 does not fit in
    // 16 bits and 4294967295 is the largest key allowed, so the two show that the full 32 bits
    // count.
    const std::vector<Case> cases = {
        {std::nullopt, QString(), true, ""},
        {std::nullopt, QStringLiteral("9"), true, ""},
        {QStringLiteral("5"), QStringLiteral("5"), true, ""},
        {QStringLiteral("5"), QStringLiteral("6"), false, "TerminalConnectionError: Unauthenticated",
         Refusal::CommKey},
        {QStringLiteral("5"), QString(), false, "TerminalConnectionError: Password is empty",
         Refusal::CommKey},
        {QStringLiteral("123456"), QStringLiteral("123456"), true, ""},
        // 2^32 + 5 is no key, not 5 with its high bits dropped; nor is a signed 5.
        {QStringLiteral("5"), QStringLiteral("4294967301"), false,
         "TerminalConnectionError: Invalid comm key: it is larger than 4294967295", Refusal::CommKey},
        {QStringLiteral("5"), QStringLiteral("+5"), false,
         "TerminalConnectionError: Invalid comm key: it is not a decimal number", Refusal::CommKey},
        {QStringLiteral("4294967295"), QStringLiteral("4294967295"), true, ""},
        // A terminal that answers its connect request with an error refuses the session, not a key.
        {std::nullopt,
         QString(),
         false,
         "TerminalConnectionError: Invalid response: Can't connect",
         Refusal::Session,
         {cmdConnect}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failure);
        SimulatorOptions options;
        options.commKey = c.terminalKey;
        options.refused = c.refusedCommands;
        startSimulator(options);
        auto session = makeSession(c.clientKey);
        // A refusal comes back as a result with a reason and a kind; it is not thrown.
        const Connect::ConnectResult opened = runTask(Connect::connect(session));
        EXPECT_EQ(opened.isOpen(), c.opens) << c.clientKey.toStdString();
        EXPECT_EQ(session->connected(), c.opens);
        EXPECT_EQ(opened.refusal(), c.failure);
        EXPECT_EQ(opened.refusalKind(), c.refusal);
        EXPECT_EQ(session->hasTransport(), c.opens) << "a refused connect closes its socket";
        // With no key to offer, the client gives up by itself once the terminal asks for one, and
        // no authentication request goes out.
        if (c.clientKey.isEmpty() && c.terminalKey) {
            EXPECT_EQ(simulator->requestCount(cmdAuth), 0);
        }
        // An open session must also carry a command and close properly; isOpen() alone would not
        // show that.
        if (c.opens) {
            runTask(Device::enable(session));
            runTask(Connect::disconnect(session));
        }
    }
}

// Says the terminal answers its ping, so a datagram session that gets no answer still returns.
class AnsweringPinger : public Pinger
{
public:
    // Completes at once and ignores the address, so no real ping is run.
    QCoro::Task<PingResult> ping(QString) override { co_return PingResult{true, ""}; }
};

// Something that takes the connection (or the datagram) and never answers refused nothing: the
// session did not open for want of an answer.
TEST_P(SessionTest, ATerminalThatNeverAnswersIsNoRefusal)
{
    // Both sockets exist but only the one for the tested transport is opened. Nothing reads from
    // it or writes to it.
    QUdpSocket silentUdp;
    QTcpServer silentTcp;
    quint16 port = 0;
    if (GetParam().tcp) {
        ASSERT_TRUE(silentTcp.listen(QHostAddress::LocalHost));
        port = silentTcp.serverPort();
    } else {
        ASSERT_TRUE(silentUdp.bind(QHostAddress::LocalHost));
        port = silentUdp.localPort();
    }
    // A key is set although it never comes into play, so the check on the kind also shows that
    // silence is not taken for a refused key.
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), QStringLiteral("5"), port,
                                           GetParam().tcp, 300ms);
    const Connect::ConnectResult opened =
        runTask(Connect::connect(session, std::make_shared<AnsweringPinger>()));
    EXPECT_FALSE(opened.isOpen());
    EXPECT_EQ(opened.refusalKind(), Connect::ConnectResult::Refusal::NoAnswer) << opened.refusal();
    // rfind with position 0 can match only at the start, so this tests the prefix of the message.
    EXPECT_EQ(opened.refusal().rfind("TerminalNetworkError: ", 0), 0u) << opened.refusal();
}

TEST_P(SessionTest, ReplyIdsFollowTheTerminalAndWrap)
{
    startSimulator();
    auto session = makeSession();
    ASSERT_TRUE(runTask(Connect::connect(session)));
    runTask(Device::enable(session));
    // Moves the counter to 65533, so that the next two requests take 65534 and then 0. Stepping
    // there one request at a time would need more than 65,000 exchanges.
    session->skipReplyIds(65533 - session->replyId());
    runTask(Device::enable(session));
    runTask(Device::enable(session));

    std::vector<int> sent;
    for (const auto &packet : simulator->received())
        sent.push_back(packet.replyId);
    // Connect sends 0 and the first enable 1. After the jump come 65534 and 0: the count wraps
    // before 65535, which is not used.
    EXPECT_EQ(sent, (std::vector<int>{0, 1, 65534, 0}));
    // Entry 1 is the first request after the connect and must already carry the session id from
    // the connect reply. The next check rules out that both are merely 0.
    EXPECT_EQ(simulator->received()[1].sessionId, session->sessionId());
    EXPECT_NE(session->sessionId(), 0);
}

TEST_P(SessionTest, UnconnectedSessionSendsNothing)
{
    startSimulator();
    auto session = makeSession();
    EXPECT_EQ(errorText([&] { runTask(session->command(cmdEnable)); }),
              "TerminalConnectionError: Instance is not connected.");
    EXPECT_EQ(errorText([&] { runTask(Connect::disconnect(session)); }),
              "TerminalNetworkError: Error during disconnection: TerminalConnectionError: Instance is not "
              "connected.");
    // Gives a packet sent by mistake time to arrive; without the wait the list could be empty only
    // because it was read too soon.
    testing_support::spinFor(50ms);
    EXPECT_TRUE(simulator->received().isEmpty());
}

TEST_P(SessionTest, DisconnectThenReconnect)
{
    startSimulator();
    auto session = makeSession();
    // The same session object is used in both rounds, so disconnecting must leave it fit to
    // connect again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(runTask(Connect::connect(session)));
        const auto counters = runTask(Util::readSizes(session));
        ASSERT_TRUE(counters);
        EXPECT_EQ(counters->users, 10);
        runTask(Connect::disconnect(session));
        EXPECT_FALSE(session->connected());
        EXPECT_FALSE(session->hasTransport());
    }
    EXPECT_EQ(simulator->requestCount(cmdConnect), 2);
}

TEST_P(SessionTest, SilentTerminalTimesOutNamingTheCommand)
{
    SimulatorOptions options;
    // The connect and the enable are answered; the third request, for the sizes, is the first to
    // meet silence.
    options.silentAfter = 2;
    startSimulator(options);
    auto session = makeSession({}, 300ms);
    ASSERT_TRUE(runTask(Connect::connect(session)));
    runTask(Device::enable(session));
    QElapsedTimer clock;
    clock.start();
    const std::string error = errorText([&] { runTask(Util::readSizes(session)); });
    // A request may be sent up to three times over UDP, and even three full waits of 300 ms make
    // 900 ms, well inside this bound.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_NE(error.find("Timed out after 300 ms"), std::string::npos) << error;
    EXPECT_NE(error.find("cmdReadSizes"), std::string::npos) << error;
}

TEST_P(SessionTest, RefusedCommandsRaiseTheirMessages)
{
    SimulatorOptions options;
    // The connect command is left out of the list, since the session has to open before the others
    // can be refused.
    options.refused = {cmdEnable, cmdVerifyAuth, cmdReadSizes, cmdDisconnect};
    startSimulator(options);
    auto session = makeSession();
    ASSERT_TRUE(runTask(Connect::connect(session)));
    EXPECT_EQ(errorText([&] { runTask(Device::enable(session)); }),
              "TerminalNetworkError: Can't enable device");
    EXPECT_EQ(errorText([&] { runTask(Connect::verifyAuth(session)); }),
              "TerminalNetworkError: Can't verify auth");
    EXPECT_EQ(errorText([&] { runTask(Util::readSizes(session)); }),
              "TerminalNetworkError: Can't read sizes");
    EXPECT_EQ(errorText([&] { runTask(Connect::disconnect(session)); }),
              "TerminalNetworkError: Error during disconnection: TerminalNetworkError: Can't disconnect");
    // A refused disconnect leaves the session connected, unlike the successful one in the
    // reconnect test.
    EXPECT_TRUE(session->connected());
}

TEST_P(SessionTest, PingRejectsAnythingButDottedIPv4)
{
    // A host name, text after the address, an option before it, a part above 255 and a null
    // string. The whole text must be an address, not just contain one. Neither the simulator nor
    // the transport matters here.
    for (const QString &bad : {QStringLiteral("localhost"), QStringLiteral("127.0.0.1; rm -rf /"),
                               QStringLiteral("-c 9 127.0.0.1"), QStringLiteral("127.0.0.256"), QString()})
        EXPECT_NE(errorText([&] { runTask(Util::testPing(bad)); }).find("not a dotted IPv4 address"),
                  std::string::npos)
            << bad.toStdString();
    EXPECT_TRUE(runTask(Util::testPing(QStringLiteral("127.0.0.1"))));
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionTest,
                         ::testing::Values(Transport{true, "tcp"}, Transport{false, "udp"}),
                         [](const auto &info) { return info.param.name; });

// ---- TCP stream handling ----

class TcpStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { testing_support::ensureApp(); }
};

TEST_F(TcpStreamTest, SplitAndJoinedRepliesAreReassembled)
{
    SimulatorOptions options;
    // Replies arrive in pieces or joined together, so one read need not be one packet. The fixed
    // seed and the twenty rounds give a varied but repeatable run of such cuts.
    options.splitTcp = true;
    options.seed = 7;
    options.port = 0;
    TerminalSimulator simulator(options);
    ASSERT_TRUE(simulator.listen(nullptr));
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, simulator.port(), true, 3s);
    ASSERT_TRUE(runTask(Connect::connect(session)));
    for (int i = 0; i < 20; ++i) {
        const auto counters = runTask(Util::readSizes(session));
        ASSERT_TRUE(counters);
        EXPECT_EQ(counters->users, 10);
        EXPECT_EQ(counters->records, 100);
    }
    runTask(Connect::disconnect(session));
}

TEST_F(TcpStreamTest, ClosedConnectionFailsAWaitingExchangeAtOnce)
{
    SimulatorOptions options;
    // Connect and enable use up the two answered requests, so the connection closes while the
    // third is waiting.
    options.closeAfter = 2;
    options.port = 0;
    TerminalSimulator simulator(options);
    ASSERT_TRUE(simulator.listen(nullptr));
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, simulator.port(), true, 10s);
    ASSERT_TRUE(runTask(Connect::connect(session)));
    runTask(Device::enable(session));
    QElapsedTimer clock;
    clock.start();
    const std::string error = errorText([&] { runTask(Util::readSizes(session)); });
    // The session's timeout is 10 s, so ending within 5 s shows that the closing itself ended the
    // wait.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_NE(error.find("closed"), std::string::npos) << error;
}

TEST_F(TcpStreamTest, RefusedConnectionFailsAtOnce)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Take the port number before closing, because a closed server reports 0. After the close
    // nothing listens there and the system refuses the connection.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, closedPort, true, 10s);
    QElapsedTimer clock;
    clock.start();
    // Here connect throws, because no connection came about; a terminal that accepts it and stays
    // silent gives a result instead.
    const std::string error = errorText([&] { runTask(Connect::connect(session)); });
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
}

TEST_F(TcpStreamTest, GarbageTopFailsTheSession)
{
    SimulatorOptions options;
    options.corruptTop = true;
    options.port = 0;
    TerminalSimulator simulator(options);
    ASSERT_TRUE(simulator.listen(nullptr));
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, simulator.port(), true, 3s);
    // Without this flag command() would stop with "Instance is not connected". Connect::connect is
    // passed over so that the broken reply meets a single command, and openTransport() then
    // supplies the socket.
    session->setConnected(true); // talk to the raw exchange
    ASSERT_NO_THROW(runTask(session->openTransport()));
    EXPECT_EQ(errorText([&] { runTask(session->command(cmdConnect)); }),
              "TerminalNetworkError: TerminalNetworkError: TCP Packet is invalid");
}

TEST_F(TcpStreamTest, FirstRequestBytes)
{
    testing_support::ensureApp();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, server.serverPort(), true, 300ms);
    EXPECT_FALSE(runTask(Connect::connect(session))) << "nobody answers";
    // The connection has probably been taken while connect was running, and waiting for a new one
    // would then wait for a second that never comes. So the pending ones are checked first.
    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(1000));
    QTcpSocket *peer = server.nextPendingConnection();
    // TCP may deliver the request in parts. This reads on until 16 bytes are there or a second
    // passes without any.
    while (peer->bytesAvailable() < 16 && peer->waitForReadyRead(1000)) {
    }
    // The last eight bytes are the same packet that the UDP test below expects as a whole
    // datagram; the first eight are put before it on TCP only.
    EXPECT_EQ(peer->readAll().toHex(' '), QByteArray("50 50 82 7d 08 00 00 00 e8 03 17 fc 00 00 00 00"));
}

TEST(UdpPeerTest, FirstRequestBytesAndStrangersIgnored)
{
    testing_support::ensureApp();
    QUdpSocket terminal;
    ASSERT_TRUE(terminal.bind(QHostAddress::LocalHost, 0));
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, terminal.localPort(), false, 1s);

    // The terminal answers the connect, but a stranger's forged reply arrives first.
    QObject::connect(&terminal, &QUdpSocket::readyRead, [&] {
        while (terminal.hasPendingDatagrams()) {
            const QNetworkDatagram request = terminal.receiveDatagram();
            EXPECT_EQ(request.data().toHex(' '), QByteArray("e8 03 17 fc 00 00 00 00"));
            // Sent at once to the session's port but from another socket. Were it accepted, the
            // connect would end as unauthorized before the real answer arrived.
            const Bytes refusal = Util::createHeader(replyUnauthorized, 0, 0);
            stranger.writeDatagram(reinterpret_cast<const char *>(refusal.data()), 8, QHostAddress::LocalHost,
                                   request.senderPort());
            // The delay of 50 ms puts the true answer second, yet well within the session's 1 s.
            // The port is copied because the request is gone when the timer fires, and the timer
            // is dropped if the terminal socket is destroyed first.
            QTimer::singleShot(50, &terminal, [&, port = request.senderPort()] {
                const Bytes ok = Util::createHeader(replyAckOk, 42, 65534);
                terminal.writeDatagram(reinterpret_cast<const char *>(ok.data()), 8, QHostAddress::LocalHost,
                                       port);
            });
        }
    });
    EXPECT_TRUE(runTask(Connect::connect(session)));
    EXPECT_EQ(session->sessionId(), 42);
    // The stranger's datagram is counted as dropped, which shows that it arrived and was passed
    // over, not lost.
    EXPECT_EQ(session->droppedPackets(), 1);
}

TEST(ResendTest, UnansweredRequestsAreSentAgainOnlyWhereTheyMayBeLost)
{
    enum class Answer { damaged, good };
    struct Case
    {
        std::string name;
        bool tcp;
        bool signedConnectReply;     // only then are later replies checked
        std::vector<Answer> answers; // to the 1st, 2nd, ... copy of the request; none after
        int requests;
        bool answered;
    };
    // Over UDP silence leads to three copies in all; over TCP it leads to none beyond the first,
    // as the stream does its own resending. A damaged reply brings a new copy on both, up to
    // three. After an unsigned connect reply the damage goes unnoticed, so the first reply counts
    // as the answer.
    const std::vector<Case> cases = {
        {"udp, silent", false, true, {}, 3, false},
        {"udp, one damaged reply", false, true, {Answer::damaged, Answer::good}, 2, true},
        {"tcp, silent", true, true, {}, 1, false},
        {"tcp, one damaged reply", true, true, {Answer::damaged, Answer::good}, 2, true},
        {"tcp, one damaged reply then silence", true, true, {Answer::damaged}, 2, false},
        {"tcp, every reply damaged",
         true,
         true,
         {Answer::damaged, Answer::damaged, Answer::damaged},
         3,
         false},
        {"tcp, unsigned connect reply", true, false, {Answer::damaged}, 1, true},
    };
    testing_support::ensureApp();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the terminal because the handler keeps a reference to it, and inside the
        // loop so that a new case starts at 0.
        int copies = 0;
        testing_support::ScriptedTerminal terminal(
            [&](testing_support::ScriptedTerminal &t, const testing_support::ScriptedTerminal::Request &r) {
                // The connect is always answered undamaged and is not counted as a copy. Signing
                // is switched on before this reply goes out, since the client decides from it
                // whether to check later ones.
                if (r.command == cmdConnect) {
                    if (c.signedConnectReply)
                        t.signPackets();
                    t.send(replyAckOk, r.replyId);
                    return;
                }
                const std::size_t copy = static_cast<std::size_t>(copies++);
                // The first copy has index 0. With the single answer {damaged}, copy 0 gets the
                // damaged reply and copy 1 finds the list used up and meets silence.
                if (r.command != cmdEnable || copy >= c.answers.size())
                    return;
                t.send(replyAckOk, r.replyId, {}, 0, c.answers[copy] == Answer::damaged);
            },
            c.tcp);
        auto session =
            TerminalSession::create(QStringLiteral("127.0.0.1"), {}, terminal.port(), c.tcp, 400ms);
        ASSERT_TRUE(runTask(Connect::connect(session)));
        QElapsedTimer clock;
        clock.start();
        const std::string error = errorText([&] { runTask(session->command(cmdEnable)); });
        if (c.answered) {
            EXPECT_EQ(error, "no error");
        } else {
            EXPECT_NE(error.find("Timed out after 400 ms"), std::string::npos) << error;
            EXPECT_NE(error.find("cmdEnable"), std::string::npos) << error;
            EXPECT_LT(clock.elapsed(), 5000);
        }
        std::vector<int> ids;
        for (const auto &request : terminal.received())
            if (request.command == cmdEnable)
                ids.push_back(request.replyId);
        // Must stop the test on a wrong count: the expected count is at least 1, so the list is
        // not empty when front() is read below.
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(c.requests));
        EXPECT_EQ(ids, std::vector<int>(ids.size(), ids.front())) << "one reply id for every copy";
    }
}
