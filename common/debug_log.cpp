/*
 * Keeps two process-wide states, an on/off switch and a sink; a line passes the switch first, then
 * goes to the sink or, while that is empty, to stderr.
 */
#include "common/debug_log.h"

#include <atomic>
#include <cstdio>
#include <utility>

namespace rollmere {

namespace {

DebugLogSink &currentSink()
{
    // Built on first use, so static initializers in other files can already log.
    static DebugLogSink sink;
    return sink;
}

// Atomic: the reference server writes lines from its worker threads.
std::atomic<bool> logEnabled{true};

} // namespace

bool debugLogEnabled()
{
    return logEnabled.load(std::memory_order_relaxed);
}

bool setDebugLogEnabled(bool enabled)
{
    return logEnabled.exchange(enabled, std::memory_order_relaxed);
}

void debugLog(std::string_view line)
{
    if (!debugLogEnabled())
        return;
    if (const DebugLogSink &sink = currentSink()) {
        sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

DebugLogSink setDebugLogSink(DebugLogSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace rollmere
