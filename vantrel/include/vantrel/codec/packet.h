#pragma once

#include <cstddef>
#include <cstdint>

#include "vantrel/codec/bytes.h"
#include "vantrel/codec/civil_time.h"

// Pure packet codec of the terminal protocol: no sockets, no clock, no Qt.
namespace vantrel::Util {

// Header + payload. `replyId` is the session's counter before advancing; the packet carries the
// advanced value, while the checksum covers the header as it stood before (a terminal quirk).
Bytes createHeader(int command, int sessionId, int replyId, const Bytes &commandString = {});

// The terminal checksum (not the usual ones' complement), 2 bytes little-endian.
Bytes createChkSum(const std::uint8_t *data, std::size_t size);
inline Bytes createChkSum(const Bytes &bytes)
{
    return createChkSum(bytes.data(), bytes.size());
}

// The 8-byte TCP top followed by the packet.
Bytes createTcpTop(const Bytes &packet);

// Length announced by a TCP top at the start of `bytes`, 0 when there is no valid top (also for
// inputs of 8 bytes or fewer).
std::uint32_t testTcpTop(const Bytes &bytes);

// Date-time of the 6-byte event time encoding. Throws std::invalid_argument with
// "Invalid timehex length: N" when fewer than 6 bytes are given.
CivilDateTime decodeTimeHex(const std::uint8_t *data, std::size_t size);
inline CivilDateTime decodeTimeHex(const Bytes &bytes)
{
    return decodeTimeHex(bytes.data(), bytes.size());
}
Bytes encodeTimeHex(const CivilDateTime &time);

// Payload of cmdReadWithBuffer: prepare data set `dataSet` (with function code `fct`) for reading.
Bytes readWithBufferPayload(int dataSet, int fct = 0);
// Payload of cmdReadChunk: `size` bytes from `start` of the prepared data.
Bytes readChunkPayload(std::uint32_t start, std::uint32_t size);

// The counter a request carries: one past `replyId`, wrapping so that 65535 is never sent.
int nextReplyId(int replyId);

// Far above the largest packet a terminal sends (a 65472-byte chunk plus headers); a TCP top
// announcing more is treated as garbage rather than trusted for an allocation.
inline constexpr std::uint32_t maxTcpPacketLength = 1u << 20;

// Splitting a TCP byte stream into packets.
struct TcpFrame
{
    enum class Kind { needMore, packet, malformed };
    Kind kind = Kind::needMore;
    // needMore: total bytes needed to go on; packet: bytes of the whole packet including its top.
    std::size_t size = 0;
};
TcpFrame inspectTcpFrame(const std::uint8_t *data, std::size_t size);

} // namespace vantrel::Util
