#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

// The page of attendance rows on show, and how many pages the answer that brought it said there are.
struct PageOnShow
{
    int number = 1;
    int count = 1;

    bool operator==(const PageOnShow &) const = default;
};

// What the client last learnt from the attendance server: its users, its settings and the page of
// attendance rows on show. Written only by ServerBrowser.
struct ServerPicture
{
    std::vector<UserDataModel> serverUsers;
    std::vector<AttendanceListPaginatedDataModel> serverAttendances;
    SettingResponseModel settingResponse;
    // The settings record submissions are rated with.
    SettingDataModel attendanceSetting;
    // The page last asked for; only the newest request's answer is applied.
    int requestedPage = 1;
    // The page whose rows serverAttendances holds, with the page count; nothing before any list has
    // loaded, so the page label shows no page count then.
    std::optional<PageOnShow> pageOnShow;

    // Bumped whenever serverUsers or serverAttendances is replaced, so a view can keep its table
    // model when only other fields changed.
    std::uint64_t serverUsersRevision = 0;
    std::uint64_t serverAttendancesRevision = 0;
};

} // namespace rollmere
