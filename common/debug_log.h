#pragma once

#include <functional>
#include <string_view>

namespace rollmere {

// The developer console: one line per call, no levels, no file. On stderr unless a sink is set.
// Dropped while the log is switched off.
void debugLog(std::string_view line);

// Whether the debug log is on (the default). Code that builds a costly line checks this first, so
// that a switched-off log costs no formatting.
bool debugLogEnabled();

// Switches the debug log on or off for every later line; returns the previous setting.
bool setDebugLogEnabled(bool enabled);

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
