#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::Util {

// Exact sum of the little-endian 16-bit words of `data`, a last odd byte counting unshifted.
std::uint64_t checksumWordSum(const std::uint8_t *data, std::size_t size);
// The terminal checksum of bytes whose word sum is `sum` (createChkSum's value).
std::uint16_t checksumOfWordSum(std::uint64_t sum);

// Whether a received packet (header and payload, no TCP top) carries the checksum of its own bytes
// as sent, the checksum field counted as zero: what createChkSum gives for that packet.
bool replyChecksumValid(const std::uint8_t *packet, std::size_t size);

} // namespace vantrel::Util
