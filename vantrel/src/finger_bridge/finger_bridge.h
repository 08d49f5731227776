#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "vantrel/vantrel.h"

// Opening the transport and reading whole tables from a terminal.
namespace vantrel::FingerBridge {

// Largest chunk one cmdReadChunk asks for.
inline constexpr int tcpChunkLimit = 65472;
inline constexpr int udpChunkLimit = 16384;
// Far above any real table (a million 40-byte punches are 40 MB); a larger announcement is garbage.
inline constexpr std::uint32_t maxTableSize = 256u << 20;

QCoro::Task<void> createSocket(SessionPtr session);

// Reads one whole table. The session is held for the whole transfer, so no other exchange can take
// its packets; the caller releases the terminal's buffer with freeData afterwards.
QCoro::Task<ReadBufferResult> readWithBuffer(SessionPtr session, int dataSet, int fct = 0);

// One chunk of exactly `size` bytes at `start`; up to three attempts. The caller holds the session.
QCoro::Task<Bytes> readChunk(SessionPtr session, std::uint32_t start, std::uint32_t size);

// The chunk that follows the reply to cmdReadChunk, or nothing when none was taken.
QCoro::Task<std::optional<Bytes>> receiveChunk(SessionPtr session, CommandReply reply);

// Collects the data packets that follow a prepare-data reply until the terminal's closing packet.
// Nothing when the closing packet is not an acknowledgement, more than `size` bytes arrive, the
// packets are out of order, or the terminal falls silent.
QCoro::Task<std::optional<Bytes>> receiveRawData(SessionPtr session, std::uint32_t size);

QCoro::Task<bool> freeData(SessionPtr session);

} // namespace vantrel::FingerBridge
