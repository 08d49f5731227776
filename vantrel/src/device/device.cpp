/*
 * Sends the enable command and turns a refusal into a TerminalNetworkError, so false is never
 * returned.
 */
#include "vantrel/src/device/device.h"

namespace vantrel::Device {

QCoro::Task<bool> enable(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdEnable);
    if (!reply.status)
        throw TerminalNetworkError("Can't enable device");
    co_return true;
}

} // namespace vantrel::Device
