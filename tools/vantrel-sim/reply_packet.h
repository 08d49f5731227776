#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <QByteArray>

namespace vantrel::sim {

// The terminal checksum of `size` bytes, the same value Util::createChkSum writes, computed a
// word at a time without a branch per word: large data replies are summed on every send.
std::uint16_t replyChecksum(const std::uint8_t *data, std::size_t size);

// One reply as it goes on the wire, built in a single buffer: the TCP top when `tcp`, then the
// header (whose checksum covers it exactly as sent) and the payload.
QByteArray buildReply(bool tcp, int code, int sessionId, int replyId, std::span<const std::uint8_t> payload);

} // namespace vantrel::sim
