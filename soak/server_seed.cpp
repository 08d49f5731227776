/*
 * Builds a deterministic set of users and shift settings and turns it into the JSON a server is
 * started from. makeServerSeed() fills in every field that toJson() later reads, and toJson()
 * derives the username, email and role instead of storing them. Nothing is random, so equal
 * arguments give equal seeds.
 */
#include "soak/server_seed.h"

#include <string>

namespace rollmere::soak {

// Dereferences the optionals without a check, so a seed filled by hand must set all the fields
// written here.
nlohmann::ordered_json ServerSeed::toJson() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const UserDataModel &user : users) {
        const std::string id = std::to_string(*user.id);
        list.push_back({{"id", *user.id},
                        {"name", *user.name},
                        {"card_no", *user.cardNo},
                        {"user_type", *user.userType},
                        {"shift", *user.shift},
                        {"department_id", *user.departmentId},
                        {"session_id", *user.sessionId},
                        {"semester_id", *user.semesterId},
                        {"username", "user" + id},
                        {"email", "user" + id + "@example.org"},
                        {"role", *user.userType == 2 ? "teacher" : "student"}});
    }
    return {{"users", list},
            {"settings",
             {{"first_shift_start", *settings.firstShiftStart},
              {"first_shift_late", *settings.firstShiftLate},
              {"first_shift_absent", *settings.firstShiftAbsent},
              {"first_shift_end", *settings.firstShiftEnd},
              {"second_shift_start", *settings.secondShiftStart},
              {"second_shift_late", *settings.secondShiftLate},
              {"second_shift_absent", *settings.secondShiftAbsent},
              {"second_shift_end", *settings.secondShiftEnd}}}};
}

ServerSeed makeServerSeed(const std::vector<std::int64_t> &firstIds, int usersEach)
{
    ServerSeed seed;
    // First ids must lie at least usersEach apart, or the ranges overlap and ids repeat: 1 and 4
    // with five users both yield 4 and 5.
    for (const std::int64_t first : firstIds) {
        for (int i = 0; i < usersEach; ++i) {
            UserDataModel user;
            user.id = first + i;
            user.name = "Soak user " + std::to_string(*user.id);
            user.cardNo = "C" + std::to_string(*user.id);
            // Even positions get type 3, which toJson() writes as student; odd ones get 2,
            // teacher.
            user.userType = i % 2 == 0 ? 3 : 2;
            // Every third user works the second shift, so both sets of thresholds rate days.
            user.shift = i % 3 == 2 ? 1 : 0;
            user.departmentId = 1 + i % 2;
            user.sessionId = 1;
            // Evaluated left to right, so positions 0 to 5 give semesters 1, 1, 2, 2, 1, 1.
            user.semesterId = 1 + i % 4 / 2;
            seed.users.push_back(user);
        }
    }
    seed.settings.id = 1;
    seed.settings.firstShiftStart = "08:00";
    seed.settings.firstShiftLate = "08:15";
    seed.settings.firstShiftAbsent = "10:00";
    seed.settings.firstShiftEnd = "14:00";
    seed.settings.secondShiftStart = "14:00";
    seed.settings.secondShiftLate = "14:15";
    seed.settings.secondShiftAbsent = "16:00";
    seed.settings.secondShiftEnd = "20:00";
    return seed;
}

} // namespace rollmere::soak
