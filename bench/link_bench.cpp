// Download benchmark of the terminal link against the simulator, next to a plain-socket floor.
// Run without arguments for the full report; --help lists the options.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

#include "link_bench_download.h"
#include "link_bench_floor.h"
#include "link_bench_report.h"
#include "link_bench_rows.h"
#include "link_bench_runner.h"

using namespace linkbench;

namespace {

const char usage[] =
    "usage: link_bench [--punches N] [--users N] [--repeats N] [--tool-punches N]\n"
    "                  [--simulator PATH] [--tool PATH] [--rows FILE]\n"
    "  --punches N       punches in the simulator (default 200000)\n"
    "  --users N         users in the simulator (default 20000)\n"
    "  --repeats N       runs of each download and of its floor (default 3); the median is shown\n"
    "  --tool-punches N  punches for the large run of `vantrel logs` (default 1000000, 0: skip)\n"
    "  --simulator PATH  vantrel-sim program (default: the one built beside this benchmark)\n"
    "  --tool PATH       vantrel program (default: the one built beside this benchmark)\n"
    "  --rows FILE       also append the figures to FILE as table rows (area, figure, measured,\n"
    "                    floor, ratio, goal, verdict; tab-separated)\n"
    "Everything runs on 127.0.0.1. The environment passes to the simulator and the clients, so\n"
    "GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows the effect of huge pages on fresh memory.\n";

// Accepts a whole decimal number from min to max, bounds included, and leaves `out` untouched
// otherwise. Empty text fails because strtol then doesn't move `end`, and "12x" fails because
// `end` stops at the x. A number too large for long comes back as LONG_MAX, which the callers'
// ranges turn away.
bool toInt(const char *text, int min, int max, int &out)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max)
        return false;
    out = static_cast<int>(v);
    return true;
}

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// call gives an empty string, which main treats as an error.
std::string selfPath()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// --client KIND tcp|udp logs|users PORT PUNCHES USERS PUNCH_RECORD USER_RECORD
int runClient(int argc, char *argv[])
{
    TableSizes sizes;
    int port = 0;
    // The count of 10 includes the program's name and --client. Failures go to standard output,
    // the stream that also carries the figures line; exit status 2 marks bad arguments and 1 a
    // failed run.
    if (argc != 10 || !toInt(argv[5], 1, 65535, port) || !toInt(argv[6], 0, 10000000, sizes.punches) ||
        !toInt(argv[7], 0, 65535, sizes.users) || !toInt(argv[8], 8, 1000, sizes.punchRecord) ||
        !toInt(argv[9], 28, 1000, sizes.userRecord)) {
        std::puts("failure: bad client arguments");
        return 2;
    }
    const std::string kind = argv[2];
    // Only the exact words tcp and logs are tested: other text selects UDP or the user download.
    const bool tcp = std::strcmp(argv[3], "tcp") == 0;
    const Download what = std::strcmp(argv[4], "logs") == 0 ? Download::logs : Download::users;
    const auto p = static_cast<std::uint16_t>(port);

    if (kind == "floor") {
        const TransferPlan plan = planDownload(what, sizes, tcp);
        // A punch download also brings the user table, so both count: 200000 punches and 20000
        // users make 220000 records, against 20000 for the users alone. The link download counts
        // the same way, which keeps the rates comparable.
        const std::uint64_t records =
            static_cast<std::uint64_t>(sizes.users) + (what == Download::logs ? sizes.punches : 0);
        try {
            const RunClock clock;
            runFloorClient(plan, tcp, p);
            std::puts(figuresLine(clock.stop(records, plan.tableBytes)).c_str());
            return 0;
        } catch (const std::exception &e) {
            std::printf("failure: floor client: %s\n", e.what());
            return 1;
        }
    }

    // Qt gets only the program's name, not the client arguments. QCoreApplication keeps a
    // reference to this variable, so it must outlive the app.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    const auto outcome = runLinkDownload(what, tcp, p, sizes, kind == "warm");
    if (const auto *failure = std::get_if<std::string>(&outcome)) {
        std::printf("failure: download: %s\n", failure->c_str());
        return 1;
    }
    std::puts(figuresLine(std::get<RunFigures>(outcome)).c_str());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before the options are read, since the loop below would reject --client as a bad
    // argument.
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0)
        return runClient(argc, argv);

    BenchOptions options;
    options.simulator = LINK_BENCH_SIMULATOR;
    options.tool = LINK_BENCH_TOOL;
    options.self = selfPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // An option without its value fails every hasValue test and ends in the last branch, which
        // clears ok. The ++i in the other branches steps over the value, so it isn't read as an
        // option itself.
        bool ok = hasValue;
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--punches" && hasValue) {
            ok = toInt(argv[++i], 100, 10000000, options.sizes.punches);
        } else if (arg == "--users" && hasValue) {
            ok = toInt(argv[++i], 100, 65535, options.sizes.users);
        } else if (arg == "--repeats" && hasValue) {
            ok = toInt(argv[++i], 1, 50, options.repeats);
        } else if (arg == "--tool-punches" && hasValue) {
            ok = toInt(argv[++i], 0, 10000000, options.cliPunches);
        } else if (arg == "--simulator" && hasValue) {
            options.simulator = argv[++i];
        } else if (arg == "--tool" && hasValue) {
            options.tool = argv[++i];
        } else if (arg == "--rows" && hasValue) {
            options.rowsFile = argv[++i];
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "link_bench: bad argument \"%s\"\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    // Tested after parsing, so --help and bad arguments are answered even when /proc can't be
    // read.
    if (options.self.empty()) {
        std::fputs("link_bench: can't find this program's own path\n", stderr);
        return 1;
    }

    const BenchResults results = runBench(options);
    printReport(stdout, options, results);
    // The report is already printed here, so a failure to write the rows changes only the exit
    // status and adds a message.
    if (!options.rowsFile.empty() && !appendRows(options.rowsFile, benchRows(options, results))) {
        std::fprintf(stderr, "link_bench: can't write the rows to %s\n", options.rowsFile.c_str());
        return 1;
    }
    return results.failures.empty() ? 0 : 1;
}
