#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere::server {

// A user as the server keeps it: the fields of the user list, and the fuller record that
// attendance rows embed.
struct SeedUser
{
    UserDataModel user;
    AttendanceListPaginatedUserDataModel profile;
};

// The users and settings a server starts with.
struct SeedData
{
    std::vector<SeedUser> users;
    std::vector<SettingDataModel> settings;
};

// Reads {"users": [user, ...], "settings": {...}}. Each user needs an integer "id", unique in the
// file; besides the user-list keys it may carry the embedded-user keys ("username", "email", ...).
// "settings" is optional; its times are "HH:mm" or "HH:mm:ss". Throws std::runtime_error naming
// the first problem.
SeedData parseSeed(const nlohmann::ordered_json &document);

// Reads and parses a seed file; errors name the file.
SeedData loadSeedFile(const std::string &path);

} // namespace rollmere::server
