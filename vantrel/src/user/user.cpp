/*
 * Fetches the user table in steps: read the counters, read the table, decode it, derive the
 * session's next user id, then free the terminal's data. The user count from the counters is
 * needed to work out the record size.
 */
#include "vantrel/src/user/user.h"

#include "common/debug_log.h"
#include "vantrel/src/finger_bridge/finger_bridge.h"
#include "vantrel/src/user/next_user_id.h"
#include "vantrel/src/user/user_table.h"
#include "vantrel/src/util/fresh_memory.h"
#include "vantrel/src/util/util_ops.h"

namespace vantrel::User {

QCoro::Task<std::vector<UserInfo>> get(SessionPtr session)
{
    const std::optional<MemoryReader> counters = co_await Util::readSizes(session);
    if (counters && counters->users == 0) {
        session->nextUserId = QStringLiteral("1");
        co_return std::vector<UserInfo>{};
    }
    const ReadBufferResult table = co_await FingerBridge::readWithBuffer(session, dataSetUsers, 5);
    // Four bytes or fewer hold at most the leading total and no record.
    if (table.size <= 4) {
        rollmere::debugLog("WRN: missing user data");
        co_return std::vector<UserInfo>{};
    }
    // Missing counters matter from here on, because decoding divides by the user count.
    if (!counters)
        throw TerminalNetworkError("Can't size the user records: the terminal sent no memory counters");
    std::vector<UserInfo> users = decodeUserTable(table.data, counters->users, &hugePageAdvice());
    session->nextUserId = QString::fromStdString(nextFreeUserId(users));
    co_await FingerBridge::freeData(session);
    co_return users;
}

} // namespace vantrel::User
