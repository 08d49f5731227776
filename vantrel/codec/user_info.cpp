#include "vantrel/codec/user_info.h"

namespace vantrel {
namespace {

template <typename T> nlohmann::ordered_json orNull(const std::optional<T> &v)
{
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

template <typename T> std::string textOrNull(const std::optional<T> &v)
{
    if (!v)
        return "null";
    if constexpr (std::is_same_v<T, std::string>)
        return *v;
    else
        return std::to_string(*v);
}

} // namespace

std::string toString(UserType type)
{
    return type == UserType::admin ? "UserType.admin" : "UserType.user";
}

nlohmann::ordered_json UserInfo::toJson() const
{
    return {{"uid", orNull(uid)},          {"userid", orNull(userId)},
            {"name", orNull(name)},        {"role", role == UserType::user ? 0 : 14},
            {"group_id", orNull(groupId)}, {"password", orNull(password)},
            {"cardno", orNull(cardNo)}};
}

std::string UserInfo::toString() const
{
    return "UserInfo(uid: " + textOrNull(uid) + ", userId: " + textOrNull(userId) +
           ", name: " + textOrNull(name) +
           ", role: " + (role ? vantrel::toString(*role) : std::string("null")) +
           ", cardNo: " + textOrNull(cardNo) + ", groupId: " + textOrNull(groupId) + ")";
}

} // namespace vantrel
