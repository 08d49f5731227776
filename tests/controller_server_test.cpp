#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_http_server.h"
#include "controller_test_support.h"
#include "fault_http_server.h"
#include "server_process.h"
#include "server_rows.h"

using namespace controller_testing;
using rollmere::HomeController;
using rollmere::testing::ScriptedHttpServer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::runTask;

namespace {

// The ids are the user numbers the tests punch with, so punches of 1001 to 1003 find their user
// here.
const QByteArray usersBody =
    R"({"data":[{"id":1001,"name":"Ada","card_no":"C1","shift":0},{"id":1002,"name":"Bo","card_no":"C2","shift":0},{"id":1003,"name":"Cy","card_no":"C3","shift":0}]})";
// A check-in at 08:03, the default of terminal() below, falls after the 08:00 start and before the
// 08:15 late limit.
const QByteArray settingsBody =
    R"({"data":[{"id":1,"first_shift_start":"08:00","first_shift_late":"08:15","first_shift_absent":"10:00",)"
    R"("first_shift_end":"14:00","second_shift_start":"14:00","second_shift_late":"14:15",)"
    R"("second_shift_absent":"16:00","second_shift_end":"20:00"}]})";

// Builds a list page with a single row whose id is the page number times 100. Page 2 holds id 200,
// so a test can tell from the row which page was applied.
QByteArray pageBody(int page, int lastPage)
{
    return R"({"data":{"current_page":)" + QByteArray::number(page) + R"(,"data":[{"id":)" +
           QByteArray::number(page * 100) + R"(,"status":1}],"last_page":)" + QByteArray::number(lastPage) +
           "}}";
}

// A server of three pages whose answers a test may slow down or break, path by path.
class ServerScript
{
public:
    std::chrono::milliseconds storeDelay{0};
    std::chrono::milliseconds firstPageDelay{0};
    int settingsStatus = 200;
    QByteArray settings = settingsBody;
    int listStatus = 200;
    // Null and empty differ here: while it is null and listStatus is 200, answer() builds numbered
    // pages; otherwise this body is sent as it stands.
    QByteArray listBody;

    // Paths are matched by prefix and the first match wins. Whatever is left is taken for a list
    // request, whose page number is the text after "page=", so that parameter has to come last in
    // the target: "page=2" gives 2, while trailing text would make toInt return 0.
    ScriptedHttpServer::Response answer(const ScriptedHttpServer::Request &request) const
    {
        const QByteArray &target = request.target;
        if (target.startsWith("/api/users"))
            return {200, usersBody};
        if (target.startsWith("/api/attendance-setting"))
            return {settingsStatus, settingsStatus == 200 ? settings : QByteArray(R"({"message":"down"})")};
        if (target.startsWith("/api/attendance-store"))
            return {201, R"({"message":"stored"})", storeDelay};
        const int page = target.mid(target.indexOf("page=") + 5).toInt();
        if (!listBody.isNull() || listStatus != 200)
            return {listStatus, listBody};
        // Only page 1 can be held back, which lets a later request for another page overtake it.
        return {200, pageBody(page, 3), page == 1 ? firstPageDelay : std::chrono::milliseconds(0)};
    }
};

class ControllerServerTest : public ControllerFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // listening server.
        ASSERT_TRUE(server.listen());
        saveBaseUrl(server.baseUrl());
    }

    std::size_t requestsTo(const QByteArray &prefix) const { return server.requestsTo(prefix).size(); }
    // A terminal with one punch of user 1001 today, connected.
    std::unique_ptr<vantrel::sim::TerminalSimulator> connectWithPunchOf1001();

    // Declared before the server because the server's callback reads it: members are built in this
    // order and destroyed in reverse, so the script outlives the server.
    ServerScript script;
    ScriptedHttpServer server{[this](const ScriptedHttpServer::Request &r) { return script.answer(r); }};
};

vantrel::sim::SimulatorOptions terminal(QTime firstPunch = QTime(8, 3))
{
    vantrel::sim::SimulatorOptions o;
    o.users = 3;
    o.punches = 0;
    o.punchClock = QDateTime(QDate::currentDate(), firstPunch);
    return o;
}

std::unique_ptr<vantrel::sim::TerminalSimulator> ControllerServerTest::connectWithPunchOf1001()
{
    auto sim = startSimulator(terminal());
    if (!sim)
        return nullptr;
    sim->injectPunch(QStringLiteral("1001"));
    testing_support::spinFor(20ms);
    connectTo(sim->port());
    return sim;
}

} // namespace

