/*
 * Checks the path from a terminal's log to the rows the server lists, using a simulated terminal
 * and a server started from the ROLLMERE_SERVER variable. The log is read over a terminal session
 * and condensed, then combined with the server's own users and settings into the groups that are
 * posted. The same records, users and settings afterwards give the expected values, so the listed
 * rows are compared with results worked out here. A coroutine helper walks the paged list to
 * collect those rows.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

#include "app/processing/check_in_rating.h"
#include "app/processing/daily_records.h"
#include "app/processing/submission_groups.h"
#include "app/services/attendance_server_client.h"
#include "server_process.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/terminal_link.h"
#include "wire/attendance_list_response_model.h"

using namespace std::chrono_literals;
using testing_support::runTask;

namespace {

QCoro::Task<std::vector<rollmere::AttendanceListPaginatedDataModel>> allListedRows(QString baseUrl)
{
    QNetworkAccessManager network;
    std::vector<rollmere::AttendanceListPaginatedDataModel> rows;
    // `last` starts at 1 so that the first page is always requested; each reply then sets it anew.
    // With a last page of 3 the loop asks for 1, 2 and 3 and ends at 4. The bound of 1000 ends it
    // whatever the server reports.
    for (std::int64_t page = 1, last = 1; page <= last && page < 1000; ++page) {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(
            QUrl(baseUrl + QStringLiteral("/api/attendance-list?page=") + QString::number(page)))));
        co_await qCoro(reply.get()).waitForFinished(10s);
        const auto body = nlohmann::ordered_json::parse(reply->readAll().toStdString());
        const auto model = rollmere::AttendanceListResponseModel::fromJson(body);
        last = model.data->lastPage.value_or(1);
        for (const auto &row :
             model.data->data.value_or(std::vector<rollmere::AttendanceListPaginatedDataModel>{}))
            rows.push_back(row);
    }
    co_return rows;
}

} // namespace

// The whole road of one connect: the terminal's log, condensed and rated against the server's
// users and settings, posted, and listed back by the server row by row.
TEST(EndToEnd, TerminalLogReachesTheServerRowByRow)
{
    testing_support::ensureApp();
    vantrel::sim::SimulatorOptions options;
    options.port = 0;
    options.users = 12; // 1011 and 1012 are unknown to the server and must be skipped
    options.punches = 400;
    vantrel::sim::TerminalSimulator simulator(options);
    ASSERT_TRUE(simulator.listen(nullptr));
    rollmere::testing::ServerProcess server;
    ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER"))) << server.errorText().toStdString();

    auto session =
        vantrel::TerminalSession::create(QStringLiteral("127.0.0.1"), {}, simulator.port(), true, 3s);
    ASSERT_TRUE(runTask(vantrel::TerminalLink::open(session)));
    const auto logs = runTask(vantrel::Attendance::get(session));
    ASSERT_EQ(logs.size(), 400u);
    const auto records = rollmere::condenseDailyRecords(logs);

    const rollmere::AttendanceServerClient client;
    const rollmere::UsersReply usersReply = runTask(client.fetchUsers(server.baseUrl()));
    const rollmere::SettingsReply settingsReply = runTask(client.fetchSettings(server.baseUrl()));
    ASSERT_TRUE(usersReply.answered() && settingsReply.answered());
    // These references point into the two replies, which must therefore live until the last
    // comparison below.
    const std::vector<rollmere::UserDataModel> &users = *usersReply.data;
    const rollmere::SettingResponseModel &settings = *settingsReply.data;
    ASSERT_EQ(users.size(), 10u);
    ASSERT_TRUE(settings.data && !settings.data->empty());
    // The capture spans both the grouping and the post, and must be ended by GetCapturedStderr
    // before the debug text can be searched.
    testing::internal::CaptureStderr();
    const auto groups = rollmere::buildSubmissionGroups(records, settings.data->front(), users);
    EXPECT_TRUE(
        runTask(client.postAttendance(server.baseUrl(), rollmere::submissionBody(groups))).answered());
    const std::string debug = testing::internal::GetCapturedStderr();
    EXPECT_NE(debug.find("✅"), std::string::npos)
        << debug.substr(debug.size() > 2000 ? debug.size() - 2000 : 0);

    const auto rows = runTask(allListedRows(server.baseUrl()));
    std::size_t expected = 0;
    for (const auto &record : records) {
        const std::int64_t userId = std::stoll(record.id);
        const auto user =
            std::find_if(users.begin(), users.end(), [&](const auto &u) { return u.id == userId; });
        // User and date together identify a row, since one user has records on many days.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto &r) {
            return r.userId == userId && r.date == record.date;
        });
        if (user == users.end()) {
            EXPECT_EQ(row, rows.end()) << "user " << userId << " is not on the server";
            continue;
        }
        ++expected;
        ASSERT_NE(row, rows.end()) << record.id << " " << record.date;
        EXPECT_EQ(row->checkIn.value_or("").substr(0, 5), record.checkIn);
        // A day whose first and last punch fall on the same time has no separate check-out, and
        // the server is expected to list it as 00:00.
        EXPECT_EQ(row->checkOut.value_or("").substr(0, 5),
                  record.checkOut == record.checkIn ? std::string("00:00") : record.checkOut);
        // The rating is worked out again from the same settings entry that the groups were built
        // with; another entry could rate the same time differently.
        EXPECT_EQ(row->status, rollmere::rateCheckIn(record.checkIn, settings.data->front(), user->shift));
        EXPECT_EQ(row->cardNo, user->cardNo);
    }
    // Equal counts rule out rows that no record accounts for, which the search by record alone
    // would not notice.
    EXPECT_EQ(rows.size(), expected);
    EXPECT_GT(expected, 100u);
    EXPECT_TRUE(runTask(vantrel::TerminalLink::close(session)));
}
