#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

enum class UserType { admin, user };

// "UserType.admin" / "UserType.user".
std::string toString(UserType type);

// One user as the terminal stores it; every field may be absent.
struct UserInfo
{
    std::optional<int> uid;
    std::optional<std::string> userId;
    std::optional<std::string> name;
    std::optional<UserType> role;
    std::optional<std::string> password;
    std::optional<long long> cardNo;
    std::optional<std::string> groupId;

    // Keys "uid", "userid", "name", "role", "group_id", "password", "cardno"; "role" is 0 for
    // UserType::user and 14 otherwise.
    nlohmann::ordered_json toJson() const;
    // The password is left out of the text form.
    std::string toString() const;

    bool operator==(const UserInfo &) const = default;
};

} // namespace vantrel
