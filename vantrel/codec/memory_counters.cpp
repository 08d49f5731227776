#include "vantrel/codec/memory_counters.h"

namespace vantrel::Util {

std::optional<MemoryReader> decodeMemoryCounters(const Bytes &payload, Bytes &rest)
{
    rest = payload;
    if (payload.size() < 80)
        return std::nullopt;
    auto word = [&](int i) { return readI32(payload.data() + 4 * i); };
    MemoryReader m;
    m.users = word(4);
    m.fingers = word(6);
    m.records = word(8);
    m.dummy = word(10);
    m.cards = word(12);
    m.fingersCap = word(14);
    m.usersCap = word(15);
    m.recCap = word(16);
    m.fingersAv = word(17);
    m.usersAv = word(18);
    m.recAv = word(19);
    rest.assign(payload.begin() + 80, payload.end());
    if (rest.size() >= 12)
        m = m.copyWith(readI32(rest.data()), readI32(rest.data() + 8));
    return m;
}

Bytes encodeMemoryCounters(const MemoryReader &m)
{
    Bytes out(m.faces || m.facesCap ? 92 : 80, 0);
    auto put = [&](int i, int v) { writeU32(out.data() + 4 * i, static_cast<std::uint32_t>(v)); };
    put(4, m.users);
    put(6, m.fingers);
    put(8, m.records);
    put(10, m.dummy);
    put(12, m.cards);
    put(14, m.fingersCap);
    put(15, m.usersCap);
    put(16, m.recCap);
    put(17, m.fingersAv);
    put(18, m.usersAv);
    put(19, m.recAv);
    if (out.size() == 92) {
        put(20, m.faces.value_or(0));
        put(22, m.facesCap.value_or(0));
    }
    return out;
}

} // namespace vantrel::Util
