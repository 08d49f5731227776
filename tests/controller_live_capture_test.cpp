/*
 * Runs live captures against a simulated terminal on loopback and checks which callbacks arrive,
 * and that none arrive after a stop. The fixture opens one session per test. Most tests start a
 * LiveCapture with a Recorder's handlers, wait until the session reports capturing, then inject
 * punches into the simulator and compare what the Recorder kept. One test reads the underlying
 * stream from a coroutine instead, so that it can destroy the reader in the middle of a wait. A
 * test that expects a punch waits for capturing() first, since an earlier punch could come before
 * the registration.
 */
#include <coroutine>
#include <optional>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "controller_test_support.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/live_capture.h"
#include "vantrel/operations/terminal_link.h"

using namespace controller_testing;
using testing_support::runTask;
using vantrel::Attendance::LiveCapture;

namespace {

// The handlers keep a pointer to this object, so a Recorder must stay in place and outlive its
// capture; the tests declare it first for that reason.
struct Recorder
{
    std::vector<std::string> punches;
    std::vector<std::string> errors;
    int ends = 0;

    LiveCapture::Handlers handlers()
    {
        LiveCapture::Handlers h;
        h.punch = [this](vantrel::AttendanceLog log) { punches.push_back(log.id); };
        h.error = [this](std::exception_ptr e) {
            try {
                // Rethrowing is the way to reach the text inside an exception_ptr.
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                errors.push_back(x.what());
            }
        };
        h.end = [this] { ++ends; };
        return h;
    }
};

// A coroutine whose frame a test destroys while it waits, with everything it holds.
struct Droppable
{
    struct promise_type
    {
        Droppable get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // The body runs at once up to its first wait, so calling the coroutine already starts the
        // stream.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // The frame stays suspended after the body ends, so the handle remains valid and the
        // test's destroy() frees it exactly once.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() {}
    };
    std::coroutine_handle<promise_type> handle;
};

// The session is held by the frame, but `seen` is a plain pointer: its target must outlive the
// coroutine.
Droppable firstPunch(vantrel::SessionPtr session, std::optional<std::string> *seen)
{
    auto stream = vantrel::Attendance::streamLiveCapture(std::move(session));
    auto it = co_await stream.begin();
    if (it != stream.end())
        *seen = (*it).id;
}

class LiveCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testing_support::ensureApp();
        vantrel::sim::SimulatorOptions o;
        o.users = 3;
        o.punches = 2;
        sim = startSimulator(o);
        ASSERT_TRUE(sim);
        session = vantrel::TerminalSession::create(QStringLiteral("127.0.0.1"), {}, sim->port(), true, 1s);
        ASSERT_TRUE(runTask(vantrel::TerminalLink::open(session, std::make_shared<FakePinger>())));
    }

    void TearDown() override
    {
        // Null when a test has already destroyed the simulator and let go of the session.
        if (session)
            runTask(vantrel::TerminalLink::close(session));
    }

    std::unique_ptr<vantrel::sim::TerminalSimulator> sim;
    vantrel::SessionPtr session;
};

} // namespace

TEST_F(LiveCaptureTest, StopThenStartOnOneSessionDeliversEachPunchOnceToTheNewCapture)
{
    Recorder old, fresh;
    auto first = LiveCapture::start(session, old.handlers());
    ASSERT_TRUE(waitUntil([&] { return sim->peersWithEvents() == 1 && session->capturing(); }));
    first->stop();
    EXPECT_FALSE(first->isRunning());
    // An event the terminal sends between the two captures belongs to neither.
    sim->injectPunch(QStringLiteral("1001"));
    testing_support::spinFor(50ms);
    auto second = LiveCapture::start(session, fresh.handlers());
    ASSERT_TRUE(waitUntil([&] { return session->capturing(); }));
    sim->injectPunch(QStringLiteral("1002"));
    ASSERT_TRUE(waitUntil([&] { return !fresh.punches.empty(); }));
    // Time for a duplicate or a stray event to show before the exact comparison.
    testing_support::spinFor(100ms);

    EXPECT_TRUE(old.punches.empty());
    EXPECT_EQ(fresh.punches, std::vector<std::string>{"1002"});
    EXPECT_TRUE(old.errors.empty() && fresh.errors.empty());
    // Stopping from this side is not an end: the end handler stays uncalled.
    EXPECT_EQ(old.ends, 0);
    // The old capture never unregistered what the new one registered.
    EXPECT_EQ(sim->peersWithEvents(), 1);
    EXPECT_TRUE(second->isRunning());

    // Cancelling at the terminal ends the capture normally, unregistered.
    EXPECT_TRUE(runTask(vantrel::Attendance::cancelLiveCapture(session)));
    ASSERT_TRUE(waitUntil([&] { return fresh.ends == 1; }));
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(sim->peersWithEvents(), 0);
}

