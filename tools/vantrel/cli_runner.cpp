#include "cli_runner.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "cli_output.h"
#include "punch_list.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/counters.h"
#include "vantrel/operations/live_capture.h"
#include "vantrel/operations/terminal_link.h"
#include "vantrel/operations/user.h"

using namespace vantrel;

namespace {

// One line on the terminal, rewritten in place while a table downloads.
void showProgress(std::uint32_t done, std::uint32_t total)
{
    // A total of zero shows as 100%, which avoids the division. 500,000 of 2,000,000 bytes shows
    // as 25% (0.5 of 2.0 MB).
    std::fprintf(stderr, "\rDownloading: %3u%% (%.1f of %.1f MB)",
                 total ? static_cast<unsigned>(100.0 * done / total) : 100u, done / 1e6, total / 1e6);
    if (done >= total)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

template <typename Record> void printRecords(const std::vector<Record> &records, const std::string &format)
{
    RecordWriter writer(std::cout, format);
    for (const Record &record : records)
        writer.write(record);
    writer.finish();
}

} // namespace

CliRunner::CliRunner(CliOptions options) : m_options(std::move(options)) {}

void CliRunner::requestStop()
{
    // Kept even when no capture is running yet, because runLive reads it once the stream has
    // begun.
    m_stopRequested = true;
    if (m_capturing)
        cancelCapture();
}

QCoro::Task<void> CliRunner::cancelCapture()
{
    try {
        if (m_session && m_session->capturing())
            co_await Attendance::cancelLiveCapture(m_session);
    } catch (const std::exception &e) {
        std::cerr << "Can't stop the live capture: " << e.what() << std::endl;
        // Without a clean cancel, closing the socket ends the capture loop.
        if (m_session)
            m_session->closeTransport();
    }
}

QCoro::Task<int> CliRunner::run()
{
    const std::string where = m_options.host.toStdString() + ":" + std::to_string(m_options.port) +
                              (m_options.useTcp ? " (TCP)" : " (UDP)");
    try {
        m_session = TerminalSession::create(m_options.host, m_options.commKey, m_options.port,
                                            m_options.useTcp, m_options.timeout);
        const Connect::ConnectResult opened = co_await TerminalLink::open(m_session);
        if (!opened) {
            std::cerr << "Can't open a session with the terminal at " << where << ": " << opened.refusal()
                      << std::endl;
            co_return 1;
        }
        if (isatty(STDERR_FILENO))
            QObject::connect(m_session.get(), &TerminalSession::transferProgressed, showProgress);
        co_await runCommand();
        if (!co_await TerminalLink::close(m_session)) {
            std::cerr << "The terminal at " << where << " did not confirm the disconnect" << std::endl;
            co_return 1;
        }
        co_return 0;
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
        if (m_session)
            m_session->closeTransport();
        co_return 1;
    }
}

QCoro::Task<void> CliRunner::runCommand()
{
    const std::string format = m_options.format.toStdString();
    if (m_options.command == QStringLiteral("sizes")) {
        const auto counters = co_await Util::readSizes(m_session);
        if (!counters)
            throw TerminalNetworkError("The terminal's reply holds no memory counters");
        std::cout << counters->toJson().dump(2) << std::endl;
    } else if (m_options.command == QStringLiteral("users")) {
        printRecords(co_await User::get(m_session), format);
    } else if (m_options.command == QStringLiteral("logs")) {
        // Nothing is printed until the download is complete, so a failure midway leaves no
        // broken-off array on stdout. The callbacks refer to this local, which lives in the
        // coroutine's frame across the await.
        PunchList punches;
        std::function<void(AttendanceLog &&)> keep = [&punches](AttendanceLog &&log) { punches.add(log); };
        std::function<void(std::size_t)> room = [&punches](std::size_t count) { punches.reserve(count); };
        co_await Attendance::forEach(m_session, std::move(keep), std::move(room));
        RecordWriter writer(std::cout, format);
        punches.writeTo(writer);
        writer.finish();
    } else {
        co_await runLive();
    }
}

QCoro::Task<void> CliRunner::runLive()
{
    auto stream = Attendance::streamLiveCapture(m_session);
    // Set before the first await, so that a stop arriving while begin waits gets as far as
    // cancelCapture.
    m_capturing = true;
    int received = 0;
    auto it = co_await stream.begin();
    // cancelCapture does nothing while isLiveCapture is unset, so an early request is tried again
    // here. It is not awaited; the loop below goes on until the stream ends.
    if (m_stopRequested)
        cancelCapture();
    while (it != stream.end()) {
        // Punches already on their way when the count is reached end with the capture, unprinted.
        if (m_options.count == 0 || received < m_options.count) {
            std::cout << logOutputJson(*it).dump() << std::endl;
            // With a count of 3, the third punch is printed and then the cancel goes out;
            // m_stopRequested prevents a second one after an interrupt. With a count of 0,
            // received stays at 0.
            if (m_options.count > 0 && ++received == m_options.count && !m_stopRequested) {
                m_stopRequested = true;
                co_await cancelCapture();
            }
        }
        co_await ++it;
    }
    m_capturing = false;
}
