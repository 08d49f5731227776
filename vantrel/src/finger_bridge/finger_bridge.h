#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>

#include <qcoro/qcorotask.h>

#include "vantrel/vantrel.h"

// Opening the transport and reading whole tables from a terminal.
namespace vantrel::FingerBridge {

using Clock = std::chrono::steady_clock;

// Largest chunk one cmdReadChunk asks for.
inline constexpr int tcpChunkLimit = 65472;
inline constexpr int udpChunkLimit = 16384;
// After a failed attempt a chunk is asked for in smaller pieces, down to one datagram's worth.
inline constexpr std::uint32_t smallestPiece = 1024;
// Consecutive attempts without a byte of progress before a chunk is given up.
inline constexpr int maxFailedAttempts = 12;
// Consecutive attempts that hear nothing at all: the terminal has stopped answering.
inline constexpr int maxSilentAttempts = 3;
// Far above any real table (a million 40-byte punches are 40 MB); a larger announcement is garbage.
inline constexpr std::uint32_t maxTableSize = 256u << 20;

// Time a whole table of `total` bytes may take, three time-outs for every 16 KiB: generous for a slow
// terminal on a lossy network, but a terminal that trickles its data can't stretch a download
// without end.
std::chrono::milliseconds transferBudget(std::chrono::milliseconds timeout, std::uint32_t total);

QCoro::Task<void> createSocket(SessionPtr session);

// Reads one whole table. The session is held for the whole transfer, so no other exchange can take
// its packets; the caller releases the terminal's buffer with freeData afterwards.
QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct = 0);

// Takes a table's bytes in order, one whole chunk at a time, with the total the terminal announced.
using ChunkSink = std::function<void(std::span<const std::uint8_t> bytes, std::uint32_t total)>;

// As readWithBuffer, but each chunk goes to `sink` once it is complete and none is kept: the
// result's data stays empty and its size is what readWithBuffer reports. For a caller that decodes
// the table as it arrives.
QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct, ChunkSink sink);

// One chunk of exactly `size` bytes at `start`, asked for again in smaller pieces after a loss and
// given up after maxFailedAttempts attempts in a row without progress, or at `deadline`. The caller
// holds the session.
QCoro::Task<Bytes> readChunk(SessionPtr session, std::uint32_t start, std::uint32_t size,
                             Clock::time_point deadline = Clock::time_point::max());

// The chunk that follows the reply to cmdReadChunk when it holds exactly `size` bytes, or nothing.
QCoro::Task<std::optional<Bytes>> receiveChunk(SessionPtr session, CommandReply reply, std::uint32_t size,
                                               Clock::time_point deadline);

// Collects the data packets that follow a prepare-data reply until the terminal's closing packet.
// Nothing when the closing packet is not an acknowledgement, the bytes are not exactly `size`, the
// packets are out of order, or the terminal falls silent.
QCoro::Task<std::optional<Bytes>> receiveRawData(SessionPtr session, std::uint32_t size,
                                                 Clock::time_point deadline);

QCoro::Task<bool> freeData(SessionPtr session);

} // namespace vantrel::FingerBridge
