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

} // namespace rollmere