TEST_F(ControllerServerTest, SubmissionsRunOneAtATimeAndFoldRequestsMadeMeanwhile)
{
    auto sim = connectWithPunchOf1001();
    ASSERT_TRUE(sim);
    ASSERT_EQ(requestsTo("/api/attendance-store"), 1u);

    script.storeDelay = 400ms;
    sim->injectPunch(QStringLiteral("1002"));
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/attendance-store") == 2; }));
    // A live punch and two more requests while the first is in flight: one more run serves them all.
    sim->injectPunch(QStringLiteral("1003"));
    ASSERT_TRUE(waitUntil([&] { return controller().attendanceBook().logs().size() == 3; }));
    auto second = controller().submitAttendance();
    auto third = controller().submitAttendance();
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_TRUE(runTask(std::move(third)));
    testing_support::spinFor(100ms);

    const auto posts = server.requestsTo("/api/attendance-store");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_THAT(posts[1].body.toStdString(), HasSubstr("\"1002\":{"));
    EXPECT_THAT(posts[1].body.toStdString(), ::testing::Not(HasSubstr("\"1003\":{")));
    EXPECT_THAT(posts[2].body.toStdString(), HasSubstr("\"1003\":{"));
    EXPECT_THAT(lines, Contains(::testing::StartsWith("✅ Attendance submitted: ")));
}

TEST_F(ControllerServerTest, OnlyTheNewestAttendancePageIsApplied)
{
    HomeController &c = controller();
    runTask(c.showFirstPage());
    ASSERT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 3}));

    script.firstPageDelay = 300ms;
    auto slow = c.showFirstPage();
    runTask(c.showNextPage());
    runTask(std::move(slow));
    testing_support::spinFor(50ms);
    EXPECT_EQ(c.state().requestedPage, 2);
    EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{2, 3}));
    ASSERT_EQ(c.state().serverAttendances.size(), 1u);
    EXPECT_EQ(c.state().serverAttendances[0].id, 200);
}

TEST_F(ControllerServerTest, PaginationEdges)
{
    HomeController &c = controller();
    const auto pagesAsked = [&] {
        std::vector<std::string> pages;
        for (const auto &r : server.requestsTo("/api/attendance-list"))
            pages.push_back(r.target.mid(r.target.indexOf("page=") + 5).toStdString());
        return pages;
    };

    // Before any list: Previous and Next ask nothing, Last asks for the only page known to exist.
    runTask(c.showPreviousPage());
    runTask(c.showNextPage());
    EXPECT_TRUE(pagesAsked().empty());
    EXPECT_FALSE(c.state().pageOnShow);
    runTask(c.showLastPage());
    EXPECT_EQ(pagesAsked(), std::vector<std::string>{"1"});
    EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 3}));

    runTask(c.showLastPage());
    runTask(c.showNextPage());
    runTask(c.showFirstPage());
    runTask(c.showFirstPage());
    runTask(c.showPreviousPage());
    EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "3", "1", "1"}));
    EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 3}));

    // Refresh on the attendance tab goes back to page 1.
    runTask(c.showNextPage());
    EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{2, 3}));
    c.selectTab(1);
    runTask(c.refreshTab());
    EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 3}));

    // A page without its data object empties the table; a failed one changes nothing.
    script.listBody = R"({"message":"none"})";
    runTask(c.fetchAttendanceList());
    EXPECT_TRUE(c.state().serverAttendances.empty());
    EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 1}));
    script.listBody = QByteArray();
    runTask(c.fetchAttendanceList());
    runTask(c.showLastPage());
    ASSERT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{3, 3}));
    script.listStatus = 500;
    runTask(c.showFirstPage());
    EXPECT_EQ(c.state().serverAttendances.size(), 1u);
    EXPECT_EQ(c.state().serverAttendances[0].id, 300);
    EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{3, 3}));
    EXPECT_EQ(c.state().requestedPage, 3) << "Next and Previous go on from the page on show";
    EXPECT_THAT(lines, Contains("Failed to fetch attendance. Status code: 500"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ControllerServerTest, AFailedSettingsRequestKeepsTheLastSettings)
{
    HomeController &c = controller();
    runTask(c.fetchAttendanceSettings());
    ASSERT_EQ(c.state().attendanceSetting.firstShiftLate, "08:15");

    script.settingsStatus = 500;
    runTask(c.fetchAttendanceSettings());
    EXPECT_EQ(c.state().attendanceSetting.firstShiftLate, "08:15");
    EXPECT_THAT(lines, Contains("getAttendanceSettings ❌ Failed with status: 500"));

    // The server's own answer without settings is taken as it is.
    script.settingsStatus = 200;
    // A successful answer with an empty list resets the settings to their defaults, unlike the
    // failed request above.
    script.settings = R"({"data":[]})";
    runTask(c.fetchAttendanceSettings());
    EXPECT_EQ(c.state().attendanceSetting, rollmere::SettingDataModel{});
}

TEST_F(ControllerServerTest, UnreadableSettingsAreShownAndNeverEndTheProgram)
{
    script.settings = R"({"data":[{"first_shift_start":"8 o'clock","first_shift_late":"late",)"
                      R"("first_shift_absent":"x","first_shift_end":"y"}]})";
    auto sim = connectWithPunchOf1001();
    ASSERT_TRUE(sim);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0].text, ::testing::StartsWith("Something went wrong: "));
    EXPECT_THAT(lines, Contains(::testing::StartsWith("Error getting attendance: ")));
    // The run goes on: the card ends connected and live punches are handled.
    const rollmere::TerminalCardState *terminal = controller().state().terminal(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(terminal);
    EXPECT_TRUE(terminal->connected());

    sim->injectPunch(QStringLiteral("1002"));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_THAT(messages[1].text, ::testing::StartsWith("Something went wrong: "));
    EXPECT_THAT(lines, Contains(::testing::StartsWith("Error submitting live attendance: ")));
    EXPECT_EQ(requestsTo("/api/attendance-store"), 0u);
}

