// The live path as a terminal, a network and a server that this project did not write may behave:
// a terminal that restarts and forgets its session, events that never arrive, a log cleared at the
// terminal, a capture that dies during a Connect, a second server. Each runs the window's controller
// against the simulator in this process and the reference server as a process.
#include <set>
#include <tuple>

#include <QDate>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_test_support.h"
#include "server_process.h"
#include "server_rows.h"
#include "vantrel/codec/codes.h"

using namespace controller_testing;
using rollmere::HomeController;
using ::testing::Contains;
using testing_support::runTask;

namespace {

QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

vantrel::sim::SimulatorOptions terminal(int punches = 30, QTime firstLivePunch = QTime(9, 11))
{
    vantrel::sim::SimulatorOptions o;
    o.users = 10;
    o.punches = punches;
    o.endDate = QDate::currentDate().addDays(-1);
    o.punchClock = QDateTime(QDate::currentDate(), firstLivePunch);
    return o;
}

class LivePathTest : public SupervisedControllerFixture
{
protected:
    HomeController &start()
    {
        HomeController &c = controller(supervised());
        saveBaseUrl(server.baseUrl());
        return c;
    }

    const rollmere::TerminalConnection *connection(const QString &id = QStringLiteral("127.0.0.1"))
    {
        return controller().sync().terminal(id);
    }

