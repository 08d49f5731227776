#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>

namespace vantrel::FingerBridge {

// Decides, packet by packet, which of the packets that follow a prepare-data reply belong to the
// chunk being read.
//
// A terminal that answers with the request's reply id (`echoed`) numbers its data packets in one of
// two ways: every packet repeats the request's id, or they count up from it. Either way a packet
// whose id lies far from the request's belongs to an older, abandoned answer and is skipped. Without
// that echo only the order of ids can be checked. Over UDP a byte-identical datagram is a duplicate.
class DataPacketOrder
{
public:
    enum class Verdict {
        take,   // part of this chunk (for a closing packet: it ends the chunk)
        skip,   // stale or duplicate: ignore it
        broken, // out of order: the chunk can't be trusted
    };

    // Ids of one answer stay within this distance of the request's id.
    static constexpr int answerWindow = 1024;

    DataPacketOrder(int requestId, bool echoed, bool datagrams);

    // A data packet (code replyData) with reply id `id`; `packet` is its whole bytes.
    Verdict data(int id, std::span<const std::uint8_t> packet);
    // Any other packet: the closing acknowledgement, or a stray one.
    Verdict closing(int code, int id) const;
    // Furthest reply id of this answer so far.
    int lastId() const;

private:
    enum class Numbering {
        unknown,
        repeated,
        counted,
    };

    int distance(int id) const;

    int m_requestId;
    bool m_echoed;
    bool m_datagrams;
    Numbering m_numbering = Numbering::unknown;
    int m_last = 0; // distance of the last taken packet's id from the request's
    int m_previousId;
    std::unordered_set<std::size_t> m_seen;
};

} // namespace vantrel::FingerBridge
