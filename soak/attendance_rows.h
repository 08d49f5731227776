#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/codec/attendance_log.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere::soak {

// What the server keeps for one user and day.
struct AttendanceRow
{
    std::string checkIn;
    std::string checkOut;
    std::int64_t status = 0;

    bool operator==(const AttendanceRow &) const = default;
};

// Server user id and date ("yyyy-MM-dd").
using RowKey = std::pair<std::int64_t, std::string>;
using AttendanceRows = std::map<RowKey, AttendanceRow>;

// The rows the application's own processing makes of these punches: condensed per user and day,
// joined with the users and rated with the settings, as one submission of them all would store.
AttendanceRows expectedRows(const std::vector<vantrel::AttendanceLog> &punches,
                            const SettingDataModel &settings, const std::vector<UserDataModel> &users);

std::string describeRow(const AttendanceRow &row);

} // namespace rollmere::soak
