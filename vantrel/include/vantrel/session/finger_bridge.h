#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>

#include <qcoro/qcorotask.h>

#include "vantrel/session/read_buffer_result.h"
#include "vantrel/session/terminal_session.h"

// Opening the transport and reading whole tables from a terminal: a cmdReadWithBuffer to prepare
// the table, then chunks of it (cmdReadChunk), each asked for again in smaller pieces after a loss.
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

// Opens the session's transport (TerminalSession::openTransport).
QCoro::Task<void> createSocket(SessionPtr session);

// Reads one whole table. The session is held for the whole transfer, so no other exchange can take
// its packets; the caller releases the terminal's buffer with freeData afterwards. Every wait is
// bounded by the session's time-out and the whole table by transferBudget. Throws
// TerminalNetworkError when the terminal refuses ("RWB Not supported"), announces a table larger
// than maxTableSize, falls silent (maxSilentAttempts requests in a row) or the transport fails;
// TerminalConnectionError when a chunk can't be read in maxFailedAttempts attempts.
// Emits the session's transferProgressed after every chunk, naming `dataSet`.
QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct = 0);

// Takes a table's bytes in order, one whole chunk at a time, with the total the terminal announced.
using ChunkSink = std::function<void(std::span<const std::uint8_t> bytes, std::uint32_t total)>;

// As readWithBuffer, but each chunk goes to `sink` once it is complete and none is kept: the
// result's data stays empty and its size is what readWithBuffer reports. For a caller that decodes
// the table as it arrives.
QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct, ChunkSink sink);

// Releases the table the terminal prepared. Throws TerminalNetworkError "Can't free data" when the
// terminal refuses, and the errors of TerminalSession::command.
QCoro::Task<void> freeData(SessionPtr session);

} // namespace vantrel::FingerBridge