// A server whose settings request never answered: nothing is rated without its settings, so nothing
// is posted. The records are held back, counted and said on the card; live punches are held too,
// without asking for the settings before every submission. The settings are asked for again after a
// pause, and once they arrive every day held is posted, rated with them.
TEST_F(ControllerServerTest, RecordsWaitForSettingsThatNeverCameAndArePostedRatedOnceTheyCome)
{
    HomeController &c = controller();
    c.sync().browser().setRetry(1500ms, 3s);
    script.settingsStatus = 500;
    auto sim = connectWithPunchOf1001();
    ASSERT_TRUE(sim);
    ASSERT_EQ(requestsTo("/api/attendance-setting"), 1u);
    const rollmere::SubmissionQueue &queue = c.sync().submissions();
    EXPECT_EQ(queue.recordsAwaitingServer(), 1u);

    const auto started = std::chrono::steady_clock::now();
    for (const char *user : {"1002", "1003"}) {
        const std::size_t awaiting = queue.recordsAwaitingServer();
        sim->injectPunch(QString::fromLatin1(user));
        ASSERT_TRUE(waitUntil([&] { return queue.recordsAwaitingServer() == awaiting + 1; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(requestsTo("/api/attendance-setting"), 1u);
    EXPECT_EQ(requestsTo("/api/attendance-store"), 0u) << "nothing is posted rated without settings";
    const rollmere::TerminalCardState *card = c.state().terminal(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->connected());
    EXPECT_EQ(card->recordsAwaitingServer, 3u);
    EXPECT_THAT(card->reasonText.toStdString(),
                HasSubstr("3 daily records held back until the server's settings arrive"));
    EXPECT_EQ(c.sync().serverHealth().recordsAwaitingServer, 3u);
    EXPECT_TRUE(c.sync().serverHealth().oldestWaiting.has_value()) << "a record held back waits to be stored";

    script.settingsStatus = 200;
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/attendance-setting") == 2u; }, 5s));
    ASSERT_TRUE(waitUntil(
        [&] { return requestsTo("/api/attendance-store") == 1u && queue.waitingDates() == 0; }, 5s));
    const std::string rated = server.requestsTo("/api/attendance-store").back().body.toStdString();
    for (const char *user : {"1001", "1002", "1003"})
        EXPECT_THAT(rated, HasSubstr("\"" + std::string(user) + "\":{\"status\":1")) << user;
    EXPECT_EQ(queue.recordsAwaitingServer(), 0u);
    EXPECT_FALSE(c.sync().serverHealth().oldestWaiting.has_value());
}

// Settings received once stay in use when a later settings request fails: punches are posted with
// them at once, and the failing request is asked again after a pause, not before every submission.
TEST_F(ControllerServerTest, AFailingSettingsRequestKeepsTheLastSettingsAndIsTriedAgainAfterAPause)
{
    HomeController &c = controller();
    c.sync().browser().setRetry(1500ms, 3s);
    runTask(c.fetchAttendanceSettings());
    script.settingsStatus = 500;
    runTask(c.fetchAttendanceSettings());
    ASSERT_EQ(requestsTo("/api/attendance-setting"), 2u);
    auto sim = connectWithPunchOf1001();
    ASSERT_TRUE(sim);
    ASSERT_EQ(requestsTo("/api/attendance-setting"), 3u);
    ASSERT_EQ(requestsTo("/api/attendance-store"), 1u);

    const auto started = std::chrono::steady_clock::now();
    for (const char *user : {"1002", "1003"}) {
        const std::size_t posts = requestsTo("/api/attendance-store");
        sim->injectPunch(QString::fromLatin1(user));
        ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/attendance-store") == posts + 1; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(requestsTo("/api/attendance-setting"), 3u);
    EXPECT_THAT(server.requestsTo("/api/attendance-store").back().body.toStdString(),
                HasSubstr("\"1003\":{\"status\":1"));
    script.settingsStatus = 200;
    ASSERT_TRUE(waitUntil([&] { return !c.sync().browser().settingsFailing(); }, 5s));
    EXPECT_EQ(requestsTo("/api/attendance-store"), 3u) << "the same settings rate nothing anew";
}

// A users or settings request that keeps failing is asked again after 5 s, doubling up to 5 minutes,
// and the message of a failure says when; an answer ends the retries and starts the pauses afresh.
TEST_F(ControllerFixture, AFailingUsersOrSettingsRequestIsAskedAgainAfterPausesThatDoubleUpTo5Minutes)
{
    using rollmere::ServerRequest;
    using rollmere::testing::FaultHttpServer;
    bool failing = true;
    FaultHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setAnswers([&](const FaultHttpServer::Request &request) {
        if (failing)
            return FaultHttpServer::response(502, "Bad Gateway", "", "");
        if (request.target.startsWith("/api/users"))
            return FaultHttpServer::response(200, "OK", "application/json", usersBody);
        return FaultHttpServer::response(200, "OK", "application/json", settingsBody);
    });
    HomeController &c = controller();
    failing = false;
    saveBaseUrl(server.baseUrl());
    failing = true;
    rollmere::ServerBrowser &browser = c.sync().browser();
    const struct
    {
        ServerRequest request;
        const char *name;
        std::function<QCoro::Task<>()> ask;
    } requests[] = {
        {ServerRequest::Users, "users", [&] { return c.fetchUsers(); }},
        {ServerRequest::Settings, "settings", [&] { return c.fetchAttendanceSettings(); }},
    };
    const std::vector<int> pauses = {5, 10, 20, 40, 80, 160, 300, 300};
    for (const auto &r : requests) {
        SCOPED_TRACE(r.name);
        for (const bool afterAnAnswer : {false, true}) {
            failing = true;
            for (const int pause : afterAnAnswer ? std::vector<int>{5, 10} : pauses) {
                messages.clear();
                runTask(r.ask());
                ASSERT_EQ(browser.retryPause(r.request),
                          std::chrono::milliseconds(std::chrono::seconds(pause)));
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].text,
                          "The attendance server's " + std::string(r.name) +
                              " request failed (HTTP 502 Bad Gateway); it is asked again in " +
                              std::to_string(pause) + " s.");
            }
            failing = false;
            runTask(r.ask());
            EXPECT_FALSE(browser.retryPause(r.request).has_value());
        }
    }
}

// ---- The reference server behind a network that fails the way real ones do ----

namespace {

using rollmere::testing::FaultHttpServer;
using Fault = FaultHttpServer::Fault;
using Request = FaultHttpServer::Request;
using Days = std::set<std::pair<std::string, std::string>>;

constexpr auto aimsAt = &FaultHttpServer::aimsAt;
constexpr auto faultOn = &FaultHttpServer::faultOn;
constexpr auto answer = &FaultHttpServer::answer;

class ControllerFaultyNetworkTest : public ControllerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER")))
            << server.errorText().toStdString();
        ASSERT_TRUE(proxy.listenAsProxy(
            server.baseUrl(), [this](const Request &request) { return fault ? fault(request) : Fault{}; }));
    }

    HomeController &start(rollmere::ApiTimeouts timeouts = rollmere::ApiTimeouts{3s, 10s},
                          std::chrono::milliseconds punchWaitLimit = 60s)
    {
        auto o = options();
        o.sync.server.timeouts = timeouts;
        o.sync.punchWaitLimit = punchWaitLimit;
        HomeController &c = controller(std::move(o));
        c.sync().browser().setRetry(200ms, 400ms);
        c.sync().submissions().setRetry(100ms, 400ms);
        saveBaseUrl(proxy.baseUrl());
        return c;
    }

    std::unique_ptr<vantrel::sim::TerminalSimulator> terminalWithHistory(int punches = 60)
    {
        vantrel::sim::SimulatorOptions o;
        o.users = 5;
        o.punches = punches;
        o.seed = 4;
        o.endDate = QDate::currentDate().addDays(-1);
        return startSimulator(o);
    }

    std::vector<Request> requestsTo(const char *path) const
    {
        std::vector<Request> found;
        for (const Request &request : proxy.requests())
            if (aimsAt(request, path))
                found.push_back(request);
        return found;
    }

    // The (user, date) pairs the server holds, and those of a terminal's punches.
    Days serverDays()
    {
        Days days;
        for (const auto &row : runTask(allRows(server.baseUrl())))
            days.emplace(std::to_string(row.userId.value_or(0)), row.date.value_or(""));
        return days;
    }
    static Days daysOf(const vantrel::sim::TerminalSimulator &sim, const std::string &without = {})
    {
        Days days;
        for (const auto &punch : sim.data().attendances)
            if (punch.id != without)
                days.emplace(punch.id, punch.timestamp.date());
        return days;
    }

    bool idle()
    {
        const rollmere::SubmissionQueue &queue = controller().sync().submissions();
        return !queue.running() && queue.waitingDates() == 0;
    }

    rollmere::testing::ServerProcess server;
    FaultHttpServer proxy;
    std::function<Fault(const Request &)> fault;
};

} // namespace

// The check is answered, then the users request fails: the check's users stand, the terminal's
// punches of those users are stored, and the operator is told why no new users came.
TEST_F(ControllerFaultyNetworkTest, AUsersRequestThatFailsAfterTheCheckKeepsTheChecksUsersAndSaysWhy)
{
    fault = faultOn("/api/users", 1, 0, answer(502, "Bad Gateway"));
    HomeController &c = start();
    auto sim = terminalWithHistory();
    ASSERT_TRUE(sim);
    connectTo(sim->port());

    EXPECT_EQ(requestsTo("/api/users").size(), 2u);
    EXPECT_EQ(c.state().serverUsers.size(), 10u);
    // The message names the request, its status and when it is asked again.
    EXPECT_THAT(texts(),
                Contains("The attendance server's users request failed (HTTP 502 Bad Gateway); it is "
                         "asked again in 200 ms."));
    ASSERT_TRUE(c.sync().browser().usersFailure().has_value());
    EXPECT_EQ(c.sync().browser().usersFailure()->status, 502);
    EXPECT_EQ(serverDays(), daysOf(*sim));
    // The users are asked for again on their own until the server answers.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/users").size() >= 4; }, 5s));
    fault = nullptr;
    ASSERT_TRUE(waitUntil([&] { return !c.sync().browser().usersFailure(); }, 5s));
}

// The server stores a body and its answer is lost on the way back: the body is posted again, and the
// same body again changes nothing on the server. The HTTP client itself sends a request again when
// the connection closes before any answer, twice; the third loss reaches the submission.
TEST_F(ControllerFaultyNetworkTest, AStoreWhoseAnswerIsLostIsPostedAgainAndChangesNothing)
{
    constexpr int lost = 3;
    fault = faultOn("/api/attendance-store", 0, lost, Fault{Fault::Kind::Close, {}, {}});
    HomeController &c = start();
    auto sim = terminalWithHistory();
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    ASSERT_TRUE(c.state().terminal(QStringLiteral("127.0.0.1"))->connected());
    // The server never said it did not store them: no answer came.
    EXPECT_THAT(texts(), Contains(HasSubstr("no answer came from the attendance server to a post of")));
    EXPECT_THAT(texts(), Not(Contains(HasSubstr("did not store"))));
    ASSERT_TRUE(
        waitUntil([&] { return idle() && requestsTo("/api/attendance-store").size() == lost + 1; }, 5s));

    const auto stores = requestsTo("/api/attendance-store");
    for (std::size_t i = 0; i < stores.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stores[i].body, stores[0].body);
        EXPECT_EQ(stores[i].upstreamStatus / 100, 2);
        EXPECT_EQ(stores[i].answerDelivered, i == lost);
    }
    const Days expected = daysOf(*sim);
    EXPECT_EQ(serverDays(), expected);
    EXPECT_EQ(runTask(allRows(server.baseUrl())).size(), expected.size());
}

