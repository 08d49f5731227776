#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/models/daily_record.h"
#include "vantrel/src/model/attendance_log.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

// Status codes sent as "status".
inline constexpr int statusAbsent = 0;
inline constexpr int statusPresent = 1;
inline constexpr int statusLate = 2;
inline constexpr int statusHalf = 3;

// Receives one debug line per call.
using DebugSink = std::function<void(std::string_view)>;

// One record per (terminal user id, calendar day), in order of each pair's first occurrence, with
// the day's earliest and latest punch.
std::vector<AttendanceListDataModel> generateUserAttendance(const std::vector<vantrel::AttendanceLog> &logs);

// The submission groups for the server's "attendance_groups", in order of creation. Records whose id
// is not an integer or matches no user are skipped. Throws TimeFormatError when a threshold of a
// shift in use is not a time of day. Writes its debug lines to the debug log; builds none while the
// log is switched off.
std::vector<nlohmann::ordered_json>
generateGroupedAttendance(const std::vector<AttendanceListDataModel> &records,
                          const SettingDataModel &settings, const std::vector<UserDataModel> &users);
// The same with the debug lines sent to `debug`; none are built when `debug` is empty.
std::vector<nlohmann::ordered_json>
generateGroupedAttendance(const std::vector<AttendanceListDataModel> &records,
                          const SettingDataModel &settings, const std::vector<UserDataModel> &users,
                          const DebugSink &debug);

// A submission body, {"attendance_groups":[...]}, exactly as the server client encodes the groups of
// generateGroupedAttendance.
struct SubmissionBody
{
    std::string text;
    std::size_t groups = 0;
    // The records (one user on one day) it carries, and, for the bodies of encodeSubmissionBodies,
    // their dates in the body's order.
    std::size_t records = 0;
    std::vector<std::string> dates;

    // The groups' JSON array within the text.
    std::string_view groupsJson() const;
};

// generateGroupedAttendance written straight into the body text, with the same debug lines and
// failures, without building the JSON objects: large logs are submitted again on every live punch.
SubmissionBody encodeGroupedAttendance(const std::vector<AttendanceListDataModel> &records,
                                       const SettingDataModel &settings,
                                       const std::vector<UserDataModel> &users, const DebugSink &debug);

// The same groups split into bodies of at most `maxBodyBytes`, each {"attendance_groups":[...]}, one
// after the other by date: a body holds whole dates where it can, whole groups always, and a group
// too large for any body is sent as several groups with the same date and values. When `unjoined`
// is given it receives the positions in `records` of those that join no user.
std::vector<SubmissionBody> encodeSubmissionBodies(const std::vector<AttendanceListDataModel> &records,
                                                   const SettingDataModel &settings,
                                                   const std::vector<UserDataModel> &users,
                                                   const DebugSink &debug, std::size_t maxBodyBytes,
                                                   std::vector<std::size_t> *unjoined = nullptr);

// Rates a check-in ("HH:mm") against the thresholds of the shift: 1 selects the second shift, any
// other value or none the first. Throws TimeFormatError on an unreadable time.
int getStatusBasedOnTime(const std::string &checkIn, const SettingDataModel &settings,
                         std::optional<std::int64_t> shift);

} // namespace rollmere
