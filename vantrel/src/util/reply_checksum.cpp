#include "vantrel/src/util/reply_checksum.h"

#include "vantrel/src/util/bytes.h"

namespace vantrel::Util {

bool replyChecksumValid(const std::uint8_t *packet, std::size_t size)
{
    if (size < 8)
        return false;
    // createChkSum's sum with the checksum word (bytes 2 and 3) left out, in one pass and no copy.
    long long n = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2) {
        if (i != 2)
            n += packet[i] + 256 * packet[i + 1];
        if (n > 65535)
            n -= 65535;
    }
    if (i < size)
        n += packet[i];
    while (n > 65535)
        n -= 65535;
    n = ~n;
    while (n < 0)
        n += 65535;
    return static_cast<long long>(readU16(packet + 2)) == n;
}

} // namespace vantrel::Util