// A server that takes longer to store each body than the time limit allows: a body given up on is
// posted once more with a longer limit, and no body the server answered is ever sent again.
TEST_F(ControllerFaultyNetworkTest, ASlowStoreIsSentAgainOnlyWhenItWasGivenUpOn)
{
    fault = faultOn("/api/attendance-store", 0, 0, Fault{Fault::Kind::Delay, {}, 1500ms});
    HomeController &c = start(rollmere::ApiTimeouts{3s, 1s, 0ms});
    c.sync().submissions().setMaxBodyBytes(4096);
    auto sim = terminalWithHistory(120);
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 60s));

    std::map<QByteArray, int> sent;
    std::set<QByteArray> answered;
    for (const Request &store : requestsTo("/api/attendance-store")) {
        ++sent[store.body];
        if (store.answerDelivered) {
            EXPECT_TRUE(answered.insert(store.body).second) << "a body the server answered was sent again";
        }
    }
    EXPECT_GT(sent.size(), 2u);
    EXPECT_EQ(answered.size(), sent.size());
    const auto twice = std::count_if(sent.begin(), sent.end(), [](const auto &s) { return s.second == 2; });
    EXPECT_EQ(twice, 1);
    EXPECT_EQ(requestsTo("/api/attendance-store").size(), sent.size() + 1);
    EXPECT_EQ(serverDays(), daysOf(*sim));
}

