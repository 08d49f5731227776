// The status endpoint under a flood of connections: one rollmere-sync with a live terminal and its
// status endpoint, flooded for five seconds by one client as fast as it can open connections,
// while a monitor probes /healthz every 200 ms. The agent's event loop, which also drives the
// terminals and the watchdog, may not stall for more than 100 ms at a time, every probe must be
// answered within a second, and the agent's memory must come back after the flood.
//
// The stall is read from the agent itself: with WATCHDOG_USEC=20000 it sends WATCHDOG=1 from its
// event loop every 10 ms, and the kernel stamps each datagram as it arrives, so the longest gap
// between two is the longest turn of the loop, whatever this process is busy with.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "bench/app_bench_support.h"
#include "tests/connection_flood.h"

namespace {

using namespace std::chrono_literals;
using appbench::Child;

constexpr std::chrono::microseconds watchdogPeriod{20000};
// The agent ticks at half the period.
constexpr double tickMs = 10;

// systemd's notification socket, as far as the watchdog goes: the arrival time of every WATCHDOG=1.
// A thread of its own reads it at once, as systemd does: a sender whose datagrams are not read
// would block in sd_notify and stall for that.
class WatchdogTicks
{
public:
    explicit WatchdogTicks(const QString &path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        const timeval poll{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), 100));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (bound_)
            reader_ = std::thread([this] { read(); });
    }
    ~WatchdogTicks()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        ::close(fd_);
    }

    bool bound() const { return bound_; }

    std::size_t count() const
    {
        const std::lock_guard lock(mutex_);
        return ticks_.size();
    }

    // The longest gap between two ticks from the `from`-th on, in milliseconds.
    double longestGap(std::size_t from) const
    {
        const std::lock_guard lock(mutex_);
        double longest = 0;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < ticks_.size(); ++i)
            longest = std::max(longest, ticks_[i] - ticks_[i - 1]);
        return longest;
    }

private:
    void read()
    {
        char data[512];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
        while (!stop_) {
            iovec piece{data, sizeof data};
            msghdr message = {};
            message.msg_iov = &piece;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(fd_, &message, 0);
            if (size <= 0 || std::string_view(data, static_cast<std::size_t>(size)) != "WATCHDOG=1")
                continue;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                    timeval at;
                    std::memcpy(&at, CMSG_DATA(c), sizeof at);
                    const std::lock_guard lock(mutex_);
                    ticks_.push_back(static_cast<double>(at.tv_sec) * 1000.0 + at.tv_usec / 1000.0);
                }
        }
    }

    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    // Arrival times in milliseconds of the system clock.
    std::vector<double> ticks_;
    std::thread reader_;
};

