/*
 * Passes users and punches through the codec's table encoder and decoder, so that the simulator
 * holds what a client would decode from a table. normalizedData does this for whole tables and
 * appendPunch for one new punch, both using roundTrip for punches. counterField is separate and
 * maps a counter's name to its place in a MemoryReader.
 */
#include "tools/vantrel-sim/table_contents.h"

#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/user_table.h"

namespace vantrel::sim {
namespace {

std::vector<AttendanceLog> roundTrip(const std::vector<AttendanceLog> &logs, int layout,
                                     const std::vector<UserInfo> &users)
{
    return decodeAttendanceTable(encodeAttendanceTable(logs, layout), static_cast<int>(logs.size()), users);
}

} // namespace

SimulatorData normalizedData(SimulatorData data, int userLayout, int attendanceLayout)
{
    if (!data.users.empty())
        data.users =
            decodeUserTable(encodeUserTable(data.users, userLayout), static_cast<int>(data.users.size()));
    // Users come first because punches are decoded against the list as already cut by the user
    // layout.
    if (!data.attendances.empty())
        data.attendances = roundTrip(data.attendances, attendanceLayout, data.users);
    return data;
}

void appendPunch(SimulatorData &data, const AttendanceLog &log, int attendanceLayout)
{
    // If the codec throws here, nothing has been inserted and data is unchanged.
    const auto stored = roundTrip({log}, attendanceLayout, data.users);
    data.attendances.insert(data.attendances.end(), stored.begin(), stored.end());
}

int *counterField(MemoryReader &m, const std::string &name)
{
    if (name == "users")
        return &m.users;
    if (name == "fingers")
        return &m.fingers;
    if (name == "records")
        return &m.records;
    if (name == "dummy")
        return &m.dummy;
    if (name == "cards")
        return &m.cards;
    if (name == "fingersCap")
        return &m.fingersCap;
    if (name == "usersCap")
        return &m.usersCap;
    if (name == "recCap")
        return &m.recCap;
    if (name == "fingersAv")
        return &m.fingersAv;
    if (name == "usersAv")
        return &m.usersAv;
    if (name == "recAv")
        return &m.recAv;
    return nullptr;
}

} // namespace vantrel::sim
