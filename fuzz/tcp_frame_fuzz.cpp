// TCP stream reassembly: the input is a byte stream from a terminal, cut into packets the way the
// session cuts it, whole and in pieces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/packet.h"

namespace {

using vantrel::Bytes;
using vantrel::Util::TcpFrame;

struct Reassembly
{
    std::vector<Bytes> packets;
    bool malformed = false;
    std::size_t waiting = 0; // bytes kept for the next read
};

// Inspects the buffer through a copy of exactly the bytes at hand, so that a read past them is caught.
TcpFrame inspect(const Bytes &buffer, std::size_t offset)
{
    const std::size_t available = buffer.size() - offset;
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[available ? available : 1]);
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(offset), buffer.end(), copy.get());
    const TcpFrame frame = vantrel::Util::inspectTcpFrame(available ? copy.get() : nullptr, available);
    switch (frame.kind) {
    case TcpFrame::Kind::packet:
        FUZZ_CHECK(frame.size >= 16 && frame.size <= available);
        FUZZ_CHECK(frame.size - 8 <= vantrel::Util::maxTcpPacketLength);
        FUZZ_CHECK(vantrel::readU32(copy.get() + 4) == frame.size - 8);
        break;
    case TcpFrame::Kind::needMore:
        FUZZ_CHECK(frame.size > available);
        FUZZ_CHECK(frame.size == 8 || (available >= 8 && frame.size == 8 + vantrel::readU32(copy.get() + 4)));
        FUZZ_CHECK(frame.size <= 8 + vantrel::Util::maxTcpPacketLength);
        break;
    case TcpFrame::Kind::malformed:
        FUZZ_CHECK(available >= 2);
        break;
    }
    return frame;
}

// Feeds the stream in pieces of the given sizes (the last piece takes the rest).
Reassembly reassemble(const Bytes &stream, const std::vector<std::size_t> &pieces)
{
    Reassembly r;
    Bytes buffer;
    std::size_t fed = 0;
    std::size_t piece = 0;
    while (fed < stream.size() && !r.malformed) {
        std::size_t n = piece < pieces.size() ? pieces[piece++] : stream.size() - fed;
        n = std::min(std::max<std::size_t>(n, 1), stream.size() - fed);
        buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                      stream.begin() + static_cast<std::ptrdiff_t>(fed + n));
        fed += n;
        std::size_t offset = 0;
        while (true) {
            const TcpFrame frame = inspect(buffer, offset);
            if (frame.kind == TcpFrame::Kind::needMore)
                break;
            if (frame.kind == TcpFrame::Kind::malformed) {
                r.malformed = true;
                break;
            }
            r.packets.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                                   buffer.begin() + static_cast<std::ptrdiff_t>(offset + frame.size));
            offset += frame.size;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    r.waiting = r.malformed ? 0 : buffer.size();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Bytes stream(data, data + size);

    const Reassembly whole = reassemble(stream, {});
    const Reassembly bytewise = reassemble(stream, std::vector<std::size_t>(size, 1));
    std::vector<std::size_t> uneven;
    for (std::size_t i = 0, sum = 0; sum < size; ++i) {
        uneven.push_back(1 + (i * 7919 + size) % 97);
        sum += uneven.back();
    }
    const Reassembly pieces = reassemble(stream, uneven);

    // How the network cuts the stream must not change the packets.
    FUZZ_CHECK(whole.packets == bytewise.packets && whole.packets == pieces.packets);
    FUZZ_CHECK(whole.malformed == bytewise.malformed && whole.malformed == pieces.malformed);
    FUZZ_CHECK(whole.waiting == bytewise.waiting && whole.waiting == pieces.waiting);

    // Packets are consecutive slices of the stream, and each one frames back to itself.
    std::size_t at = 0;
    for (const Bytes &packet : whole.packets) {
        FUZZ_CHECK(
            std::equal(packet.begin(), packet.end(), stream.begin() + static_cast<std::ptrdiff_t>(at)));
        at += packet.size();
        const Bytes body(packet.begin() + 8, packet.end());
        FUZZ_CHECK(vantrel::Util::createTcpTop(body) == packet);
        FUZZ_CHECK(vantrel::Util::testTcpTop(packet) == body.size());
    }
    if (!whole.malformed)
        FUZZ_CHECK(at + whole.waiting == size);
    return 0;
}
