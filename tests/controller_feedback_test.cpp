// What the operator is told after each action, and what the screen shows meanwhile: a failed Save,
// the users after a Save, the terminals after Edit and Save, the page on show while a slow page is
// on its way, and a Quit that never waits on a terminal that does not answer.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_test_support.h"
#include "fault_http_server.h"
#include "server_process.h"
#include "server_rows.h"
#include "vantrel/codec/codes.h"

using namespace controller_testing;
using rollmere::HomeController;
using rollmere::MessageKind;
using rollmere::PageOnShow;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::runTask;

namespace {

class ControllerFeedbackTest : public ControllerFixture
{
protected:
    void startServer(const QStringList &more = {})
    {
        ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER"), QStringLiteral("demo"), 10s, more))
            << server.errorText().toStdString();
    }

    const rollmere::TerminalCardState *card(const QString &id = QStringLiteral("127.0.0.1"))
    {
        return controller().state().terminal(id);
    }

    rollmere::testing::ServerProcess server;
};

vantrel::sim::SimulatorOptions terminal(int users = 4, int punches = 20)
{
    vantrel::sim::SimulatorOptions o;
    o.users = users;
    o.punches = punches;
    return o;
}

// A check-in today of each of `users` of the demo server's users.
std::vector<vantrel::AttendanceLog> checkInsToday(int users)
{
    const QDate today = QDate::currentDate();
    std::vector<vantrel::AttendanceLog> punches;
    for (int i = 0; i < users; ++i) {
        vantrel::AttendanceLog punch;
        punch.uid = i + 1;
        punch.id = std::to_string(1001 + i);
        punch.timestamp = vantrel::CivilDateTime{today.year(), today.month(), today.day(), 8, i, 0};
        punches.push_back(punch);
    }
    return punches;
}

// Passes UDP datagrams between a terminal's client and the terminal until it is muted; then it
// drops them all, as a terminal that was switched off or lost its network.
class UdpRelay
{
public:
    explicit UdpRelay(quint16 terminalPort) : terminalPort_(terminalPort)
    {
        front_.bind(QHostAddress::LocalHost, 0);
        back_.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&front_, &QUdpSocket::readyRead, [this] {
            while (front_.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                QByteArray datagram(static_cast<int>(front_.pendingDatagramSize()), '\0');
                front_.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
                clientPort_ = fromPort;
                if (!muted)
                    back_.writeDatagram(datagram, QHostAddress::LocalHost, terminalPort_);
            }
        });
        QObject::connect(&back_, &QUdpSocket::readyRead, [this] {
            while (back_.hasPendingDatagrams()) {
                QByteArray datagram(static_cast<int>(back_.pendingDatagramSize()), '\0');
                back_.readDatagram(datagram.data(), datagram.size());
                if (!muted && clientPort_ != 0)
                    front_.writeDatagram(datagram, QHostAddress::LocalHost, clientPort_);
            }
        });
    }

    quint16 port() const { return front_.localPort(); }

    bool muted = false;

private:
    quint16 terminalPort_;
    quint16 clientPort_ = 0;
    QUdpSocket front_;
    QUdpSocket back_;
};

} // namespace

// A Save the server does not accept is an error, in words that say what to do; what the client
// saw goes to the debug log.
TEST_F(ControllerFeedbackTest, ASaveThatFailsIsAnErrorThatSaysWhatToDo)
{
    rollmere::testing::FaultHttpServer silent;
    ASSERT_TRUE(silent.listen());
    silent.setSilent();
    rollmere::testing::FaultHttpServer missing;
    ASSERT_TRUE(missing.listen());
    missing.setResponse(
        rollmere::testing::FaultHttpServer::response(404, "Not Found", "text/html", "<p>no</p>"));
    const QString closed =
        QStringLiteral("http://127.0.0.1:%1").arg(rollmere::testing::FaultHttpServer::closedPort());
    const struct
    {
        const char *name;
        QString typed;
        std::string shown;
        std::string logged;
    } cases[] = {
        {"nothing listens", closed, "No attendance server could be reached at " + closed.toStdString() + ".",
         "Connection refused"},
        {"no scheme", QStringLiteral("127.0.0.1:8000"),
         "\"127.0.0.1:8000\" is not the address of a server. Type it as http://server:8000", ""},
        {"no answer in time", silent.baseUrl(),
         "The attendance server at " + silent.baseUrl().toStdString() + " did not answer within 700 ms.",
         "No complete answer within 700 ms"},
        {"another status", missing.baseUrl(), "Wrong base URL inserted.", "Not Found"},
    };
    auto o = options();
    o.sync.server.timeouts.users = 700ms;
    HomeController &c = controller(o);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        messages.clear();
        lines.clear();
        c.setBaseUrlText(k.typed);
        EXPECT_FALSE(runTask(c.saveBaseUrl()));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_THAT(messages[0].text, StartsWith(k.shown));
        EXPECT_EQ(messages[0].kind, MessageKind::Error);
        EXPECT_EQ(c.state().message.kind, MessageKind::Error);
        EXPECT_TRUE(c.state().baseUrl.isEmpty());
        EXPECT_EQ(c.state().baseUrlText, k.typed);
        EXPECT_FALSE(c.state().isSavingBaseUrl);
        const auto logged = linesStartingWith("Base URL ");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_THAT(logged[0], HasSubstr(k.logged));
    }
}

