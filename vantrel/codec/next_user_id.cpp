#include "vantrel/codec/next_user_id.h"

#include <algorithm>
#include <unordered_set>

namespace vantrel {

std::string nextFreeUserId(const std::vector<UserInfo> &users)
{
    long long highest = 0;
    std::unordered_set<std::string> taken;
    taken.reserve(users.size());
    for (const UserInfo &u : users) {
        if (u.uid)
            highest = std::max<long long>(highest, *u.uid);
        if (u.userId)
            taken.insert(*u.userId);
    }
    // Same answer as rescanning the list after every hit, without the quadratic passes.
    long long n = highest + 1;
    while (taken.count(std::to_string(n)))
        ++n;
    return std::to_string(n);
}

} // namespace vantrel
