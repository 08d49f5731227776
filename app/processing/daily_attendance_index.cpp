#include "app/processing/daily_attendance_index.h"

namespace rollmere {
namespace {

void twoDigits(char *out, int value)
{
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Same text as CivilDateTime::date() and timeOfDay() without the printf machinery, which dominated
// condensing large logs; unusual field values take the general route.
std::string dateText(const vantrel::CivilDateTime &t)
{
    if (t.year < 0 || t.year > 9999 || t.month < 0 || t.month > 99 || t.day < 0 || t.day > 99)
        return t.date();
    char buf[10];
    twoDigits(buf, t.year / 100);
    twoDigits(buf + 2, t.year % 100);
    buf[4] = '-';
    twoDigits(buf + 5, t.month);
    buf[7] = '-';
    twoDigits(buf + 8, t.day);
    return std::string(buf, sizeof buf);
}

std::string clockText(const vantrel::CivilDateTime &t)
{
    if (t.hour < 0 || t.hour > 99 || t.minute < 0 || t.minute > 99)
        return t.timeOfDay();
    char buf[5];
    twoDigits(buf, t.hour);
    buf[2] = ':';
    twoDigits(buf + 3, t.minute);
    return std::string(buf, sizeof buf);
}

} // namespace

std::size_t DailyAttendanceIndex::DayKeyHash::operator()(const DayKey &k) const noexcept
{
    std::uint64_t h = k.slot;
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.year);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.month * 64 + k.day);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

std::uint32_t DailyAttendanceIndex::userSlot(std::string_view id)
{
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
    const std::uint32_t slot = userSlot(log.id);
    if (slot >= lastDay_.size())
        lastDay_.resize(slot + 1);
    LastDay &last = lastDay_[slot];
    const auto &t = log.timestamp;
    if (last.group == static_cast<std::size_t>(-1) || last.year != t.year || last.month != t.month ||
        last.day != t.day) {
        const auto [it, inserted] = groups_.try_emplace(DayKey{slot, t.year, t.month, t.day}, spans_.size());
        last = LastDay{t.year, t.month, t.day, it->second};
        if (inserted) {
            spans_.push_back({position, position});
            return it->second;
        }
    }
    Span &span = spans_[last.group];
    if (t < logs[span.first].timestamp)
        span.first = position;
    if (!(t < logs[span.last].timestamp))
        span.last = position;
    return last.group;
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
    lastDay_.clear();
    lastId_.clear();
    haveLast_ = false;
}

DailyRecord DailyAttendanceIndex::record(const vantrel::AttendanceLog &first,
                                         const vantrel::AttendanceLog &last)
{
    return DailyRecord{first.uid.value_or(0),
                       first.id,
                       first.state,
                       dateText(first.timestamp),
                       clockText(first.timestamp),
                       clockText(last.timestamp)};
}

} // namespace rollmere
