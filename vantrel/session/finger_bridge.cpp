#include "vantrel/session/finger_bridge.h"

#include <algorithm>

#include "vantrel/codec/codes.h"
#include "vantrel/codec/data_packet_order.h"
#include "vantrel/codec/packet.h"
#include "vantrel/session/fresh_memory.h"

namespace vantrel::FingerBridge {
namespace {

using std::chrono::milliseconds;

// Reply ids skipped after an abandoned attempt, so that its late answer can't match the next request.
constexpr int abandonedIdSkip = 1024;
// Ids skipped after a chunk taken before its closing packet arrived (it may carry a counted id).
constexpr int earlyCloseIdSkip = 64;
// Up front the table's memory grows with what arrives, not with what was announced.
constexpr std::uint32_t maxInitialReserve = 16u << 20;

std::string peerText(const TerminalSession &session)
{
    return session.ip().toStdString() + ":" + std::to_string(session.port());
}

milliseconds until(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return milliseconds::max();
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// Drops work left with the session when a transfer ends early, as it refers to the transfer's state.
struct DeferredWorkGuard
{
    SessionPtr session;
    ~DeferredWorkGuard() { session->clearDeferredWork(); }
};

// The size a prepare-data reply announces for the chunk that follows it.
std::optional<std::uint32_t> preparedSize(const CommandReply &reply)
{
    if (reply.code != replyPrepareData || reply.payload.size() < 4)
        return std::nullopt;
    return readU32(reply.payload.data());
}

// Collects the data packets that follow a prepare-data reply (reply id `announceId`) until the
// terminal's closing packet. Nothing when the closing packet is not an acknowledgement, the bytes are
// not exactly `size`, the packets are out of order, or the terminal falls silent.
QCoro::Task<std::optional<Bytes>> receiveRawData(SessionPtr session, int announceId, std::uint32_t size,
                                                 Clock::time_point deadline)
{
    const std::size_t offset = session->headerOffset();
    const bool echoed = session->echoesReplyIds();
    const bool datagrams = !session->useTcp();
    DataPacketOrder order(announceId, echoed, datagrams);
    Bytes chunk;
    chunk.reserve(size);
    bool broken = false;
    while (true) {
        const milliseconds left = std::min(session->timeout(), until(deadline));
        if (left.count() <= 0)
            co_return std::nullopt;
        const std::optional<Bytes> packet = co_await session->tryNextReplyPacket(left);
        if (!packet)
            co_return std::nullopt;
        const std::uint8_t *header = packet->data() + offset;
        const int code = readU16(header);
        const int id = readU16(header + 6);
        if (code == replyData) {
            const auto verdict = order.data(id, *packet);
            if (verdict == DataPacketOrder::Verdict::skip)
                continue;
            const std::size_t bytes = packet->size() - offset - 8;
            if (verdict == DataPacketOrder::Verdict::broken || chunk.size() + bytes > size) {
                // Late packets of this answer carry its ids and are skipped by the next one.
                if (echoed)
                    co_return std::nullopt;
                // Otherwise read on to the closing packet so that the next request starts clean.
                broken = true;
                continue;
            }
            chunk.insert(chunk.end(), header + 8, header + 8 + bytes);
            // Every byte is here, in order, from this answer: a lost closing datagram costs nothing.
            if (datagrams && echoed && chunk.size() == size) {
                session->followReplyId(order.lastId());
                session->skipReplyIds(earlyCloseIdSkip);
                co_return chunk;
            }
            continue;
        }
        if (order.closing(code, id) == DataPacketOrder::Verdict::skip)
            continue;
        if (code != replyAckOk || broken || chunk.size() != size)
            co_return std::nullopt;
        if (echoed)
            session->followReplyId(order.lastId());
        co_return chunk;
    }
}

// The chunk that follows the reply to cmdReadChunk when it holds exactly `size` bytes, or nothing.
QCoro::Task<std::optional<Bytes>> receiveChunk(SessionPtr session, CommandReply reply, std::uint32_t size,
                                               Clock::time_point deadline)
{
    if (reply.code == replyData) {
        if (reply.payload.size() != size)
            co_return std::nullopt;
        co_return std::move(reply.payload);
    }
    if (reply.code != replyPrepareData)
        co_return std::nullopt;
    const std::uint32_t announced = preparedSize(reply).value_or(0);
    if (announced == 0)
        throw TerminalNetworkError("Could not get size");
    // Compared before anything is reserved for it.
    if (announced != size)
        co_return std::nullopt;
    co_return co_await receiveRawData(session, reply.replyId, size, deadline);
}

struct Attempt
{
    std::optional<Bytes> chunk;
    bool heard = false; // the terminal answered the request at all
};

QCoro::Task<Attempt> attemptPiece(SessionPtr session, std::uint32_t start, std::uint32_t size,
                                  Clock::time_point deadline)
{
    const Clock::time_point attemptDeadline =
        std::min(deadline, Clock::now() + 2 * std::max(session->timeout(), milliseconds(1)));
    Attempt attempt;
    const auto reply = co_await session->tryCommandLocked(cmdReadChunk, Util::readChunkPayload(start, size));
    if (!reply)
        co_return attempt;
    attempt.heard = true;
    if (reply->status)
        attempt.chunk = co_await receiveChunk(session, *reply, size, attemptDeadline);
    co_return attempt;
}

// Without reply ids to tell answers apart, the rest of an abandoned answer must be gone before
// the next request is sent.
QCoro::Task<void> drainUntilQuiet(SessionPtr session, Clock::time_point deadline)
{
    const milliseconds quiet = std::min(session->timeout(), milliseconds(500));
    while (until(deadline).count() > 0) {
        if (!co_await session->tryNextReplyPacket(std::min(quiet, until(deadline))))
            co_return;
    }
}

// One chunk of exactly `size` bytes at `start`, asked for again in smaller pieces after a loss and
// given up after maxFailedAttempts attempts in a row without progress, or at `deadline`. The caller
// holds the session.
QCoro::Task<Bytes> readChunk(SessionPtr session, std::uint32_t start, std::uint32_t size,
                             Clock::time_point deadline)
{
    const std::string chunkName = std::to_string(start) + ":[" + std::to_string(size) + "]";
    Bytes chunk;
    chunk.reserve(size);
    std::uint32_t piece = size;
    int failed = 0;
    int silent = 0;
    while (chunk.size() < size) {
        if (until(deadline).count() <= 0)
            throw TerminalNetworkError("Reading from " + peerText(*session) +
                                       " took longer than the table allows (chunk " + chunkName + ", " +
                                       std::to_string(chunk.size()) + " bytes read)");
        const auto done = static_cast<std::uint32_t>(chunk.size());
        const std::uint32_t want = std::min(piece, size - done);
        // A closed connection or a terminal that can't size its answer ends the read at once.
        const Attempt attempt = co_await attemptPiece(session, start + done, want, deadline);
        if (attempt.chunk) {
            chunk.insert(chunk.end(), attempt.chunk->begin(), attempt.chunk->end());
            failed = 0;
            silent = 0;
            piece = std::min(size, piece * 2);
            continue;
        }
        if (session->echoesReplyIds())
            session->skipReplyIds(abandonedIdSkip);
        else
            co_await drainUntilQuiet(session, deadline);
        silent = attempt.heard ? 0 : silent + 1;
        if (silent >= maxSilentAttempts)
            throw TerminalNetworkError("Timed out after " + std::to_string(session->timeout().count()) +
                                       " ms waiting for a reply from " + peerText(*session) + " (command " +
                                       std::to_string(cmdReadChunk) + " (cmdReadChunk)), " +
                                       std::to_string(maxSilentAttempts) + " times in a row");
        if (++failed >= maxFailedAttempts)
            throw TerminalConnectionError("Can't read chunk " + chunkName);
        // Smaller pieces get through a lossy network more often; an unanswered request says nothing
        // about the size.
        if (attempt.heard)
            piece = std::max(smallestPiece, want / 2);
    }
    co_return chunk;
}

} // namespace

std::chrono::milliseconds transferBudget(std::chrono::milliseconds timeout, std::uint32_t total)
{
    const std::uint32_t pieces = (total + udpChunkLimit - 1) / udpChunkLimit;
    return timeout * (4 + 3 * static_cast<std::int64_t>(pieces));
}

QCoro::Task<void> createSocket(SessionPtr session)
{
    co_await session->openTransport();
}

QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct)
{
    Bytes data;
    ChunkSink keep = [&data](std::span<const std::uint8_t> bytes, std::uint32_t total) {
        if (data.empty()) {
            // Up front the table's memory grows with what arrives, not with what was announced.
            reserveAdvised(data, std::max<std::size_t>(bytes.size(), std::min(total, maxInitialReserve)),
                           &hugePageAdvice());
        }
        data.insert(data.end(), bytes.begin(), bytes.end());
    };
    ReadBufferResult result = co_await readWithBuffer(session, dataSet, fct, std::move(keep));
    result.data = std::move(data);
    co_return result;
}

QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct, ChunkSink sink)
{
    const std::uint32_t limit = session->useTcp() ? tcpChunkLimit : udpChunkLimit;
    auto guard = co_await session->lockExchanges();

    const CommandReply reply =
        co_await session->commandLocked(cmdReadWithBuffer, Util::readWithBufferPayload(dataSet, fct));
    if (!reply.status)
        throw TerminalNetworkError("RWB Not supported");

    ReadBufferResult result;
    if (reply.code == replyData) {
        // Packets are reassembled on arrival, so an inline table is whole here.
        result.size = static_cast<int>(reply.payload.size());
        if (!reply.payload.empty())
            sink(reply.payload, static_cast<std::uint32_t>(reply.payload.size()));
        co_return result;
    }

    if (reply.payload.size() < 5)
        throw TerminalNetworkError("Reply to cmdReadWithBuffer is too short (" +
                                   std::to_string(reply.payload.size()) + " bytes) to announce a size");
    const std::uint32_t total = readU32(reply.payload.data() + 1);
    if (total > maxTableSize)
        throw TerminalNetworkError("Terminal announced a table of " + std::to_string(total) +
                                   " bytes, more than the " + std::to_string(maxTableSize) + " accepted");
    const Clock::time_point deadline = Clock::now() + transferBudget(session->timeout(), total);
    // Each chunk goes to the sink while the terminal answers the request for the next one.
    Bytes received;
    const DeferredWorkGuard forget{session};
    std::uint32_t start = 0;
    while (start < total) {
        const std::uint32_t size = std::min(limit, total - start);
        if (!received.empty())
            session->deferUntilWaiting([&sink, &received, total] {
                sink(received, total);
                received.clear();
            });
        Bytes chunk = co_await readChunk(session, start, size, deadline);
        session->runDeferredWork();
        received = std::move(chunk);
        start += size;
        Q_EMIT session->transferProgressed(start, total, dataSet);
    }
    if (!received.empty())
        sink(received, total);
    result.size = static_cast<int>(total);
    co_return result;
}

QCoro::Task<void> freeData(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdFreeData);
    if (!reply.status)
        throw TerminalNetworkError("Can't free data");
}

} // namespace vantrel::FingerBridge
