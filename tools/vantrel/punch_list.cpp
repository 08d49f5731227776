#include "punch_list.h"

#include "cli_output.h"
#include "vantrel/session/fresh_memory.h"

namespace {

bool fitsByte(int v)
{
    return v >= 0 && v <= 255;
}

} // namespace

void PunchList::reserve(std::size_t count)
{
    vantrel::reserveAdvised(m_punches, count, &vantrel::hugePageAdvice());
    // Ids of up to eight characters, as terminals number their users, fit without growing.
    m_ids.reserve(count * 8);
    vantrel::preferHugePages(m_ids.data(), m_ids.capacity());
}

void PunchList::add(const vantrel::AttendanceLog &log)
{
    const vantrel::CivilDateTime &t = log.timestamp;
    // The casts below would cut off larger values, so a state of 256 or an id of 256 bytes keeps
    // the punch whole. The last test keeps id offsets within 32 bits.
    const bool packs = fitsByte(log.state) && fitsByte(log.type) && t.year >= 0 && t.year <= 65535 &&
                       fitsByte(t.month) && fitsByte(t.day) && fitsByte(t.hour) && fitsByte(t.minute) &&
                       fitsByte(t.second) && log.id.size() <= 255 &&
                       m_ids.size() + log.id.size() <= UINT32_MAX;
    Packed p{};
    if (packs) {
        // Values go by position and must follow the field order of Packed. The offset is taken
        // before the id is appended: after "12" and "345" the next one is 5.
        p = {log.uid.value_or(0),
             static_cast<std::uint32_t>(m_ids.size()),
             static_cast<std::uint16_t>(t.year),
             static_cast<std::uint8_t>(t.month),
             static_cast<std::uint8_t>(t.day),
             static_cast<std::uint8_t>(t.hour),
             static_cast<std::uint8_t>(t.minute),
             static_cast<std::uint8_t>(t.second),
             static_cast<std::uint8_t>(log.id.size()),
             static_cast<std::uint8_t>(log.state),
             static_cast<std::uint8_t>(log.type),
             log.uid.has_value(),
             false};
        m_ids += log.id;
    } else {
        p.where = static_cast<std::uint32_t>(m_whole.size());
        p.whole = true;
        m_whole.push_back(log);
    }
    m_punches.push_back(p);
}

void PunchList::fill(vantrel::AttendanceLog &log, const Packed &p) const
{
    if (p.whole) {
        log = m_whole[p.where];
        return;
    }
    // hasUid tells a missing uid from a real 0, since add stores 0 for both.
    log.uid = p.hasUid ? std::optional<int>(p.uid) : std::nullopt;
    log.id.assign(m_ids, p.where, p.idLength);
    log.state = p.state;
    log.type = p.type;
    log.timestamp = {p.year, p.month, p.day, p.hour, p.minute, p.second};
}

vantrel::AttendanceLog PunchList::at(std::size_t index) const
{
    vantrel::AttendanceLog log;
    fill(log, m_punches.at(index));
    return log;
}

void PunchList::writeTo(RecordWriter &writer) const
{
    // One record is reused for the whole list, so a field that fill did not set would carry over
    // from the punch before.
    vantrel::AttendanceLog log;
    for (const Packed &p : m_punches) {
        fill(log, p);
        writer.write(log);
    }
}
