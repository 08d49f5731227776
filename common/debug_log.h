#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace rollmere {

// How much a line matters, as syslog counts it: `journalctl -p warning` shows Warning and Error.
enum class LogPriority {
    Error = 3,
    Warning = 4,
    Info = 6,
    Debug = 7,
};

// Writes `line` and a newline to `stream` and flushes it. When the stream is the journal's
// ($JOURNAL_STREAM names its device and inode, as systemd sets it for a service) the line starts
// with its priority, "<4>" for a warning, which the journal takes off and keeps; anywhere else
// (a terminal, a pipe, a file) the line is written as it is.
void writeLogLine(std::FILE *stream, LogPriority priority, std::string_view line);

// The developer console: one line per call. On stderr, at debug priority, unless a sink is set.
// Dropped while the log is switched off.
void debugLog(std::string_view line);

// Whether the debug log is on (the library's default; the programs switch it off unless asked).
// Code that builds a costly line checks this first, so that a switched-off log costs no formatting.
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
