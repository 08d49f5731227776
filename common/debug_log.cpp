#include "common/debug_log.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include <sys/stat.h>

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

// systemd sets $JOURNAL_STREAM to "DEVICE:INODE" of the stream it connected to the journal; a
// child that inherited the variable but writes elsewhere sees another file.
bool isJournal(std::FILE *stream)
{
    const char *journal = std::getenv("JOURNAL_STREAM");
    struct stat status = {};
    if (journal == nullptr || *journal == '\0' || ::fstat(fileno(stream), &status) != 0)
        return false;
    return std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) == journal;
}

} // namespace

void writeLogLine(std::FILE *stream, LogPriority priority, std::string_view line)
{
    // Looked at once per stream: what a stream is connected to does not change while a program runs.
    static const bool stdoutIsJournal = isJournal(stdout);
    static const bool stderrIsJournal = isJournal(stderr);
    const bool journal = stream == stdout   ? stdoutIsJournal
                         : stream == stderr ? stderrIsJournal
                                            : isJournal(stream);
    if (!journal) {
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
        return;
    }
    // The journal makes an entry of every line: each carries the priority, or a line break in a
    // debug line would turn its rest into an entry of the default priority.
    const std::string prefix = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
    std::string text = prefix;
    text.reserve(line.size() + 4);
    for (const char c : line) {
        text += c;
        if (c == '\n')
            text += prefix;
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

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
    writeLogLine(stderr, LogPriority::Debug, line);
}

DebugLogSink setDebugLogSink(DebugLogSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace rollmere
