#pragma once

#include <string>
#include <vector>

#include "vantrel/codec/user_info.h"

namespace vantrel {

// The lowest user id, counting up from one past the highest uid (0 when there is none), that no
// user has as its userId; "1" for an empty list.
std::string nextFreeUserId(const std::vector<UserInfo> &users);

} // namespace vantrel
