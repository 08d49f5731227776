#include "app/processing/attendance_book.h"

namespace rollmere {

AttendanceBook::AttendanceBook(std::vector<vantrel::AttendanceLog> logs)
{
    reset(std::move(logs));
}

std::size_t AttendanceBook::PunchKeyHash::operator()(const PunchKey &k) const noexcept
{
    std::uint64_t h = k.slot;
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.timestamp.secondsSinceEpoch());
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

void AttendanceBook::reset(std::vector<vantrel::AttendanceLog> logs)
{
    logs_ = std::move(logs);
    records_.clear();
    recordsByDate_.clear();
    days_.clear();
    punches_.clear();
    // Room to grow by half again before any container has to move or rehash everything, which on
    // a long history would stall one live punch for a noticeable time.
    const std::size_t room = logs_.size() + logs_.size() / 2 + 4096;
    logs_.reserve(room);
    days_.reserve(room / 2);
    punches_.reserve(room);
    for (std::size_t i = 0; i < logs_.size(); ++i) {
        const std::uint32_t slot = days_.userSlot(logs_[i].id);
        punches_.insert(PunchKey{slot, logs_[i].timestamp});
        days_.add(logs_, i);
    }
    records_.reserve(days_.spans().size() + (room - logs_.size()));
    for (const auto &span : days_.spans()) {
        records_.push_back(DailyAttendanceIndex::record(logs_[span.first], logs_[span.last]));
        recordsByDate_[records_.back().date].push_back(static_cast<std::uint32_t>(records_.size() - 1));
    }
}

const std::vector<std::uint32_t> &AttendanceBook::recordsOn(const std::string &date) const
{
    static const std::vector<std::uint32_t> none;
    const auto found = recordsByDate_.find(date);
    return found == recordsByDate_.end() ? none : found->second;
}

bool AttendanceBook::contains(const vantrel::AttendanceLog &log) const
{
    const auto slot = days_.findSlot(log.id);
    return slot && punches_.contains(PunchKey{*slot, log.timestamp});
}

std::optional<std::size_t> AttendanceBook::add(vantrel::AttendanceLog punch)
{
    const std::uint32_t slot = days_.userSlot(punch.id);
    if (!punches_.insert(PunchKey{slot, punch.timestamp}).second)
        return std::nullopt;
    logs_.push_back(std::move(punch));
    const std::size_t position = logs_.size() - 1;
    const std::size_t group = days_.add(logs_, position);
    const auto &span = days_.spans()[group];
    DailyRecord record = DailyAttendanceIndex::record(logs_[span.first], logs_[span.last]);
    if (group == records_.size()) {
        records_.push_back(std::move(record));
        recordsByDate_[records_.back().date].push_back(static_cast<std::uint32_t>(group));
    } else {
        records_[group] = std::move(record);
    }
    return group;
}

} // namespace rollmere
