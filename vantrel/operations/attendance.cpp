#include "vantrel/operations/attendance.h"

#include <exception>

#include "common/debug_log.h"
#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/codes.h"
#include "vantrel/operations/counters.h"
#include "vantrel/operations/user.h"
#include "vantrel/session/finger_bridge.h"
#include "vantrel/session/fresh_memory.h"

namespace vantrel::Attendance {

namespace {

// Attendance.get with the records kept in one list, or handed to `take` one by one when it is set.
QCoro::Task<std::vector<AttendanceLog>> download(SessionPtr session,
                                                 std::function<void(AttendanceLog &&)> take,
                                                 std::function<void(std::size_t)> expect)
{
    std::exception_ptr failure;
    try {
        const std::optional<MemoryReader> counters = co_await Util::readSizes(session);
        if (counters && counters->records == 0)
            co_return std::vector<AttendanceLog>{};
        const std::vector<UserInfo> users = co_await User::get(session);
        // Decoded chunk by chunk as the table arrives: the raw table is never held whole.
        AttendanceTableDecoder decoder(counters ? counters->records : 0, users, &hugePageAdvice());
        if (take)
            decoder.handOver(std::move(take), std::move(expect));
        FingerBridge::ChunkSink decode = [&decoder](std::span<const std::uint8_t> bytes,
                                                    std::uint32_t total) {
            if (decoder.size() == 0)
                decoder.expect(total);
            decoder.append(bytes.data(), bytes.size());
        };
        co_await FingerBridge::readWithBuffer(session, dataSetAttendance, 0, std::move(decode));
        if (decoder.size() < 4)
            co_return std::vector<AttendanceLog>{};
        if (!counters)
            throw TerminalNetworkError(
                "Can't size the attendance records: the terminal sent no memory counters");
        std::vector<AttendanceLog> logs = decoder.finish();
        co_await FingerBridge::freeData(session);
        co_return logs;
    } catch (const std::exception &e) {
        if (rollmere::debugLogEnabled()) {
            rollmere::debugLog(std::string("❌ Error retrieving attendances: ") + e.what());
            rollmere::debugLog("    at Attendance.get (terminal " + session->ip().toStdString() + ":" +
                               std::to_string(session->port()) + ")");
        }
        // Rethrown after the handler: this compiler mishandles a bare rethrow inside a coroutine.
        failure = std::current_exception();
    }
    std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<std::vector<AttendanceLog>> get(SessionPtr session)
{
    co_return co_await download(std::move(session), nullptr, nullptr);
}

QCoro::Task<void> forEach(SessionPtr session, std::function<void(AttendanceLog &&)> take,
                          std::function<void(std::size_t)> expect)
{
    co_await download(std::move(session), std::move(take), std::move(expect));
}

} // namespace vantrel::Attendance
