#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "vantrel/vantrel.h"

namespace vantrel::User {

// Downloads the terminal's user table and sets the session's nextUserId.
QCoro::Task<std::vector<UserInfo>> get(SessionPtr session);

} // namespace vantrel::User