    bool serverHolds(const QString &url, int user, const QString &date, const std::string &checkIn)
    {
        for (const auto &row : runTask(allRows(url)))
            if (row.userId == user && row.date == date.toStdString() &&
                row.checkIn.value_or("").substr(0, 5) == checkIn)
                return true;
        return false;
    }
};

// A terminal that restarts forgets the session: over UDP nothing closes, and its answer to the
// counter check (2005) is what tells. The punch made after the restart reaches the server.
TEST_F(LivePathTest, ARestartedUdpTerminalIsNoticedAndAPunchMadeAfterItArrives)
{
    HomeController &c = start();
    auto sim = startSimulator(terminal());
    ASSERT_TRUE(sim);
    connectTo(sim->port(), QStringLiteral("127.0.0.1"), false);
    ASSERT_TRUE(c.state().terminal(QStringLiteral("127.0.0.1"))->connected());

    sim->restart();
    sim->injectPunch(QStringLiteral("1002"));
    ASSERT_TRUE(waitUntil([&] { return serverHolds(server.baseUrl(), 1002, today(), "09:11"); }, 15s));
    EXPECT_GE(connection()->snapshot().reconnects, 1);
    EXPECT_TRUE(waitUntil([&] { return c.state().terminal(QStringLiteral("127.0.0.1"))->connected(); }));
    EXPECT_THAT(lines, Contains(::testing::HasSubstr("no longer knows this session")));
}

class LostEvents : public LivePathTest, public ::testing::WithParamInterface<bool>
{
};

// The terminal stores the punch, its event is lost on the way: the record counter shows one more
// punch than was seen, the log is read again and the punch posted.
TEST_P(LostEvents, APunchWhoseEventIsLostArrivesByTheRecordCounter)
{
    start();
    auto sim = startSimulator(terminal());
    ASSERT_TRUE(sim);
    connectTo(sim->port(), QStringLiteral("127.0.0.1"), GetParam());
    ASSERT_TRUE(connection() && connection()->capturing());

    sim->setEventDrop(1.0);
    sim->injectPunch(QStringLiteral("1004"));
    ASSERT_TRUE(waitUntil([&] { return serverHolds(server.baseUrl(), 1004, today(), "09:11"); }, 10s));
    EXPECT_EQ(connection()->snapshot().reconciliations, 1);
    EXPECT_EQ(connection()->snapshot().reconnects, 0);
    EXPECT_THAT(linesStartingWith("Live attendance received: "), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Transports, LostEvents, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Tcp" : "Udp"; });

// An administrator clears the terminal's log: the lower count becomes the base, nothing is read
// again and nothing on the server is removed; a punch lost after that is still found.
TEST_F(LivePathTest, AClearedLogIsTakenAsTheNewBaseAndNothingIsRemoved)
{
    start();
    auto sim = startSimulator(terminal(60));
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    const std::size_t rows = runTask(allRows(server.baseUrl())).size();
    ASSERT_GT(rows, 10u);

    sim->clearLog();
    testing_support::spinFor(1s);
    EXPECT_EQ(connection()->snapshot().reconciliations, 0);
    EXPECT_EQ(runTask(allRows(server.baseUrl())).size(), rows);

    sim->setEventDrop(1.0);
    sim->injectPunch(QStringLiteral("1006"));
    ASSERT_TRUE(waitUntil([&] { return serverHolds(server.baseUrl(), 1006, today(), "09:11"); }, 10s));
    EXPECT_EQ(connection()->snapshot().reconciliations, 1);
    EXPECT_EQ(runTask(allRows(server.baseUrl())).size(), rows + 1);
}

// A capture that dies while Connect downloads: the page indicator is not left at "1 of 1" over the
// rows of before; the list is fetched and its page count shown.
TEST_F(LivePathTest, AfterADeadCaptureThePagesAreFetchedAgain)
{
    HomeController &c = start();
    auto options = terminal(200);
    options.refused = {vantrel::cmdRegEvent};
    auto sim = startSimulator(options);
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    EXPECT_FALSE(c.state().terminal(QStringLiteral("127.0.0.1"))->connected());
    // 200 punches of ten users make far more rows than the server's 15 a page.
    ASSERT_TRUE(c.state().pageOnShow);
    EXPECT_GT(c.state().pageOnShow->count, 1);
    EXPECT_EQ(c.state().pageOnShow->number, 1);
    EXPECT_THAT(texts(), Contains("Live capture failed: TerminalConnectionError: Can't register events: 1"));
}

// The merged log belongs to one server: after Save of another server only what is connected from
// then on is posted to it. (The terminal Edit stopped is connected again by the Save; here it has
// gone meanwhile, so its old days have no way to the other server but the merged log.)
TEST_F(LivePathTest, SavingAnotherServerStartsAnEmptyLog)
{
    HomeController &c = start();
    auto first = terminal(40);
    first.endDate = QDate::currentDate().addDays(-20);
    auto gate = startSimulator(first);
    auto second = terminal(40);
    second.seed = 2;
    auto door = startSimulator(second, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(gate && door);
    connectTo(gate->port());
    ASSERT_FALSE(runTask(allRows(server.baseUrl())).empty());

    rollmere::testing::ServerProcess other;
    ASSERT_TRUE(other.start(qEnvironmentVariable("ROLLMERE_SERVER")));
    c.editBaseUrl();
    gate.reset();
    saveBaseUrl(other.baseUrl());
    EXPECT_TRUE(c.attendanceBook().logs().empty());
    connectTo(door->port(), QStringLiteral("127.0.0.2"));

    std::set<std::string> doorDays;
    for (const auto &punch : door->data().attendances)
        doorDays.insert(punch.timestamp.date());
    const auto rows = runTask(allRows(other.baseUrl()));
    ASSERT_FALSE(rows.empty());
    for (const auto &row : rows)
        EXPECT_TRUE(doorDays.count(row.date.value_or(""))) << "a day of the first terminal: " << *row.date;
}

// Every body stays within the limit, a Connect's complete post included, and a live punch posts only
// the groups of its own date.
TEST_F(LivePathTest, ALivePunchPostsOnlyItsDateAndEveryBodyStaysWithinTheLimit)
{
    HomeController &c = start();
    c.sync().submissions().setMaxBodyBytes(2048);
    std::vector<rollmere::SubmissionOutcome> outcomes;
    QObject listener;
    QObject::connect(&c.sync().submissions(), &rollmere::SubmissionQueue::submitted, &listener,
                     [&](const rollmere::SubmissionOutcome &o) { outcomes.push_back(o); });
    auto sim = startSimulator(terminal(600));
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].stored);
    EXPECT_GT(outcomes[0].bodies, 3u);
    EXPECT_LE(outcomes[0].largestBody, 2048u);
    const std::size_t rows = runTask(allRows(server.baseUrl())).size();
    // Ten users over a month and more: every day of every user the server knows.
    std::set<std::pair<std::string, std::string>> days;
    for (const auto &punch : sim->data().attendances)
        days.emplace(punch.id, punch.timestamp.date());
    EXPECT_EQ(rows, days.size());

    lines.clear();
    sim->injectPunch(QStringLiteral("1003"));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[1].bodies, 1u);
    const auto bodies = linesStartingWith("📦 Request Body: ");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_THAT(bodies[0], ::testing::HasSubstr("\"date\":\"" + today().toStdString() + "\""));
    EXPECT_EQ(std::count(bodies[0].begin(), bodies[0].end(), '{'), 4) << bodies[0];
    EXPECT_TRUE(serverHolds(server.baseUrl(), 1003, today(), "09:11"));
}

// With the window's own settings: a punch whose event arrives is on the server within 5 seconds.
TEST_F(LivePathTest, APunchWhoseEventArrivesIsStoredWithinFiveSeconds)
{
    controller();
    saveBaseUrl(server.baseUrl());
    auto sim = startSimulator(terminal());
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    ASSERT_TRUE(connection() && connection()->capturing());
    const auto made = std::chrono::steady_clock::now();
    sim->injectPunch(QStringLiteral("1007"));
    ASSERT_TRUE(waitUntil([&] { return serverHolds(server.baseUrl(), 1007, today(), "09:11"); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - made, 5s);
}

} // namespace
