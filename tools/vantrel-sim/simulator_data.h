#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QDate>

#include "vantrel/codec/attendance_log.h"
#include "vantrel/codec/user_info.h"

namespace vantrel::sim {

// What the simulated terminal stores: its users and its attendance log in storage order.
struct SimulatorData
{
    std::vector<UserInfo> users;
    std::vector<AttendanceLog> attendances;
};

// Users with uid 1..N and user ids "1001".."1000+N" (uid 1 is an admin), and `punches` punches
// spread over the days up to `endDate`, between 07:30 and 18:30, sorted by time. The same seed
// and date give the same data. Short names ("U1001") fit the 8-byte name field of small tables.
SimulatorData generateData(int users, int punches, std::uint64_t seed, QDate endDate,
                           bool shortNames = false);

// The uid a terminal files a punch of this user id under: the user's uid, else the id as a
// number, else 0.
int uidForUserId(const std::vector<UserInfo> &users, const std::string &userId);

} // namespace vantrel::sim
