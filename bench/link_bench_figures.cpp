/*
 * Measures a run as the difference between two readings of the clock and of the process's resource
 * usage, and turns the result into a line of text and back. figuresLine and parseFiguresLine must
 * keep the same fields in the same order, since one process prints the line and another parses it.
 */
#include "link_bench_figures.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace linkbench {

RunClock::RunClock()
{
    getrusage(RUSAGE_SELF, &m_usage);
    m_start = std::chrono::steady_clock::now();
}

RunFigures RunClock::stop(std::uint64_t records, std::uint64_t tableBytes) const
{
    // The wall clock is read first here and last in the constructor, so neither getrusage call
    // falls inside the wall time.
    const auto end = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    RunFigures f;
    f.wallSeconds = std::chrono::duration<double>(end - m_start).count();
    f.userSeconds = seconds(usage.ru_utime) - seconds(m_usage.ru_utime);
    f.systemSeconds = seconds(usage.ru_stime) - seconds(m_usage.ru_stime);
    // Not a difference: this is the peak since the process began.
    f.peakRssKb = usage.ru_maxrss;
    f.minorFaults = usage.ru_minflt - m_usage.ru_minflt;
    f.records = records;
    f.tableBytes = tableBytes;
    return f;
}

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string figuresLine(const RunFigures &f)
{
    char line[256];
    std::snprintf(line, sizeof line, "figures %.6f %.6f %.6f %ld %ld %" PRIu64 " %" PRIu64, f.wallSeconds,
                  f.userSeconds, f.systemSeconds, f.peakRssKb, f.minorFaults, f.records, f.tableBytes);
    return line;
}

std::optional<RunFigures> parseFiguresLine(const std::string &line)
{
    RunFigures f;
    // All seven fields must parse; serverSeconds isn't in the line and stays 0.
    if (std::sscanf(line.c_str(), "figures %lf %lf %lf %ld %ld %" SCNu64 " %" SCNu64, &f.wallSeconds,
                    &f.userSeconds, &f.systemSeconds, &f.peakRssKb, &f.minorFaults, &f.records,
                    &f.tableBytes) != 7)
        return std::nullopt;
    return f;
}

RunFigures median(std::vector<RunFigures> runs)
{
    if (runs.empty())
        return {};
    std::sort(runs.begin(), runs.end(),
              [](const RunFigures &a, const RunFigures &b) { return a.wallSeconds < b.wallSeconds; });
    // Three runs give index 1, the middle one; four give index 2, the slower of the middle two.
    return runs[runs.size() / 2];
}

} // namespace linkbench
