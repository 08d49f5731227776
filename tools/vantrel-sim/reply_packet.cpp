#include "tools/vantrel-sim/reply_packet.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "vantrel/codec/bytes.h"
#include "vantrel/codec/packet.h"

namespace vantrel::sim {
namespace {

constexpr std::size_t topSize = 8;
constexpr std::size_t headerSize = 8;

// 2^16 = 1 (mod 65535), so a little-endian 64-bit load is congruent to the sum of its four
// 16-bit words, and a carry out of 64 bits (2^64) to 1.
std::uint64_t addFolding(std::uint64_t sum, std::uint64_t value)
{
    sum += value;
    return sum + (sum < value ? 1 : 0);
}

std::uint64_t loadLittleEndian(const std::uint8_t *p, std::size_t n)
{
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, n);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

} // namespace

std::uint16_t replyChecksum(const std::uint8_t *data, std::size_t size)
{
    // Four sums, so that no add waits for the one before it.
    std::array<std::uint64_t, 4> sums{};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (std::size_t k = 0; k < 4; ++k)
            sums[k] = addFolding(sums[k], loadLittleEndian(data + i + 8 * k, 8));
    }
    for (; i + 8 <= size; i += 8)
        sums[0] = addFolding(sums[0], loadLittleEndian(data + i, 8));
    // A last odd byte counts as the low byte of a word, as zero padding gives.
    if (i < size)
        sums[0] = addFolding(sums[0], loadLittleEndian(data + i, size - i));

    std::uint64_t total = 0;
    for (const std::uint64_t s : sums)
        total = addFolding(total, s % 65535);
    // The terminal's running sum is the total modulo 65535 (as 1..65535 once anything non-zero was
    // added); its complement, brought back into range by adding 65535, is 65534 minus the remainder.
    return static_cast<std::uint16_t>(65534 - total % 65535);
}

QByteArray buildReply(bool tcp, int code, int sessionId, int replyId, std::span<const std::uint8_t> payload)
{
    static const Bytes emptyTop = Util::createTcpTop({});
    const std::size_t top = tcp ? topSize : 0;
    const std::size_t packetSize = headerSize + payload.size();
    QByteArray out(static_cast<qsizetype>(top + packetSize), Qt::Uninitialized);
    auto *p = reinterpret_cast<std::uint8_t *>(out.data());
    if (tcp) {
        std::copy_n(emptyTop.begin(), topSize, p);
        writeU32(p + 4, static_cast<std::uint32_t>(packetSize));
    }
    std::uint8_t *packet = p + top;
    writeU16(packet, static_cast<std::uint32_t>(code));
    writeU16(packet + 2, 0);
    writeU16(packet + 4, static_cast<std::uint32_t>(sessionId));
    writeU16(packet + 6, static_cast<std::uint32_t>(replyId));
    if (!payload.empty())
        std::memcpy(packet + headerSize, payload.data(), payload.size());
    writeU16(packet + 2, replyChecksum(packet, packetSize));
    return out;
}

} // namespace vantrel::sim
