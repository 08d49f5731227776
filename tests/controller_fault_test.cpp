// The home screen's server workflows against a server that fails in every way a real one may: each
// workflow ends, keeps or replaces what the screen shows as it should, tells the operator or the
// debug log why, and the event loop keeps turning while it waits.
#include <algorithm>
#include <functional>
#include <string>

#include <QElapsedTimer>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_test_support.h"
#include "fault_http_server.h"

using namespace controller_testing;
using rollmere::HomeController;
using rollmere::testing::FaultHttpServer;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::runTask;

namespace {

const QByteArray usersBody = R"({"data":[{"id":1001,"name":"Ada","card_no":"C1","shift":0}]})";
const QByteArray settingsBody =
    R"({"data":[{"id":1,"first_shift_start":"08:00","first_shift_late":"08:15","first_shift_absent":"10:00",)"
    R"("first_shift_end":"14:00","second_shift_start":"14:00","second_shift_late":"14:15",)"
    R"("second_shift_absent":"16:00","second_shift_end":"20:00"}]})";
const QByteArray pageBody = R"({"data":{"current_page":1,"data":[{"id":7,"status":1}],"last_page":3}})";

QByteArray json200(const QByteArray &body)
{
    return FaultHttpServer::response(200, "OK", "application/json", body);
}

// What a working server answers, path by path.
QByteArray healthyAnswer(const FaultHttpServer::Request &request)
{
    const QByteArray &target = request.target;
    if (target.startsWith("/api/users"))
        return json200(usersBody);
    if (target.startsWith("/api/attendance-setting"))
        return json200(settingsBody);
    if (target.startsWith("/api/attendance-store"))
        return FaultHttpServer::response(201, "Created", "application/json", R"({"message":"stored"})");
    return json200(pageBody);
}

struct ControllerFault
{
    std::string name;
    std::function<void(FaultHttpServer &)> arrange;
    // The debug line a failed attendance-list request leaves; empty when the answer replaces the page.
    std::string listLine;
    // The server answered 200 with JSON: the submission counts as stored, the base-URL check passes.
    bool answeredWithJson = false;
    // The server answered 200: the base-URL check passes.
    bool checkPasses = false;
};

void PrintTo(const ControllerFault &c, std::ostream *out)
{
    *out << c.name;
}

std::function<void(FaultHttpServer &)> answering(QByteArray raw)
{
    return [raw](FaultHttpServer &server) { server.setResponse(raw); };
}

std::vector<ControllerFault> controllerFaults()
{
    std::vector<ControllerFault> cases;
    for (const auto &[status, reason, json] :
         std::vector<std::tuple<int, QByteArray, bool>>{{400, "Bad Request", true},
                                                        {404, "Not Found", false},
                                                        {422, "Unprocessable Content", true},
                                                        {500, "Internal Server Error", false}}) {
        const QByteArray body = json ? QByteArray(R"({"message":"The date field is required."})")
                                     : "<html><h1>" + reason + "</h1></html>";
        cases.push_back({std::to_string(status) + (json ? "_json" : "_html"),
                         answering(FaultHttpServer::response(status, reason,
                                                             json ? "application/json" : "text/html", body)),
                         "Failed to fetch attendance. Status code: " + std::to_string(status)});
    }
    cases.push_back({"not_json", answering(FaultHttpServer::response(200, "OK", "text/plain", "all good")),
                     "Error fetching attendance list: ", false, true});
    cases.push_back(
        {"wrong_shape", answering(json200(R"({"data":{"id":1,"card_no":"A"}})")), "", true, true});
    cases.push_back({"huge_body", answering(json200("{\"data\":[]}" + QByteArray(64 * 1024 * 1024, ' '))),
                     "Error fetching attendance list: Response body larger than 67108864 bytes"});
    cases.push_back({"reset_connection", [](FaultHttpServer &server) { server.setReset(); },
                     "Error fetching attendance list: "});
    cases.push_back({"accepts_never_answers", [](FaultHttpServer &server) { server.setSilent(); },
                     "Error fetching attendance list: No complete answer within 800 ms"});
    cases.push_back({"slower_than_the_time_out",
                     [](FaultHttpServer &server) { server.setSlow(json200(pageBody), 10, 150ms); },
                     "Error fetching attendance list: No complete answer within 800 ms"});
    return cases;
}

// The longest time the event loop went without running a 20 ms timer.
class LoopWatch
{
public:
    LoopWatch()
    {
        clock_.start();
        QObject::connect(&tick_, &QTimer::timeout,
                         [this] { longestGap_ = std::max(longestGap_, clock_.restart()); });
        tick_.start(20);
    }
    std::chrono::milliseconds longestGap() const { return std::chrono::milliseconds(longestGap_); }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 longestGap_ = 0;
};

class ControllerFaultTest : public ControllerFixture, public ::testing::WithParamInterface<ControllerFault>
{
protected:
    void SetUp() override
    {
        auto o = options();
        // A post gets no share for its size: every request has the same bound here.
        o.sync.server.timeouts = rollmere::ApiTimeouts{400ms, 800ms, 0ms};
        controller(std::move(o));
        ASSERT_TRUE(server.listen());
        server.setAnswers(healthyAnswer);
        saveBaseUrl(server.baseUrl());
    }

