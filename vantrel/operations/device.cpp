#include "vantrel/operations/device.h"

#include "vantrel/codec/codes.h"

namespace vantrel::Device {

QCoro::Task<void> enable(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdEnable);
    if (!reply.status)
        throw TerminalNetworkError("Can't enable device");
}

} // namespace vantrel::Device
