// Each state a terminal's card can be in, reached from a real cause: an address where nothing
// answers, a refused key, a host name that cannot be looked up, a terminal that restarts, a capture
// that cannot start, a server that fails. The card says it for an office, with the next attempt's
// time; the protocol's words are its detail only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/controller/file_secret_store.h"
#include "app/controller/remembered_terminals.h"
#include "controller_test_support.h"
#include "fault_http_server.h"
#include "vantrel/codec/codes.h"

using namespace controller_testing;
using rollmere::ConnectionReason;
using rollmere::ConnectionStatus;
using rollmere::HomeController;
using rollmere::TerminalCardState;
using rollmere::testing::FaultHttpServer;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::runTask;

namespace {

const QString here = QStringLiteral("127.0.0.1");

// What the card says never holds the protocol's words; those are its detail.
void expectOfficeWords(const TerminalCardState &card)
{
    for (const char *protocol : {"TerminalNetworkError", "TerminalConnectionError", "cmd", "2005"})
        EXPECT_THAT(card.reasonText.toStdString(), Not(HasSubstr(protocol))) << card.reasonText.toStdString();
    if (!card.detail.isEmpty()) {
        EXPECT_THAT(card.reasonText.toStdString(), Not(HasSubstr(card.detail.toStdString())));
    }
}

std::string timeOf(const QDateTime &at)
{
    return at.toString(QStringLiteral("HH:mm:ss")).toStdString();
}

class CardStateTest : public SupervisedControllerFixture
{
protected:
    HomeController &start(rollmere::HomeControllerOptions o, const QString &baseUrl = {})
    {
        HomeController &c = controller(std::move(o));
        saveBaseUrl(baseUrl.isEmpty() ? server.baseUrl() : baseUrl);
        return c;
    }

    const TerminalCardState *card(const QString &id = here) const
    {
        return controller_->state().terminal(id);
    }

    static vantrel::sim::SimulatorOptions terminal()
    {
        vantrel::sim::SimulatorOptions o;
        o.users = 5;
        o.punches = 20;
        return o;
    }
};

} // namespace

// A silent address took the request and never answered: no answer, which no comm key mends, so the
// card asks for none. Over UDP a bound socket that never reads; over TCP a listener that accepts
// and says nothing.
TEST_F(CardStateTest, AnAddressWhereNothingAnswersIsNoAnswerWithoutAKeyField)
{
    HomeController &c = start(supervised());
    for (const bool useTcp : {false, true}) {
        SCOPED_TRACE(useTcp ? "TCP" : "UDP");
        QUdpSocket silentUdp;
        QTcpServer silentTcp;
        quint16 port = 0;
        if (useTcp) {
            ASSERT_TRUE(silentTcp.listen(QHostAddress::LocalHost));
            port = silentTcp.serverPort();
        } else {
            ASSERT_TRUE(silentUdp.bind(QHostAddress::LocalHost));
            port = silentUdp.localPort();
        }
        connectTo(port, here, useTcp, QStringLiteral("1234"));
        ASSERT_TRUE(card());
        EXPECT_EQ(card()->status, ConnectionStatus::Disconnected);
        EXPECT_EQ(card()->reason, ConnectionReason::NoAnswer);
        EXPECT_FALSE(card()->needsCommKey);
        EXPECT_THAT(card()->reasonText.toStdString(), HasSubstr("The terminal does not answer."));
        EXPECT_THAT(card()->reasonText.toStdString(), HasSubstr("Press Reconnect to try again."));
        EXPECT_THAT(card()->detail.toStdString(), HasSubstr("TerminalNetworkError"));
        expectOfficeWords(*card());
        c.requestDisconnect(here);
    }
}

// Only the terminal's own refusal of the key asks for the key.
TEST_F(CardStateTest, ARefusedKeyAsksForTheKey)
{
    start(supervised());
    auto options = terminal();
    options.commKey = QStringLiteral("1234");
    auto sim = startSimulator(options);
    ASSERT_TRUE(sim);
    connectTo(sim->port(), here, true, QStringLiteral("4321"));
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->status, ConnectionStatus::Disconnected);
    EXPECT_EQ(card()->reason, ConnectionReason::Refused);
    EXPECT_TRUE(card()->needsCommKey);
    EXPECT_THAT(card()->reasonText.toStdString(), HasSubstr("The terminal refused the comm key."));
    EXPECT_THAT(card()->reasonText.toStdString(), HasSubstr("Type its comm key and press Reconnect."));
    EXPECT_EQ(card()->detail, QStringLiteral("TerminalConnectionError: Unauthenticated"));
    expectOfficeWords(*card());
}

