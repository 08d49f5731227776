// A whole sync as the operator's Connect runs it: a terminal of 100,000 punches and 5,000 users,
// from the start of rollmere-sync --once to the server holding every row, on TCP and UDP. The
// floor is the plain download of the same log with the vantrel tool in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "bench/app_bench_support.h"

namespace {

using namespace std::chrono_literals;
using appbench::Child;

struct Plan
{
    int users = 5000;
    int punches = 100000;
    int repeats = 3;
};

// The result of one program run. A program that could not be started leaves the defaults: zero
// figures, ok false and no detail.
struct Timing
{
    double wallMs = 0;
    double cpuMs = 0;
    double peakMb = 0;
    bool ok = false;
    // The program's trimmed output, followed by the end of its error output when the run failed.
    QString detail;
};

// Runs a program to its end; wall time from start to exit, CPU time and peak memory read from
// /proc while it runs (the last reading before it exits).
Timing timeProgram(const QString &program, const QStringList &args, bool keepOut)
{
    Timing t;
    Child child;
    QElapsedTimer clock;
    double endMs = 0;
    // The end is stamped in the signal handler, because the loop below notices the exit only after
    // its current pump and /proc readings.
    QObject::connect(&child.process(), &QProcess::finished, &child.process(),
                     [&] { endMs = clock.nsecsElapsed() / 1e6; });
    clock.start();
    if (!child.start(program, args, true, keepOut))
        return t;
    const qint64 pid = child.pid();
    // Waits at most 600000 ms, ten minutes. Each round samples the process and then lets Qt's
    // event loop run for a moment, which delivers the output and the finished signal.
    while (child.running() && clock.elapsed() < 600000) {
        const double cpu = appbench::cpuSeconds(pid);
        const double peak = appbench::peakRssMb(pid);
        // CPU time and peak memory only grow, so the last reading above zero is the best one. A
        // zero, as from a process that has just gone, must not replace it.
        if (cpu > 0)
            t.cpuMs = cpu * 1000;
        if (peak > 0)
            t.peakMb = peak;
        appbench::pump(1ms);
    }
    // endMs is still 0 if the finished signal has not arrived; the clock is read now instead.
    t.wallMs = endMs > 0 ? endMs : clock.nsecsElapsed() / 1e6;
    t.ok = child.process().exitStatus() == QProcess::NormalExit && child.process().exitCode() == 0;
    t.detail = QString::fromUtf8(child.out).trimmed();
    if (!t.ok)
        t.detail += QString::fromUtf8(child.err.right(2000));
    return t;
}

// Sorts its own copy, so the caller's order stays. For an even count it takes the upper of the two
// middle values: 1, 2, 3, 4 gives index 2, which is 3. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Counts the rows the server should hold after a sync: one for each pair of user and day, however
// many punches that day has. User 7 punching at 08:00 and 16:30 on one day and at 08:00 on the
// next makes three punches but two rows. A file that cannot be opened or parsed gives 0.
std::size_t expectedRows(const QString &dumpFile)
{
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // Exceptions are turned off, so malformed text gives a discarded value, which fails the
    // is_object() test below.
    const nlohmann::json data = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    std::set<std::pair<std::string, std::string>> days;
    if (data.is_object())
        for (const nlohmann::json &log : data.value("attendances", nlohmann::json::array()))
            days.emplace(log.value("id", ""), log.value("timestamp", "").substr(0, 10));
    return days.size();
}

int run(const Plan &plan, const appbench::Rows &rows)
{
    QTemporaryDir dir;
    const QString seedFile = dir.filePath(QStringLiteral("seed.json"));
    {
        // The inner scope closes the file, and so flushes it, before a server is started on it.
        QFile file(seedFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray::fromStdString(appbench::serverSeed(plan.users).dump()));
    }
    const QString dump = dir.filePath(QStringLiteral("terminal.json"));
    Child sim;
    // One simulator serves all runs of both transports, so each sync and each floor reads the same
    // log. Its user count is the one the server is seeded with, and the last day asked for is
    // yesterday.
    if (!sim.start(QStringLiteral(APP_BENCH_SIMULATOR),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"),
                    QString::number(plan.users), QStringLiteral("--punches"), QString::number(plan.punches),
                    QStringLiteral("--end-date"), QDate::currentDate().addDays(-1).toString(Qt::ISODate),
                    QStringLiteral("--dump-data"), dump},
                   true)) {
        std::fprintf(stderr, "sync_bench: the simulator did not start\n");
        return 1;
    }
    // The dump is read only after the ready line, as expectedRows() needs the complete file.
    const QStringList ready = sim.takeLines(1, 120s);
    if (ready.isEmpty()) {
        std::fprintf(stderr, "sync_bench: the simulator is not ready\n%s\n", sim.err.constData());
        return 1;
    }
    // The port is the text after the last colon of the ready line.
    const QString port = ready.first().section(QLatin1Char(':'), -1);
    const std::size_t expected = expectedRows(dump);
    std::printf("terminal 127.0.0.1:%s: %d users, %d punches, %zu rows (user and day) expected\n",
                qPrintable(port), plan.users, plan.punches, expected);

