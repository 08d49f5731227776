#pragma once

#include <string>
#include <vector>

#include "link_bench_runner.h"

namespace linkbench {

// One figure as scripts/bench shows it: seven tab-separated fields per line.
struct BenchRow
{
    std::string area;
    std::string figure;
    std::string measured;
    std::string floor;
    std::string ratio;
    std::string goal;
    std::string verdict; // met, MISSED or info
};

std::vector<BenchRow> benchRows(const BenchOptions &options, const BenchResults &results);

// Appends the rows to `path`; false when it can't be written.
bool appendRows(const std::string &path, const std::vector<BenchRow> &rows);

} // namespace linkbench