// At start the window asks the stored server for its users, so the users tab is filled and records
// are joined with them. When no users answer has come, a Connect's records wait for the users: they
// are not taken for records of users the server does not know.
TEST_F(ControllerFaultyNetworkTest, AtStartTheUsersAreAskedForAndRecordsWaitForThemUntilTheyCome)
{
    start();
    auto restarted = [&] {
        HomeController &c = controller(options());
        c.sync().browser().setRetry(200ms, 400ms);
        runTask(c.loadStoredSettings());
        return &c;
    };
    HomeController *c = restarted();
    ASSERT_TRUE(waitUntil([&] { return c->state().serverUsers.size() == 10u; }, 5s));
    EXPECT_EQ(requestsTo("/api/users").size(), 2u) << "the check, and the start's request";

    bool failing = true;
    fault = [&](const Request &request) {
        return failing && aimsAt(request, "/api/users") ? answer(502, "Bad Gateway") : Fault{};
    };
    c = restarted();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/users").size() == 3u; }, 5s));
    EXPECT_THAT(texts(),
                Contains(HasSubstr("The attendance server's users request failed (HTTP 502 Bad Gateway)")));
    auto sim = terminalWithHistory();
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    const rollmere::TerminalCardState *card = c->state().terminal(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->connected());
    EXPECT_EQ(card->unknownUsers, 0u);
    EXPECT_GT(card->recordsAwaitingServer, 0u);
    EXPECT_THAT(card->reasonText.toStdString(),
                HasSubstr("daily records held back until the server's users arrive"));
    EXPECT_THAT(card->reasonText.toStdString(), Not(HasSubstr("does not know")));
    EXPECT_TRUE(serverDays().empty());

    failing = false;
    ASSERT_TRUE(waitUntil([&] { return idle() && serverDays() == daysOf(*sim); }, 10s));
    EXPECT_EQ(c->state().terminal(QStringLiteral("127.0.0.1"))->recordsAwaitingServer, 0u);
}