    bool allMet = true;
    for (const bool udp : {false, true}) {
        const QString transport = udp ? QStringLiteral("UDP") : QStringLiteral("TCP");
        std::vector<double> syncs, floors, agentCpu, serverCpu, peaks;
        bool stored = true;
        for (int r = 0; r < plan.repeats; ++r) {
            QStringList floorArgs{QStringLiteral("--port"), port, QStringLiteral("127.0.0.1"),
                                  QStringLiteral("logs")};
            if (udp)
                floorArgs.prepend(QStringLiteral("--udp"));
            // The floor is timed right before the sync in each round, so a slow spell of the
            // machine tends to touch both medians. A failed floor ends the benchmark, as there
            // would be nothing to compare with; a failed sync only marks the transport as not
            // stored.
            const Timing floor = timeProgram(QStringLiteral(APP_BENCH_TOOL), floorArgs, false);
            if (!floor.ok) {
                std::fprintf(stderr, "sync_bench: vantrel logs failed: %s\n", qPrintable(floor.detail));
                return 1;
            }
            floors.push_back(floor.wallMs);

            // A fresh server each time, so every run stores every row.
            appbench::Server server;
            if (!server.start(QStringLiteral(APP_BENCH_SERVER), seedFile)) {
                std::fprintf(stderr, "sync_bench: the server did not start\n");
                return 1;
            }
            QStringList syncArgs{QStringLiteral("--once"), QStringLiteral("--no-debug-log"),
                                 QStringLiteral("--base-url"), server.baseUrl(),
                                 QStringLiteral("127.0.0.1:") + port};
            if (udp)
                syncArgs.prepend(QStringLiteral("--udp"));
            // The server's CPU time is the difference of two readings, so its start and the
            // loading of the seed are left out. The second reading comes before storedRows(),
            // which makes the server work again.
            const double serverCpuBefore = appbench::cpuSeconds(server.child().pid());
            const Timing sync = timeProgram(QStringLiteral(APP_BENCH_SYNC), syncArgs, true);
            const double serverCpuMs = (appbench::cpuSeconds(server.child().pid()) - serverCpuBefore) * 1000;
            const long long held = appbench::storedRows(server.baseUrl());
            std::printf(
                "%s run %d: sync %.1f ms (agent CPU %.1f ms, server CPU %.1f ms, agent peak %.1f MB), "
                "vantrel logs %.1f ms; server holds %lld rows; %s\n",
                qPrintable(transport), r + 1, sync.wallMs, sync.cpuMs, serverCpuMs, sync.peakMb, floor.wallMs,
                held, qPrintable(sync.detail));
            // The count has to match exactly: with 20 rows expected, 21 fails just as 19 does.
            if (!sync.ok || held != static_cast<long long>(expected))
                stored = false;
            syncs.push_back(sync.wallMs);
            agentCpu.push_back(sync.cpuMs);
            serverCpu.push_back(serverCpuMs);
            peaks.push_back(sync.peakMb);
        }
        // Each median is taken on its own, so the ratio below is median by median and not the
        // median of the rounds' ratios. Syncs of 3000 ms against floors of 1200 ms give 2.5.
        const double syncMs = median(syncs);
        const double floorMs = median(floors);
        const QString what = QStringLiteral("whole sync, %1 punches and %2 users, %3")
                                 .arg(plan.punches)
                                 .arg(plan.users)
                                 .arg(transport);
        rows.add(QStringLiteral("sync"), what + QStringLiteral(": server holds every row"),
                 stored ? QStringLiteral("%1 rows").arg(expected) : QStringLiteral("not all rows"),
                 QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("every row"),
                 appbench::verdict(stored));
        rows.add(QStringLiteral("sync"), what + QStringLiteral(" / vantrel logs"), appbench::ms(syncMs),
                 appbench::ms(floorMs), appbench::ratio(syncMs / floorMs), QStringLiteral("-"),
                 QStringLiteral("info"));
        // The agent's CPU time takes the place of the measured value and the server's that of the
        // floor; no ratio is formed.
        rows.add(QStringLiteral("sync"), what + QStringLiteral(": agent CPU, server CPU"),
                 appbench::ms(median(agentCpu)), appbench::ms(median(serverCpu)), QStringLiteral("-"),
                 QStringLiteral("-"), QStringLiteral("info"));
        // Only the stored rows decide the exit status; the times are informative. One failing
        // transport is enough for status 1, but the other is still measured.
        allMet = allMet && stored;
    }
    sim.write("quit\n");
    sim.stop();
    return allMet ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A whole sync of a large terminal with rollmere-sync --once, TCP and UDP."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("rows"), QStringLiteral("Append the table rows to FILE."), QStringLiteral("FILE")},
        {QStringLiteral("quick"), QStringLiteral("One run per transport instead of three.")},
        {QStringLiteral("repeats"), QStringLiteral("Runs per transport (default 3)."), QStringLiteral("N")},
        {QStringLiteral("punches"), QStringLiteral("Punches on the terminal (default 100000)."),
         QStringLiteral("N")},
        {QStringLiteral("users"), QStringLiteral("Users on the terminal and the server (default 5000)."),
         QStringLiteral("N")},
    });
    parser.process(app);
    Plan plan;
    if (parser.isSet(QStringLiteral("quick")))
        plan.repeats = 1;
    // Read after --quick, so an explicit count wins: --quick --repeats 5 makes five runs. Text
    // that is no number converts to 0 and is raised to 1, which keeps the medians from being
    // empty.
    if (parser.isSet(QStringLiteral("repeats")))
        plan.repeats = std::max(1, parser.value(QStringLiteral("repeats")).toInt());
    if (parser.isSet(QStringLiteral("punches")))
        plan.punches = std::max(1, parser.value(QStringLiteral("punches")).toInt());
    // The same number goes to the simulator and to the server's seed, so the limits of 1 and 60000
    // hold for both.
    if (parser.isSet(QStringLiteral("users")))
        plan.users = std::clamp(parser.value(QStringLiteral("users")).toInt(), 1, 60000);
    return run(plan, appbench::Rows(parser.value(QStringLiteral("rows"))));
}
