/*
 * Turns the measured results into rows of ready-made text and appends such rows to a file, one
 * tab-separated line each. benchRows takes the transfers first, then the tool runs, decoding and
 * failures, and compares them with the goals below. A row without a goal carries "-" and the
 * verdict info.
 */
#include "link_bench_rows.h"

#include <cstdio>

namespace linkbench {
namespace {

constexpr double warmGoal = 1.5;
constexpr double freshGoal = 3.0;
constexpr double toolSecondsGoal = 0.1;
constexpr double largeToolSecondsGoal = 0.5;
constexpr double largeToolMegabytesGoal = 100;

// The pattern must take exactly one double. Text beyond 63 characters is cut off, not written past
// the buffer.
std::string format(const char *pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string milliseconds(double seconds)
{
    // One decimal below 100 ms, none from there on: 0.0123 s gives "12.3 ms" and 0.25 s gives "250
    // ms".
    return format(seconds * 1e3 < 100 ? "%.1f ms" : "%.0f ms", seconds * 1e3);
}

// "200,000"
std::string grouped(long long n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in "200000" that is at i
        // = 3. Skipping i = 0 avoids a leading comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

BenchRow ratioRow(const std::string &figure, const RunFigures &f, const RunFigures &floor, double goal)
{
    // Without a floor time the ratio is 0. The verdict below asks for ratio > 0, so such a row
    // can't pass its goal by accident.
    const double ratio = floor.wallSeconds > 0 ? f.wallSeconds / floor.wallSeconds : 0;
    BenchRow row{
        "link", figure, milliseconds(f.wallSeconds), milliseconds(floor.wallSeconds), format("%.2fx", ratio),
        "-",    "info"};
    // A goal of 0 means none, and the row stays at info.
    if (goal > 0) {
        row.goal = format("<= %.1fx", goal);
        row.verdict = verdict(ratio > 0 && ratio <= goal);
    }
    return row;
}

} // namespace

std::vector<BenchRow> benchRows(const BenchOptions &options, const BenchResults &results)
{
    std::vector<BenchRow> rows;
    const TableSizes &s = options.sizes;
    // Points into results.rows, which doesn't change during this call. It stays null when the
    // punch download over TCP gave no row, and the tool rows then show "-" for floor and ratio.
    const TransferRow *tcpLogs = nullptr;
    for (const TransferRow &t : results.rows) {
        const bool logs = t.what == Download::logs;
        const std::string table =
            logs ? "download " + grouped(s.punches) + " punches" : "download " + grouped(s.users) + " users";
        const std::string transport = t.tcp ? " TCP" : " UDP";
        if (logs && t.tcp)
            tcpLogs = &t;
        // The punch download has its warm goal on both transports; a fresh process has its goal on TCP,
        // where the floor is not dominated by datagram round trips. The rest is shown for information.
        rows.push_back(ratioRow(table + transport + ", warm process", t.warm, t.floor, logs ? warmGoal : 0));
        rows.push_back(
            ratioRow(table + transport + ", fresh process", t.link, t.floor, t.tcp ? freshGoal : 0));
    }
    for (const ToolRun &tool : results.tools) {
        const double wall = tool.exit.wallSeconds;
        // The destination stands for the size of the run: runBench sends only the large run to
        // /dev/null.
        const bool large = !tool.toFile;
        const std::string figure = "vantrel logs " + grouped(tool.punches) + " punches " + tool.format +
                                   (tool.toFile ? " to a file" : " to /dev/null") + ", whole process";
        // JSON to a file must finish in 0.1 s and the large run in 0.5 s; CSV to a file gets 0 and
        // is shown for information.
        const double goal = large ? largeToolSecondsGoal : tool.format == "json" ? toolSecondsGoal : 0;
        // The plain-socket download of the same table is what the network alone costs.
        const std::string floor =
            tcpLogs && tool.punches == s.punches ? milliseconds(tcpLogs->floor.wallSeconds) : "-";
        // The ratio makes sense only for equal tables: a run of 1,000,000 punches is not compared
        // with a floor for 200,000.
        const std::string ratio = tcpLogs && tool.punches == s.punches && tcpLogs->floor.wallSeconds > 0
                                      ? format("%.1fx", wall / tcpLogs->floor.wallSeconds)
                                      : "-";
        BenchRow row{"tool", figure, milliseconds(wall), floor, ratio, "-", "info"};
        if (goal > 0) {
            row.goal = "<= " + milliseconds(goal);
            row.verdict = verdict(wall <= goal);
        }
        rows.push_back(row);
        if (large) {
            // Exactly 102,400 KB is 100 MB and still meets the goal.
            const double peak = static_cast<double>(tool.peakRssKb) / 1024.0;
            rows.push_back({"tool", "vantrel logs " + grouped(tool.punches) + " punches, peak memory",
                            format("%.1f MB", peak), "-", "-", format("<= %.0f MB", largeToolMegabytesGoal),
                            verdict(peak <= largeToolMegabytesGoal)});
        }
    }
    const DecodeFigures &d = results.decode;
    if (d.punchesPerSecond > 0)
        rows.push_back({"link", "decode " + grouped(s.punches) + " punches in memory (best round)",
                        milliseconds(d.punchSeconds), "-", "-", "-", "info"});
    // A failed measurement has no figures, so it gets a row of its own and can't drop out of the
    // table unnoticed.
    for (const std::string &failure : results.failures)
        rows.push_back({"link", "FAILED: " + failure, "-", "-", "-", "-", "MISSED"});
    return rows;
}

bool appendRows(const std::string &path, const std::vector<BenchRow> &rows)
{
    std::FILE *out = std::fopen(path.c_str(), "a");
    if (!out)
        return false;
    for (const BenchRow &r : rows)
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r.area.c_str(), r.figure.c_str(),
                     r.measured.c_str(), r.floor.c_str(), r.ratio.c_str(), r.goal.c_str(), r.verdict.c_str());
    // fclose writes out what is still buffered, so a full disk may show only here.
    return std::fclose(out) == 0;
}

} // namespace linkbench
