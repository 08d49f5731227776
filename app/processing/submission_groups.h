#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "app/models/daily_record.h"
#include "app/processing/debug_sink.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

// The submission groups for the server's "attendance_groups", in order of creation. Records whose id
// is not an integer or matches no user are skipped. Throws TimeFormatError when a threshold of a
// shift in use is not a time of day. Writes its debug lines to the debug log; builds none while the
// log is switched off.
std::vector<nlohmann::ordered_json> buildSubmissionGroups(const std::vector<DailyRecord> &records,
                                                          const SettingDataModel &settings,
                                                          const std::vector<UserDataModel> &users);
// The same with the debug lines sent to `debug`; none are built when `debug` is empty.
std::vector<nlohmann::ordered_json> buildSubmissionGroups(const std::vector<DailyRecord> &records,
                                                          const SettingDataModel &settings,
                                                          const std::vector<UserDataModel> &users,
                                                          const DebugSink &debug);

} // namespace rollmere
