#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantrel/src/model/attendance_log.h"
#include "vantrel/src/model/user_info.h"

// How the tool writes users and punches: JSON objects in the models' key order.
nlohmann::ordered_json userOutputJson(const vantrel::UserInfo &user);
nlohmann::ordered_json logOutputJson(const vantrel::AttendanceLog &log);

// One JSON array, or CSV with a header row, of the given objects.
std::string formatRecords(const std::vector<nlohmann::ordered_json> &rows, const std::string &format);
