#include "soak/soak_session.h"

#include <algorithm>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/live_capture.h"
#include "vantrel/operations/terminal_link.h"
#include "vantrel/operations/user.h"

namespace rollmere::soak {
namespace {

using namespace std::chrono_literals;
using Kind = SessionResult::Kind;

// Loopback always answers; the soak is about the terminal protocol, not ICMP.
class LoopbackPinger : public vantrel::Pinger
{
public:
    QCoro::Task<vantrel::PingResult> ping(QString) override { co_return vantrel::PingResult{true, {}}; }
};

// Suspends on the event loop instead of blocking, so the simulator and the capture can progress
// between polls. The timer lives in the coroutine frame until it fires.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

// Owned jointly by livePhase and the capture's callbacks, so a late callback still writes to a
// live object.
struct LiveOutcome
{
    std::vector<vantrel::AttendanceLog> delivered;
    std::exception_ptr error;
    bool ended = false;
};

// An exception_ptr gives its text only when thrown again. `error` must not be null; livePhase
// tests it first.
std::string printed(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "unknown error";
}

QCoro::Task<SessionResult> livePhase(vantrel::SessionPtr session, vantrel::sim::TerminalSimulator *simulator,
                                     SessionPlan plan)
{
    auto outcome = std::make_shared<LiveOutcome>();
    auto sentCount = std::make_shared<int>(0);
    const int &sent = *sentCount;
    // The connection can last as long as the simulator, which outlives this frame, so the slot
    // shares ownership of the counter instead of referring to a local.
    QObject::connect(simulator, &vantrel::sim::TerminalSimulator::eventSent, simulator,
                     [sentCount](int records) { *sentCount += records; });
    auto capture = vantrel::Attendance::LiveCapture::start(
        session,
        {[outcome](vantrel::AttendanceLog log) { outcome->delivered.push_back(std::move(log)); },
         [outcome](std::exception_ptr error) { outcome->error = error; },
         [outcome] { outcome->ended = true; }},
        4 * plan.timeout);

    // Punches wait until a peer takes events. If none does within 3 s, or the capture fails or
    // ends first, no punches are made.
    const auto registeredBy = std::chrono::steady_clock::now() + 3s;
    while (simulator->peersWithEvents() == 0 && !outcome->error && !outcome->ended &&
           std::chrono::steady_clock::now() < registeredBy)
        co_await sleepFor(10ms);
    // Marks where the live punches begin: records from this index on are the ones made below.
    const std::size_t before = simulator->data().attendances.size();
    if (simulator->peersWithEvents() > 0) {
        const auto &users = simulator->data().users;
        for (int i = 0; i < plan.livePunches && !users.empty(); ++i) {
            // Goes round the users: with 3 users, punches 0 to 4 go to users 0, 1, 2, 0, 1.
            simulator->injectPunch(QString::fromStdString(
                users[static_cast<std::size_t>(i) % users.size()].userId.value_or("1")));
            co_await sleepFor(20ms);
        }
    }
    const auto settleBy = std::chrono::steady_clock::now() + 3s;
    while (!outcome->error && !outcome->ended && static_cast<int>(outcome->delivered.size()) < sent &&
           std::chrono::steady_clock::now() < settleBy)
        co_await sleepFor(10ms);
    capture->stop();

    const auto &all = simulator->data().attendances;
    const std::vector<vantrel::AttendanceLog> injected(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    SessionResult result;
    const auto &delivered = outcome->delivered;
    // Every punch delivered is one the terminal made now, in order, none twice.
    const bool prefix = delivered.size() <= injected.size() &&
                        std::equal(delivered.begin(), delivered.end(), injected.begin());
    // Tested before the error, so a capture that delivered wrong punches and then failed still
    // counts as corrupted. With 5 made and sent, 3 matching deliveries are a clean failure if the
    // capture reported an error, and corrupted if it did not.
    if (!prefix) {
        result.kind = Kind::corrupted;
        result.detail = "live punches differ from those made: " + std::to_string(delivered.size()) +
                        " delivered, " + std::to_string(injected.size()) + " made";
        for (std::size_t i = 0; i < std::min(delivered.size(), injected.size()); ++i)
            if (!(delivered[i] == injected[i])) {
                result.detail +=
                    "; first difference: " + delivered[i].toString() + " vs " + injected[i].toString();
                break;
            }
    } else if (outcome->error) {
        result.kind = Kind::cleanFailure;
        result.detail = "live capture ended: " + printed(outcome->error);
    } else if (static_cast<int>(delivered.size()) != sent) {
        result.kind = Kind::corrupted;
        result.detail = std::to_string(sent) + " live punches sent, " + std::to_string(delivered.size()) +
                        " delivered, and the capture did not fail";
    }
    co_return result;
}

} // namespace

QCoro::Task<SessionResult> runSession(SessionPlan plan)
{
    // Punches a few seconds apart, so no two live punches are the same record.
    plan.options.punchClock = QDateTime(QDate(2026, 3, 2), QTime(7, 0));
    auto simulator = std::make_unique<vantrel::sim::TerminalSimulator>(plan.options);
    SessionResult result;
    QString error;
    if (!simulator->listen(&error)) {
        result.kind = Kind::unclean;
        result.detail = "simulator: " + error.toStdString();
        co_return result;
    }
    auto session = vantrel::TerminalSession::create(QStringLiteral("127.0.0.1"), plan.clientKey,
                                                    simulator->port(), plan.tcp, plan.timeout);
    try {
        const vantrel::Connect::ConnectResult opened =
            co_await vantrel::TerminalLink::open(session, std::make_shared<LoopbackPinger>());
        if (!opened) {
            result.kind = Kind::cleanFailure;
            result.detail = "connect refused: " + opened.refusal();
        } else {
            const auto users = co_await vantrel::User::get(session);
            const auto logs = co_await vantrel::Attendance::get(session);
            // Compared before livePhase, whose punches add to the simulator's attendance table.
            if (users != simulator->data().users) {
                result.kind = Kind::corrupted;
                result.detail = "user table differs";
            } else if (logs != simulator->data().attendances) {
                result.kind = Kind::corrupted;
                result.detail = "attendance table differs";
            } else {
                result = co_await livePhase(session, simulator.get(), plan);
            }
        }
    } catch (const vantrel::TerminalError &e) {
        // Caught ahead of std::exception, so that errors the terminal code reports stay apart from
        // other exceptions, which make the session unclean.
        result.kind = Kind::cleanFailure;
        result.detail = e.what();
    } catch (const std::exception &e) {
        result.kind = Kind::unclean;
        result.detail = e.what();
    }
    // Placed after the handlers because co_await is not allowed in a catch block; refused and
    // failed sessions pass here too.
    co_await vantrel::TerminalLink::close(session);
    co_return result;
}

} // namespace rollmere::soak