// A card's Reconnect brings the card back where it stood among the others, never behind them.
TEST_F(CardStateTest, ReconnectKeepsTheCardInItsPlace)
{
    HomeController &c = start(supervised());
    auto options = terminal();
    options.commKey = QStringLiteral("1234");
    auto front = startSimulator(options);
    auto yard = startSimulator(terminal(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(front && yard);
    const QString yardId = QStringLiteral("127.0.0.2");
    connectTo(front->port(), here, true, QStringLiteral("4321"));
    connectTo(yard->port(), yardId);
    ASSERT_TRUE(card() && card()->needsCommKey);
    ASSERT_TRUE(card(yardId) && card(yardId)->connected());

    const auto order = [&] {
        std::vector<std::string> ids;
        for (const TerminalCardState &t : c.state().terminals)
            ids.push_back(t.id.toStdString());
        return ids;
    };
    const std::vector<std::string> before{here.toStdString(), yardId.toStdString()};
    EXPECT_EQ(order(), before);
    bool movedMeanwhile = false;
    QObject listener;
    QObject::connect(&c, &HomeController::stateChanged, &listener, [&] {
        const std::vector<std::string> now = order();
        movedMeanwhile = movedMeanwhile || (now.size() == 2 && now != before);
    });
    c.requestReconnect(here, QStringLiteral("1234"));
    ASSERT_TRUE(waitUntil([&] { return card() && card()->connected(); }, 20s));
    EXPECT_EQ(order(), before);
    EXPECT_FALSE(movedMeanwhile);
}

// A remembered terminal whose host name cannot be looked up is unreachable and tried again; the
// card says when. A Connect of such a name gets no card and says why. The name's last label ends in
// '-', which the resolver refuses before any query leaves the machine.
TEST_F(CardStateTest, AHostNameThatCannotBeLookedUpIsUnreachableAndTriedAgainAtTheTimeSaid)
{
    const QString name = QStringLiteral("gate-.example");
    auto o = supervised();
    o.terminals.retryFirst = 60s;
    o.secretStore = std::make_shared<rollmere::FileSecretStore>(dir.filePath(QStringLiteral("keys.ini")));
    HomeController &c = start(o);
    rollmere::RememberedTerminals(o.sync.preferences).remember({QStringLiteral("Gate"), name, 4370, true});
    ASSERT_TRUE(runTask(o.secretStore->write(name, QStringLiteral("0"))).isEmpty());
    runTask(c.connectRememberedTerminals());

    const TerminalCardState *gate = card(name);
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->status, ConnectionStatus::Reconnecting);
    EXPECT_EQ(gate->reason, ConnectionReason::Unreachable);
    EXPECT_FALSE(gate->needsCommKey);
    ASSERT_TRUE(gate->nextAttempt.isValid());
    EXPECT_THAT(gate->reasonText.toStdString(), HasSubstr("The terminal cannot be reached."));
    EXPECT_THAT(gate->reasonText.toStdString(), EndsWith("Trying again at " + timeOf(gate->nextAttempt)));
    EXPECT_EQ(gate->nextStepText.toStdString(), "trying again at " + timeOf(gate->nextAttempt));
    EXPECT_THAT(gate->detail.toStdString(), HasSubstr("Cannot look up the host name gate-.example"));
    expectOfficeWords(*gate);

    c.requestDisconnect(name);
    messages.clear();
    rollmere::ConnectionForm form;
    form.address = name;
    runTask(c.connectTerminal(form));
    EXPECT_FALSE(card(name));
    EXPECT_THAT(texts(),
                Contains(HasSubstr("Connection failed: Cannot look up the host name gate-.example")));
}

// A terminal that restarts: over UDP it forgets the session (its 2005 tells), over TCP it closes
// the connection. The card says which, and when it is tried again; the message said of the lost
// capture is withdrawn once the card is green again.
TEST_F(CardStateTest, ARestartedTerminalIsReconnectedAndTheMessageOfItsLossWithdrawn)
{
    HomeController &c = start(supervised());
    const struct
    {
        bool useTcp;
        ConnectionReason reason;
        const char *says;
    } cases[] = {
        {false, ConnectionReason::SessionLost, "The terminal restarted and forgot the connection."},
        {true, ConnectionReason::LinkLost, "The connection to the terminal was lost."},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.useTcp ? "TCP" : "UDP");
        auto sim = startSimulator(terminal());
        ASSERT_TRUE(sim);
        connectTo(sim->port(), here, k.useTcp);
        ASSERT_TRUE(card() && card()->connected());
        messages.clear();

        std::vector<TerminalCardState> reconnecting;
        std::vector<std::string> events;
        QObject listener;
        QObject::connect(&c, &HomeController::stateChanged, &listener, [&] {
            if (const TerminalCardState *now = card();
                now && now->status == ConnectionStatus::Reconnecting && now->nextAttempt.isValid())
                reconnecting.push_back(*now);
        });
        QObject::connect(&c, &HomeController::messageShown, &listener, [&](const rollmere::HomeMessage &m) {
            events.push_back("message " + m.terminalId.toStdString() + ": " + m.text.toStdString());
        });
        QObject::connect(&c, &HomeController::messagesWithdrawn, &listener,
                         [&](const QString &about) { events.push_back("withdrawn " + about.toStdString()); });

        sim->restart();
        ASSERT_TRUE(waitUntil([&] { return !reconnecting.empty(); }, 10s));
        const TerminalCardState &lost = reconnecting.front();
        EXPECT_EQ(lost.reason, k.reason)
            << lost.reasonText.toStdString() << " / " << lost.detail.toStdString();
        EXPECT_THAT(lost.reasonText.toStdString(), HasSubstr(k.says));
        EXPECT_THAT(lost.reasonText.toStdString(), EndsWith("Trying again at " + timeOf(lost.nextAttempt)));
        EXPECT_FALSE(lost.needsCommKey);
        EXPECT_FALSE(lost.detail.isEmpty());
        expectOfficeWords(lost);

        ASSERT_TRUE(waitUntil([&] { return card() && card()->connected(); }, 10s));
        EXPECT_TRUE(card()->reasonText.isEmpty());
        ASSERT_GE(events.size(), 2u);
        EXPECT_THAT(events.front(), testing::StartsWith("message 127.0.0.1: Live capture failed: "));
        EXPECT_EQ(events.back(), "withdrawn 127.0.0.1");
        c.requestDisconnect(here);
    }
}

