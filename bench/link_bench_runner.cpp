/*
 * Runs the whole benchmark: starts a simulator, lets client processes download from it over TCP
 * and UDP, replays the same packet sizes through a FloorServer, times the command-line tool and
 * measures decoding in memory. runBench sets the order and gathers everything in one BenchResults.
 * The helpers report trouble by throwing, and runBench turns that into an entry in failures and
 * goes on with the next step. Each measured client is this same program, started again with
 * clientArguments.
 */
#include "link_bench_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include "link_bench_download.h"
#include "link_bench_floor.h"

namespace linkbench {
namespace {

using namespace std::chrono_literals;

constexpr auto startLimit = 300s; // a million generated punches take a while
// Applies to the wait for a client's line of figures and to a complete run of the tool.
constexpr auto runLimit = 300s;

struct Simulator
{
    std::unique_ptr<ChildProcess> process;
    std::uint16_t port = 0;

    // Also runs when startSimulator throws after the process has started, so a simulator that
    // never became ready is not left behind. It has 10 seconds to obey before it is killed.
    ~Simulator()
    {
        if (process)
            process->stop("quit\n", 10s);
    }
};

std::unique_ptr<Simulator> startSimulator(const BenchOptions &options, int punches)
{
    const TableSizes &s = options.sizes;
    auto sim = std::make_unique<Simulator>();
    // Port 0 leaves the choice of a free port to the system; the real number is read from the
    // ready line. Seed and end date are fixed, so they don't vary between runs.
    sim->process = std::make_unique<ChildProcess>(
        std::vector<std::string>{options.simulator, "--port", "0", "--punches", std::to_string(punches),
                                 "--users", std::to_string(s.users), "--attendance-layout",
                                 std::to_string(s.punchRecord), "--user-layout", std::to_string(s.userRecord),
                                 "--seed", "1", "--end-date", "2024-06-30"},
        ChildProcess::Stream::pipe, ChildProcess::Stream::pipe);
    const auto line = sim->process->readLine(startLimit);
    const std::string prefix = "vantrel-sim ready on 127.0.0.1:";
    // rfind with position 0 tests only for a prefix. The text after it must be a number, or stoi
    // throws and the step is recorded as failed.
    if (!line || line->rfind(prefix, 0) != 0)
        throw std::runtime_error("the simulator did not report ready" +
                                 (line ? ": " + *line : std::string()));
    sim->port = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
    return sim;
}

RunFigures runClient(const BenchOptions &options, const std::string &kind, Download what, bool tcp,
                     std::uint16_t port)
{
    ChildProcess child(clientArguments(options, kind, what, tcp, port), ChildProcess::Stream::null,
                       ChildProcess::Stream::pipe);
    // The line is read before the wait, while the pipe is still being drained; a client blocked on
    // a full pipe would never exit.
    const auto line = child.readLine(runLimit);
    const auto exit = child.wait(10s);
    const std::string name = kind + " " + downloadName(what) + (tcp ? " TCP" : " UDP");
    if (!line)
        throw std::runtime_error(name + ": the client printed nothing");
    // Checked before the exit status, so that when a client prints an error and fails, its own
    // words end up in the message.
    const auto figures = parseFiguresLine(*line);
    if (!figures)
        throw std::runtime_error(name + ": " + *line);
    if (!exit || !exit->exitedCleanly())
        throw std::runtime_error(name + ": the client did not exit cleanly");
    return *figures;
}

RunFigures runAgainstSimulator(const BenchOptions &options, const Simulator &sim, const std::string &kind,
                               Download what, bool tcp)
{
    // The simulator serves many downloads, so its CPU time is the difference between two readings.
    // A warm client's share is divided by warmUpDownloads + 1 to give the mean for one download.
    const double before = processCpuSeconds(sim.process->pid());
    RunFigures f = runClient(options, kind, what, tcp, sim.port);
    f.serverSeconds =
        (processCpuSeconds(sim.process->pid()) - before) / (kind == "warm" ? warmUpDownloads + 1 : 1);
    return f;
}

TransferRow measureTransfer(const BenchOptions &options, const Simulator &sim, Download what, bool tcp)
{
    const TransferPlan plan = planDownload(what, options.sizes, tcp);
    std::vector<RunFigures> link;
    std::vector<RunFigures> warm;
    std::vector<RunFigures> floor;
    // Taking turns keeps all three under the same load from the rest of the machine.
    for (int i = 0; i < options.repeats; ++i) {
        link.push_back(runAgainstSimulator(options, sim, "link", what, tcp));
        warm.push_back(runAgainstSimulator(options, sim, "warm", what, tcp));
        // Each repeat gets a new floor server, which follows the same plan. finish() comes first,
        // and cpuSeconds() is read only if it reported no failure.
        FloorServer server(plan, tcp);
        RunFigures f = runClient(options, "floor", what, tcp, server.port());
        const std::string failure = server.finish();
        if (!failure.empty())
            throw std::runtime_error("floor server: " + failure);
        f.serverSeconds = server.cpuSeconds();
        floor.push_back(f);
    }
    TransferRow row;
    row.what = what;
    row.tcp = tcp;
    // The three medians are taken separately, so the figures in one row can come from different
    // repeats.
    row.link = median(link);
    row.warm = median(warm);
    row.floor = median(floor);
    row.wireBytes = plan.requestBytes() + plan.replyBytes();
    // One request per exchange plus its replies. A download of 14 users over UDP has three
    // exchanges with one reply each, so 6 packets.
    row.packets = plan.exchanges.size() + plan.replyPackets();
    return row;
}

ToolRun measureTool(const BenchOptions &options, const Simulator &sim, int punches, const std::string &format,
                    bool toFile, int repeats)
{
    ToolRun run{punches, format, toFile, {}, 0};
    std::string path;
    if (toFile) {
        // mkstemp replaces the X's in place, so the name must be a writable array. Its descriptor
        // is closed at once because each child opens the path itself and truncates it.
        char name[] = "/tmp/link_bench_output.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("can't create a file for the output of vantrel logs");
        ::close(fd);
        path = name;
    }
    std::vector<ChildExit> exits;
    for (int i = 0; i < repeats; ++i) {
        ChildProcess tool(
            {options.tool, "--port", std::to_string(sim.port), "--format", format, "127.0.0.1", "logs"},
            ChildProcess::Stream::null, toFile ? ChildProcess::Stream::file : ChildProcess::Stream::null,
            path);
        const auto exit = tool.wait(runLimit);
        if (!exit || !exit->exitedCleanly()) {
            // Nothing else removes the file, so it has to go before the throw as well as after the
            // loop.
            if (toFile)
                ::unlink(path.c_str());
            throw std::runtime_error("vantrel logs did not finish cleanly");
        }
        exits.push_back(*exit);
        // The peak covers all runs, while the other figures come from the median run chosen below.
        run.peakRssKb = std::max(run.peakRssKb, exit->usage.ru_maxrss);
    }
    if (toFile)
        ::unlink(path.c_str());
    std::sort(exits.begin(), exits.end(),
              [](const ChildExit &a, const ChildExit &b) { return a.wallSeconds < b.wallSeconds; });
    // Of three runs this is the second, of four the third, the slower of the middle two. repeats
    // must be at least 1, or there is no element to pick.
    run.exit = exits[exits.size() / 2];
    return run;
}

} // namespace

std::vector<std::string> clientArguments(const BenchOptions &options, const std::string &kind, Download what,
                                         bool tcp, std::uint16_t port)
{
    const TableSizes &s = options.sizes;
    // The values after --client are told apart only by position, so the side that reads them must
    // keep this order.
    return {options.self,
            "--client",
            kind,
            tcp ? "tcp" : "udp",
            downloadName(what),
            std::to_string(port),
            std::to_string(s.punches),
            std::to_string(s.users),
            std::to_string(s.punchRecord),
            std::to_string(s.userRecord)};
}

BenchResults runBench(const BenchOptions &options)
{
    BenchResults results;
    // Calls nest: a failed transfer is caught by the inner call and the next one still runs, while
    // the outer call catches a simulator that doesn't start. Only exceptions derived from
    // std::exception are recorded.
    auto attempt = [&](auto step) {
        try {
            step();
        } catch (const std::exception &e) {
            results.failures.push_back(e.what());
        }
    };
    attempt([&] {
        // One simulator serves the four transfers and both tool runs. It stops when this lambda
        // ends, so it takes no CPU time from the decoding measured next.
        const auto sim = startSimulator(options, options.sizes.punches);
        for (Download what : {Download::logs, Download::users})
            for (bool tcp : {true, false})
                attempt([&] { results.rows.push_back(measureTransfer(options, *sim, what, tcp)); });
        for (const char *format : {"json", "csv"})
            attempt([&] {
                results.tools.push_back(
                    measureTool(options, *sim, options.sizes.punches, format, true, options.repeats));
            });
    });
    // Needs no simulator, so there are decoding figures even when the steps above failed.
    results.decode = measureDecoding(options.sizes);
    if (options.cliPunches > 0)
        attempt([&] {
            const auto sim = startSimulator(options, options.cliPunches);
            // The large run is repeated three times at most, however many repeats were asked for.
            results.tools.push_back(
                measureTool(options, *sim, options.cliPunches, "json", false, std::min(options.repeats, 3)));
        });
    return results;
}

} // namespace linkbench
