#pragma once

#include <string_view>

namespace rollmere {

// The developer console: one line per call on stderr, no levels, no file.
void debugLog(std::string_view line);

} // namespace rollmere
