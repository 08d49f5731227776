#pragma once

#include <functional>
#include <string_view>

namespace rollmere {

// Receives one debug line per call.
using DebugSink = std::function<void(std::string_view)>;

} // namespace rollmere
