#include "vantrel/codec/data_packet_order.h"

#include <functional>
#include <string_view>

#include "vantrel/codec/codes.h"

namespace vantrel::FingerBridge {

DataPacketOrder::DataPacketOrder(int requestId, bool echoed, bool datagrams)
    : m_requestId(requestId), m_echoed(echoed), m_datagrams(datagrams), m_previousId(requestId)
{}

int DataPacketOrder::distance(int id) const
{
    return ((id - m_requestId) % 65535 + 65535) % 65535;
}

DataPacketOrder::Verdict DataPacketOrder::data(int id, std::span<const std::uint8_t> packet)
{
    if (m_datagrams) {
        const std::string_view bytes(reinterpret_cast<const char *>(packet.data()), packet.size());
        // A hash collision can only drop a good datagram, which makes the chunk short, never wrong.
        if (!m_seen.insert(std::hash<std::string_view>{}(bytes)).second)
            return Verdict::skip;
    }
    if (!m_echoed) {
        const bool inOrder = id == m_previousId || id == (m_previousId + 1) % 65535;
        m_previousId = id;
        return inOrder ? Verdict::take : Verdict::broken;
    }
    const int d = distance(id);
    if (d >= answerWindow)
        return Verdict::skip;
    switch (m_numbering) {
    case Numbering::unknown:
        if (d > 1)
            return Verdict::broken;
        m_numbering = d == 0 ? Numbering::repeated : Numbering::counted;
        m_last = d;
        return Verdict::take;
    case Numbering::repeated:
        return d == 0 ? Verdict::take : Verdict::broken;
    case Numbering::counted:
        if (d <= m_last)
            return Verdict::skip;
        if (d != m_last + 1)
            return Verdict::broken;
        m_last = d;
        return Verdict::take;
    }
    return Verdict::broken;
}

DataPacketOrder::Verdict DataPacketOrder::closing(int code, int id) const
{
    // A second copy of the announcement itself.
    if (code == replyPrepareData)
        return Verdict::skip;
    if (m_echoed && distance(id) >= answerWindow)
        return Verdict::skip;
    return Verdict::take;
}

int DataPacketOrder::lastId() const
{
    return m_echoed ? (m_requestId + m_last) % 65535 : m_previousId;
}

} // namespace vantrel::FingerBridge
