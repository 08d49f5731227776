/*
 * Runs attendance and user downloads, live capture and session-loss handling against a simulated
 * terminal on loopback, over TCP and UDP. A test fills in SimulatorOptions, lets Rig start the
 * simulator and connect to it, then starts operations on the session. Downloads and streamed
 * captures are coroutines driven by runTask, while captures that report through handlers need the
 * event loop turned by spinUntil or spinFor. Results are checked from both ends: what the client
 * returned or threw, and which requests the simulator recorded. Faults are either configured
 * before the connection is made or triggered later by calls such as restart and refuse.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <tuple>

#include <QTimer>

#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/connect.h"
#include "vantrel/operations/counters.h"
#include "vantrel/operations/device.h"
#include "vantrel/operations/live_capture.h"
#include "vantrel/operations/pinger.h"
#include "vantrel/operations/user.h"
#include "vantrel/session/finger_bridge.h"

using namespace vantrel;
using namespace std::chrono_literals;
using testing_support::errorText;
using testing_support::runTask;
using vantrel::sim::SimulatorOptions;
using vantrel::sim::TerminalSimulator;

namespace {

// Compares downloads without dumping thousands of records on a mismatch.
void expectSameLogs(const std::vector<AttendanceLog> &actual, const std::vector<AttendanceLog> &expected,
                    const std::string &what)
{
    // The size check has to come first, because the loop indexes both vectors by the length of
    // actual. A failed ASSERT leaves only this helper, so the calling test carries on after it.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << what << ": first difference at record " << i << ": "
                                          << actual[i].toString() << " vs " << expected[i].toString();
}

// A simulator on a system-chosen loopback port and a connected, enabled session to it.
struct Rig
{
    // Declared before the session so that it is destroyed after it: the Rig lets go of its session
    // while the simulator still exists.
    std::unique_ptr<TerminalSimulator> simulator;
    SessionPtr session;

    // Set-up problems are thrown because a gtest ASSERT can't be used in a constructor. The
    // options are taken by value, so forcing the port to 0 doesn't touch the caller's copy. The
    // timeout goes to the session, and tests that wait for missing replies pass a shorter one.
    Rig(SimulatorOptions options, bool tcp, std::chrono::milliseconds timeout = 2s)
    {
        testing_support::ensureApp();
        options.port = 0;
        simulator = std::make_unique<TerminalSimulator>(options);
        QString error;
        if (!simulator->listen(&error))
            throw std::runtime_error(error.toStdString());
        // The real port is known only after listen has succeeded, so the session can't be created
        // any earlier.
        session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, simulator->port(), tcp, timeout);
        const Connect::ConnectResult opened = runTask(Connect::connect(session));
        if (!opened)
            throw std::runtime_error("connect failed: " + opened.refusal());
        runTask(Device::enable(session));
    }

    // Lists the chunk requests the simulator received, in order of arrival, as pairs of start
    // offset and size. The offset is read from payload byte 0 and the size from byte 4, so a
    // payload must hold at least 8 bytes; this isn't checked here.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunkRequests() const
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto &p : simulator->received())
            if (p.command == cmdReadChunk)
                out.emplace_back(readU32(reinterpret_cast<const std::uint8_t *>(p.payload.constData())),
                                 readU32(reinterpret_cast<const std::uint8_t *>(p.payload.constData()) + 4));
        return out;
    }
};

// The cases below fill this by position, so changing the order of the fields changes what those
// cases mean.
struct Download
{
    bool tcp;
    int attendanceLayout;
    int userLayout;
    int punches;
};

class DownloadTest : public ::testing::TestWithParam<Download>
{
};

} // namespace

// Downloads the users and then the punches, and compares both with the simulator's own tables. The
// progress signal is recorded along the way to check that steps are labelled with the right table
// and finish at its size.
TEST_P(DownloadTest, ReturnsExactlyTheTerminalsTables)
{
    const Download d = GetParam();
    SimulatorOptions options;
    options.attendanceLayout = d.attendanceLayout;
    options.userLayout = d.userLayout;
    options.users = 40;
    options.punches = d.punches;
    Rig rig(options, d.tcp);
    // Each step of a transfer names the table it reads, whatever its record layout.
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> steps;
    // Connected before the first download so that no step is missed. The lambda stores the table
    // first, although the signal passes it last.
    QObject::connect(
        rig.session.get(), &TerminalSession::transferProgressed,
        [&](quint32 done, quint32 total, int dataSet) { steps.emplace_back(dataSet, done, total); });
    // Picks the steps of one table out of everything recorded so far, and on each call also checks
    // that no step names a table other than these two.
    const auto stepsOf = [&](int dataSet) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
        for (const auto &[table, done, total] : steps) {
            EXPECT_TRUE(table == dataSetUsers || table == dataSetAttendance) << table;
            if (table == dataSet)
                found.emplace_back(done, total);
        }
        return found;
    };

    const auto users = runTask(User::get(rig.session));
    EXPECT_EQ(users, rig.simulator->data().users);
    // The simulator was given 40 users, so after reading them the session proposes 41 as the next
    // id.
    EXPECT_EQ(rig.session->nextUserId(), QStringLiteral("41"));
    // Taken before the punch download, which reads the user table again and would add a second run
    // of steps to this list.
    const auto userSteps = stepsOf(dataSetUsers);
    EXPECT_TRUE(stepsOf(dataSetAttendance).empty());
    const auto logs = runTask(Attendance::get(rig.session));
    expectSameLogs(logs, rig.simulator->data().attendances, "download");
    // The count is the same for the cases with 10 punches, so a table that arrives inside its
    // reply is released as well.
    EXPECT_EQ(rig.simulator->requestCount(cmdFreeData), 3) << "users, users again, attendance";
    const auto punchSteps = stepsOf(dataSetAttendance);
    // A table small enough to come in its reply has no steps; a larger one ends at its size.
    for (const auto *table : {&userSteps, &punchSteps}) {
        // An empty list is accepted here, since back() on it would be undefined; the check after
        // the loop makes sure the big punch tables did report steps.
        if (!table->empty()) {
            EXPECT_EQ(table->back().first, table->back().second);
        }
    }
    // The cases use 10, 3000, 5000 or 9000 punches, so this leaves out just the two small ones. At
    // 40 bytes a record, 3000 punches are 120,000 bytes, more than one chunk on either transport.
    if (d.punches >= 3000) {
        EXPECT_FALSE(punchSteps.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DownloadTest,
                         ::testing::Values(Download{true, 40, 72, 3000}, Download{false, 40, 72, 3000},
                                           Download{true, 16, 28, 5000}, Download{false, 16, 28, 5000},
                                           Download{true, 8, 72, 9000}, Download{false, 8, 28, 9000},
                                           Download{true, 40, 28, 10}, Download{false, 8, 72, 10}),
                         [](const auto &info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must be unique within the suite. The first case becomes
                             // tcp_40_72_3000.
                             const Download &d = info.param;
                             return std::string(d.tcp ? "tcp" : "udp") + "_" +
                                    std::to_string(d.attendanceLayout) + "_" + std::to_string(d.userLayout) +
                                    "_" + std::to_string(d.punches);
                         });

TEST(ChunkTest, ChunksAreAsLargeAsTheTransportAllows)
{
    struct Case
    {
        bool tcp;
        int punches; // 40-byte records behind a 4-byte total
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
    };
    // The table is 4 + 40 × punches bytes. Over TCP, 1636 punches give 65,444 bytes and fit one
    // chunk, while 1637 give 65,484, which is a full 65,472 plus 12. Over UDP, 1000 punches give
    // 40,004 bytes: two chunks of 16,384 and a last one of 7,236.
    const std::vector<Case> cases = {
        {true, 1636, {{0, 65444}}},
        {true, 1637, {{0, 65472}, {65472, 12}}},
        {false, 1000, {{0, 16384}, {16384, 16384}, {32768, 7236}}},
    };
    for (const auto &c : cases) {
        SimulatorOptions options;
        options.punches = c.punches;
        Rig rig(options, c.tcp);
        const auto logs = runTask(Attendance::get(rig.session));
        EXPECT_EQ(logs.size(), static_cast<std::size_t>(c.punches));
        const auto requests = rig.chunkRequests();
        // The first requests belong to the user table (inline or chunked); the attendance chunks come last.
        ASSERT_GE(requests.size(), c.chunks.size());
        // Compares only the tail of the request list, as long as the expected one. The ASSERT
        // above keeps the start iterator from falling before the beginning of the vector.
        EXPECT_EQ(
            decltype(requests)(requests.end() - static_cast<std::ptrdiff_t>(c.chunks.size()), requests.end()),
            c.chunks);
    }
}

namespace {

// Callers that don't wait for each other: a punch download, a user download and a size query
// started at once on one session.
QCoro::Task<void> downloadSideBySide(SessionPtr session, std::vector<AttendanceLog> *logs,
                                     std::vector<UserInfo> *users, std::optional<MemoryReader> *sizes)
{
    // All three tasks are created before the first co_await, and a QCoro task starts running when
    // it is created, so they compete for the session. Writing co_await directly on each call would
    // run them one after another and test nothing. The results are awaited in the reverse order of
    // starting, and the output pointers must stay valid until the last one is in.
    auto logsTask = Attendance::get(session);
    auto usersTask = User::get(session);
    auto sizesTask = Util::readSizes(session);
    *sizes = co_await std::move(sizesTask);
    *users = co_await std::move(usersTask);
    *logs = co_await std::move(logsTask);
}

} // namespace

TEST(ChunkTest, ATransferHoldsTheSessionToItsLastChunk)
{
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        SimulatorOptions options;
        options.users = 300;
        options.punches = 3000;
        Rig rig(options, tcp);
        // Drops the connect and enable traffic, so the walk over the received commands below sees
        // only the three competing operations.
        rig.simulator->clearReceived();
        std::vector<AttendanceLog> logs;
        std::vector<UserInfo> users;
        std::optional<MemoryReader> sizes;
        runTask(downloadSideBySide(rig.session, &logs, &users, &sizes));
        expectSameLogs(logs, rig.simulator->data().attendances, "punches");
        EXPECT_EQ(users, rig.simulator->data().users);
        ASSERT_TRUE(sizes.has_value());
        EXPECT_EQ(sizes->records, 3000);

        // From a read request to its free-data command only that table's chunks may be asked for.
        bool inTransfer = false;
        // Counts read requests, and so shows that the loop really met transfers; with none, the
        // checks inside it would pass without testing anything.
        int transfers = 0;
        for (const auto &p : rig.simulator->received()) {
            if (p.command == cmdReadWithBuffer) {
                EXPECT_FALSE(inTransfer) << "a read request inside another transfer";
                inTransfer = true;
                ++transfers;
            } else if (p.command == cmdFreeData) {
                // Commands between a release and the next read request aren't checked, which is
                // where the size queries may go.
                inTransfer = false;
            } else if (inTransfer) {
                // Besides chunk requests, the client may send acknowledgements of its own during a
                // transfer. A size query here would mean that another caller got in between.
                EXPECT_TRUE(p.command == cmdReadChunk || p.command == replyAckOk)
                    << "command " << p.command << " inside a transfer";
            }
        }
        EXPECT_GE(transfers, 3) << "users, and users and punches for the punch download";
    }
}

TEST(ChunkTest, FaultyNetworksStillGiveExactTables)
{
    struct Case
    {
        std::string name;
        bool tcp;
        SimulatorOptions options;
    };
    std::vector<Case> cases;
    SimulatorOptions split;
    split.splitTcp = true;
    cases.push_back({"split tcp", true, split});
    SimulatorOptions lossy;
    lossy.udpDrop = 0.003;
    lossy.udpDuplicate = 0.003;
    cases.push_back({"udp loss and duplicates", false, lossy});
    SimulatorOptions reorder;
    reorder.udpReorder = 0.02;
    cases.push_back({"udp reorder", false, reorder});
    SimulatorOptions shortChunks;
    shortChunks.shortChunk = 2;
    shortChunks.badChunkAck = 1;
    cases.push_back({"wrong chunk sizes and a bad acknowledgement (tcp)", true, shortChunks});
    cases.push_back({"wrong chunk sizes and a bad acknowledgement (udp)", false, shortChunks});
    for (auto &c : cases) {
        // Set here so that every case moves the same amount of data with the same seed: 6000
        // punches need several chunks on both transports, giving each fault a chance to strike.
        // The timeout is 500 ms instead of the usual 2 s, so waiting for lost packets stays short.
        c.options.punches = 6000;
        c.options.seed = 11;
        Rig rig(c.options, c.tcp, 500ms);
        const auto logs = runTask(Attendance::get(rig.session));
        expectSameLogs(logs, rig.simulator->data().attendances, c.name);
    }
}

TEST(ChunkTest, FailuresAreReportedNeverAnEmptyLog)
{
    struct Case
    {
        std::string name;
        bool tcp;
        SimulatorOptions options;
        // Only part of the message has to match; for the cut connection that is the single word
        // "closed".
        std::string error;
    };
    std::vector<Case> cases;
    SimulatorOptions refusedRelease;
    refusedRelease.refused = {cmdFreeData};
    cases.push_back({"release refused", true, refusedRelease, "TerminalNetworkError: Can't free data"});
    SimulatorOptions refusedRead;
    refusedRead.refused = {cmdReadWithBuffer};
    cases.push_back({"read refused", false, refusedRead, "TerminalNetworkError: RWB Not supported"});
    SimulatorOptions badChunks;
    badChunks.shortChunk = 100;
    // With 3000 punches the table is 120,004 bytes, so the first TCP request is for 65,472 bytes
    // from offset 0, and those are the two numbers in the message.
    cases.push_back(
        {"every chunk short", true, badChunks, "TerminalConnectionError: Can't read chunk 0:[65472]"});
    SimulatorOptions cut;
    cut.cutTransfer = true;
    cases.push_back({"connection cut mid-transfer", true, cut, "closed"});
    for (auto &c : cases) {
        c.options.punches = 3000;
        Rig rig(c.options, c.tcp, 500ms);
        // Capturing must begin before the download, as the error line is written while it runs,
        // and must be ended in each round, because gtest allows only one stderr capture at a time.
        testing::internal::CaptureStderr();
        const std::string error = errorText([&] { runTask(Attendance::get(rig.session)); });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // Looks for the complete error text the caller got, not just the expected part, so the log
        // line and the exception must agree.
        EXPECT_NE(log.find("❌ Error retrieving attendances: " + error), std::string::npos) << c.name << log;
    }
}

TEST(ChunkTest, NoRecordsMeansNoTransfer)
{
    SimulatorOptions options;
    // With a record count of 0 the download returns an empty list without a single buffered read,
    // so the user table isn't fetched either.
    options.counters = {{"records", 0}};
    Rig rig(options, true);
    EXPECT_TRUE(runTask(Attendance::get(rig.session)).empty());
    EXPECT_EQ(rig.simulator->requestCount(cmdReadWithBuffer), 0);
}

// ---- Live capture ----

namespace {

// Collects punches until the stream ends. Reaching stopAfter only asks for the cancel and doesn't
// leave the loop, so the stream can finish its own clean-up, such as unregistering. A stopAfter
// that is never reached leaves an error as the way out; it is thrown from co_await and the punches
// collected so far are lost.
QCoro::Task<std::vector<AttendanceLog>> capture(SessionPtr session, std::chrono::milliseconds silence,
                                                int stopAfter)
{
    std::vector<AttendanceLog> logs;
    auto stream = Attendance::streamLiveCapture(session, silence);
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        logs.push_back(*it);
        if (static_cast<int>(logs.size()) == stopAfter)
            co_await Attendance::cancelLiveCapture(session);
    }
    co_return logs;
}

// Injects the punches once the terminal has a registered listener.
void injectWhenRegistered(TerminalSimulator &simulator, QTimer &timer, std::vector<QString> ids)
{
    // Polls every 10 ms, since a punch injected before registration would have no listener. The
    // timer is stopped before injecting so the ids go out once. The ids are copied into the
    // lambda, but the simulator and timer are held by reference and must outlive the connection.
    QObject::connect(&timer, &QTimer::timeout, &simulator, [&simulator, &timer, ids] {
        if (simulator.peersWithEvents() == 0)
            return;
        timer.stop();
        for (const QString &id : ids)
            simulator.injectPunch(id);
    });
    timer.start(10);
}

// Three users whose ids differ from their uids: uid 1 has id "41", uid 2 has "42" and uid 3 has
// "43". A test can therefore tell a looked-up uid from an id merely turned into a number. Two
// characters also fit the shortest id field the layouts leave.
sim::SimulatorData shortIdUsers()
{
    sim::SimulatorData data;
    for (int uid = 1; uid <= 3; ++uid) {
        UserInfo user;
        user.uid = uid;
        user.userId = std::to_string(40 + uid);
        user.name = "Short " + std::to_string(uid);
        user.role = UserType::user;
        user.password = "";
        user.cardNo = 0;
        user.groupId = "1";
        data.users.push_back(user);
    }
    return data;
}

} // namespace

class LiveCaptureTest : public ::testing::TestWithParam<std::tuple<bool, int>>
{
};

TEST_P(LiveCaptureTest, DeliversPunchesInEveryEventLayoutAndEndsOnCancel)
{
    const auto [tcp, eventSize] = GetParam();
    SimulatorOptions options;
    options.eventSize = eventSize;
    Rig rig(options, tcp);
    // Replaced before the capture starts, because punches are resolved to uids through this table.
    rig.simulator->setData(shortIdUsers());
    QTimer injector;
    injectWhenRegistered(*rig.simulator, injector,
                         {QStringLiteral("42"), QStringLiteral("77"), QStringLiteral("41")});

    // A silence limit of 60 s keeps the silence probe out of a test that should finish much
    // sooner.
    const auto logs = runTask(capture(rig.session, 60s, 3));
    ASSERT_EQ(logs.size(), 3u);
    // Short layouts carry only the first bytes of the id text.
    const std::size_t idBytes = eventSize >= 32 ? 24 : eventSize == 12 ? 4 : 2;
    // The cut is 24 bytes for sizes 32 and up, 4 for size 12, and 2 for sizes 10 and 14, so "42"
    // comes through whole in every layout.
    EXPECT_EQ(logs[0].id, std::string("42").substr(0, idBytes));
    EXPECT_EQ(logs[0].uid, 2) << "resolved through the terminal's users";
    EXPECT_EQ(logs[1].uid, 77) << "an unknown numeric id is its own uid";
    EXPECT_EQ(logs[2].uid, 1);
    EXPECT_FALSE(rig.session->capturing());
    // Registered, then unregistered after the cancel.
    EXPECT_EQ(rig.simulator->requestCount(cmdRegEvent), 2);
    EXPECT_EQ(rig.simulator->peersWithEvents(), 0);
    runTask(Connect::disconnect(rig.session));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LiveCaptureTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(52, 37, 36, 32, 14, 12, 10)),
                         [](const auto &info) {
                             // Joins transport and event size, giving names such as tcp_52. The
                             // std::string is needed because two character pointers can't be
                             // added.
                             return std::string(std::get<0>(info.param) ? "tcp_" : "udp_") +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(LiveCaptureEnd, RepliesOfOtherExchangesAreNotPunches)
{
    SimulatorOptions options;
    Rig rig(options, true);
    rig.simulator->setData(shortIdUsers());
    QTimer injector;
    int exchanges = 0;
    QObject::connect(&injector, &QTimer::timeout, rig.simulator.get(), [&] {
        if (rig.simulator->peersWithEvents() == 0)
            return;
        injector.stop();
        // Exchanges while capturing: their replies must reach them, not the capture.
        [](SessionPtr session, int *done, TerminalSimulator *simulator) -> QCoro::Task<void> {
            // The session, counter and simulator come in as parameters, not captures: the lambda
            // object is gone once the call statement ends, while its coroutine still waits for
            // replies, and parameters live on in the coroutine's own frame.
            for (int i = 0; i < 5; ++i) {
                co_await session->command(cmdReadSizes);
                ++*done;
            }
            // Sent only after the fifth reply. As the capture stops at its first punch, it can't
            // end before all the exchanges are done, which makes the count of 5 below reliable.
            simulator->injectPunch(QStringLiteral("43"));
        }(rig.session, &exchanges, rig.simulator.get());
    });
    injector.start(10);
    const auto logs = runTask(capture(rig.session, 60s, 1));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].id, "43");
    EXPECT_EQ(exchanges, 5);
}

TEST(LiveCaptureEnd, ClosedConnectionEndsTheStreamWithAnError)
{
    SimulatorOptions options;
    options.closeAfter = 6; // connect, enable, then the capture's own set-up
    Rig rig(options, true);
    QTimer injector;
    injectWhenRegistered(*rig.simulator, injector, {});
    // No punch is ever injected and 100 is out of reach, so only the closed connection can end
    // this capture.
    const std::string error = errorText([&] { runTask(capture(rig.session, 60s, 100)); });
    EXPECT_NE(error.find("closed"), std::string::npos) << error;
}

TEST(LiveCaptureEnd, SilentTerminalIsNoticed)
{
    SimulatorOptions options;
    options.silentAfter = 10;
    // UDP has no connection whose closing could be noticed. After 200 ms of silence the capture
    // sends cmdVerifyAuth as a probe, and the missing answer becomes a timeout after the session's
    // 300 ms.
    Rig rig(options, false, 300ms);
    const std::string error = errorText([&] { runTask(capture(rig.session, 200ms, 100)); });
    EXPECT_NE(error.find("Timed out"), std::string::npos) << error;
    EXPECT_NE(error.find("cmdVerifyAuth"), std::string::npos) << error;
}

TEST(LiveCaptureEnd, RefusedRegistration)
{
    SimulatorOptions options;
    options.refused = {cmdRegEvent};
    Rig rig(options, true);
    EXPECT_EQ(errorText([&] { runTask(capture(rig.session, 60s, 1)); }),
              "TerminalConnectionError: Can't register events: 1");
}

namespace {

// What a capture reported through its handlers.
struct CaptureOutcome
{
    std::vector<std::string> punches;
    std::exception_ptr error;

    // The handlers keep a pointer to this object, so it must neither move nor be destroyed while
    // the capture can still call them. The tests declare it before the capture, which makes it the
    // later of the two to go.
    Attendance::LiveCapture::Handlers handlers()
    {
        Attendance::LiveCapture::Handlers h;
        h.punch = [this](AttendanceLog log) { punches.push_back(log.id); };
        h.error = [this](std::exception_ptr e) { error = std::move(e); };
        return h;
    }
};

// Lets the event loop run until `done` holds; false when `limit` passes first.
bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        testing_support::spinFor(5ms);
    }
    return true;
}

// Rethrows `error` and reports whether it is a SessionLostError, and its printed form.
std::pair<bool, std::string> classify(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SessionLostError &e) {
        return {true, e.what()};
    } catch (const std::exception &e) {
        return {false, e.what()};
    }
}

} // namespace

TEST(LiveCaptureEnd, ARestartedTerminalEndsTheCapture)
{
    // Over UDP the terminal forgets the session and answers the probe 2005; over TCP it closes the
    // connection.
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        SimulatorOptions options;
        Rig rig(options, tcp, 500ms);
        CaptureOutcome outcome;
        auto capture = Attendance::LiveCapture::start(rig.session, outcome.handlers(), 300ms);
        // Waits for the terminal to know the listener before a punch is injected. The punch then
        // proves that the capture worked before the restart.
        ASSERT_TRUE(spinUntil([&] { return rig.simulator->peersWithEvents() == 1; }, 5s));
        rig.simulator->injectPunch(QStringLiteral("1002"));
        ASSERT_TRUE(spinUntil([&] { return !outcome.punches.empty(); }, 5s));

        rig.simulator->restart();
        ASSERT_TRUE(spinUntil([&] { return outcome.error != nullptr; }, 5s)) << "still capturing";
        const auto [lost, text] = classify(outcome.error);
        const std::string address = "127.0.0.1:" + std::to_string(rig.simulator->port());
        // Only the 2005 answer counts as a lost session. A closed TCP connection is an ordinary
        // connection error, so callers can tell the two apart.
        if (tcp) {
            EXPECT_FALSE(lost) << text;
            EXPECT_NE(text.find("closed"), std::string::npos) << text;
        } else {
            EXPECT_TRUE(lost) << text;
            EXPECT_EQ(text, "TerminalConnectionError: The terminal at " + address +
                                " no longer knows this session: it answered the silence probe "
                                "(cmdVerifyAuth) with 2005, unauthenticated");
        }
        EXPECT_FALSE(capture->isRunning());
    }
}

TEST(LiveCaptureEnd, AProbeRefusedWithAnotherCodeKeepsCapturing)
{
    SimulatorOptions options;
    Rig rig(options, false, 500ms);
    CaptureOutcome outcome;
    auto capture = Attendance::LiveCapture::start(rig.session, outcome.handlers(), 150ms);
    ASSERT_TRUE(spinUntil([&] { return rig.session->capturing(); }, 5s));
    // Refused only once the capture is running, and the record is cleared next, so the count below
    // covers probes sent after this point.
    rig.simulator->refuse(cmdVerifyAuth);
    rig.simulator->clearReceived();
    // At a silence limit of 150 ms, 700 ms has room for about four probes; asking for two leaves
    // slack on a slow machine.
    testing_support::spinFor(700ms);
    EXPECT_GE(rig.simulator->requestCount(cmdVerifyAuth), 2);
    // gtest evaluates the streamed message only when the check fails, so classify is never handed
    // a null pointer here.
    EXPECT_FALSE(outcome.error) << classify(outcome.error).second;
    EXPECT_TRUE(capture->isRunning());
    // Still running isn't enough: this punch shows that events are delivered after the refused
    // probes.
    rig.simulator->injectPunch(QStringLiteral("1003"));
    ASSERT_TRUE(spinUntil([&] { return !outcome.punches.empty(); }, 5s));
    EXPECT_EQ(outcome.punches.front(), "1003");
}

TEST(SessionLost, ReadSizesOnAForgottenSession)
{
    struct Case
    {
        const char *name;
        std::chrono::milliseconds downtime;
        bool lost;
        std::string error; // part of the printed form
    };
    // A downtime of 0 ms lets the terminal answer straight away without knowing the session. At 10
    // s it stays silent far beyond the 200 ms timeout, and silence alone must not be reported as a
    // lost session.
    const std::vector<Case> cases = {
        {"restarted", 0ms, true, "no longer knows this session: it answered cmdReadSizes with 2005"},
        {"still down", 10s, false, "TerminalNetworkError: Timed out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorOptions options;
        Rig rig(options, false, 200ms);
        // Shows that the session works before the restart, so the later error comes from the
        // restart.
        ASSERT_TRUE(runTask(Util::readSizes(rig.session)));
        rig.simulator->restart(c.downtime);
        std::exception_ptr error;
        // The exception itself is kept, not just its text, because classify has to look at its
        // type.
        try {
            runTask(Util::readSizes(rig.session));
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << "no error";
        const auto [lost, text] = classify(error);
        EXPECT_EQ(lost, c.lost) << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        if (c.lost) {
            // rfind with position 0 can match only at the very start, so this checks that the
            // message begins with the error kind and the terminal's address.
            EXPECT_EQ(text.rfind("TerminalConnectionError: The terminal at 127.0.0.1:" +
                                     std::to_string(rig.simulator->port()),
                                 0),
                      0u)
                << text;
        }
    }
}
