/*
 * Takes a generated simulator history and shifts the user ids in its users and punches by one
 * fixed offset, so each punch still points at its user.
 */
#include "soak/terminal_history.h"

#include <string>

namespace rollmere::soak {
namespace {

// The generator numbers its users from this id.
constexpr int generatedFirstUserId = 1001;

std::string moved(const std::string &id, int firstUserId)
{
    // With firstUserId 5001, "1003" becomes 1003 - 1001 + 5001 = "5003"; std::stoi throws on text
    // that holds no number.
    return std::to_string(std::stoi(id) - generatedFirstUserId + firstUserId);
}

} // namespace

vantrel::sim::SimulatorData terminalHistory(int users, int punches, std::uint64_t seed, QDate endDate,
                                            int firstUserId)
{
    vantrel::sim::SimulatorData data = vantrel::sim::generateData(users, punches, seed, endDate);
    for (vantrel::UserInfo &user : data.users) {
        user.userId = moved(*user.userId, firstUserId);
        user.name = "U" + *user.userId;
    }
    for (vantrel::AttendanceLog &punch : data.attendances)
        punch.id = moved(punch.id, firstUserId);
    return data;
}

} // namespace rollmere::soak
