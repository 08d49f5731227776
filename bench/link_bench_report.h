#pragma once

#include <cstdio>

#include "link_bench_runner.h"

namespace linkbench {

// Prints the figures as tables, each goal beside the figure it concerns.
void printReport(std::FILE *out, const BenchOptions &options, const BenchResults &results);

} // namespace linkbench
