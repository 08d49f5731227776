#pragma once

#include <functional>
#include <string_view>

namespace rollmere {

// The developer console: one line per call, no levels, no file. On stderr unless a sink is set.
void debugLog(std::string_view line);

using DebugLogSink = std::function<void(std::string_view)>;

// Sends every later debugLog line to `sink` (an empty sink restores stderr); returns the one it
// replaces. For a program that routes the log elsewhere and for tests that read it.
DebugLogSink setDebugLogSink(DebugLogSink sink);

// Routes the debug log to a sink for its own lifetime.
class ScopedDebugLogSink
{
public:
    explicit ScopedDebugLogSink(DebugLogSink sink) : previous_(setDebugLogSink(std::move(sink))) {}
    ~ScopedDebugLogSink() { setDebugLogSink(std::move(previous_)); }
    ScopedDebugLogSink(const ScopedDebugLogSink &) = delete;
    ScopedDebugLogSink &operator=(const ScopedDebugLogSink &) = delete;

private:
    DebugLogSink previous_;
};

} // namespace rollmere