TEST_F(LiveCaptureTest, StopIsSafeAtAnyMomentAndDestroyingACaptureStopsIt)
{
    // Milliseconds of event loop before the capture goes, so that it is caught at different stages
    // of starting; with 0 the test gives the loop no turn.
    for (int spins : {0, 1, 2, 5, 20}) {
        SCOPED_TRACE(spins);
        Recorder recorder;
        auto capture = LiveCapture::start(session, recorder.handlers());
        for (int i = 0; i < spins; ++i)
            testing_support::spinFor(1ms);
        // 1 and 5 stop first and then destroy; 0, 2 and 20 leave the stopping to the destructor.
        if (spins % 2)
            capture->stop();
        capture.reset();
        sim->injectPunch(QStringLiteral("1001"));
        testing_support::spinFor(30ms);
        EXPECT_TRUE(recorder.punches.empty());
        EXPECT_TRUE(recorder.errors.empty());
    }
    // The session still serves a new capture.
    Recorder last;
    auto capture = LiveCapture::start(session, last.handlers());
    ASSERT_TRUE(waitUntil([&] { return session->capturing(); }));
    sim->injectPunch(QStringLiteral("1003"));
    ASSERT_TRUE(waitUntil([&] { return last.punches == std::vector<std::string>{"1003"}; }));
}

TEST_F(LiveCaptureTest, DroppingTheStreamWhileItWaitsResumesNothing)
{
    std::optional<std::string> seen;
    Droppable reader = firstPunch(session, &seen);
    ASSERT_TRUE(waitUntil([&] { return session->capturing(); }));
    reader.handle.destroy();
    // Checked without a turn of the event loop: destroying the frame must itself take the capture
    // off the session.
    EXPECT_FALSE(session->capturing());
    sim->injectPunch(QStringLiteral("1001"));
    testing_support::spinFor(100ms);
    EXPECT_FALSE(seen);

    // The stream read to its first punch.
    Droppable again = firstPunch(session, &seen);
    ASSERT_TRUE(waitUntil([&] { return session->capturing(); }));
    sim->injectPunch(QStringLiteral("1002"));
    ASSERT_TRUE(waitUntil([&] { return seen.has_value(); }));
    EXPECT_EQ(*seen, "1002");
    // The body has finished, but its frame still rests at the final suspend and has to be freed.
    again.handle.destroy();
}

TEST_F(LiveCaptureTest, SilenceIsProbedAndATerminalThatStopsAnsweringEndsTheCapture)
{
    Recorder recorder;
    auto capture = LiveCapture::start(session, recorder.handlers(), 150ms);
    ASSERT_TRUE(waitUntil([&] { return session->capturing(); }));
    sim->clearReceived();
    // 700 ms holds four whole silences of 150 ms; asking for two probes leaves room for a slow
    // machine.
    testing_support::spinFor(700ms);
    // Several probes answered: still capturing.
    EXPECT_GE(sim->requestCount(vantrel::cmdVerifyAuth), 2);
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_TRUE(capture->isRunning());

    QElapsedTimer elapsed;
    elapsed.start();
    sim.reset();
    ASSERT_TRUE(waitUntil([&] { return !recorder.errors.empty(); }, 5s));
    EXPECT_LT(elapsed.elapsed(), 3000);
    // rfind from position 0 matches at the start or not at all, so this tests the prefix.
    EXPECT_EQ(recorder.errors[0].rfind("TerminalNetworkError: ", 0), 0u) << recorder.errors[0];
    EXPECT_FALSE(capture->isRunning());
    session.reset();
}

TEST_F(LiveCaptureTest, AProbeAnsweredWithARefusalShowsTheTerminalIsThere)
{
    Recorder recorder;
    auto capture = LiveCapture::start(session, recorder.handlers(), 150ms);
    ASSERT_TRUE(waitUntil([&] { return session->capturing(); }));
    // A refusal is still an answer, so it must count as a sign of life.
    sim->refuse(vantrel::cmdVerifyAuth);
    sim->clearReceived();
    testing_support::spinFor(700ms);
    EXPECT_GE(sim->requestCount(vantrel::cmdVerifyAuth), 2);
    // The streamed text is evaluated on failure alone, when the vector has a front.
    EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
    EXPECT_TRUE(capture->isRunning());
    sim->injectPunch(QStringLiteral("1001"));
    ASSERT_TRUE(waitUntil([&] { return !recorder.punches.empty(); }));
    EXPECT_EQ(recorder.punches.front(), "1001");
}
