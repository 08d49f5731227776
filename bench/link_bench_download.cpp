#include "link_bench_download.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "vantrel/operations/attendance.h"
#include "vantrel/operations/terminal_link.h"
#include "vantrel/operations/user.h"
#include "vantrel/session/terminal_session.h"

namespace linkbench {
namespace {

using Outcome = std::variant<RunFigures, std::string>;

constexpr auto replyWait = std::chrono::seconds(10);
constexpr auto runLimit = std::chrono::minutes(5);

std::string countMismatch(const char *what, std::size_t got, int expected)
{
    return std::string("expected ") + std::to_string(expected) + " " + what + ", got " + std::to_string(got);
}

// sizes is taken by value, so the coroutine frame holds its own copy across suspensions.
QCoro::Task<Outcome> download(Download what, bool tcp, std::uint16_t port, TableSizes sizes, bool warm)
{
    Outcome outcome = std::string("download did not run");
    try {
        auto session =
            vantrel::TerminalSession::create(QStringLiteral("127.0.0.1"), QString(), port, tcp, replyWait);
        const vantrel::Connect::ConnectResult opened = co_await vantrel::TerminalLink::open(session);
        if (!opened)
            co_return "can't open a session: " + opened.refusal();

        const TransferPlan plan = planDownload(what, sizes, tcp);
        // With warmUpDownloads at 2, a warm run goes through rounds 0, 1 and 2, a cold one through
        // round 2 alone. Each round overwrites outcome, so the last one's figures are returned.
        for (int round = warm ? 0 : warmUpDownloads; round <= warmUpDownloads; ++round) {
            const RunClock clock;
            if (what == Download::logs) {
                const auto logs = co_await vantrel::Attendance::get(session);
                if (logs.size() != static_cast<std::size_t>(sizes.punches)) {
                    outcome = countMismatch("punches", logs.size(), sizes.punches);
                    // This leaves the loop but not the function, so the session is still closed
                    // after a mismatch.
                    break;
                }
                // The punch download decodes the user table too.
                outcome = clock.stop(logs.size() + static_cast<std::size_t>(sizes.users), plan.tableBytes);
            } else {
                const auto users = co_await vantrel::User::get(session);
                if (users.size() != static_cast<std::size_t>(sizes.users)) {
                    outcome = countMismatch("users", users.size(), sizes.users);
                    break;
                }
                outcome = clock.stop(users.size(), plan.tableBytes);
            }
        }
        co_await vantrel::TerminalLink::close(session);
    } catch (const std::exception &e) {
        // An exception from any step above, closing included, replaces figures already taken with
        // its text.
        outcome = std::string(e.what());
    }
    co_return outcome;
}

} // namespace

std::variant<RunFigures, std::string> runLinkDownload(Download what, bool tcp, std::uint16_t port,
                                                      const TableSizes &sizes, bool warm)
{
    // Every wait of the session has its own time-out; this only guards against a hang of the harness.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        std::fputs("link_bench: download did not end within the run limit\n", stderr);
        // Ends the process at once with status 3, without unwinding the waiting coroutine.
        std::_Exit(3);
    });
    watchdog.start(runLimit);
    // waitFor runs an event loop while it blocks, which is what lets the watchdog fire.
    return QCoro::waitFor(download(what, tcp, port, sizes, warm));
}

} // namespace linkbench
