// Reply headers and their checksum: the input is one reply as it arrives (first byte: 0 for a UDP datagram,
// else a TCP packet with its top), read the way the session reads it.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/codes.h"
#include "vantrel/codec/packet.h"
#include "vantrel/codec/reply_checksum.h"

namespace {

using vantrel::Bytes;

// The terminal checksum computed from its definition: the sum of little-endian words folded into
// 0..65535, then 65534 - n (65534 for a folded 65535).
std::uint16_t referenceChecksum(const Bytes &bytes)
{
    long long n = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        n += bytes[i] + 256 * bytes[i + 1];
        if (n > 65535)
            n -= 65535;
    }
    if (i < bytes.size())
        n += bytes[i];
    while (n > 65535)
        n -= 65535;
    return static_cast<std::uint16_t>(n == 65535 ? 65534 : 65534 - n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    rollmere::fuzz::FuzzInput in(data, size);
    const bool tcp = in.u8() != 0;
    const Bytes arrived = in.rest();

    // What the session queues: over TCP a whole framed packet, over UDP a datagram of 8 bytes or more.
    std::size_t offset = 0;
    if (tcp) {
        const auto frame = vantrel::Util::inspectTcpFrame(arrived.data(), arrived.size());
        if (frame.kind != vantrel::Util::TcpFrame::Kind::packet)
            return 0;
        FUZZ_CHECK(vantrel::Util::testTcpTop(arrived) + 8 == frame.size);
        offset = 8;
    } else if (arrived.size() < 8) {
        return 0;
    }
    const Bytes packet(arrived.begin(),
                       arrived.begin() + static_cast<std::ptrdiff_t>(
                                             tcp ? 8 + vantrel::Util::testTcpTop(arrived) : arrived.size()));
    FUZZ_CHECK(packet.size() >= offset + 8);
    const std::uint8_t *header = packet.data() + offset;
    const int code = vantrel::readU16(header);
    const int checksum = vantrel::readU16(header + 2);
    const int sessionId = vantrel::readU16(header + 4);
    const int replyId = vantrel::readU16(header + 6);
    const Bytes payload(header + 8, packet.data() + packet.size());

    // The same header built by the encoder: every field but the checksum comes back unchanged, and
    // the checksum covers the header with the counter before it advanced.
    if (replyId != 65535) {
        const int before = replyId == 0 ? 65534 : replyId - 1;
        FUZZ_CHECK(vantrel::Util::nextReplyId(before) == replyId);
        const Bytes rebuilt = vantrel::Util::createHeader(code, sessionId, before, payload);
        FUZZ_CHECK(rebuilt.size() == payload.size() + 8);
        FUZZ_CHECK(vantrel::readU16(rebuilt.data()) == code);
        FUZZ_CHECK(vantrel::readU16(rebuilt.data() + 4) == sessionId);
        FUZZ_CHECK(vantrel::readU16(rebuilt.data() + 6) == replyId);
        FUZZ_CHECK(std::equal(payload.begin(), payload.end(), rebuilt.begin() + 8));
        Bytes provisional = rebuilt;
        vantrel::writeU16(provisional.data() + 2, 0);
        vantrel::writeU16(provisional.data() + 6, static_cast<std::uint32_t>(before));
        FUZZ_CHECK(vantrel::readU16(rebuilt.data() + 2) == referenceChecksum(provisional));
        // A reply whose checksum was formed the same way is recognised as such.
        if (checksum == vantrel::readU16(rebuilt.data() + 2))
            FUZZ_CHECK(std::equal(rebuilt.begin(), rebuilt.end(), header));
    }
    const Bytes sum = vantrel::Util::createChkSum(packet.data() + offset, packet.size() - offset);
    FUZZ_CHECK(sum.size() == 2 && vantrel::readU16(sum.data()) ==
                                      referenceChecksum(Bytes(header, packet.data() + packet.size())));
    FUZZ_CHECK(vantrel::Util::nextReplyId(replyId) != 65535);

    // The reply check accepts exactly the checksum of the packet as sent, its checksum word as zero;
    // given that checksum, the same bytes pass.
    Bytes sent(header, packet.data() + packet.size());
    vantrel::writeU16(sent.data() + 2, 0);
    const std::uint16_t own = referenceChecksum(sent);
    const Bytes exact(header, packet.data() + packet.size());
    FUZZ_CHECK(vantrel::Util::replyChecksumValid(exact.data(), exact.size()) == (checksum == own));
    vantrel::writeU16(sent.data() + 2, own);
    FUZZ_CHECK(vantrel::Util::replyChecksumValid(sent.data(), sent.size()));
    return 0;
}
