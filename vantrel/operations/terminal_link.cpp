#include "vantrel/operations/terminal_link.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "vantrel/operations/device.h"
#include "vantrel/operations/live_capture.h"

namespace vantrel::TerminalLink {

namespace {

QCoro::Task<void> cancelQuietly(SessionPtr session)
{
    try {
        co_await Attendance::cancelLiveCapture(session);
    } catch (const std::exception &) {
    }
}

QCoro::Task<bool> disconnectQuietly(SessionPtr session)
{
    try {
        co_await Connect::disconnect(session);
        co_return true;
    } catch (const std::exception &) {
    }
    co_return false;
}

int runningStops = 0;
// Sessions with a background close under way: a second stop() of one of them has nothing to add
// and must not send its commands alongside the first.
std::vector<SessionPtr> closingSessions;

QCoro::Task<void> closeInBackground(SessionPtr session)
{
    if (std::find(closingSessions.begin(), closingSessions.end(), session) != closingSessions.end())
        co_return;
    closingSessions.push_back(session);
    ++runningStops;
    co_await close(session);
    --runningStops;
    std::erase(closingSessions, session);
}

QCoro::Task<void> pause()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(10));
    co_await qCoro(timer).waitForTimeout();
}

} // namespace

QCoro::Task<Connect::ConnectResult> open(SessionPtr session, PingerPtr pinger)
{
    Connect::ConnectResult opened = co_await Connect::connect(session, std::move(pinger));
    if (!opened)
        co_return opened;
    std::exception_ptr failure;
    try {
        co_await Device::enable(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        session->closeTransport();
        std::rethrow_exception(failure);
    }
    co_return opened;
}

QCoro::Task<bool> close(SessionPtr session)
{
    bool closed = false;
    if (session->transportUsable()) {
        // A capture stopped on this side may still be registered at the terminal. A failed cancel
        // does not matter: the disconnect ends the terminal's side of the session.
        co_await cancelQuietly(session);
        closed = co_await disconnectQuietly(session);
    }
    session->stopLiveCapture();
    session->closeTransport();
    co_return closed;
}

void stop(SessionPtr session)
{
    closeInBackground(std::move(session));
}

int stopsRunning()
{
    return runningStops;
}

QCoro::Task<void> finishStops()
{
    while (runningStops > 0)
        co_await pause();
}

QCoro::Task<void> finishStops(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (runningStops > 0 && std::chrono::steady_clock::now() < deadline)
        co_await pause();
    if (runningStops == 0)
        co_return;
    for (const SessionPtr &session : std::vector<SessionPtr>(closingSessions))
        session->abandon();
    co_await finishStops();
}

} // namespace vantrel::TerminalLink
