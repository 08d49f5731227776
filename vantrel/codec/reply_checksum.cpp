#include "vantrel/codec/reply_checksum.h"

#include "vantrel/codec/bytes.h"

namespace vantrel::Util {

std::uint64_t checksumWordSum(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8);
    // A last odd byte counts unshifted.
    if (i < size)
        sum += data[i];
    return sum;
}

std::uint16_t checksumOfWordSum(std::uint64_t sum)
{
    // The terminal subtracts 65535 whenever its running sum passes 65535, which keeps the sum at 0
    // until a non-zero word comes and within 1..65535 after: the plain sum folded the same way. Then
    // the complement on the full signed width, brought back into range.
    const long long folded = sum == 0 ? 0 : static_cast<long long>((sum - 1) % 65535 + 1);
    long long n = ~folded;
    while (n < 0)
        n += 65535;
    return static_cast<std::uint16_t>(n);
}

bool replyChecksumValid(const std::uint8_t *packet, std::size_t size)
{
    if (size < 8)
        return false;
    // The checksum word (bytes 2 and 3) counts as zero: taken out of the exact sum again.
    const std::uint32_t stored = readU16(packet + 2);
    return checksumOfWordSum(checksumWordSum(packet, size) - stored) == stored;
}

} // namespace vantrel::Util
