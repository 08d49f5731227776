/*
 * Drives a HomeController through whole user actions against simulated terminals on loopback
 * addresses and a real attendance server process, then checks what it shows, logs and stores. A
 * typical test starts the server, which also saves its base URL because a connect is refused
 * without one, then starts a simulator, connects to it and reads the result. Results are read from
 * the controller's state, from the messages and log lines the fixture collects, and from the rows
 * the server returns. Messages and lines pile up across calls, so tests clear them or take a count
 * before the step they measure. Work that goes on after a call returns is awaited by polling, not
 * assumed.
 */
#include <algorithm>
#include <set>

#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/controller/default_comm_key.h"
#include "app/processing/check_in_rating.h"
#include "app/processing/daily_records.h"
#include "app/services/attendance_server_client.h"
#include "controller_test_support.h"
#include "fault_http_server.h"
#include "server_process.h"
#include "server_rows.h"
#include "vantrel/codec/codes.h"
#include "wire/attendance_list_response_model.h"

using namespace controller_testing;
using rollmere::HomeController;
using rollmere::MessageKind;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::runTask;

namespace {

// A new client for each call. The temporary lives until the end of the full expression, so it
// outlasts the runTask that waits for its reply.
rollmere::AttendanceServerClient api()
{
    return rollmere::AttendanceServerClient();
}

// The server holds exactly one row per daily record of a known user, rated with its settings.
void expectServerHolds(const QString &baseUrl, const std::vector<vantrel::AttendanceLog> &logs)
{
    const rollmere::UsersReply usersReply = runTask(api().fetchUsers(baseUrl));
    const rollmere::SettingsReply settingsReply = runTask(api().fetchSettings(baseUrl));
    // A fatal assertion leaves only this helper and the calling test goes on. It is needed here
    // because both replies are dereferenced next.
    ASSERT_TRUE(usersReply.answered() && settingsReply.answered());
    const std::vector<rollmere::UserDataModel> &users = *usersReply.data;
    const rollmere::SettingResponseModel &settings = *settingsReply.data;
    ASSERT_TRUE(settings.data && !settings.data->empty());
    const auto rows = runTask(allRows(baseUrl));
    std::size_t expected = 0;
    std::set<int> statuses;
    // The expected rows come from the program's own condensing and rating functions, so this
    // checks that the right results reached the server, not that those functions' rules are right.
    for (const auto &record : rollmere::condenseDailyRecords(logs)) {
        // The record carries the user id as text and the server as an optional number, so they are
        // compared as text. A user without an id becomes "-1".
        const auto user = std::find_if(users.begin(), users.end(), [&](const auto &u) {
            return std::to_string(u.id.value_or(-1)) == record.id;
        });
        // A terminal may hold punches of people the server does not know. Such records are left
        // out of the count, so a row stored for one of them would fail the size check below.
        if (user == users.end())
            continue;
        ++expected;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto &r) {
            return r.userId == user->id && r.date == record.date;
        });
        ASSERT_NE(row, rows.end()) << record.id << " " << record.date;
        // Only the first five characters are compared, so a stored "08:05:00" matches a record's
        // "08:05". A row without a check-in gives an empty text, which does not match a real time.
        EXPECT_EQ(row->checkIn.value_or("").substr(0, 5), record.checkIn);
        // The rating depends on the user's shift as well as the time, and the thresholds are taken
        // from the first settings entry.
        const int status = rollmere::rateCheckIn(record.checkIn, settings.data->front(), user->shift);
        EXPECT_EQ(row->status, status) << record.id << " " << record.date << " " << record.checkIn;
        statuses.insert(status);
    }
    // Each expected row was found above, so equal sizes rule out extra and doubled rows.
    EXPECT_EQ(rows.size(), expected);
    // Without a minimum, a log that condensed to nothing would pass the loop and the size check
    // unnoticed.
    EXPECT_GT(expected, 10u);
    // Rated with real thresholds, a working week is not all absences.
    EXPECT_GT(statuses.size(), 1u);
}

// Options for a simulated terminal. The defaults of 12 users and 120 punches are repeated as
// literal numbers in WholeConnect's expectations, so change both together.
vantrel::sim::SimulatorOptions terminal(int users = 12, int punches = 120)
{
    vantrel::sim::SimulatorOptions o;
    o.users = users;
    o.punches = punches;
    return o;
}

