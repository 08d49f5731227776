#include "vantrel/codec/packet.h"

#include <stdexcept>
#include <string>

#include "vantrel/codec/reply_checksum.h"

namespace vantrel::Util {

namespace {
constexpr std::uint16_t tcpMagic1 = 0x5050;
constexpr std::uint16_t tcpMagic2 = 0x7D82;
constexpr std::size_t tcpTopSize = 8;
} // namespace

int nextReplyId(int replyId)
{
    int r = replyId + 1;
    if (r >= 65535)
        r -= 65535;
    return r;
}

Bytes createHeader(int command, int sessionId, int replyId, const Bytes &commandString)
{
    Bytes packet(8 + commandString.size());
    writeU16(packet.data(), static_cast<std::uint32_t>(command));
    writeU16(packet.data() + 2, 0);
    writeU16(packet.data() + 4, static_cast<std::uint32_t>(sessionId));
    writeU16(packet.data() + 6, static_cast<std::uint32_t>(replyId));
    std::copy(commandString.begin(), commandString.end(), packet.begin() + 8);
    const Bytes sum = createChkSum(packet);
    packet[2] = sum[0];
    packet[3] = sum[1];
    writeU16(packet.data() + 6, static_cast<std::uint32_t>(nextReplyId(replyId)));
    return packet;
}

Bytes createChkSum(const std::uint8_t *data, std::size_t size)
{
    Bytes out(2);
    writeU16(out.data(), checksumOfWordSum(checksumWordSum(data, size)));
    return out;
}

Bytes createTcpTop(const Bytes &packet)
{
    Bytes out;
    out.reserve(tcpTopSize + packet.size());
    appendU16(out, tcpMagic1);
    appendU16(out, tcpMagic2);
    appendU32(out, static_cast<std::uint32_t>(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

std::uint32_t testTcpTop(const Bytes &bytes)
{
    if (bytes.size() <= tcpTopSize)
        return 0;
    if (readU16(bytes.data()) != tcpMagic1 || readU16(bytes.data() + 2) != tcpMagic2)
        return 0;
    return readU32(bytes.data() + 4);
}

CivilDateTime decodeTimeHex(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        throw std::invalid_argument("Invalid timehex length: " + std::to_string(size));
    return CivilDateTime::normalized(data[0] + 2000, data[1], data[2], data[3], data[4], data[5]);
}

Bytes encodeTimeHex(const CivilDateTime &time)
{
    return {static_cast<std::uint8_t>(time.year - 2000), static_cast<std::uint8_t>(time.month),
            static_cast<std::uint8_t>(time.day),         static_cast<std::uint8_t>(time.hour),
            static_cast<std::uint8_t>(time.minute),      static_cast<std::uint8_t>(time.second)};
}

Bytes readWithBufferPayload(int dataSet, int fct)
{
    Bytes payload{1};
    appendU16(payload, static_cast<std::uint32_t>(dataSet));
    appendU32(payload, static_cast<std::uint32_t>(fct));
    appendU32(payload, 0);
    return payload;
}

Bytes readChunkPayload(std::uint32_t start, std::uint32_t size)
{
    Bytes payload;
    appendU32(payload, start);
    appendU32(payload, size);
    return payload;
}

TcpFrame inspectTcpFrame(const std::uint8_t *data, std::size_t size)
{
    if (size >= 2 && readU16(data) != tcpMagic1)
        return {TcpFrame::Kind::malformed, 0};
    if (size >= 4 && readU16(data + 2) != tcpMagic2)
        return {TcpFrame::Kind::malformed, 0};
    if (size < tcpTopSize)
        return {TcpFrame::Kind::needMore, tcpTopSize};
    const std::uint32_t length = readU32(data + 4);
    // Every packet carries at least its 8-byte header.
    if (length < 8 || length > maxTcpPacketLength)
        return {TcpFrame::Kind::malformed, 0};
    const std::size_t whole = tcpTopSize + length;
    if (size < whole)
        return {TcpFrame::Kind::needMore, whole};
    return {TcpFrame::Kind::packet, whole};
}

} // namespace vantrel::Util
