#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link_bench_decode.h"
#include "link_bench_figures.h"
#include "link_bench_plan.h"
#include "link_bench_process.h"

namespace linkbench {

struct BenchOptions
{
    TableSizes sizes{200000, 20000, 40, 72};
    int repeats = 3;
    // Punches for the large run of the command-line tool; 0 skips it.
    int cliPunches = 1000000;
    // Where the figures go as table rows (scripts/bench); empty: nowhere.
    std::string rowsFile;
    std::string simulator;
    std::string tool;
    // This program, started again as the measured client.
    std::string self;
};

// Median figures of one download and of its floor on one transport.
struct TransferRow
{
    Download what = Download::logs;
    bool tcp = true;
    // A fresh client process, as `vantrel logs` runs.
    RunFigures link;
    // The last of several downloads of one client process, as in a program that keeps running.
    RunFigures warm;
    RunFigures floor;
    std::size_t wireBytes = 0;
    std::size_t packets = 0;

    double ratio(const RunFigures &f) const
    {
        return floor.wallSeconds > 0 ? f.wallSeconds / floor.wallSeconds : 0;
    }
};

// `vantrel logs` as a whole process, start-up and output included.
struct ToolRun
{
    int punches = 0;
    std::string format;
    // Where its standard output went: a file, or /dev/null.
    bool toFile = false;
    // The run with the median wall time, and the highest peak RSS of all runs.
    ChildExit exit;
    long peakRssKb = 0;
};

struct BenchResults
{
    std::vector<TransferRow> rows;
    DecodeFigures decode;
    std::vector<ToolRun> tools;
    std::vector<std::string> failures;
};

BenchResults runBench(const BenchOptions &options);

// The arguments that start this program as a measured client.
std::vector<std::string> clientArguments(const BenchOptions &options, const std::string &kind, Download what,
                                         bool tcp, std::uint16_t port);

} // namespace linkbench
