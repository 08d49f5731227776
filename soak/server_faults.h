#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace rollmere::soak {

// The faults the server met, by kind ("500", "502", "503", "close", "delay"), counted from its
// lines "fault: METHOD PATH KIND"; a delay counts as "delay" whatever its length.
std::map<std::string, std::size_t> countServerFaults(const std::vector<std::string> &serverLog);

} // namespace rollmere::soak
