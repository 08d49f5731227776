#include "tools/vantrel-sim/encoded_tables.h"

#include <exception>

#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/user_table.h"

namespace vantrel::sim {

EncodedTables::EncodedTables(int userLayout, int attendanceLayout)
    : userLayout_(userLayout), attendanceLayout_(attendanceLayout)
{}

std::shared_ptr<const Bytes> EncodedTables::users(const SimulatorData &data)
{
    if (!users_)
        users_ = std::make_shared<Bytes>(encodeUserTable(data.users, userLayout_));
    return users_;
}

std::shared_ptr<const Bytes> EncodedTables::attendance(const SimulatorData &data)
{
    if (!attendance_)
        attendance_ = std::make_shared<Bytes>(encodeAttendanceTable(data.attendances, attendanceLayout_));
    return attendance_;
}

void EncodedTables::encodeAhead(const SimulatorData &data)
{
    try {
        users(data);
        attendance(data);
    } catch (const std::exception &) {
        // Left for the first read, which reports it.
    }
}

void EncodedTables::invalidate()
{
    users_.reset();
    attendance_.reset();
}

void EncodedTables::appendAttendance(std::span<const AttendanceLog> added)
{
    if (!attendance_ || added.empty())
        return;
    // Copy on write: a reader in the middle of a transfer keeps the table it was announced.
    if (attendance_.use_count() > 1)
        attendance_ = std::make_shared<Bytes>(*attendance_);
    try {
        for (const AttendanceLog &log : added)
            appendAttendanceRecord(*attendance_, log, attendanceLayout_);
        writeU32(attendance_->data(), static_cast<std::uint32_t>(attendance_->size() - 4));
    } catch (const std::exception &) {
        // Encoding the whole log again on the next read reports the record as a full encode would.
        attendance_.reset();
    }
}

} // namespace vantrel::sim
