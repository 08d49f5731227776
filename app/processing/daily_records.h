#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "app/models/daily_record.h"
#include "vantrel/codec/attendance_log.h"

namespace rollmere {

// One record per (terminal user id, calendar day), in order of each pair's first occurrence, with
// the day's earliest and latest punch.
std::vector<DailyRecord> condenseDailyRecords(const std::vector<vantrel::AttendanceLog> &logs);

// The terminal user ids of the punches, added to `users`.
void addPunchedUsers(const std::vector<vantrel::AttendanceLog> &logs, std::unordered_set<std::string> &users);

} // namespace rollmere