// A server that was slow for a while and then stores at once again: the longer limit that its slow
// store earned ends with the first body stored within the plain limit, so a server that hangs later
// is given up on at the plain limit again, not at a limit doubled for good.
TEST_F(ControllerFaultyNetworkTest, AStoreWithinThePlainLimitEndsTheLongerLimit)
{
    int stores = 0;
    fault = [&](const Request &request) {
        if (!aimsAt(request, "/api/attendance-store"))
            return Fault{};
        // The third store, a live punch's, is answered at once; every other one late.
        return ++stores == 3 ? Fault{} : Fault{Fault::Kind::Delay, {}, 1500ms};
    };
    start(rollmere::ApiTimeouts{3s, 1s, 0ms});
    auto sim = terminalWithHistory();
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    ASSERT_TRUE(waitUntil([&] { return idle() && requestsTo("/api/attendance-store").size() == 2; }, 10s));
    for (const char *user : {"1001", "1002"}) {
        const std::size_t before = requestsTo("/api/attendance-store").size();
        sim->injectPunch(QString::fromLatin1(user));
        ASSERT_TRUE(
            waitUntil([&] { return requestsTo("/api/attendance-store").size() > before && idle(); }, 10s));
    }
    const auto posts = requestsTo("/api/attendance-store");
    ASSERT_EQ(posts.size(), 5u);
    const std::vector<bool> answered = {false, true, true, false, true};
    for (std::size_t i = 0; i < posts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posts[i].answerDelivered, answered[i]);
    }
    EXPECT_EQ(posts[0].body, posts[1].body);
    EXPECT_EQ(posts[3].body, posts[4].body);
}

