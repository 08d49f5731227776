#include "vantrel/src/connect/terminal_link.h"

#include "vantrel/src/attendance/attendance.h"
#include "vantrel/src/connect/connect.h"
#include "vantrel/src/device/device.h"

namespace vantrel::TerminalLink {

QCoro::Task<bool> open(SessionPtr session, PingerPtr pinger)
{
    if (!co_await Connect::connect(session, std::move(pinger)))
        co_return false;
    try {
        co_await Device::enable(session);
    } catch (...) {
        session->closeTransport();
        throw;
    }
    co_return true;
}

QCoro::Task<bool> close(SessionPtr session)
{
    bool closed = false;
    if (session->transportUsable()) {
        try {
            if (session->isLiveCapture)
                co_await Attendance::cancelLiveCapture(session);
        } catch (const std::exception &) {
            // The disconnect below still ends the terminal's side of the session.
        }
        try {
            closed = co_await Connect::disconnect(session);
        } catch (const std::exception &) {
            closed = false;
        }
    }
    session->stopLiveCapture();
    session->closeTransport();
    co_return closed;
}

void stop(SessionPtr session)
{
    close(std::move(session));
}

} // namespace vantrel::TerminalLink