// The users answer of the check is the users tab's first list: nothing waits for a Refresh.
TEST_F(ControllerFeedbackTest, ASaveThatIsAcceptedFillsTheUsersTab)
{
    startServer();
    HomeController &c = controller();
    c.setBaseUrlText(server.baseUrl());
    int redrawsWithUsers = 0;
    QObject::connect(&c, &HomeController::stateChanged,
                     [&] { redrawsWithUsers += !c.state().serverUsers.empty(); });
    ASSERT_TRUE(runTask(c.saveBaseUrl()));
    EXPECT_EQ(c.state().serverUsers.size(), 10u);
    EXPECT_GT(redrawsWithUsers, 0);
    EXPECT_GT(c.state().serverUsersRevision, 0u);
    EXPECT_EQ(messages, (std::vector<Message>{{"Base url is correct", MessageKind::Success, ""}}));
}

// Edit stops every terminal; the Save that follows connects them again with the values and keys
// they had, whether it names the same server or another, which then gets their punches.
TEST_F(ControllerFeedbackTest, EditThenSaveOfTheSameOrAnotherServerResumesTheTerminals)
{
    startServer();
    rollmere::testing::ServerProcess other;
    ASSERT_TRUE(other.start(qEnvironmentVariable("ROLLMERE_SERVER")));
    auto front = startSimulator(terminal());
    auto options = terminal();
    options.commKey = QStringLiteral("4321");
    options.seed = 2;
    auto yard = startSimulator(options, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(front && yard);
    // No secret store: the keys live only in this run, as with a desktop without one.
    HomeController &c = controller();
    saveBaseUrl(server.baseUrl());
    connectTo(front->port());
    connectTo(yard->port(), QStringLiteral("127.0.0.2"), false, QStringLiteral("4321"));
    ASSERT_TRUE(card() && card()->connected());
    ASSERT_TRUE(card(QStringLiteral("127.0.0.2")) && card(QStringLiteral("127.0.0.2"))->connected());

    for (const QString &next : {server.baseUrl(), other.baseUrl()}) {
        SCOPED_TRACE(next == server.baseUrl() ? "same server" : "another server");
        const int frontConnects = front->requestCount(vantrel::cmdConnect);
        const int yardConnects = yard->requestCount(vantrel::cmdConnect);
        messages.clear();
        c.editBaseUrl();
        EXPECT_TRUE(c.state().terminals.empty());
        // The cards went; a note says why and how they come back.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MessageKind::Info);
        EXPECT_THAT(messages[0].text, HasSubstr("Save connects them again"));
        messages.clear();
        c.setBaseUrlText(next);
        ASSERT_TRUE(runTask(c.saveBaseUrl()));
        // Connected, with the downloads and posts of their first attempts done.
        ASSERT_TRUE(waitUntil([&] {
            for (const QString &id : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}) {
                const rollmere::TerminalConnection *t = c.sync().terminal(id);
                if (!t || t->attemptRunning() || !card(id) || !card(id)->connected())
                    return false;
            }
            return !c.sync().submissions().running();
        }));
        EXPECT_EQ(front->requestCount(vantrel::cmdConnect), frontConnects + 1);
        EXPECT_EQ(yard->requestCount(vantrel::cmdConnect), yardConnects + 1);
        EXPECT_EQ(card(QStringLiteral("127.0.0.2"))->useTcp, false);
        EXPECT_EQ(card()->name, QStringLiteral("Gate 127.0.0.1"));
        EXPECT_EQ(messages, (std::vector<Message>{{"Base url is correct", MessageKind::Success, ""}}));
    }
    // The other server now holds the days of both terminals' users that it knows (1001 to 1010).
    std::set<std::pair<std::string, std::string>> days;
    for (const auto *sim : {front.get(), yard.get()})
        for (const auto &punch : sim->data().attendances)
            if (const int id = std::atoi(punch.id.c_str()); id >= 1001 && id <= 1010)
                days.insert({punch.id, punch.timestamp.date()});
    std::set<std::pair<std::string, std::string>> stored;
    for (const auto &row : runTask(allRows(other.baseUrl())))
        stored.insert({std::to_string(row.userId.value_or(0)), row.date.value_or("")});
    EXPECT_FALSE(days.empty());
    EXPECT_EQ(stored, days);
}

