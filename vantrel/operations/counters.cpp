#include "vantrel/operations/counters.h"

#include <string>

#include "vantrel/codec/codes.h"
#include "vantrel/codec/memory_counters.h"

namespace vantrel::Util {

QCoro::Task<std::optional<MemoryReader>> readSizes(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdReadSizes);
    if (reply.code == replyUnauthorized)
        throw SessionLostError("The terminal at " + session->ip().toStdString() + ":" +
                               std::to_string(session->port()) +
                               " no longer knows this session: it answered cmdReadSizes with 2005, "
                               "unauthenticated");
    if (!reply.status)
        throw TerminalNetworkError("Can't read sizes");
    Bytes rest;
    co_return decodeMemoryCounters(reply.payload, rest);
}

} // namespace vantrel::Util
