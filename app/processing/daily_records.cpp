#include "app/processing/daily_records.h"

#include "app/processing/daily_attendance_index.h"

namespace rollmere {

std::vector<DailyRecord> condenseDailyRecords(const std::vector<vantrel::AttendanceLog> &logs)
{
    DailyAttendanceIndex index;
    index.reserve(logs.size() / 2 + 1);
    for (std::size_t i = 0; i < logs.size(); ++i)
        index.add(logs, i);
    std::vector<DailyRecord> records;
    records.reserve(index.spans().size());
    for (const auto &span : index.spans())
        records.push_back(DailyAttendanceIndex::record(logs[span.first], logs[span.last]));
    return records;
}

void addPunchedUsers(const std::vector<vantrel::AttendanceLog> &logs, std::unordered_set<std::string> &users)
{
    const std::string *last = nullptr;
    for (const vantrel::AttendanceLog &punch : logs) {
        // A log comes mostly user by user or day by day; a repeated id costs no lookup.
        if (last && *last == punch.id)
            continue;
        users.insert(punch.id);
        last = &punch.id;
    }
}

} // namespace rollmere
