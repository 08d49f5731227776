#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rollmere {

// Microseconds since midnight of a time-of-day text: "HH", "HH:mm" or "HH:mm:ss", the seconds
// optionally followed by a fraction ("." or "," and digits). Anything else, a field out of range
// included, gives nothing.
std::optional<std::int64_t> parseTimeOfDay(std::string_view text);

// As parseTimeOfDay, but throws TimeFormatError naming `field` and the text.
std::int64_t readTimeOfDay(std::string_view field, std::string_view text);

} // namespace rollmere