// A terminal that will not register for events cannot send its live punches: the capture stopped,
// and it is tried again.
TEST_F(CardStateTest, ACaptureThatCannotStartIsCaptureStopped)
{
    HomeController &c = start(supervised());
    auto options = terminal();
    options.refused = {vantrel::cmdRegEvent};
    auto sim = startSimulator(options);
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    ASSERT_TRUE(waitUntil([&] { return card() && card()->status == ConnectionStatus::Reconnecting; }, 10s));
    EXPECT_EQ(card()->reason, ConnectionReason::CaptureStopped);
    EXPECT_THAT(card()->reasonText.toStdString(), HasSubstr("The terminal does not send its live punches. "));
    EXPECT_THAT(card()->detail.toStdString(), HasSubstr("Can't register events"));
    EXPECT_FALSE(card()->needsCommKey);
    expectOfficeWords(*card());
    c.requestDisconnect(here);
}

// A connected terminal whose punches the server cannot take yet: the users request fails after the
// check. The card is connected with a server problem, and plain once the server answers again.
TEST_F(CardStateTest, AServerThatFailsShowsOnTheConnectedCardUntilItAnswers)
{
    FaultHttpServer proxy;
    bool failing = true;
    const auto usersFail =
        FaultHttpServer::faultOn("/api/users", 1, 0, FaultHttpServer::answer(502, "Bad Gateway"));
    ASSERT_TRUE(proxy.listenAsProxy(server.baseUrl(), [&](const FaultHttpServer::Request &request) {
        return failing ? usersFail(request) : FaultHttpServer::Fault{};
    }));
    HomeController &c = start(supervised(), proxy.baseUrl());
    c.sync().browser().setRetry(200ms, 400ms);
    auto sim = startSimulator(terminal());
    ASSERT_TRUE(sim);
    connectTo(sim->port());

    ASSERT_TRUE(card());
    EXPECT_TRUE(card()->connected());
    EXPECT_EQ(card()->reason, ConnectionReason::ServerProblem);
    EXPECT_THAT(card()->reasonText.toStdString(),
                HasSubstr("the users request fails (HTTP 502 Bad Gateway)"));
    EXPECT_FALSE(card()->needsCommKey);

    failing = false;
    ASSERT_TRUE(waitUntil([&] { return card() && card()->reason == ConnectionReason::None; }, 10s))
        << card()->reasonText.toStdString();
    EXPECT_TRUE(card()->connected());
    EXPECT_TRUE(card()->reasonText.isEmpty());
}
