#include "vantrel/src/finger_bridge/finger_bridge.h"

#include "vantrel/src/util/codec.h"
#include "vantrel/src/util/util_ops.h"

namespace vantrel::FingerBridge {
namespace {

// A reply id that follows the previous one, or repeats it: anything else means datagrams came out
// of order.
bool followsInOrder(int previous, int current)
{
    return current == previous || current == (previous + 1) % 65535;
}

} // namespace

QCoro::Task<void> createSocket(SessionPtr session)
{
    co_await session->openTransport();
}

QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct)
{
    const std::uint32_t limit = session->useTcp ? tcpChunkLimit : udpChunkLimit;
    auto guard = co_await session->lockExchanges();

    const CommandReply reply =
        co_await session->commandLocked(cmdReadWithBuffer, Util::readWithBufferPayload(dataSet, fct));
    if (!reply.status)
        throw TerminalNetworkError("RWB Not supported");

    ReadBufferResult result;
    if (reply.code == replyData) {
        // Packets are reassembled on arrival, so an inline table is whole here.
        result.data = session->data;
        result.size = static_cast<int>(result.data.size());
        co_return result;
    }

    if (session->data.size() < 5)
        throw TerminalNetworkError("Reply to cmdReadWithBuffer is too short (" +
                                   std::to_string(session->data.size()) + " bytes) to announce a size");
    const std::uint32_t total = readU32(session->data.data() + 1);
    if (total > maxTableSize)
        throw TerminalNetworkError("Terminal announced a table of " + std::to_string(total) +
                                   " bytes, more than the " + std::to_string(maxTableSize) + " accepted");
    result.data.reserve(total);
    std::uint32_t start = 0;
    while (start < total) {
        const std::uint32_t size = std::min(limit, total - start);
        const Bytes chunk = co_await readChunk(session, start, size);
        result.data.insert(result.data.end(), chunk.begin(), chunk.end());
        start += size;
        if (session->transferProgress)
            session->transferProgress(start, total);
    }
    result.size = static_cast<int>(total);
    co_return result;
}

QCoro::Task<Bytes> readChunk(SessionPtr session, std::uint32_t start, std::uint32_t size)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<Bytes> chunk;
        try {
            const CommandReply reply =
                co_await session->commandLocked(cmdReadChunk, Util::readChunkPayload(start, size));
            if (reply.status)
                chunk = co_await receiveChunk(session, reply);
        } catch (const TerminalNetworkError &) {
            // A lost reply is worth another attempt; a closed connection is not.
            if (!session->transportUsable())
                throw;
        }
        if (chunk && chunk->size() == size)
            co_return std::move(*chunk);
    }
    throw TerminalConnectionError("Can't read chunk " + std::to_string(start) + ":[" + std::to_string(size) +
                                  "]");
}

QCoro::Task<std::optional<Bytes>> receiveChunk(SessionPtr session, CommandReply reply)
{
    if (reply.code == replyData)
        co_return session->data;
    if (reply.code != replyPrepareData)
        co_return std::nullopt;
    const std::uint32_t size = Util::getSize(*session).value_or(0);
    if (size == 0)
        throw TerminalNetworkError("Could not get size");
    co_return co_await receiveRawData(session, size);
}

QCoro::Task<std::optional<Bytes>> receiveRawData(SessionPtr session, std::uint32_t size)
{
    const std::size_t offset = session->headerOffset();
    Bytes chunk;
    chunk.reserve(size);
    int previousId = session->header[3];
    bool overflow = false;
    bool inOrder = true;
    while (true) {
        Bytes packet;
        try {
            packet = co_await session->nextReplyPacket(session->timeout);
        } catch (const TerminalNetworkError &) {
            if (!session->transportUsable())
                throw;
            co_return std::nullopt;
        }
        const std::uint8_t *header = packet.data() + offset;
        const int code = readU16(header);
        if (code != replyData) {
            if (code != replyAckOk || overflow || !inOrder)
                co_return std::nullopt;
            co_return chunk;
        }
        const int id = readU16(header + 6);
        inOrder = inOrder && followsInOrder(previousId, id);
        previousId = id;
        const std::size_t bytes = packet.size() - offset - 8;
        if (chunk.size() + bytes > size) {
            // Keep reading to the closing packet so the next request starts clean.
            overflow = true;
            continue;
        }
        chunk.insert(chunk.end(), header + 8, header + 8 + bytes);
    }
}

QCoro::Task<bool> freeData(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdFreeData);
    if (!reply.status)
        throw TerminalNetworkError("Can't free data");
    co_return true;
}

} // namespace vantrel::FingerBridge
