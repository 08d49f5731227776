/*
 * Value types for a list of users: an envelope with a message and the users, where each field may
 * be absent. Parsing stops at the first wrong JSON type it meets, so a half-filled model is never
 * returned.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rollmere {

// One server user.
struct UserDataModel
{
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    // Text, so a card number sent as a JSON number is rejected.
    std::optional<std::string> cardNo;
    std::optional<std::int64_t> userType;
    std::optional<std::int64_t> shift;
    std::optional<std::int64_t> departmentId;
    std::optional<std::int64_t> sessionId;
    std::optional<std::int64_t> semesterId;

    // Throws ModelTypeError on a value of the wrong JSON type.
    static UserDataModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const UserDataModel &) const = default;
};

// Envelope of GET "/api/users".
struct UserResponseModel
{
    std::optional<std::string> message;
    // Empty when "data" is missing or null, which differs from a present list with no users.
    std::optional<std::vector<UserDataModel>> data;

    static UserResponseModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const UserResponseModel &) const = default;
};

} // namespace rollmere
