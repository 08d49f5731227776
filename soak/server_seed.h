#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere::soak {

// The users and shift settings the server starts with, in the form rollmere-server --seed reads.
struct ServerSeed
{
    std::vector<UserDataModel> users;
    SettingDataModel settings;

    nlohmann::ordered_json toJson() const;
};

// `usersEach` users from each first id on, of both user types and shifts, in a few departments, with
// the demo's shift settings.
ServerSeed makeServerSeed(const std::vector<std::int64_t> &firstIds, int usersEach);

} // namespace rollmere::soak
