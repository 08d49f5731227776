#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/daily_record.h"
#include "app/processing/debug_sink.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

// A submission body, {"attendance_groups":[...]}, exactly as the server client encodes the groups of
// buildSubmissionGroups.
struct SubmissionBody
{
    std::string text;
    std::size_t groups = 0;
    // The records (one user on one day) it carries, and, for the bodies of encodeSubmissionBodies,
    // their dates in the body's order.
    std::size_t records = 0;
    std::vector<std::string> dates;
    // For the bodies of encodeSubmissionBodies, what it carries group by group: the positions in
    // `records` of each group's records, one group after the other, the i-th group holding
    // groupSizes[i] of them. A caller tells by them whose records a body carries.
    std::vector<std::uint32_t> recordPositions;
    std::vector<std::uint32_t> groupSizes;

    // The groups' JSON array within the text.
    std::string_view groupsJson() const;
};

// buildSubmissionGroups written straight into the body text, with the same debug lines and
// failures, without building the JSON objects: large logs are submitted again on every live punch.
SubmissionBody encodeSubmissionBody(const std::vector<DailyRecord> &records, const SettingDataModel &settings,
                                    const std::vector<UserDataModel> &users, const DebugSink &debug);

// The same groups split into bodies of at most `maxBodyBytes`, each {"attendance_groups":[...]}, one
// after the other by date: a body holds whole dates where it can, whole groups always, and a group
// too large for any body is sent as several groups with the same date and values. When `unjoined`
// is given it receives the positions in `records` of those that join no user.
std::vector<SubmissionBody> encodeSubmissionBodies(const std::vector<DailyRecord> &records,
                                                   const SettingDataModel &settings,
                                                   const std::vector<UserDataModel> &users,
                                                   const DebugSink &debug, std::size_t maxBodyBytes,
                                                   std::vector<std::size_t> *unjoined = nullptr);

} // namespace rollmere
