#include "vantrel/operations/user.h"

#include "common/debug_log.h"
#include "vantrel/codec/codes.h"
#include "vantrel/codec/next_user_id.h"
#include "vantrel/codec/user_table.h"
#include "vantrel/operations/counters.h"
#include "vantrel/session/finger_bridge.h"
#include "vantrel/session/fresh_memory.h"

namespace vantrel::User {

QCoro::Task<std::vector<UserInfo>> get(SessionPtr session)
{
    const std::optional<MemoryReader> counters = co_await Util::readSizes(session);
    if (counters && counters->users == 0) {
        session->setNextUserId(QStringLiteral("1"));
        co_return std::vector<UserInfo>{};
    }
    const ReadBufferResult table = co_await FingerBridge::readWithBuffer(session, dataSetUsers, 5);
    if (table.size <= 4) {
        rollmere::debugLog("WRN: missing user data");
        co_return std::vector<UserInfo>{};
    }
    if (!counters)
        throw TerminalNetworkError("Can't size the user records: the terminal sent no memory counters");
    std::vector<UserInfo> users = decodeUserTable(table.data, counters->users, &hugePageAdvice());
    session->setNextUserId(QString::fromStdString(nextFreeUserId(users)));
    co_await FingerBridge::freeData(session);
    co_return users;
}

} // namespace vantrel::User
