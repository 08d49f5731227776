#pragma once

#include "link_bench_plan.h"

namespace linkbench {

struct DecodeFigures
{
    double punchesPerSecond = 0;
    double usersPerSecond = 0;
    double punchSeconds = 0;
    double userSeconds = 0;
    // The first round, whose records land in fresh memory.
    double punchFirstSeconds = 0;
    double userFirstSeconds = 0;
};

// Decoding of in-memory tables of `sizes` on this thread alone (CPU time): the best of a few rounds
// for the rates, and the first round.
DecodeFigures measureDecoding(const TableSizes &sizes);

} // namespace linkbench
