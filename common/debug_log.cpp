#include "common/debug_log.h"

#include <cstdio>
#include <utility>

namespace rollmere {

namespace {

DebugLogSink &currentSink()
{
    static DebugLogSink sink;
    return sink;
}

} // namespace

void debugLog(std::string_view line)
{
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
