#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/models/daily_record.h"
#include "app/processing/daily_attendance_index.h"
#include "vantrel/codec/attendance_log.h"

namespace rollmere {

// The screen's whole attendance log with its daily records kept current punch by punch: after any
// sequence of additions, dailyRecords() equals condenseDailyRecords(logs()).
class AttendanceBook
{
public:
    AttendanceBook() = default;
    explicit AttendanceBook(std::vector<vantrel::AttendanceLog> logs);

    // Replaces the whole log (a terminal's download after Connect); duplicates in it are kept.
    void reset(std::vector<vantrel::AttendanceLog> logs);

    // Whether a log with the same id and an equal timestamp is held.
    bool contains(const vantrel::AttendanceLog &log) const;

    // Appends a punch and updates its user's record for that day, unless contains(punch).
    // Returns the position of that day's record in dailyRecords() when the punch was added.
    std::optional<std::size_t> add(vantrel::AttendanceLog punch);

    const std::vector<vantrel::AttendanceLog> &logs() const { return logs_; }
    const std::vector<DailyRecord> &dailyRecords() const { return records_; }
    // Positions in dailyRecords() of the records of one date ("yyyy-MM-dd"), in their order there.
    const std::vector<std::uint32_t> &recordsOn(const std::string &date) const;
    std::size_t dateCount() const { return recordsByDate_.size(); }

private:
    struct PunchKey
    {
        std::uint32_t slot;
        vantrel::CivilDateTime timestamp;
        bool operator==(const PunchKey &) const = default;
    };
    struct PunchKeyHash
    {
        std::size_t operator()(const PunchKey &k) const noexcept;
    };

    std::vector<vantrel::AttendanceLog> logs_;
    std::vector<DailyRecord> records_;
    DailyAttendanceIndex days_;
    std::unordered_set<PunchKey, PunchKeyHash> punches_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> recordsByDate_;
};

} // namespace rollmere