// Adds a server process to the shared fixture. GoogleTest builds a new fixture object for each
// test, so each has its own ServerProcess, and the member is destroyed after TearDown has shut the
// controller down.
class ControllerTest : public ControllerFixture
{
protected:
    // Starts the server and hands its address to the controller. If the start fails, the assertion
    // returns before saveBaseUrl, but the calling test carries on.
    void startServer()
    {
        ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER")))
            << server.errorText().toStdString();
        saveBaseUrl(server.baseUrl());
    }

    // Looks the card up in the current state and gives null when there is none, so tests assert
    // the pointer before reading through it. Call it again after each step instead of keeping the
    // pointer, since cards come and go.
    const rollmere::TerminalCardState *card(const QString &id = QStringLiteral("127.0.0.1"))
    {
        return controller().state().terminal(id);
    }

    rollmere::testing::ServerProcess server;
};

} // namespace

TEST_F(ControllerTest, StartsWithTheFormDefaultsAndTheStoredBaseUrl)
{
    {
        // The inner scope matters: the QSettings destructor writes pending changes out, so the
        // file is complete before the controller is created.
        QSettings stored(dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
        stored.setValue(QStringLiteral("schoolAttendanceBaseURLSharedPreferencesKey"),
                        QStringLiteral(" http://x/ "));
    }
    HomeController &c = controller();
    // This refers to the controller's live state, so the checks after loadStoredSettings see the
    // new values through the same name.
    const rollmere::HomeState &s = c.state();
    EXPECT_TRUE(s.terminals.empty());
    EXPECT_EQ(s.terminalNameText, QStringLiteral("Device"));
    EXPECT_EQ(s.addressText, QStringLiteral("192.168.0.5"));
    EXPECT_EQ(s.portText, QStringLiteral("4370"));
    EXPECT_EQ(s.commKeyText, QStringLiteral("0"));
    EXPECT_TRUE(s.useTcp);
    EXPECT_EQ(s.requestedPage, 1);
    EXPECT_FALSE(s.pageOnShow) << "no page count before any list";
    EXPECT_EQ(s.selectedTabIndex, 0);
    EXPECT_FALSE(s.isConnecting || s.isRefreshing || s.isDisconnecting || s.isSavingBaseUrl ||
                 s.isEditingBaseUrl);
    // A URL is already in the file, but creating the controller does not load it; that takes
    // loadStoredSettings.
    EXPECT_TRUE(s.baseUrl.isEmpty());
    // The default comm key is a preference of its own.
    EXPECT_EQ(QSettings(dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat)
                  .value(rollmere::defaultCommKeyPreference)
                  .toString(),
              QStringLiteral("0"));

    runTask(c.loadStoredSettings());
    // The stored text comes back exactly as saved, with its spaces and trailing slash. Loading
    // does not tidy it.
    EXPECT_EQ(s.baseUrl, QStringLiteral(" http://x/ "));
    EXPECT_EQ(s.baseUrlText, QStringLiteral(" http://x/ "));
}

TEST_F(ControllerTest, TheFormsCommKeyComesFromTheStoredDefault)
{
    {
        // Stored before the first controller() call, because the form's key is expected without
        // any call to loadStoredSettings.
        QSettings stored(dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
        stored.setValue(rollmere::defaultCommKeyPreference, QStringLiteral("1234"));
    }
    EXPECT_EQ(controller().state().commKeyText, QStringLiteral("1234"));
    // The stored key must survive the start: the "0" written when nothing is stored may not
    // replace it.
    EXPECT_EQ(QSettings(dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat)
                  .value(rollmere::defaultCommKeyPreference)
                  .toString(),
              QStringLiteral("1234"));
}

TEST_F(ControllerTest, GuardsRefuseAConnectAndChangeNothing)
{
    auto sim = startSimulator(terminal(3, 5));
    ASSERT_TRUE(sim);
    HomeController &c = controller();

    // The simulator is running and reachable, so only the missing base URL can stop this connect.
    // The ping count of 0 shows that the guard comes before any network traffic.
    connectTo(sim->port());
    EXPECT_EQ(texts(), std::vector<std::string>{"PLease save base URL first"});
    EXPECT_EQ(pinger->calls, 0);
    EXPECT_TRUE(c.state().terminals.empty());

    startServer();
    // A key that is no comm key is refused before anything is sent, and not quoted.
    messages.clear();
    connectTo(sim->port(), QStringLiteral("127.0.0.1"), true, QStringLiteral("wrong"));
    EXPECT_EQ(texts(),
              std::vector<std::string>{"Connection failed: Invalid comm key: it is not a decimal number"});
    EXPECT_EQ(pinger->calls, 0);
    EXPECT_TRUE(c.state().terminals.empty());

    // The first attempt to pass every guard. It leaves the card that the loop below collides with,
    // and makes the first of the two pings counted at the end.
    connectTo(sim->port(), QStringLiteral("127.0.0.1"), true, QStringLiteral("4321"));
    ASSERT_EQ(c.state().terminals.size(), 1u);
    // The same address in another form is the same terminal.
    for (const QString &same : {QStringLiteral("127.0.0.1"), QStringLiteral(" 127.1"),
                                QStringLiteral("0x7f.1"), QStringLiteral("2130706433")}) {
        SCOPED_TRACE(same.toStdString());
        messages.clear();
        connectTo(sim->port(), same);
        EXPECT_EQ(texts(), std::vector<std::string>{"Device already connected."});
        EXPECT_EQ(c.state().terminals.size(), 1u);
    }

    // A second Connect while one waits for the ping.
    pinger->delay = 300ms;
    rollmere::ConnectionForm form;
    form.address = QStringLiteral("127.0.0.2");
    form.port = QString::number(sim->port());
    messages.clear();
    // A QCoro task runs at once up to its first suspension, so isConnecting is already set when
    // this returns, while the delayed ping keeps the attempt open.
    auto running = c.connectTerminal(form);
    EXPECT_TRUE(c.state().isConnecting);
    form.address = QStringLiteral("127.0.0.3");
    // A different address, so it is the running attempt that blocks this one and not the duplicate
    // check.
    runTask(c.connectTerminal(form));
    EXPECT_EQ(texts(), std::vector<std::string>{"Please wait.."});
    runTask(std::move(running));
    EXPECT_FALSE(c.state().isConnecting);
    // One ping for the connect with key 4321 and one for 127.0.0.2. The refused attempts,
    // including the one that was told to wait, made none.
    EXPECT_EQ(pinger->calls, 2);
}

// Runs its tests once per transport; the parameter is true for TCP and false for UDP.
class WholeConnect : public ControllerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(WholeConnect, PostsTheTerminalsLogRatedWithTheServersSettings)
{
    const bool useTcp = GetParam();
    startServer();
    auto sim = startSimulator(terminal());
    ASSERT_TRUE(sim);
    HomeController &c = controller();
    std::vector<std::pair<QString, bool>> finished;
    int redraws = 0;
    std::vector<rollmere::DownloadProgress> progress;
    // Gone before the locals it writes: the controller's shutdown in TearDown redraws once more.
    QObject listener;
    QObject::connect(&c, &HomeController::connectFinished, &listener,
                     [&](const QString &id, bool connected) { finished.emplace_back(id, connected); });
    // Progress is sampled on each redraw because it is inactive again once the connect has
    // finished. Early redraws may come before the card exists, hence the null check.
    QObject::connect(&c, &HomeController::stateChanged, &listener, [&] {
        ++redraws;
        if (const auto *d = c.state().terminal(QStringLiteral("127.0.0.1")); d && d->progress.active())
            progress.push_back(d->progress);
    });

    connectTo(sim->port(), QStringLiteral("127.0.0.1"), useTcp);

    EXPECT_THAT(messages, IsEmpty());
    ASSERT_TRUE(card());
    EXPECT_TRUE(card()->connected());
    EXPECT_EQ(card()->users, 12u);
    EXPECT_TRUE(c.sync().terminal(QStringLiteral("127.0.0.1"))->capturing());
    EXPECT_FALSE(card()->progress.active());
    ASSERT_TRUE(card()->lastAttempt);
    EXPECT_EQ(card()->lastAttempt->counts.users, 12u);
    EXPECT_EQ(card()->lastAttempt->counts.punches, 120u);
    EXPECT_GT(card()->lastAttempt->counts.groupsPosted, 0u);
    // Exactly one entry: the signal comes once per connect, not once per step.
    EXPECT_EQ(finished, (std::vector<std::pair<QString, bool>>{{QStringLiteral("127.0.0.1"), true}}));
    EXPECT_FALSE(c.state().isConnecting);
    EXPECT_EQ(c.attendanceBook().logs().size(), 120u);
    ASSERT_TRUE(c.state().pageOnShow);
    EXPECT_EQ(c.state().pageOnShow->number, 1);
    EXPECT_GE(c.state().pageOnShow->count, 1);
    EXPECT_FALSE(c.state().serverAttendances.empty());
    // Ten users here against twelve on the terminal, which is why expectServerHolds must allow for
    // records that match no server user.
    EXPECT_EQ(c.state().serverUsers.size(), 10u);
    EXPECT_TRUE(c.state().attendanceSetting.firstShiftLate.has_value());
    EXPECT_GT(redraws, 3);
    // The punches download shows records so far of the total on the card.
    ASSERT_FALSE(progress.empty());
    // Only active progress was collected, so the last sample is the end of the final download,
    // with done equal to total at 120.
    EXPECT_EQ(progress.back().table, rollmere::DownloadProgress::Table::Punches);
    EXPECT_EQ(progress.back().total, 120u);
    EXPECT_EQ(progress.back().done, 120u);
    // The whole log goes through one submission, so this line appears once even though the punches
    // may be posted in several groups.
    EXPECT_THAT(linesStartingWith("submitMultipleAttendance : "), ::testing::SizeIs(1));

    // Compares with the log held by the simulator, not the controller's own book, so a punch lost
    // during the download would show.
    expectServerHolds(server.baseUrl(), sim->data().attendances);
}

// The generator turns the parameter into a readable suffix, so the runs end in /Tcp and /Udp
// instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Transports, WholeConnect, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Tcp" : "Udp"; });

// A refused key is said as an error about the card, which the screen brings into view.
TEST_F(ControllerTest, RefusedCommKeyLeavesADisconnectedCardAndSaysSoAboutIt)
{
    startServer();
    auto options = terminal(3, 5);
    options.commKey = QStringLiteral("1234");
    auto sim = startSimulator(options);
    ASSERT_TRUE(sim);

    // 4321 is a well-formed key, so it passes the local check that stops "wrong" in the guards
    // test. The refusal comes from the terminal, after contact, and so a card is left behind.
    connectTo(sim->port(), QStringLiteral("127.0.0.1"), true, QStringLiteral("4321"));

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Error);
    EXPECT_EQ(messages[0].terminalId, "127.0.0.1");
    EXPECT_EQ(controller().state().message.terminalId, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(card());
    EXPECT_FALSE(card()->connected());
    EXPECT_FALSE(controller().state().isConnecting);
    EXPECT_THAT(card()->detail.toStdString(), HasSubstr("Unauthenticated"));
    // The message names the terminal and says what its card says; the terminal link's words stay
    // in the card's tooltip.
    EXPECT_EQ(messages[0].text, "Gate 127.0.0.1: " + card()->reasonText.toStdString());
    EXPECT_THAT(messages[0].text, HasSubstr("refused the comm key"));
    EXPECT_THAT(messages[0].text, Not(HasSubstr("TerminalConnectionError")));
}

TEST_F(ControllerTest, ConnectionFailuresBeforeASessionAddNoCard)
{
    startServer();
    // The first two cases fail on the port text itself. The last two use a port with nothing
    // listening and differ only in whether the ping is answered.
    const struct
    {
        const char *name;
        QString port;
        bool pingAnswers;
        std::string message;
    } cases[] = {
        {"port text", QStringLiteral("43a70"), true,
         "Connection failed: Invalid port \"43a70\": not a whole number"},
        {"port range", QStringLiteral("70000"), true,
         "Connection failed: Invalid port 70000: outside 1 to 65535"},
        {"no ping answer", QString::number(rollmere::testing::FaultHttpServer::closedPort()), false,
         "Connection failed: TerminalNetworkError: Can't reach device (ping 127.0.0.1: no answer; session: "
         "Can't connect to 127.0.0.1:"},
        {"socket refused", QString::number(rollmere::testing::FaultHttpServer::closedPort()), true,
         "Connection failed: TerminalNetworkError: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // An unanswered ping does not end the attempt by itself: the text expected for that case
        // also reports how opening the session failed.
        pinger->answer = c.pingAnswers;
        // The form is filled by hand because the port has to be passed as text, some of which is
        // not a number.
        rollmere::ConnectionForm form;
        form.address = QStringLiteral("127.0.0.1");
        form.port = c.port;
        runTask(controller().connectTerminal(form));
        ASSERT_EQ(messages.size(), 1u);
        // Only the beginning is compared, since the port number and the reason for a failed socket
        // differ between runs.
        EXPECT_THAT(messages[0].text, ::testing::StartsWith(c.message));
        // Failed, with no card to show.
        EXPECT_EQ(messages[0].kind, MessageKind::Error);
        EXPECT_EQ(messages[0].terminalId, "");
        EXPECT_TRUE(controller().state().terminals.empty());
        EXPECT_FALSE(controller().state().isConnecting);
    }
}

TEST_F(ControllerTest, FailuresAfterTheSessionOpened)
{
    startServer();
    // Each case names the commands the simulator refuses, the messages that must appear, one log
    // line that must be among those written, and whether the card ends up connected.
    const struct
    {
        const char *name;
        std::set<int> refused;
        std::vector<std::string> shown;
        std::string line;
        bool connected;
    } cases[] = {
        {"enable refused",
         {vantrel::cmdEnable},
         {"Live capture failed: TerminalNetworkError: Can't enable device"},
         "Error starting live capture: TerminalNetworkError: Can't enable device",
         false},
        // The capture and the user download read the same table, so both say why.
        {"tables refused",
         {vantrel::cmdReadWithBuffer},
         {"Live capture failed: TerminalNetworkError: RWB Not supported",
          "Error getting user data: TerminalNetworkError: RWB Not supported"},
         "Live capture error: TerminalNetworkError: RWB Not supported",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        lines.clear();
        auto options = terminal(3, 5);
        options.refused = c.refused;
        auto sim = startSimulator(options);
        ASSERT_TRUE(sim);
        connectTo(sim->port());
        // The order is left open, but the number is not: an extra or repeated message fails.
        EXPECT_THAT(texts(), ::testing::UnorderedElementsAreArray(c.shown));
        EXPECT_THAT(lines, Contains(c.line));
        ASSERT_TRUE(card());
        EXPECT_EQ(card()->connected(), c.connected);
        EXPECT_FALSE(controller().state().isConnecting);
        // Removes the card. Both cases use one controller and one address, so a card left here
        // would have the next connect refused as already connected.
        controller().requestDisconnect(QStringLiteral("127.0.0.1"));
    }
}

TEST_F(ControllerTest, LivePunchIsPostedAndTheListFetchedAgainAndADuplicateIsIgnored)
{
    startServer();
    auto options = terminal(12, 30);
    // Injected punches are stamped from this clock. Fixing it lets a second simulator with the
    // same options produce an identical punch later.
    options.punchClock = QDateTime(QDate::currentDate(), QTime(8, 3));
    auto sim = startSimulator(options);
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    ASSERT_TRUE(card() && card()->connected());
    // The connect itself has already posted and fetched, so the live punch is measured against
    // these counts.
    const std::size_t listFetches = linesStartingWith("fetchAttendanceList url : ").size();
    const std::size_t posts = linesStartingWith("🌿 Sending POST to: ").size();

    std::vector<vantrel::AttendanceLog> added;
    QObject listener;
    QObject::connect(&controller(), &HomeController::livePunchAdded, &listener,
                     [&](const QString &, const vantrel::AttendanceLog &punch) { added.push_back(punch); });
    sim->injectPunch(QStringLiteral("1004"));
    // The list is fetched after the post, so once a new fetch is logged the checks on the post
    // below no longer race with it.
    ASSERT_TRUE(
        waitUntil([&] { return linesStartingWith("fetchAttendanceList url : ").size() > listFetches; }));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(linesStartingWith("🌿 Sending POST to: ").size(), posts + 1);
    EXPECT_THAT(linesStartingWith("Live attendance received: "), ::testing::SizeIs(1));
    expectServerHolds(server.baseUrl(), sim->data().attendances);

    // The same punch again, as a terminal that repeats an event: logged, nothing else.
    const std::size_t before = controller().attendanceBook().logs().size();
    vantrel::sim::SimulatorOptions twin = options;
    auto second = startSimulator(twin, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(second);
    connectTo(second->port(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(card(QStringLiteral("127.0.0.2")) && card(QStringLiteral("127.0.0.2"))->connected());
    // The twin's whole log is the first terminal's: merged, nothing is held twice.
    EXPECT_EQ(controller().attendanceBook().logs().size(), before);
    // Counted after the twin has connected, so anything its connect posted is not blamed on the
    // repeated punch.
    const std::size_t postsBefore = linesStartingWith("🌿 Sending POST to: ").size();
    second->injectPunch(QStringLiteral("1004"));
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith("Live attendance received: ").size() == 2; }));
    // There is no event to wait for when nothing should happen. The pause gives a wrong post or
    // signal time to show before the counts are checked.
    testing_support::spinFor(200ms);
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(controller().attendanceBook().logs().size(), before);
    EXPECT_EQ(linesStartingWith("🌿 Sending POST to: ").size(), postsBefore);
}

TEST_F(ControllerTest, TwoTerminalsMakeOneDay)
{
    startServer();
    // Yesterday, so both punch times are in the past whatever the hour the test runs.
    const QDate day = QDate::currentDate().addDays(-1);
    auto morning = terminal(12, 0);
    morning.punchClock = QDateTime(day, QTime(8, 5));
    auto evening = terminal(12, 0);
    evening.punchClock = QDateTime(day, QTime(16, 40));
    auto gate = startSimulator(morning);
    auto door = startSimulator(evening, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(gate && door);
    // Injected before any connection, so the punches arrive with the downloaded logs and not as
    // live events. The logs are otherwise empty, with 0 punches configured.
    gate->injectPunch(QStringLiteral("1001"));
    door->injectPunch(QStringLiteral("1001"));
    testing_support::spinFor(50ms);

    connectTo(gate->port());
    connectTo(door->port(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(card() && card()->connected());
    ASSERT_TRUE(card(QStringLiteral("127.0.0.2")) && card(QStringLiteral("127.0.0.2"))->connected());

    const auto rows = runTask(allRows(server.baseUrl()));
    // The gate's log gives a day with only 08:05. When the door's 16:40 arrives it must complete
    // that same row as the check-out; rated by itself it would look like a late check-in.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userId, 1001);
    EXPECT_EQ(rows[0].date, day.toString(QStringLiteral("yyyy-MM-dd")).toStdString());
    EXPECT_EQ(rows[0].checkIn.value_or("").substr(0, 5), "08:05");
    EXPECT_EQ(rows[0].checkOut.value_or("").substr(0, 5), "16:40");
}

TEST_F(ControllerTest, DisconnectAndEditStopEveryTerminal)
{
    startServer();
    auto gate = startSimulator(terminal(3, 5));
    auto door = startSimulator(terminal(3, 5), QStringLiteral("127.0.0.2"));
    auto hall = startSimulator(terminal(3, 5), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(gate && door && hall);
    connectTo(gate->port());
    connectTo(door->port(), QStringLiteral("127.0.0.2"));
    connectTo(hall->port(), QStringLiteral("127.0.0.3"));
    ASSERT_EQ(controller().state().terminals.size(), 3u);

    // The card goes before this returns, but the command reaches the terminal later. That is why
    // the state is checked at once and the simulator's count is polled.
    controller().requestDisconnect(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(controller().state().terminals.size(), 2u);
    EXPECT_FALSE(controller().state().isDisconnecting);
    EXPECT_THAT(linesStartingWith("disconnect button"),
                (std::vector<std::string>{"disconnect button is tapped",
                                          "disconnect button disconnectMachineMethod is tapped"}));
    ASSERT_TRUE(waitUntil([&] { return gate->requestCount(vantrel::cmdDisconnect) == 1; }));
    EXPECT_EQ(gate->peersWithEvents(), 0);
    EXPECT_EQ(gate->requestCount(vantrel::cmdCancelLiveCapture), 2);
    EXPECT_THAT(messages, IsEmpty());

    // Editing drops the two cards that are left and fills the text field with the URL in use. Both
    // terminals must still hear their disconnect.
    controller().editBaseUrl();
    EXPECT_TRUE(controller().state().terminals.empty());
    EXPECT_TRUE(controller().state().isEditingBaseUrl);
    EXPECT_EQ(controller().state().baseUrlText, server.baseUrl());
    ASSERT_TRUE(waitUntil([&] {
        return door->requestCount(vantrel::cmdDisconnect) == 1 &&
               hall->requestCount(vantrel::cmdDisconnect) == 1;
    }));
    // Only the note that says why the cards went.
    EXPECT_EQ(texts(),
              std::vector<std::string>{"The terminals are stopped while the base URL is edited; Save "
                                       "connects them again."});
}

// The window closed while a terminal's session was opening: the open ends at its next step and
// that terminal hears its disconnect before the program goes.
TEST_F(ControllerTest, ScreenRemovedDuringAConnectDisconnectsThatTerminal)
{
    startServer();
    auto gate = startSimulator(terminal(3, 5));
    ASSERT_TRUE(gate);
    // Holds the attempt in its ping, so the shutdown below is certain to arrive while the connect
    // is still running.
    pinger->delay = 300ms;
    HomeController &c = controller();
    rollmere::ConnectionForm form;
    form.address = QStringLiteral("127.0.0.1");
    form.port = QString::number(gate->port());
    form.commKey = QStringLiteral("0");
    QCoro::Task<> connecting = c.connectTerminal(form);
    ASSERT_TRUE(c.state().isConnecting);

    runTask(c.shutdown(5s));
    EXPECT_FALSE(c.state().isConnecting);
    EXPECT_TRUE(c.state().terminals.empty());
    // The terminal hears a disconnect but, as checked next, never an enable: the opening stopped
    // before that step and what had been opened was closed.
    ASSERT_TRUE(waitUntil([&] { return gate->requestCount(vantrel::cmdDisconnect) == 1; }));
    EXPECT_EQ(gate->requestCount(vantrel::cmdEnable), 0);
    EXPECT_THAT(messages, IsEmpty());
}

// A terminal that goes away while connected is connected again on its own after growing pauses,
// in the window as in the agent; its card says so meanwhile, and a punch made after its return
// reaches the server.
TEST_F(ControllerTest, TerminalThatGoesAwayIsReconnectedOnItsOwn)
{
    startServer();
    for (const bool useTcp : {true, false}) {
        SCOPED_TRACE(useTcp ? "TCP" : "UDP");
        messages.clear();
        auto o = options();
        // Short limits keep the test quick. Retry pauses start at 200 ms and are capped at 400 ms,
        // so losing and regaining the terminal fits well within the 5 s and 10 s waits below.
        o.terminals.liveSilence = 300ms;
        o.terminals.terminalTimeout = 500ms;
        o.terminals.retryFirst = 200ms;
        o.terminals.retryMax = 400ms;
        // Each round gets a controller with these options, and the base URL is saved again for it
        // before connecting.
        HomeController &c = controller(o);
        saveBaseUrl(server.baseUrl());
        auto sim = startSimulator(terminal(3, 5));
        ASSERT_TRUE(sim);
        const quint16 port = sim->port();
        connectTo(port, QStringLiteral("127.0.0.1"), useTcp);
        ASSERT_TRUE(card() && card()->connected());
        QString ended;
        // Declared after the string its slot writes, so it is destroyed first and no signal can
        // reach a dead local.
        QObject listener;
        QObject::connect(&c, &HomeController::liveCaptureEnded, &listener,
                         [&](const QString &, const QString &reason) { ended = reason; });

        // Destroys the simulator with no disconnect asked for, so the controller has to notice the
        // loss itself.
        sim.reset();
        ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 5s));
        // The end of the capture and the planning of the next attempt are separate steps, so a set
        // nextAttempt gets its own wait.
        ASSERT_TRUE(waitUntil([&] { return card() && card()->nextAttempt.isValid(); }, 5s));
        EXPECT_EQ(card()->status, rollmere::ConnectionStatus::Reconnecting);
        EXPECT_FALSE(card()->connected());
        EXPECT_FALSE(card()->reasonText.isEmpty());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Live capture failed: " + ended.toStdString());

        auto back = terminal(3, 5);
        // The returning simulator must take the old port, since the controller retries the address
        // and port it already has.
        back.port = port;
        back.punchClock = QDateTime(QDate::currentDate(), QTime(7, 58));
        sim = startSimulator(back);
        ASSERT_TRUE(sim);
        ASSERT_TRUE(waitUntil([&] { return card() && card()->connected(); }, 10s));
        EXPECT_EQ(c.state().terminals.size(), 1u);
        // Still the one message from the loss: neither the retries nor the successful return adds
        // another.
        EXPECT_EQ(messages.size(), 1u);

        sim->injectPunch(QStringLiteral("1002"));
        ASSERT_TRUE(waitUntil([&] {
            for (const auto &row : runTask(allRows(server.baseUrl())))
                if (row.userId == 1002 && row.checkIn.value_or("").substr(0, 5) == "07:58")
                    return true;
            return false;
        }));
    }
}

TEST_F(ControllerTest, SaveAcceptedAndRefused)
{
    rollmere::testing::FaultHttpServer refusing;
    ASSERT_TRUE(refusing.listen());
    // With this answer the save must fail, which shows that the URL is tried against the server
    // before it is accepted.
    refusing.setResponse(rollmere::testing::FaultHttpServer::response(500, "Internal Server Error", "", ""));
    HomeController &c = controller();
    c.setBaseUrlText(refusing.baseUrl());
    EXPECT_FALSE(runTask(c.saveBaseUrl()));
    EXPECT_EQ(messages, (std::vector<Message>{{"Wrong base URL inserted.", MessageKind::Error, ""}}));
    EXPECT_TRUE(c.state().baseUrl.isEmpty());
    EXPECT_FALSE(c.state().isSavingBaseUrl);
    // The typed text stays in the field after a refusal, so it can be corrected, while the URL in
    // use stays empty.
    EXPECT_EQ(c.state().baseUrlText, refusing.baseUrl());

    // Started directly and not through startServer, which would save the URL itself; here the save
    // is what is tested.
    ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER")));
    messages.clear();
    c.setBaseUrlText(server.baseUrl());
    EXPECT_TRUE(runTask(c.saveBaseUrl()));
    EXPECT_EQ(messages, (std::vector<Message>{{"Base url is correct", MessageKind::Success, ""}}));
    EXPECT_EQ(c.state().baseUrl, server.baseUrl());
    EXPECT_FALSE(c.state().isEditingBaseUrl || c.state().isSavingBaseUrl);

    // A new controller over the same preferences stands in for a restart, so the URL it loads must
    // have been written to the file.
    HomeController &restarted = controller(options());
    runTask(restarted.loadStoredSettings());
    EXPECT_EQ(restarted.state().baseUrl, server.baseUrl());
}

TEST_F(ControllerTest, TabChangeWithoutABaseUrlKeepsTheIndex)
{
    HomeController &c = controller();
    c.selectTab(1);
    EXPECT_EQ(texts(), std::vector<std::string>{"PLease save base URL first"});
    EXPECT_EQ(c.state().selectedTabIndex, 0);
    // Refreshing has the same guard. Nothing was cleared since the tab change, so its message is
    // the second.
    runTask(c.refreshTab());
    EXPECT_EQ(texts().size(), 2u);
    EXPECT_FALSE(c.state().isRefreshing);

    // Once the screen is gone, messages are dropped.
    c.detach();
    c.selectTab(1);
    // The change is refused again, but with the screen detached the count stays at 2.
    EXPECT_EQ(texts().size(), 2u);
    c.attach();

    startServer();
    c.selectTab(1);
    EXPECT_EQ(c.state().selectedTabIndex, 1);
    EXPECT_THAT(messages, IsEmpty());
    // The index changes at once while the list is fetched in the background, so the test polls for
    // the line that reports its arrival.
    ASSERT_TRUE(waitUntil([&] { return !linesStartingWith("fetchAttendanceList List : ").empty(); }));
}
