// The parts a terminal's connection is made of, each on its own: the download's progress from the
// steps the terminal link names, the count that finds lost punches, the host lookup, and the words
// a card says.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/controller/download_progress.h"
#include "app/controller/host_lookup.h"
#include "app/controller/log_reconciliation.h"
#include "app/controller/operator_wording.h"
#include "task_runner.h"
#include "vantrel/codec/codes.h"

namespace {

using namespace std::chrono_literals;
using rollmere::ConnectionReason;
using rollmere::ConnectionStatus;
using rollmere::DownloadProgress;
using rollmere::DownloadProgressMeter;
using rollmere::LogReconciliation;
using testing::HasSubstr;
using testing::Not;
using testing_support::runTask;

vantrel::MemoryReader counters(int users, int records)
{
    vantrel::MemoryReader c;
    c.users = users;
    c.records = records;
    return c;
}

// Each step names its table, so any record layout shows; the records come from the counters.
TEST(DownloadProgressMeter, CountsTheRecordsOfTheTableEachStepNames)
{
    DownloadProgressMeter meter;
    meter.setCounters(counters(200, 5000));
    // 5000 punches of 8 bytes: a layout whose size no other table shares.
    EXPECT_TRUE(meter.step(vantrel::dataSetAttendance, 8000, 40000));
    EXPECT_EQ(meter.progress(), (DownloadProgress{DownloadProgress::Table::Punches, 1000, 5000}));
    // Less than a percent more is no redraw; the progress moves all the same.
    EXPECT_FALSE(meter.step(vantrel::dataSetAttendance, 8010, 40000));
    EXPECT_EQ(meter.progress().done, 1001u);
    EXPECT_TRUE(meter.step(vantrel::dataSetAttendance, 40000, 40000));
    EXPECT_EQ(meter.progress(), (DownloadProgress{DownloadProgress::Table::Punches, 5000, 5000}));
    // The users read again within the log's download show as the users.
    EXPECT_TRUE(meter.step(vantrel::dataSetUsers, 7200, 14400));
    EXPECT_EQ(meter.progress(), (DownloadProgress{DownloadProgress::Table::Users, 100, 200}));
    // A table that is neither is not shown; nor is a step of no size.
    EXPECT_FALSE(meter.step(4, 100, 200));
    EXPECT_FALSE(meter.step(vantrel::dataSetAttendance, 0, 0));
    EXPECT_EQ(meter.progress().table, DownloadProgress::Table::Users);

    meter.clear();
    EXPECT_FALSE(meter.progress().active());
    // Without counters the table shows, without a count.
    meter.reset();
    EXPECT_TRUE(meter.step(vantrel::dataSetAttendance, 100, 400));
    EXPECT_EQ(meter.progress(), (DownloadProgress{DownloadProgress::Table::Punches, 0, 0}));
}

vantrel::AttendanceLog punch(const char *user, int minute)
{
    vantrel::AttendanceLog p;
    p.id = user;
    p.timestamp = vantrel::CivilDateTime{2026, 3, 2, 8, minute, 0};
    return p;
}

TEST(LogReconciliation, APunchSeenLiveAndInTheDownloadCountsOnce)
{
    LogReconciliation count(nullptr, [](std::string_view) {});
    count.downloadStarted();
    count.livePunch(punch("1001", 1));
    count.livePunch(punch("1002", 2));
    // The download holds the first of them, not the second (it came after the table was prepared).
    count.downloaded({punch("1000", 0), punch("1001", 1)});
    EXPECT_EQ(count.seen(), 3u);
    EXPECT_EQ(count.compare(3), LogReconciliation::Verdict::InStep);
    count.livePunch(punch("1003", 3));
    EXPECT_EQ(count.seen(), 4u);
    // One more held than seen: an event was lost.
    EXPECT_EQ(count.compare(5), LogReconciliation::Verdict::Missing);
    EXPECT_EQ(count.seen(), 4u);
}

TEST(LogReconciliation, ACountBelowWhatWasSeenIsAClearedLogAndTheNewBase)
{
    LogReconciliation count(nullptr, [](std::string_view) {});
    count.downloaded({punch("1000", 0), punch("1001", 1), punch("1002", 2)});
    EXPECT_EQ(count.compare(1), LogReconciliation::Verdict::Cleared);
    EXPECT_EQ(count.seen(), 1u);
    count.livePunch(punch("1003", 3));
    EXPECT_EQ(count.compare(2), LogReconciliation::Verdict::InStep);
    // Nothing known after a download that failed: whatever the terminal holds is read.
    count.downloadStarted();
    count.forget();
    EXPECT_FALSE(count.downloading());
    EXPECT_EQ(count.compare(1), LogReconciliation::Verdict::Missing);
}

TEST(HostLookup, AnAddressIsTakenAsItIsAndANameIsLookedUp)
{
    testing_support::ensureApp();
    const rollmere::HostLookup address =
        runTask(rollmere::lookUpTerminalHost(QStringLiteral("127.0.0.9"), 2s));
    EXPECT_EQ(address.address, QStringLiteral("127.0.0.9"));
    const rollmere::HostLookup localhost =
        runTask(rollmere::lookUpTerminalHost(QStringLiteral("localhost"), 2s));
    EXPECT_EQ(localhost.address, QStringLiteral("127.0.0.1")) << localhost.error;
    // A label that ends in '-' is refused by the resolver before any query leaves the machine.
    const rollmere::HostLookup bad =
        runTask(rollmere::lookUpTerminalHost(QStringLiteral("gate-.example"), 2s));
    EXPECT_FALSE(bad.found());
    EXPECT_THAT(bad.error, testing::StartsWith("Cannot look up the host name gate-.example: "));
}

// What a card says, for each state an operator can act on: what happened, what Rollmere does next
// (with the next attempt's time), what the operator can do; never the protocol's words.
TEST(TerminalStateWords, SayWhatHappenedWhatFollowsAndWhatToDo)
{
    const QDateTime next(QDate(2026, 3, 2), QTime(10, 42, 5));
    const struct
    {
        const char *name;
        ConnectionStatus status;
        ConnectionReason reason;
        QDateTime nextAttempt;
        std::vector<std::string> says;
        std::string nextStep;
    } cases[] = {
        {"no answer, tried again",
         ConnectionStatus::Reconnecting,
         ConnectionReason::NoAnswer,
         next,
         {"The terminal does not answer. Check", "port and the transport",
          "are right. Trying again at 10:42:05"},
         "trying again at 10:42:05"},
        {"no answer, the first Connect",
         ConnectionStatus::Disconnected,
         ConnectionReason::NoAnswer,
         {},
         {"The terminal does not answer.", "Press Reconnect to try again."},
         ""},
        {"refused key",
         ConnectionStatus::Disconnected,
         ConnectionReason::Refused,
         {},
         {"The terminal refused the comm key.", "Type its comm key and press Reconnect."},
         ""},
        {"unreachable, an attempt running",
         ConnectionStatus::Reconnecting,
         ConnectionReason::Unreachable,
         {},
         {"The terminal cannot be reached. Check its address", "switched on. Trying again now"},
         "trying again now"},
        {"session lost",
         ConnectionStatus::Reconnecting,
         ConnectionReason::SessionLost,
         next,
         {"The terminal restarted", "Trying again at 10:42:05"},
         "trying again at 10:42:05"},
        {"link lost",
         ConnectionStatus::Reconnecting,
         ConnectionReason::LinkLost,
         next,
         {"The connection to the terminal was lost.", "Trying again at 10:42:05"},
         "trying again at 10:42:05"},
        {"capture stopped",
         ConnectionStatus::Reconnecting,
         ConnectionReason::CaptureStopped,
         next,
         {"The terminal does not send its live punches.", "restart the terminal. Trying again at 10:42:05"},
         "trying again at 10:42:05"},
        {"session refused",
         ConnectionStatus::Disconnected,
         ConnectionReason::SessionRefused,
         {},
         {"The terminal refused the connection.", "no other program", "Press Reconnect"},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rollmere::TerminalSnapshot terminal;
        terminal.status = c.status;
        terminal.reason = c.reason;
        terminal.nextAttempt = c.nextAttempt;
        terminal.detail = QStringLiteral("TerminalNetworkError: no reply to cmdConnect within 5000 ms");
        const rollmere::TerminalStateWords words = rollmere::terminalStateWords(terminal, {});
        for (const std::string &part : c.says)
            EXPECT_THAT(words.reason.toStdString(), HasSubstr(part));
        EXPECT_EQ(words.nextStep.toStdString(), c.nextStep);
        EXPECT_THAT(words.reason.toStdString(), Not(HasSubstr("Error")));
        EXPECT_THAT(words.reason.toStdString(), Not(HasSubstr("cmd")));
    }

    // Connected: nothing to say, unless the server lacks its punches.
    rollmere::TerminalSnapshot connected;
    connected.status = ConnectionStatus::Connected;
    EXPECT_TRUE(rollmere::terminalStateWords(connected, {}).reason.isEmpty());
    const QString trouble = QStringLiteral("a punch has waited 75 s to be stored");
    const QString said = rollmere::terminalStateWords(connected, trouble).reason;
    EXPECT_THAT(said.toStdString(), HasSubstr("The attendance server does not have all of its punches yet"));
    EXPECT_THAT(said.toStdString(), HasSubstr(trouble.toStdString()));
}

} // namespace
