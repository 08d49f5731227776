// Which packets after a prepare-data reply belong to the chunk being read. Two modes (first byte):
// - raw: any sequence of (code, id, bytes); the verdicts must keep their promises;
// - answer: a genuine answer in either numbering, with late packets of abandoned answers, repeated
//   announcements and (over UDP) duplicated datagrams mixed in; the chunk taken is the answer's
//   bytes exactly, or the read fails: never other bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/codes.h"
#include "vantrel/codec/data_packet_order.h"
#include "vantrel/codec/packet.h"

namespace {

using vantrel::Bytes;
using vantrel::FingerBridge::DataPacketOrder;
using Verdict = DataPacketOrder::Verdict;
using rollmere::fuzz::FuzzInput;

constexpr int window = DataPacketOrder::answerWindow;

int distance(int id, int requestId)
{
    return ((id - requestId) % 65535 + 65535) % 65535;
}

Bytes packetOf(int code, int id, const Bytes &payload)
{
    Bytes p(8);
    vantrel::writeU16(p.data(), static_cast<std::uint32_t>(code));
    vantrel::writeU16(p.data() + 6, static_cast<std::uint32_t>(id));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

void raw(FuzzInput &in, int requestId, bool echoed, bool datagrams)
{
    DataPacketOrder order(requestId, echoed, datagrams);
    std::set<Bytes> seen;
    std::vector<int> taken; // distances of the data packets taken
    int previousId = requestId;
    while (!in.empty()) {
        const std::uint8_t kind = in.u8();
        const int code = kind < 160   ? vantrel::replyData
                         : kind < 200 ? vantrel::replyAckOk
                         : kind < 220 ? vantrel::replyPrepareData
                                      : in.u16();
        const int id = (kind & 1) ? (requestId + in.u8() % 8) % 65535 : in.u16();
        const Bytes packet = packetOf(code, id, in.bytes(in.u8() % 24));
        if (code != vantrel::replyData) {
            const Verdict v = order.closing(code, id);
            FUZZ_CHECK(v != Verdict::broken);
            if (code == vantrel::replyPrepareData || (echoed && distance(id, requestId) >= window))
                FUZZ_CHECK(v == Verdict::skip);
            else
                FUZZ_CHECK(v == Verdict::take);
            continue;
        }
        const bool repeat = !seen.insert(packet).second;
        const Verdict v = order.data(id, packet);
        // Over UDP a datagram seen before is never taken again.
        if (datagrams && repeat) {
            FUZZ_CHECK(v == Verdict::skip);
            continue;
        }
        if (!echoed) {
            if (v == Verdict::take)
                FUZZ_CHECK(id == previousId || id == (previousId + 1) % 65535);
            if (v != Verdict::skip)
                previousId = id;
            continue;
        }
        // With the echo: only ids of this answer, in one numbering, each counted id once.
        const int d = distance(id, requestId);
        if (d >= window)
            FUZZ_CHECK(v == Verdict::skip);
        if (v != Verdict::take)
            continue;
        FUZZ_CHECK(d < window);
        if (taken.empty())
            FUZZ_CHECK(d <= 1);
        else if (taken.front() == 0)
            FUZZ_CHECK(d == 0);
        else
            FUZZ_CHECK(d == taken.back() + 1);
        taken.push_back(d);
        FUZZ_CHECK(order.lastId() == (requestId + d) % 65535);
    }
}

void answer(FuzzInput &in, int requestId, bool datagrams)
{
    const bool counted = in.u8() & 1;
    const Bytes chunk = in.bytes(in.u16() % 4096);
    // One answer's ids stay inside the window: at most 1000 data packets.
    std::size_t piece = 1 + in.u16() % (datagrams ? 1024 : 4096);
    piece = std::max(piece, (chunk.size() + 999) / 1000);

    std::vector<Bytes> genuine;
    int n = 0;
    for (std::size_t at = 0; at < chunk.size(); at += piece) {
        const Bytes part(chunk.begin() + static_cast<std::ptrdiff_t>(at),
                         chunk.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.size(), at + piece)));
        genuine.push_back(
            packetOf(vantrel::replyData, counted ? (requestId + ++n) % 65535 : requestId, part));
    }
    const int closingId = counted ? (requestId + n + 1) % 65535 : requestId;
    genuine.push_back(packetOf(vantrel::replyAckOk, closingId, {}));

    // The arrival order: genuine packets in order, with others mixed in where the input says.
    std::vector<Bytes> arrivals;
    bool identicalData = false;
    std::set<Bytes> distinct;
    for (std::size_t i = 0; i < genuine.size(); ++i) {
        if (i + 1 < genuine.size() && !distinct.insert(genuine[i]).second)
            identicalData = true;
        while (in.u8() & 1) {
            const std::uint8_t kind = in.u8() % 4;
            if (kind == 0) {
                // Late packet of an abandoned answer: its ids lie before this request's.
                const int gap = 1 + in.u16() % (65535 - window);
                const int code = (in.u8() & 1) ? vantrel::replyData : vantrel::replyAckOk;
                arrivals.push_back(packetOf(code, (requestId - gap + 65535) % 65535, in.bytes(in.u8() % 32)));
            } else if (kind == 1) {
                arrivals.push_back(packetOf(vantrel::replyPrepareData, requestId, in.bytes(4)));
            } else if (datagrams && i > 0) {
                arrivals.push_back(genuine[in.u8() % i]);
            }
        }
        arrivals.push_back(genuine[i]);
    }

    // The read as the transfer runs it.
    DataPacketOrder order(requestId, true, datagrams);
    Bytes taken;
    bool done = false;
    bool failed = false;
    for (const Bytes &packet : arrivals) {
        const int code = vantrel::readU16(packet.data());
        const int id = vantrel::readU16(packet.data() + 6);
        if (code == vantrel::replyData) {
            const Verdict v = order.data(id, packet);
            if (v == Verdict::skip)
                continue;
            if (v == Verdict::broken || taken.size() + packet.size() - 8 > chunk.size()) {
                failed = true;
                break;
            }
            taken.insert(taken.end(), packet.begin() + 8, packet.end());
            if (datagrams && taken.size() == chunk.size() && !chunk.empty()) {
                done = true;
                break;
            }
            continue;
        }
        if (order.closing(code, id) == Verdict::skip)
            continue;
        done = code == vantrel::replyAckOk && taken.size() == chunk.size();
        failed = !done;
        break;
    }
    if (done)
        FUZZ_CHECK(taken == chunk);
    // Only a datagram identical to an earlier one of the same answer can cost the chunk, and then it
    // is short (a failed read), never wrong.
    if (!(datagrams && !counted && identicalData))
        FUZZ_CHECK(done && !failed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t flags = in.u8();
    const int requestId = in.u16() % 65535;
    if (flags & 4)
        answer(in, requestId, flags & 2);
    else
        raw(in, requestId, flags & 1, flags & 2);
    return 0;
}
