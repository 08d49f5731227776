#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace linkbench {

// What one measured client run reports.
struct RunFigures
{
    double wallSeconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    long peakRssKb = 0;
    // Page faults served without I/O: first touches of fresh memory.
    long minorFaults = 0;
    std::uint64_t records = 0;
    std::uint64_t tableBytes = 0;
    // CPU time of the serving side (simulator or floor server) during the run; filled in by the parent.
    double serverSeconds = 0;

    double cpuSeconds() const { return userSeconds + systemSeconds; }
    double recordsPerSecond() const { return wallSeconds > 0 ? records / wallSeconds : 0; }
    double megabytesPerSecond() const { return wallSeconds > 0 ? tableBytes / 1e6 / wallSeconds : 0; }
};

// Wall and CPU time of this process from construction to `stop`, and its peak RSS at that point.
class RunClock
{
public:
    RunClock();
    RunFigures stop(std::uint64_t records, std::uint64_t tableBytes) const;

private:
    std::chrono::steady_clock::time_point m_start;
    rusage m_usage{};
};

double seconds(const timeval &t);

// One line on a child's standard output carries its figures to the parent.
std::string figuresLine(const RunFigures &f);
std::optional<RunFigures> parseFiguresLine(const std::string &line);

// The run with the median wall time.
RunFigures median(std::vector<RunFigures> runs);

} // namespace linkbench