    std::vector<std::string> listLines() const
    {
        std::vector<std::string> found;
        for (const std::string &line : lines)
            if (line.rfind("Failed to fetch attendance", 0) == 0 ||
                line.rfind("Error fetching attendance", 0) == 0 ||
                line.rfind("fetchAttendanceList List", 0) == 0)
                found.push_back(line);
        return found;
    }

    FaultHttpServer server;
};

} // namespace

TEST_P(ControllerFaultTest, EveryServerWorkflowEndsAndKeepsOrReplacesWhatItShould)
{
    const ControllerFault &fault = GetParam();
    HomeController &c = controller();

    // A working server first: a terminal's day posted, settings, users and page 1 of 3 on screen.
    vantrel::sim::SimulatorOptions o;
    o.users = 3;
    o.punches = 0;
    o.punchClock = QDateTime(QDate::currentDate(), QTime(8, 3));
    auto sim = startSimulator(o);
    ASSERT_TRUE(sim);
    sim->injectPunch(QStringLiteral("1001"));
    testing_support::spinFor(20ms);
    connectTo(sim->port());
    const auto shown = c.state().serverAttendancesRevision;
    c.selectTab(1);
    ASSERT_TRUE(waitUntil([&] { return c.state().serverAttendancesRevision > shown; }));
    ASSERT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 3}));
    ASSERT_EQ(c.state().serverUsers.size(), 1u);
    ASSERT_EQ(c.state().attendanceSetting.firstShiftStart, "08:00");
    ASSERT_FALSE(c.attendanceBook().dailyRecords().empty());

    fault.arrange(server);
    messages.clear();
    lines.clear();
    LoopWatch watch;

    // Refresh on the attendance tab: a failed page leaves the table and the page numbers as they were
    // and is only logged.
    const auto revision = c.state().serverAttendancesRevision;
    runTask(c.refreshTab());
    EXPECT_FALSE(c.state().isRefreshing);
    EXPECT_THAT(texts(), IsEmpty());
    if (fault.listLine.empty()) {
        EXPECT_THAT(c.state().serverAttendances, IsEmpty());
        EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 1}));
    } else {
        EXPECT_EQ(c.state().serverAttendancesRevision, revision);
        EXPECT_EQ(c.state().serverAttendances.size(), 1u);
        EXPECT_EQ(c.state().pageOnShow, (rollmere::PageOnShow{1, 3}));
        EXPECT_THAT(listLines(), ::testing::ElementsAre(StartsWith(fault.listLine)));
    }

    // The settings the server gave last stay in force.
    runTask(c.fetchAttendanceSettings());
    EXPECT_EQ(c.state().attendanceSetting.firstShiftStart, "08:00");

    // A submission reports whether the server stored it and never throws.
    EXPECT_EQ(runTask(c.submitAttendance()), fault.answeredWithJson);
    EXPECT_THAT(lines, Contains(StartsWith("📦 Request Body: {")));

    // Refresh on the users tab keeps the users the server gave last, and says why none came.
    c.selectTab(0);
    runTask(c.refreshTab());
    EXPECT_FALSE(c.state().isRefreshing);
    EXPECT_EQ(c.state().serverUsers.size(), 1u);
    EXPECT_TRUE(c.sync().browser().usersFailure().has_value());
    EXPECT_THAT(texts(), Not(IsEmpty()));

    // Save keeps the bar in edit mode unless the server answered the check with 200.
    const QString savedUrl = c.state().baseUrl;
    c.editBaseUrl();
    c.setBaseUrlText(server.baseUrl());
    EXPECT_EQ(runTask(c.saveBaseUrl()), fault.checkPasses);
    EXPECT_FALSE(c.state().isSavingBaseUrl);
    EXPECT_EQ(c.state().isEditingBaseUrl, !fault.checkPasses);
    if (!fault.checkPasses) {
        EXPECT_EQ(c.state().baseUrl, savedUrl);
    }

    // Every message the operator saw says something.
    for (const std::string &text : texts()) {
        EXPECT_FALSE(text.empty());
    }
    EXPECT_LT(watch.longestGap(), 1500ms) << "the event loop stood still while waiting for the server";
}

INSTANTIATE_TEST_SUITE_P(Faults, ControllerFaultTest, ::testing::ValuesIn(controllerFaults()),
                         [](const auto &info) { return info.param.name; });
