/*
 * Works out the rows a server should end up with for a set of punches: condenses them into daily
 * records, builds the submission groups from those with the settings and users, and flattens the
 * groups into a map by user and date.
 */
#include "soak/attendance_rows.h"

#include "app/processing/daily_records.h"
#include "app/processing/submission_groups.h"

namespace rollmere::soak {

AttendanceRows expectedRows(const std::vector<vantrel::AttendanceLog> &punches,
                            const SettingDataModel &settings, const std::vector<UserDataModel> &users)
{
    const auto records = condenseDailyRecords(punches);
    AttendanceRows rows;
    for (const auto &group : buildSubmissionGroups(records, settings, users, DebugSink{})) {
        const std::string date = group.at("date").get<std::string>();
        // A group has one date and an object of entries whose keys are user ids as text, hence
        // std::stoll.
        for (const auto &[user, entry] : group.at("attendance").items())
            rows[{std::stoll(user), date}] = AttendanceRow{entry.at("check_in").get<std::string>(),
                                                           entry.at("check_out").get<std::string>(),
                                                           entry.at("status").get<std::int64_t>()};
    }
    return rows;
}

std::string describeRow(const AttendanceRow &row)
{
    return "check-in " + row.checkIn + ", check-out " + row.checkOut + ", status " +
           std::to_string(row.status);
}

} // namespace rollmere::soak
