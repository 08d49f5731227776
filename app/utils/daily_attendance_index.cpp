/*
 * Groups attendance logs by user and calendar day and keeps the positions of each group's earliest
 * and latest log. A user id becomes a small slot number, which together with the date forms the
 * key; the key leads to an index into spans_. Positions refer to the vector passed to add, so
 * calls must keep passing the same sequence of logs until clear.
 */
#include "app/utils/daily_attendance_index.h"

namespace rollmere {

std::size_t DailyAttendanceIndex::DayKeyHash::operator()(const DayKey &k) const noexcept
{
    std::uint64_t h = k.slot;
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.year);
    // A day is below 64, so month and day do not overlap: month 3, day 5 gives 197.
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.month * 64 + k.day);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

std::uint32_t DailyAttendanceIndex::userSlot(std::string_view id)
{
    // Successive logs of one user skip the map look-up. haveLast_ tells an unset lastId_ from a
    // real empty id.
    if (haveLast_ && id == lastId_)
        return lastSlot_;
    auto it = slots_.find(id);
    if (it == slots_.end())
        it = slots_.emplace(std::string(id), static_cast<std::uint32_t>(slots_.size())).first;
    lastId_.assign(id);
    lastSlot_ = it->second;
    haveLast_ = true;
    return lastSlot_;
}

std::optional<std::uint32_t> DailyAttendanceIndex::findSlot(std::string_view id) const
{
    const auto it = slots_.find(id);
    if (it == slots_.end())
        return std::nullopt;
    return it->second;
}

std::size_t DailyAttendanceIndex::add(const std::vector<vantrel::AttendanceLog> &logs, std::size_t position)
{
    const vantrel::AttendanceLog &log = logs[position];
    const DayKey key{userSlot(log.id), log.timestamp.year, log.timestamp.month, log.timestamp.day};
    const auto [it, inserted] = groups_.try_emplace(key, spans_.size());
    if (inserted) {
        spans_.push_back({position, position});
        return it->second;
    }
    Span &span = spans_[it->second];
    if (log.timestamp < logs[span.first].timestamp)
        span.first = position;
    // Of logs with equal times, the one added first stays first and the one added last becomes
    // last.
    if (!(log.timestamp < logs[span.last].timestamp))
        span.last = position;
    return it->second;
}

void DailyAttendanceIndex::reserve(std::size_t groups)
{
    groups_.reserve(groups);
    spans_.reserve(groups);
}

void DailyAttendanceIndex::clear()
{
    slots_.clear();
    groups_.clear();
    spans_.clear();
    lastId_.clear();
    // Without this, the next add could reuse a slot number from the cleared map.
    haveLast_ = false;
}

AttendanceListDataModel DailyAttendanceIndex::record(const vantrel::AttendanceLog &first,
                                                     const vantrel::AttendanceLog &last)
{
    return AttendanceListDataModel{
        first.uid.value_or(0),     first.id, first.state, first.timestamp.date(), first.timestamp.timeOfDay(),
        last.timestamp.timeOfDay()};
}

} // namespace rollmere
