#pragma once

#include <optional>
#include <string>

#include "tools/vantrel-sim/simulator_data.h"

namespace vantrel::sim {

// {"users":[UserInfo.toJson()...], "attendances":[AttendanceLog.toJson()...]}. A timestamp is
// "yyyy-MM-dd HH:mm:ss", optionally with ".zzz" or a "T" between date and time.
std::optional<SimulatorData> parseData(const std::string &text, std::string *error);
std::string serializeData(const SimulatorData &data);

std::optional<SimulatorData> loadDataFile(const std::string &path, std::string *error);
// Replaces the file whole (a temporary file beside it, then a rename).
bool writeDataFile(const SimulatorData &data, const std::string &path, std::string *error);

} // namespace vantrel::sim
