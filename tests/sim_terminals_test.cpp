// vantrel-sim serving several terminals in one process, each reached with the vantrel tool.

#include <chrono>
#include <memory>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "task_runner.h"

namespace {

using namespace std::chrono_literals;

struct ToolRun
{
    // Stays -1 when the tool could not be started or ran past its 30 seconds, so a test that
    // asserts exit code 0 fails then too.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runTool(const QStringList &args)
{
    QProcess tool;
    tool.start(QStringLiteral(VANTREL_CLI_PATH), args);
    ToolRun run;
    if (!tool.waitForFinished(30000)) {
        // The second wait reaps the killed process, so the QProcess is not destroyed while its
        // child still runs. The output is dropped and the caller gets the default ToolRun.
        tool.kill();
        tool.waitForFinished();
        return run;
    }
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

// Owns the one simulator process of a test. start() launches it and TearDown() ends it, also after
// a failed assertion; a test that never calls start() leaves sim_ idle.
class SimTerminals : public ::testing::Test
{
protected:
    void SetUp() override { testing_support::ensureApp(); }
    void TearDown() override
    {
        // Asks for a normal exit first and kills only after 5 seconds. The last wait covers the
        // killed case; after a normal exit it returns at once.
        if (sim_.state() != QProcess::NotRunning) {
            sim_.write("quit\n");
            if (!sim_.waitForFinished(5000))
                sim_.kill();
            sim_.waitForFinished();
        }
    }

    // Starts the simulator and returns its ready lines' addresses ("HOST:PORT").
    QStringList start(const QStringList &args, int terminals)
    {
        sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim_.start(QStringLiteral(VANTREL_SIM_PATH), args);
        QStringList addresses;
        QDeadlineTimer deadline(20s);
        // Ends when enough lines have come, after 20 seconds, or when the simulator exits early.
        // In the last two cases the list is shorter than `terminals`, so callers check its size
        // before they index it.
        while (addresses.size() < terminals && !deadline.hasExpired() &&
               sim_.state() != QProcess::NotRunning) {
            // Waits for a whole line, as a partial one would give a cut address.
            // waitForReadyRead() also does the reading, since no event loop runs here.
            if (!sim_.canReadLine()) {
                sim_.waitForReadyRead(100);
                continue;
            }
            const QString line = QString::fromUtf8(sim_.readLine()).trimmed();
            // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
            EXPECT_TRUE(line.startsWith(QStringLiteral("vantrel-sim ready on "))) << line.toStdString();
            addresses << line.section(QLatin1Char(' '), -1);
        }
        return addresses;
    }

    static QStringList toolArgs(const QString &address, const QString &command)
    {
        return {QStringLiteral("--port"), address.section(QLatin1Char(':'), -1),
                address.section(QLatin1Char(':'), 0, 0), command};
    }

    QProcess sim_;
};

TEST_F(SimTerminals, EveryAddressIsItsOwnTerminal)
{
    const QStringList addresses = start(
        {QStringLiteral("--terminals"), QStringLiteral("3"), QStringLiteral("--bind"),
         QStringLiteral("127.0.1.1"), QStringLiteral("--port"), QStringLiteral("0"),
         QStringLiteral("--users"), QStringLiteral("4"), QStringLiteral("--punches"), QStringLiteral("20")},
        3);
    ASSERT_EQ(addresses.size(), 3);
    EXPECT_TRUE(addresses[0].startsWith(QStringLiteral("127.0.1.1:")));
    EXPECT_TRUE(addresses[1].startsWith(QStringLiteral("127.0.1.2:")));
    EXPECT_TRUE(addresses[2].startsWith(QStringLiteral("127.0.1.3:")));

    // Each terminal has its own log: the seeds differ.
    const ToolRun first = runTool(toolArgs(addresses[0], QStringLiteral("logs")));
    const ToolRun third = runTool(toolArgs(addresses[2], QStringLiteral("logs")));
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_EQ(third.exitCode, 0) << third.err.toStdString();
    const auto firstLog = nlohmann::json::parse(first.out.toStdString());
    const auto thirdLog = nlohmann::json::parse(third.out.toStdString());
    EXPECT_EQ(firstLog.size(), 20u);
    EXPECT_EQ(thirdLog.size(), 20u);
    EXPECT_NE(firstLog, thirdLog);

    // A punch made on the third terminal is reported there and lands in its log only.
    QProcess live;
    // With --count 1 the tool is expected to exit by itself after one event, and the loop below
    // takes that exit as the sign that a punch was reported.
    live.start(QStringLiteral(VANTREL_CLI_PATH), toolArgs(addresses[2], QStringLiteral("live"))
                                                     << QStringLiteral("--count") << QStringLiteral("1"));
    ASSERT_TRUE(live.waitForStarted(5000));
    // The capture is registered once the tool is waiting; punches before that are not reported.
    QDeadlineTimer deadline(20s);
    while (live.state() == QProcess::Running && !deadline.hasExpired()) {
        // Terminals are numbered from 0 here, so 2 is addresses[2]. The punch is repeated about
        // twice a second until the tool exits, which can leave more than one new record in the
        // log.
        sim_.write("punch-at 2 1003\n");
        // Pushes the command out now: without an event loop QProcess would keep it in its buffer,
        // and waiting on `live` does not serve `sim_`.
        sim_.waitForBytesWritten(1000);
        if (live.waitForFinished(500))
            break;
    }
    ASSERT_EQ(live.state(), QProcess::NotRunning);
    ASSERT_EQ(live.exitCode(), 0) << live.readAllStandardError().toStdString();
    const auto event =
        nlohmann::json::parse(live.readAllStandardOutput().trimmed().split('\n').first().toStdString());
    EXPECT_EQ(event.value("id", ""), "1003");

    const ToolRun thirdAfter = runTool(toolArgs(addresses[2], QStringLiteral("logs")));
    const ToolRun firstAfter = runTool(toolArgs(addresses[0], QStringLiteral("logs")));
    // Greater than 20 rather than exactly 21, because the loop may have punched several times
    // before the capture was registered.
    EXPECT_GT(nlohmann::json::parse(thirdAfter.out.toStdString()).size(), 20u);
    EXPECT_EQ(nlohmann::json::parse(firstAfter.out.toStdString()), firstLog);
}

TEST_F(SimTerminals, PortRangeServesOneTerminalPerPort)
{
    // Ports high in the range, unlikely to be taken; skip rather than fail when they are.
    const QStringList addresses =
        start({QStringLiteral("--ports"), QStringLiteral("47311-47312"), QStringLiteral("--users"),
               QStringLiteral("2"), QStringLiteral("--punches"), QStringLiteral("5")},
              2);
    // A short list here means the simulator gave fewer than two ready lines, so there is nothing
    // to connect to.
    if (addresses.size() != 2)
        GTEST_SKIP() << "ports 47311-47312 are not free";
    EXPECT_EQ(addresses, (QStringList{QStringLiteral("127.0.0.1:47311"), QStringLiteral("127.0.0.1:47312")}));
    for (const QString &address : addresses) {
        const ToolRun run = runTool(toolArgs(address, QStringLiteral("users")));
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(nlohmann::json::parse(run.out.toStdString()).size(), 2u);
    }
}

TEST_F(SimTerminals, BadTerminalOptionsAreRefused)
{
    // Each entry breaks one rule: a range without an end, a reversed range, no terminals, a count
    // together with a range, ten addresses from .250 that would run to .259, and one dump file for
    // two terminals.
    const QStringList cases[] = {
        {QStringLiteral("--ports"), QStringLiteral("5000")},
        {QStringLiteral("--ports"), QStringLiteral("5001-5000")},
        {QStringLiteral("--terminals"), QStringLiteral("0")},
        {QStringLiteral("--terminals"), QStringLiteral("3"), QStringLiteral("--ports"),
         QStringLiteral("5000-5001")},
        // Past the end of the loopback range.
        {QStringLiteral("--terminals"), QStringLiteral("10"), QStringLiteral("--bind"),
         QStringLiteral("127.255.255.250")},
        {QStringLiteral("--terminals"), QStringLiteral("2"), QStringLiteral("--dump-data"),
         QStringLiteral("/tmp/never-written.json")},
    };
    for (const QStringList &args : cases) {
        QProcess sim;
        sim.start(QStringLiteral(VANTREL_SIM_PATH), args);
        // A simulator that accepted the options would go on serving, so the timeout is what
        // catches a wrongly accepted case.
        ASSERT_TRUE(sim.waitForFinished(10000)) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(sim.exitCode(), 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(sim.readAllStandardError().startsWith("vantrel-sim: "))
            << args.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
