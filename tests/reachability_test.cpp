#include <memory>
#include <optional>
#include <string>

#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/operations/connect.h"
#include "vantrel/operations/pinger.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::errorText;
using testing_support::runTask;
using vantrel::PingResult;

namespace {

// Says what the test tells it, as a ping that may not run here or that a firewall drops would.
class TellingPinger : public vantrel::Pinger
{
public:
    explicit TellingPinger(PingResult result) : result_(std::move(result)) {}
    QCoro::Task<PingResult> ping(QString) override { co_return result_; }

private:
    PingResult result_;
};

enum class Peer {
    // A terminal that answers and takes the session.
    Terminal,
    // A terminal that answers and refuses the comm key.
    RefusingTerminal,
    // Nothing listens on the port.
    ClosedPort,
    // A datagram socket that takes every request and answers none.
    SilentDatagrams,
};

quint16 closedPort()
{
    QTcpServer reserve;
    reserve.listen(QHostAddress::LocalHost);
    return reserve.serverPort();
}

} // namespace

// Whatever the ping says, the session is tried, also when the ping throws: the system's takes only a
// dotted address and throws for another form ("127.1"), which the socket still reaches. Only a
// session that reached nothing either makes the terminal unreachable, and then the error names both
// results; a terminal that answered is never called unreachable.
TEST(Reachability, TheSessionIsTriedWhateverThePingSays)
{
    testing_support::ensureApp();
    const PingResult answered{true, {}};
    const PingResult notPermitted{false,
                                  "ping failed with exit status 2: ping: socket: Operation not permitted"};
    const PingResult noAnswer{false, "no answer"};
    const struct
    {
        const char *name;
        bool tcp;
        Peer peer;
        PingResult ping;
        // Empty: no error; then `opens` tells connect's result.
        std::string error;
        bool opens;
        QString address = QStringLiteral("127.0.0.1");
        // The system's ping program instead of `ping`.
        bool systemPing = false;
    } cases[] = {
        {"ping not permitted, TCP terminal", true, Peer::Terminal, notPermitted, "", true},
        {"ping not permitted, UDP terminal", false, Peer::Terminal, notPermitted, "", true},
        {"ping unanswered, TCP terminal", true, Peer::Terminal, noAnswer, "", true},
        {"ping unanswered, refusing terminal", false, Peer::RefusingTerminal, noAnswer, "", false},
        {"ping unanswered, closed TCP port", true, Peer::ClosedPort, noAnswer,
         "TerminalNetworkError: Can't reach device (ping 127.0.0.1: no answer; session: Can't connect to "
         "127.0.0.1:",
         false},
        {"ping not permitted, silent UDP port", false, Peer::SilentDatagrams, notPermitted,
         "TerminalNetworkError: Can't reach device (ping 127.0.0.1: ping failed with exit status 2: ping: "
         "socket: Operation not permitted; session: Timed out after ",
         false},
        {"ping answered, closed TCP port", true, Peer::ClosedPort, answered,
         "TerminalNetworkError: Can't connect to 127.0.0.1:", false},
        {"ping answered, silent UDP port", false, Peer::SilentDatagrams, answered, "", false},
        {"ping refuses the address, TCP terminal",
         true,
         Peer::Terminal,
         {},
         "",
         true,
         QStringLiteral("127.1"),
         true},
        {"ping refuses the address, UDP terminal",
         false,
         Peer::Terminal,
         {},
         "",
         true,
         QStringLiteral("127.1"),
         true},
        {"ping refuses the address, closed TCP port",
         true,
         Peer::ClosedPort,
         {},
         "TerminalNetworkError: Can't reach device (ping 127.1: Can't ping \"127.1\": not a dotted IPv4 "
         "address; "
         "session: Can't connect to 127.1:",
         false,
         QStringLiteral("127.1"),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<vantrel::sim::TerminalSimulator> simulator;
        QUdpSocket silent;
        quint16 port = 0;
        switch (c.peer) {
        case Peer::Terminal:
        case Peer::RefusingTerminal: {
            vantrel::sim::SimulatorOptions options;
            options.port = 0;
            if (c.peer == Peer::RefusingTerminal)
                options.commKey = QStringLiteral("5");
            simulator = std::make_unique<vantrel::sim::TerminalSimulator>(options);
            QString error;
            ASSERT_TRUE(simulator->listen(&error)) << error.toStdString();
            port = simulator->port();
            break;
        }
        case Peer::ClosedPort:
            port = closedPort();
            break;
        case Peer::SilentDatagrams:
            ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
            port = silent.localPort();
            break;
        }
        const auto session =
            vantrel::TerminalSession::create(c.address, QStringLiteral("6"), port, c.tcp, 300ms);
        const vantrel::PingerPtr pinger = c.systemPing ? nullptr : std::make_shared<TellingPinger>(c.ping);
        std::optional<vantrel::Connect::ConnectResult> opened;
        const std::string error =
            errorText([&] { opened = runTask(vantrel::Connect::connect(session, pinger)); });
        if (!c.error.empty()) {
            EXPECT_THAT(error, StartsWith(c.error));
            EXPECT_FALSE(opened);
            continue;
        }
        EXPECT_EQ(error, "no error");
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->isOpen(), c.opens) << opened->refusal();
        EXPECT_EQ(session->connected(), c.opens);
        if (c.peer == Peer::RefusingTerminal) {
            EXPECT_THAT(opened->refusal(), HasSubstr("Unauthenticated"));
        }
        if (c.peer == Peer::SilentDatagrams) {
            EXPECT_GT(silent.pendingDatagramSize(), 0) << "the request went out";
        }
    }
}

// A host without the ping program: the ping says so instead of "no answer", and the session still
// connects.
TEST(Reachability, AMissingPingProgramIsNamedAndTheSessionStillOpens)
{
    testing_support::ensureApp();
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    const PingResult ping = runTask(vantrel::Util::pingOnce(QStringLiteral("127.0.0.1")));
    vantrel::sim::SimulatorOptions options;
    options.port = 0;
    vantrel::sim::TerminalSimulator simulator(options);
    QString error;
    ASSERT_TRUE(simulator.listen(&error)) << error.toStdString();
    const auto session = vantrel::TerminalSession::create(QStringLiteral("127.0.0.1"), QStringLiteral("0"),
                                                          simulator.port(), true, 2s);
    const vantrel::Connect::ConnectResult opened = runTask(vantrel::Connect::connect(session));
    qputenv("PATH", path);

    EXPECT_FALSE(ping.answered);
    EXPECT_THAT(ping.failure, StartsWith("ping could not be started: "));
    EXPECT_TRUE(opened.isOpen()) << opened.refusal();
}
