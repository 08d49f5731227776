#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "vantrel/codec/user_info.h"
#include "vantrel/session/terminal_session.h"

namespace vantrel::User {

// Downloads the terminal's user table (the counters first, then the table; see
// FingerBridge::readWithBuffer for its time limits) and sets the session's nextUserId. Throws
// SessionLostError when the terminal no longer knows the session, TerminalNetworkError when the
// counters are missing while users are there, and the errors of the transfer and of the table.
QCoro::Task<std::vector<UserInfo>> get(SessionPtr session);

} // namespace vantrel::User
