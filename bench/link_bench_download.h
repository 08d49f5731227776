#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "link_bench_figures.h"
#include "link_bench_plan.h"

namespace linkbench {

// One download through the terminal link from the simulator on 127.0.0.1:`port`, in this process
// (a QCoreApplication must exist). The figures cover the download and decoding only, from the first
// request to the decoded records; connecting and closing are outside. Returns the failure's text
// when the download fails or brings back another number of records than `sizes` promise.
std::variant<RunFigures, std::string> runLinkDownload(Download what, bool tcp, std::uint16_t port,
                                                      const TableSizes &sizes);

} // namespace linkbench
