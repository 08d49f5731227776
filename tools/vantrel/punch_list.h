#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/codec/attendance_log.h"

class RecordWriter;

// Punches as the tool holds them until the whole log has arrived: 20 bytes each, their ids in one
// block of text, instead of a record with its own string each. A million punches take a third of the
// memory, and on a machine where fresh memory is slow to touch, a third of that time. Punches that
// don't fit the packed form are kept as they are, in their place in the order.
class PunchList
{
public:
    // Room for `count` punches, before the first is added.
    void reserve(std::size_t count);
    void add(const vantrel::AttendanceLog &log);
    std::size_t size() const { return m_punches.size(); }
    // The punch at `index` exactly as it was added.
    vantrel::AttendanceLog at(std::size_t index) const;
    void writeTo(RecordWriter &writer) const;

private:
    struct Packed
    {
        std::int32_t uid;
        // Offset of the id in m_ids, or the index in m_whole for a punch kept whole.
        std::uint32_t where;
        std::uint16_t year;
        std::uint8_t month, day, hour, minute, second;
        std::uint8_t idLength;
        std::uint8_t state, type;
        bool hasUid;
        bool whole;
    };
    void fill(vantrel::AttendanceLog &log, const Packed &p) const;

    std::vector<Packed> m_punches;
    std::string m_ids;
    std::vector<vantrel::AttendanceLog> m_whole;
};
