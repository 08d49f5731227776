#pragma once

#include <cstdint>
#include <vector>

#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

// What the client last learnt from the attendance server: its users, its settings and the page of
// attendance rows on show. Written only by ServerBrowser.
struct ServerPicture
{
    std::vector<UserDataModel> serverUsers;
    std::vector<AttendanceListPaginatedDataModel> serverAttendances;
    SettingResponseModel settingResponse;
    // The settings record submissions are rated with.
    SettingDataModel attendanceSetting;
    int currentPage = 1;
    int lastPage = 0;

    // Bumped whenever serverUsers or serverAttendances is replaced, so a view can keep its table
    // model when only other fields changed.
    std::uint64_t serverUsersRevision = 0;
    std::uint64_t serverAttendancesRevision = 0;
};

} // namespace rollmere
