#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::Util {

// Whether a received packet (header and payload, no TCP top) carries the checksum of its own bytes
// as sent, the checksum field counted as zero: what createChkSum gives for that packet.
bool replyChecksumValid(const std::uint8_t *packet, std::size_t size);

} // namespace vantrel::Util
