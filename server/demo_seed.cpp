/*
 * Builds a fixed set of users and one settings row as JSON and passes them through parseSeed, so
 * the demo data takes the form that parser expects. Nothing depends on the clock or on chance, so
 * each call builds the same input.
 */
#include "server/demo_seed.h"

#include <array>
#include <string>

namespace rollmere::server {

namespace {

struct DemoPerson
{
    const char *name;
    const char *username;
    const char *gender;
    int userType;
    int shift;
    int departmentId;
    int semesterId;
};

// Two teachers (user type 2) and eight students (user type 3) in two departments; students of the
// second semester attend the second shift.
constexpr std::array<DemoPerson, 10> people{{
    {"Amara Lindqvist", "amara", "female", 2, 0, 1, 1},
    {"Bruno Okafor", "bruno", "male", 2, 1, 2, 2},
    {"Chen Wei", "chenwei", "male", 3, 0, 1, 1},
    {"Dalia Haddad", "dalia", "female", 3, 0, 1, 1},
    {"Emil Novak", "emil", "male", 3, 0, 2, 1},
    {"Farah Siddiqui", "farah", "female", 3, 0, 2, 1},
    {"Gideon Marsh", "gideon", "male", 3, 1, 1, 2},
    {"Hana Kobayashi", "hana", "female", 3, 1, 1, 2},
    {"Ivo Petrov", "ivo", "male", 3, 1, 2, 2},
    {"Juno Alvarez", "juno", "female", 3, 1, 2, 2},
}};

// Given explicitly so that the store does not fill in the present time for settings, and seeding
// again leaves their times unchanged.
constexpr const char *seededAt = "2024-01-08T09:00:00Z";

} // namespace

SeedData demoSeed()
{
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < people.size(); ++i) {
        const DemoPerson &p = people[i];
        // The id comes from the position: index 0 gives 1001, index 9 gives 1010. Append new
        // people at the end, since inserting one earlier would shift the ids that stored
        // attendance rows refer to.
        const std::int64_t id = 1001 + static_cast<std::int64_t>(i);
        // Card and phone numbers derive from the id and so stay distinct: 1001 gives card
        // 004513001 (4512000 + 1001 after two zeros) and phone +15550101001.
        users.push_back({
            {"id", id},
            {"name", p.name},
            {"card_no", "00" + std::to_string(4512000 + id)},
            {"user_type", p.userType},
            {"shift", p.shift},
            {"department_id", p.departmentId},
            {"session_id", 1},
            {"semester_id", p.semesterId},
            {"username", p.username},
            {"email", std::string(p.username) + "@rollmere.example"},
            {"phone", "+1555010" + std::to_string(id)},
            {"gender", p.gender},
            {"status", 1},
            {"role", p.userType == 2 ? "teacher" : "student"},
            {"created_at", seededAt},
            {"updated_at", seededAt},
            {"created_by", 1},
            {"updated_by", 1},
        });
    }
    // Times are zero-padded 24-hour text. The second shift starts at 14:00, just when the first
    // ends.
    const nlohmann::ordered_json settings = {
        {"id", 1},
        {"first_shift_start", "08:00"},
        {"first_shift_late", "08:15"},
        {"first_shift_absent", "10:00"},
        {"first_shift_end", "14:00"},
        {"second_shift_start", "14:00"},
        {"second_shift_late", "14:15"},
        {"second_shift_absent", "16:00"},
        {"second_shift_end", "20:00"},
        {"created_at", seededAt},
        {"updated_at", seededAt},
    };
    // Users go in as an array, the settings as a single object.
    return parseSeed({{"users", users}, {"settings", settings}});
}

} // namespace rollmere::server
