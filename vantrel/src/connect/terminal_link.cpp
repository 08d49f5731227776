#include "vantrel/src/connect/terminal_link.h"

#include <chrono>
#include <exception>
#include <set>

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "vantrel/src/attendance/attendance.h"
#include "vantrel/src/connect/connect.h"
#include "vantrel/src/device/device.h"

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
        co_return co_await Connect::disconnect(session);
    } catch (const std::exception &) {
    }
    co_return false;
}

int runningStops = 0;
// Sessions with a background close under way: a second stop() of one of them has nothing to add
// and must not send its commands alongside the first.
std::set<const TerminalSession *> closingSessions;

QCoro::Task<void> closeInBackground(SessionPtr session)
{
    const TerminalSession *key = session.get();
    if (!closingSessions.insert(key).second)
        co_return;
    ++runningStops;
    co_await close(std::move(session));
    --runningStops;
    closingSessions.erase(key);
}

} // namespace

QCoro::Task<bool> open(SessionPtr session, PingerPtr pinger)
{
    const bool opened = co_await Connect::connect(session, std::move(pinger));
    if (!opened)
        co_return false;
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
    co_return true;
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
    using namespace std::chrono_literals;
    while (runningStops > 0) {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(10ms);
        co_await qCoro(pause).waitForTimeout();
    }
}

} // namespace vantrel::TerminalLink
