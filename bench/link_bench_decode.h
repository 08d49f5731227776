#pragma once

#include "link_bench_plan.h"

namespace linkbench {

struct DecodeFigures
{
    double punchesPerSecond = 0;
    double usersPerSecond = 0;
    double punchSeconds = 0;
    double userSeconds = 0;
};

// Decoding of in-memory tables of `sizes` on this thread alone, best of a few rounds (CPU time).
DecodeFigures measureDecoding(const TableSizes &sizes);

} // namespace linkbench