// The page label shows the page whose rows are on screen: no page count before any list, and the
// page on show, not the one asked for, while a slow page is on its way.
TEST_F(ControllerFeedbackTest, ThePageOnShowIsThePageWhoseRowsAreOnScreen)
{
    // Pages of two rows; the second list request is answered 1.5 s late.
    startServer({QStringLiteral("--per-page"), QStringLiteral("2"), QStringLiteral("--fault"),
                 QStringLiteral("/api/attendance-list:delay1500:1:1")});
    HomeController &c = controller();
    saveBaseUrl(server.baseUrl());
    EXPECT_FALSE(c.state().pageOnShow) << "no list has loaded";
    EXPECT_EQ(c.state().requestedPage, 1);

    // Five rows stored: the page on show is asked for again.
    c.sync().submissions().addPunches(checkInsToday(5));
    ASSERT_TRUE(runTask(c.submitAttendance()));
    ASSERT_TRUE(waitUntil([&] { return c.state().pageOnShow.has_value(); }));
    EXPECT_EQ(c.state().pageOnShow, (PageOnShow{1, 3}));
    const auto firstRows = c.state().serverAttendances;
    ASSERT_EQ(firstRows.size(), 2u);

    QCoro::Task<> next = c.showNextPage();
    testing_support::spinFor(500ms);
    EXPECT_EQ(c.state().requestedPage, 2);
    EXPECT_EQ(c.state().pageOnShow, (PageOnShow{1, 3})) << "page 2 is still on its way";
    ASSERT_EQ(c.state().serverAttendances.size(), 2u);
    EXPECT_EQ(c.state().serverAttendances[0].id, firstRows[0].id);

    runTask(std::move(next));
    EXPECT_EQ(c.state().pageOnShow, (PageOnShow{2, 3}));
    ASSERT_EQ(c.state().serverAttendances.size(), 2u);
    EXPECT_NE(c.state().serverAttendances[0].id, firstRows[0].id);
    EXPECT_TRUE(messages.empty());
}

// Quit never waits on a terminal: one that never answers (a bound UDP socket that reads nothing),
// whether its Connect runs or it is tried again, and one that falls silent while connected, whose
// disconnect is never confirmed. The controller is done within the window's limit.
TEST_F(ControllerFeedbackTest, QuitEndsWithinASecondWhateverTheTerminalsDo)
{
    startServer();
    const struct
    {
        const char *name;
        bool connectedFirst;
    } cases[] = {{"silent from the start", false}, {"silent once connected", true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        auto o = options();
        // As the window runs: every wait on a terminal may take its 5 s.
        o.terminals.terminalTimeout = 5s;
        HomeController &c = controller(o);
        saveBaseUrl(server.baseUrl());

        QUdpSocket silent;
        ASSERT_TRUE(silent.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        auto yard = startSimulator(terminal());
        ASSERT_TRUE(yard);
        UdpRelay relay(yard->port());
        std::optional<QCoro::Task<>> connecting;
        if (k.connectedFirst) {
            connectTo(relay.port(), QStringLiteral("127.0.0.1"), false);
            ASSERT_TRUE(card() && card()->connected());
            relay.muted = true;
        }
        // An operator's Connect to a terminal that never answers is still waiting.
        rollmere::ConnectionForm form;
        form.address = QStringLiteral("127.0.0.2");
        form.port = QString::number(silent.localPort());
        form.useTcp = false;
        connecting = c.connectTerminal(form);
        testing_support::spinFor(300ms);
        ASSERT_TRUE(c.state().isConnecting);

        QElapsedTimer clock;
        clock.start();
        runTask(c.shutdown(HomeController::quitLimit));
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());
        EXPECT_LE(elapsed, 1s);
        EXPECT_GE(elapsed, HomeController::quitLimit / 2) << "the terminals had their time to answer";
        EXPECT_EQ(vantrel::TerminalLink::stopsRunning(), 0) << "no session is left closing";
        runTask(std::move(*connecting), 2s);
        EXPECT_FALSE(c.state().isConnecting);
    }
}
