#include "vantrel/src/attendance/attendance.h"

#include "common/debug_log.h"
#include "vantrel/src/attendance/attendance_table.h"
#include "vantrel/src/attendance/event_records.h"
#include "vantrel/src/connect/connect.h"
#include "vantrel/src/finger_bridge/finger_bridge.h"
#include "vantrel/src/user/user.h"
#include "vantrel/src/util/util_ops.h"

namespace vantrel::Attendance {

QCoro::Task<std::vector<AttendanceLog>> get(SessionPtr session)
{
    try {
        const std::optional<MemoryReader> counters = co_await Util::readSizes(session);
        if (counters && counters->records == 0)
            co_return std::vector<AttendanceLog>{};
        const std::vector<UserInfo> users = co_await User::get(session);
        const ReadBufferResult table = co_await FingerBridge::readWithBuffer(session, dataSetAttendance);
        if (table.data.size() < 4)
            co_return std::vector<AttendanceLog>{};
        if (!counters)
            throw TerminalNetworkError(
                "Can't size the attendance records: the terminal sent no memory counters");
        std::vector<AttendanceLog> logs = decodeAttendanceTable(table.data, counters->records, users);
        co_await FingerBridge::freeData(session);
        co_return logs;
    } catch (const std::exception &e) {
        rollmere::debugLog(std::string("❌ Error retrieving attendances: ") + e.what());
        rollmere::debugLog("    at Attendance.get (terminal " + session->ip.toStdString() + ":" +
                           std::to_string(session->port) + ")");
        throw;
    }
}

QCoro::Task<void> regEvent(SessionPtr session, std::uint32_t flags)
{
    Bytes payload;
    appendU32(payload, flags);
    const CommandReply reply = co_await session->command(cmdRegEvent, payload);
    if (!reply.status)
        throw TerminalConnectionError("Can't register events: " + std::to_string(flags));
}

QCoro::AsyncGenerator<AttendanceLog> streamLiveCapture(SessionPtr session, std::chrono::milliseconds silence)
{
    // Users added after this point are not resolved by this capture.
    const std::vector<UserInfo> users = co_await session->getUsers();
    co_await cancelLiveCapture(session);
    co_await session->verifyAuthentication();
    co_await regEvent(session, eventFlagAttendance);
    session->isLiveCapture = true;

    const std::size_t offset = session->headerOffset() + 8;
    while (session->isLiveCapture) {
        std::optional<Bytes> packet = co_await session->nextEventPacket(silence);
        if (!packet) {
            if (!session->isLiveCapture)
                break;
            // A long silence: make sure the terminal is still there before waiting again.
            co_await session->verifyAuthentication();
            continue;
        }
        Connect::ackOk(session);
        std::vector<AttendanceLog> logs =
            decodeEventPayload(packet->data() + offset, packet->size() - offset, users);
        for (AttendanceLog &log : logs)
            co_yield log;
    }
    co_await regEvent(session, 0);
}

QCoro::Task<bool> cancelLiveCapture(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdCancelLiveCapture);
    if (reply.status)
        session->stopLiveCapture();
    co_return reply.status;
}

} // namespace vantrel::Attendance
