#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/models/daily_record.h"
#include "vantrel/codec/attendance_log.h"

namespace rollmere {

// Groups logs by (terminal user id, calendar day) in order of first occurrence and keeps, per group,
// the positions of its earliest and latest log. Equal timestamps resolve the way a stable sort
// would: the earlier log in the list is first, the later one last. Positions refer to the caller's
// log list, which the index does not hold.
class DailyAttendanceIndex
{
public:
    struct Span
    {
        std::size_t first;
        std::size_t last;
    };

    // Adds logs[position]; returns the index of its daily group.
    std::size_t add(const std::vector<vantrel::AttendanceLog> &logs, std::size_t position);

    // Dense number of a terminal user id, assigned in order of first sight.
    std::uint32_t userSlot(std::string_view id);
    std::optional<std::uint32_t> findSlot(std::string_view id) const;

    const std::vector<Span> &spans() const { return spans_; }
    void reserve(std::size_t groups);
    void clear();

    static DailyRecord record(const vantrel::AttendanceLog &first, const vantrel::AttendanceLog &last);

private:
    struct DayKey
    {
        std::uint32_t slot;
        int year;
        int month;
        int day;
        bool operator==(const DayKey &) const = default;
    };
    struct DayKeyHash
    {
        std::size_t operator()(const DayKey &k) const noexcept;
    };
    struct StringHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> slots_;
    std::unordered_map<DayKey, std::size_t, DayKeyHash> groups_;
    // Per user slot, the day of its latest log: a user's punches of one day usually follow each other.
    struct LastDay
    {
        int year = 0;
        int month = 0;
        int day = 0;
        std::size_t group = static_cast<std::size_t>(-1);
    };
    std::vector<LastDay> lastDay_;
    std::vector<Span> spans_;
    // Most punch lists run in bursts of one user; skip the string hash for repeats.
    std::string lastId_;
    std::uint32_t lastSlot_ = 0;
    bool haveLast_ = false;
};

} // namespace rollmere
