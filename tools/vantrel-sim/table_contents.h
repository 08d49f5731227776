#pragma once

#include <string>

#include "tools/vantrel-sim/simulator_data.h"
#include "vantrel/codec/memory_reader.h"

namespace vantrel::sim {

// The data as a client reads it back from tables of these layouts: names cut to their fields,
// 8-byte records resolving their id by uid, and so on. Throws std::invalid_argument for data a
// layout cannot hold (a user id that is not a number in the 28-byte layout, say).
SimulatorData normalizedData(SimulatorData data, int userLayout, int attendanceLayout);

// Appends one punch to the attendance log the way normalizedData would store it.
void appendPunch(SimulatorData &data, const AttendanceLog &log, int attendanceLayout);

// The int field of the counters with this JSON name, or null ("faces" and "facesCap" are
// optional and not returned).
int *counterField(MemoryReader &counters, const std::string &name);

} // namespace vantrel::sim
