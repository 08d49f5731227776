#pragma once

#include <array>
#include <string_view>

namespace rollmere::server {

// The paths of the attendance API, without a query.
inline constexpr std::string_view usersPath = "/api/users";
inline constexpr std::string_view settingsPath = "/api/attendance-setting";
inline constexpr std::string_view storePath = "/api/attendance-store";
inline constexpr std::string_view listPath = "/api/attendance-list";

inline constexpr std::array<std::string_view, 4> apiPaths = {usersPath, settingsPath, storePath, listPath};

} // namespace rollmere::server
