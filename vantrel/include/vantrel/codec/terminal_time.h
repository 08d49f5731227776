#pragma once

#include <cstdint>

#include "vantrel/codec/civil_time.h"

namespace vantrel {

// Terminal time: seconds in a calendar of 31-day months and 12-month years counted from 2000.
// Days past the end of their month roll over into the next month (2023-02-30 is 2023-03-02).
CivilDateTime decodeTerminalTime(std::uint32_t t);

// Inverse of decodeTerminalTime for dates from 2000-01-01 00:00:00 to 2133-08-18 06:28:15.
// Throws std::out_of_range for a date outside that range or a field outside its calendar range.
std::uint32_t encodeTerminalTime(const CivilDateTime &t);

} // namespace vantrel