int run(std::chrono::seconds floodLength, const appbench::Rows &rows)
{
    QTemporaryDir dir;
    const QString seedFile = dir.filePath(QStringLiteral("seed.json"));
    {
        QFile file(seedFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray::fromStdString(appbench::serverSeed(10).dump()));
    }
    appbench::Server server;
    if (!server.start(QStringLiteral(APP_BENCH_SERVER), seedFile)) {
        std::fprintf(stderr, "status_flood_bench: the server did not start\n");
        return 1;
    }
    Child sim;
    if (!sim.start(QStringLiteral(APP_BENCH_SIMULATOR),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"),
                    QStringLiteral("10"), QStringLiteral("--punches"), QStringLiteral("300")},
                   true)) {
        std::fprintf(stderr, "status_flood_bench: the simulator did not start\n");
        return 1;
    }
    const QStringList simLine = sim.takeLines(1, 30s);
    if (simLine.isEmpty())
        return 1;
    const QString terminal = QStringLiteral("127.0.0.1:") + simLine.first().section(QLatin1Char(':'), -1);

    WatchdogTicks watchdog(dir.filePath(QStringLiteral("notify")));
    if (!watchdog.bound())
        return 1;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("notify")));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(watchdogPeriod.count()));
    Child agent;
    agent.process().setProcessEnvironment(env);
    if (!agent.start(QStringLiteral(APP_BENCH_SYNC),
                     {QStringLiteral("--no-debug-log"), QStringLiteral("--status-listen"),
                      QStringLiteral("0"), QStringLiteral("--base-url"), server.baseUrl(), terminal},
                     true)) {
        std::fprintf(stderr, "status_flood_bench: rollmere-sync did not start\n");
        return 1;
    }
    const QStringList synced = agent.takeLines(1, 60s);
    static const QRegularExpression statusLine(QStringLiteral(R"(status on http://[^ ]*:(\d+)/metrics)"));
    const auto port =
        static_cast<quint16>(statusLine.match(QString::fromUtf8(agent.err)).captured(1).toUInt());
    if (synced.isEmpty() || !synced.first().contains(QStringLiteral(" synced ")) || port == 0) {
        std::fprintf(stderr, "status_flood_bench: the agent did not sync\n%s\n", agent.err.constData());
        return 1;
    }
    const qint64 pid = agent.pid();

    // Before: the loop's turns with a terminal and nobody at the door.
    const std::size_t quietFrom = watchdog.count();
    appbench::pump(3s);
    const double quietGap = watchdog.longestGap(quietFrom);
    const double rssBefore = appbench::rssMb(pid);

    const std::size_t floodFrom = watchdog.count();
    const connection_flood::FloodRun flood = connection_flood::floodAndProbe(
        port, floodLength, 200ms, [&](connection_flood::Clock::time_point end) {
            appbench::pumpUntil([&] { return connection_flood::Clock::now() >= end; }, floodLength + 10s);
        });
    const double floodGap = watchdog.longestGap(floodFrom);
    const double peak = appbench::peakRssMb(pid);
    appbench::pump(3s);
    const double rssAfter = appbench::rssMb(pid);
    const connection_flood::Probe after = connection_flood::probe(port);
    const bool alive = agent.running();
    agent.stop();

    long answered = 0;
    double slowest = 0;
    for (const connection_flood::Probe &probe : flood.probes) {
        answered += probe.status.empty() ? 0 : 1;
        slowest = std::max(slowest, static_cast<double>(probe.took.count()));
    }
    std::printf("flood: %ld connections in %lld s; probes answered %ld of %zu, slowest %.0f ms; after: %s\n",
                flood.opened, static_cast<long long>(floodLength.count()), answered, flood.probes.size(),
                slowest, after.status.empty() ? "no answer" : after.status.c_str());
    std::printf("event loop: longest turn %.1f ms quiet, %.1f ms under the flood (watchdog every %.0f ms)\n",
                quietGap - tickMs, floodGap - tickMs, tickMs);
    std::printf("agent RSS: %.1f MB before, %.1f MB 3 s after, peak %.1f MB; alive %s\n", rssBefore, rssAfter,
                peak, alive ? "yes" : "no");

    const QString load =
        QStringLiteral("%1 s flood, %2 connections").arg(floodLength.count()).arg(flood.opened);
    const double stall = floodGap - tickMs;
    rows.add(QStringLiteral("status endpoint"), load + QStringLiteral(": longest event-loop stall"),
             appbench::ms(stall), appbench::ms(quietGap - tickMs),
             appbench::ratio(stall / std::max(quietGap - tickMs, 1.0)), QStringLiteral("<= 100 ms"),
             appbench::verdict(stall <= 100));
    const bool allAnswered = answered == static_cast<long>(flood.probes.size()) && !after.status.empty();
    rows.add(QStringLiteral("status endpoint"), load + QStringLiteral(": probes answered within 1 s"),
             QStringLiteral("%1 of %2").arg(answered).arg(flood.probes.size()), QStringLiteral("-"),
             QStringLiteral("-"), QStringLiteral("all"), appbench::verdict(allAnswered));
    rows.add(QStringLiteral("status endpoint"), load + QStringLiteral(": slowest probe"),
             appbench::ms(slowest), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("<= 1000 ms"),
             appbench::verdict(slowest <= 1000));
    // Back within 5 MB of where it was: nothing of the flood is kept.
    const bool cameBack = rssAfter <= rssBefore + 5;
    rows.add(QStringLiteral("status endpoint"), load + QStringLiteral(": agent memory 3 s after"),
             QString::number(rssAfter, 'f', 1) + QStringLiteral(" MB"),
             QString::number(rssBefore, 'f', 1) + QStringLiteral(" MB"),
             appbench::ratio(rssAfter / rssBefore), QStringLiteral("<= before + 5 MB"),
             appbench::verdict(cameBack));
    rows.add(QStringLiteral("status endpoint"), load + QStringLiteral(": agent peak memory"),
             QString::number(peak, 'f', 1) + QStringLiteral(" MB"), QStringLiteral("-"), QStringLiteral("-"),
             QStringLiteral("-"), QStringLiteral("info"));
    return alive && stall <= 100 && allAnswered && slowest <= 1000 && cameBack ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "rollmere-sync's status endpoint under a flood of connections, with a monitor probing beside it."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("rows"), QStringLiteral("Append the table rows to FILE."), QStringLiteral("FILE")},
        {QStringLiteral("quick"), QStringLiteral("A 2 s flood instead of 5 s.")},
        {QStringLiteral("seconds"), QStringLiteral("Length of the flood (default 5)."), QStringLiteral("S")},
    });
    parser.process(app);
    std::chrono::seconds length{parser.isSet(QStringLiteral("quick")) ? 2 : 5};
    if (parser.isSet(QStringLiteral("seconds")))
        length = std::chrono::seconds(std::clamp(parser.value(QStringLiteral("seconds")).toInt(), 1, 600));
    return run(length, appbench::Rows(parser.value(QStringLiteral("rows"))));
}
