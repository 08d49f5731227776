#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "link_bench_figures.h"
#include "link_bench_plan.h"

namespace linkbench {

// One download through the terminal link from the simulator on 127.0.0.1:`port`, in this process
// (a QCoreApplication must exist). The figures cover the download and decoding only, from the first
// request to the decoded records; connecting and closing are outside. With `warm`, untimed
// downloads on the same session come first, as in a program that downloads again and again.
// Returns the failure's text when a download fails or brings back another number of records than
// `sizes` promise.
// The allocator settles after two downloads (its mmap threshold rises after the first), so the
// third shows what a long-running program pays each time.
constexpr int warmUpDownloads = 2;

std::variant<RunFigures, std::string> runLinkDownload(Download what, bool tcp, std::uint16_t port,
                                                      const TableSizes &sizes, bool warm);

} // namespace linkbench
