/*
 * Prints the measured results as text to a stream the caller owns: a legend, the transfer table,
 * decoding, the tool runs, the goals and last the failures. Nothing is measured here; seconds,
 * bytes and kilobytes are only scaled for reading. The goal lines come from benchRows, while the
 * decoding goal is judged in this code.
 */
#include "link_bench_report.h"

#include "link_bench_rows.h"

namespace linkbench {
namespace {

// Records per second: 200,000 punches decoded in 10 ms just reach it. benchRows gives decoding no
// goal, so this is the one place where it is judged.
constexpr double decodeGoal = 20e6;

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Divides by 1024, so 51,200 KB print as 50.0. Table sizes in this report are divided by 1e6
// instead, and the two kinds of MB are not interchangeable.
double megabytes(long kilobytes)
{
    return static_cast<double>(kilobytes) / 1024.0;
}

void printRun(std::FILE *out, const char *download, const char *transport, const char *client,
              const RunFigures &f)
{
    // The field widths repeat those of the heading in printTransfers; change both together or the
    // columns drift apart. Times are kept in seconds and become milliseconds only here.
    std::fprintf(out, "%-6s %-4s %-8s %8.1f %10.0f %7.1f %8.1f %7.1f %7.1f %8.1f %8.1f %7ld\n", download,
                 transport, client, f.wallSeconds * 1e3, f.recordsPerSecond(), f.megabytesPerSecond(),
                 f.cpuSeconds() * 1e3, f.userSeconds * 1e3, f.systemSeconds * 1e3, f.serverSeconds * 1e3,
                 megabytes(f.peakRssKb), f.minorFaults);
}

void printTransfers(std::FILE *out, const BenchResults &results)
{
    std::fprintf(out, "%-6s %-4s %-8s %8s %10s %7s %8s %7s %7s %8s %8s %7s\n", "table", "link", "client",
                 "wall ms", "records/s", "MB/s", "CPU ms", "user", "sys", "server", "peak MB", "faults");
    // Each row gives three lines, one per client, and then the wall ratios: 30 ms against a floor
    // of 20 ms prints 1.50. A floor without a wall time prints 0.00, which means unknown, not
    // fast.
    for (const TransferRow &row : results.rows) {
        const char *download = row.what == Download::logs ? "logs" : "users";
        const char *transport = row.tcp ? "TCP" : "UDP";
        printRun(out, download, transport, "vantrel", row.link);
        printRun(out, download, transport, "warm", row.warm);
        printRun(out, download, transport, "floor", row.floor);
        std::fprintf(
            out, "%-6s %-4s wall / floor: vantrel %.2f, warm %.2f; %zu wire bytes in %zu packets\n\n",
            download, transport, row.ratio(row.link), row.ratio(row.warm), row.wireBytes, row.packets);
    }
}

} // namespace

void printReport(std::FILE *out, const BenchOptions &options, const BenchResults &results)
{
    const TableSizes &s = options.sizes;
    // The product is computed in double, so big tables don't overflow int. 200,000 punches of 40
    // bytes plus the 4-byte total print as 8.00 MB, and 20,000 users of 72 bytes as 1.44 MB.
    const double punchMb = (4.0 + static_cast<double>(s.punches) * s.punchRecord) / 1e6;
    const double userMb = (4.0 + static_cast<double>(s.users) * s.userRecord) / 1e6;
    std::fprintf(out,
                 "Terminal-link download from vantrel-sim over 127.0.0.1, median of %d runs (by wall time)\n"
                 "  logs:  %d punches (%d-byte records, %.2f MB) and the %d users they need "
                 "(%d-byte records, %.2f MB)\n"
                 "  users: the %d users alone\n"
                 "  records = records decoded; MB = table bytes / 1e6\n"
                 "  CPU = the client process's own (user + sys); server = CPU of vantrel-sim, or of the "
                 "floor's server thread\n"
                 "  faults = the client's minor page faults (first touches of fresh memory)\n"
                 "  vantrel = a fresh client process (as `vantrel logs`); warm = the third download of one "
                 "process\n"
                 "  floor = the same packets, same sizes, same request/reply order, plain sockets, "
                 "no protocol work\n\n",
                 options.repeats, s.punches, s.punchRecord, punchMb, s.users, s.userRecord, userMb, s.users);
    printTransfers(out, results);

    const DecodeFigures &d = results.decode;
    // The verdict uses the unrounded rate, so 19.99 million records/s prints as 20.0 and is still
    // MISSED.
    std::fprintf(
        out,
        "Decoding alone, one thread, in memory (best of 5, CPU time; first round into fresh "
        "memory in brackets):\n"
        "  %d %d-byte punches: %.1f ms (%.1f ms), %.1f million records/s (goal >= %.0f million: %s)\n"
        "  %d %d-byte users:   %.1f ms (%.1f ms), %.1f million records/s\n\n",
        s.punches, s.punchRecord, d.punchSeconds * 1e3, d.punchFirstSeconds * 1e3, d.punchesPerSecond / 1e6,
        decodeGoal / 1e6, verdict(d.punchesPerSecond >= decodeGoal), s.users, s.userRecord,
        d.userSeconds * 1e3, d.userFirstSeconds * 1e3, d.usersPerSecond / 1e6);

    // The times and page faults belong to the median run, but the peak RSS is the highest of all
    // runs, so one line can mix two runs. No tool runs, no lines.
    for (const ToolRun &tool : results.tools) {
        const ChildExit &e = tool.exit;
        std::fprintf(out,
                     "vantrel logs (TCP), %d punches and %d users, %s to %s, whole process (median of "
                     "its runs):\n"
                     "  wall %.3f s including start-up; CPU %.3f s user + %.3f s sys; peak RSS %.1f MB; "
                     "%ld page faults\n\n",
                     tool.punches, s.users, tool.format.c_str(), tool.toFile ? "a file" : "/dev/null",
                     e.wallSeconds, seconds(e.usage.ru_utime), seconds(e.usage.ru_stime),
                     megabytes(tool.peakRssKb), e.usage.ru_minflt);
    }
    std::fputs("Figures against their goals:\n", out);
    // The widths only pad: a longer figure is printed whole and pushes the rest of its line to the
    // right.
    for (const BenchRow &row : benchRows(options, results))
        std::fprintf(out, "  %-7s %-58s %10s  floor %10s  %7s  goal %-9s %s\n", row.area.c_str(),
                     row.figure.c_str(), row.measured.c_str(), row.floor.c_str(), row.ratio.c_str(),
                     row.goal.c_str(), row.verdict.c_str());
    std::fputc('\n', out);
    // benchRows has already listed each failure as a MISSED row; they are repeated here so that
    // they end the report.
    for (const std::string &failure : results.failures)
        std::fprintf(out, "FAILED: %s\n", failure.c_str());
}

} // namespace linkbench