// Punches of a user the server does not know yet are kept, not posted, and counted on the card; once
// a users answer knows the user, those days are posted.
TEST_F(ControllerFaultyNetworkTest, PunchesOfAUserTheServerAddsLaterAreHeldBackThenPosted)
{
    // The server's users without 1003, as it answered before 1003 was added.
    const rollmere::UsersReply all = runTask(rollmere::AttendanceServerClient().fetchUsers(server.baseUrl()));
    ASSERT_TRUE(all.answered());
    nlohmann::ordered_json users = {{"data", nlohmann::ordered_json::array()}};
    for (const rollmere::UserDataModel &user : *all.data)
        if (user.id != 1003)
            users["data"].push_back(user.toJson());
    bool added = false;
    fault = [&](const Request &request) {
        if (!added && aimsAt(request, "/api/users"))
            return Fault{Fault::Kind::Answer,
                         FaultHttpServer::response(200, "OK", "application/json",
                                                   QByteArray::fromStdString(users.dump())),
                         {}};
        return Fault{};
    };
    HomeController &c = start();
    auto sim = terminalWithHistory();
    ASSERT_TRUE(sim);
    connectTo(sim->port());

    const rollmere::SubmissionQueue &queue = c.sync().submissions();
    EXPECT_EQ(queue.unknownUsers(), 1u);
    EXPECT_GT(queue.recordsHeldBack(), 0u);
    const rollmere::TerminalCardState *card = c.state().terminal(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->unknownUsers, 1u);
    EXPECT_THAT(card->reasonText.toStdString(), HasSubstr("the server does not know held back"));
    EXPECT_EQ(serverDays(), daysOf(*sim, "1003"));
    // Held back is no failure: the terminal synced.
    EXPECT_TRUE(card->connected());

    added = true;
    ASSERT_TRUE(waitUntil([&] { return queue.recordsHeldBack() == 0 && idle(); }, 10s));
    EXPECT_EQ(serverDays(), daysOf(*sim));
    EXPECT_EQ(c.state().terminal(QStringLiteral("127.0.0.1"))->unknownUsers, 0u);
}

// While the server stores nothing the card of the connected terminal says that its punches wait,
// and stops saying so once they are stored.
TEST_F(ControllerFaultyNetworkTest, ACardSaysWhileItsPunchesWaitToBeStored)
{
    bool storing = false;
    fault = [&](const Request &request) {
        return !storing && aimsAt(request, "/api/attendance-store") ? answer(502, "Bad Gateway") : Fault{};
    };
    HomeController &c = start(rollmere::ApiTimeouts{3s, 10s}, 300ms);
    auto sim = terminalWithHistory();
    ASSERT_TRUE(sim);
    connectTo(sim->port());
    const auto attention = [&] {
        return c.state().terminal(QStringLiteral("127.0.0.1"))->reasonText.toStdString();
    };
    EXPECT_TRUE(c.state().terminal(QStringLiteral("127.0.0.1"))->connected());
    EXPECT_TRUE(serverDays().empty());
    ASSERT_TRUE(waitUntil([&] { return attention().find("a punch has waited") != std::string::npos; }, 10s))
        << attention();

    storing = true;
    ASSERT_TRUE(waitUntil([&] { return idle() && attention().empty(); }, 10s)) << attention();
    EXPECT_EQ(serverDays(), daysOf(*sim));
}
