// The TCP top check: the input is the start of a reply as a terminal sent it.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const vantrel::Bytes bytes(data, data + size);
    const std::uint32_t length = vantrel::Util::testTcpTop(bytes);

    const bool valid = size > 8 && data[0] == 0x50 && data[1] == 0x50 && data[2] == 0x82 && data[3] == 0x7D;
    const std::uint32_t announced =
        valid ? static_cast<std::uint32_t>(data[4] | (data[5] << 8) | (data[6] << 16)) |
                    (static_cast<std::uint32_t>(data[7]) << 24)
              : 0;
    FUZZ_CHECK(length == announced);

    // The input taken as a packet: its top announces exactly its length.
    const vantrel::Bytes framed = vantrel::Util::createTcpTop(bytes);
    FUZZ_CHECK(framed.size() == size + 8);
    FUZZ_CHECK(vantrel::Util::testTcpTop(framed) == size);
    const auto frame = vantrel::Util::inspectTcpFrame(framed.data(), framed.size());
    if (size >= 8 && size <= vantrel::Util::maxTcpPacketLength)
        FUZZ_CHECK(frame.kind == vantrel::Util::TcpFrame::Kind::packet && frame.size == framed.size());
    else
        FUZZ_CHECK(frame.kind == vantrel::Util::TcpFrame::Kind::malformed);
    return 0;
}
