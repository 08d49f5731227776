#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "app/models/attendance_list_data_model.h"
#include "app/models/terminal_device_model.h"
#include "app/utils/attendance_book.h"
#include "vantrel/src/model/attendance_log.h"
#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

// Everything the home screen shows. Changed only by HomeController, which emits stateChanged()
// after every change.
struct HomeState
{
    // The terminals in the order they were connected, at most one per address text.
    std::vector<TerminalDevice> devices;

    // The connection form.
    QString deviceNameController = QStringLiteral("Device");
    QString ipController = QStringLiteral("192.168.0.5");
    QString portController = QStringLiteral("4370");
    // The comm key; pre-filled from the preferences' default comm key.
    QString passwordController;
    bool useTcp = true;

    // The base-URL bar.
    QString baseUrlController;
    QString baseUrl;
    bool isSavingBaseUrl = false;
    bool isEditingBaseUrl = false;

    bool isConnecting = false;
    bool isRefreshing = false;
    bool isDisconnecting = false;

    // 0 "Users Data", 1 "Attendances Data From Server": what Refresh reloads.
    int selectedTabIndex = 0;
    int currentPage = 1;
    int lastPage = 0;

    // Every terminal's punches merged (one per user id and timestamp) with their daily records.
    AttendanceBook attendanceBook;
    const std::vector<vantrel::AttendanceLog> &attendanceLogs() const { return attendanceBook.logs(); }
    const std::vector<AttendanceListDataModel> &userAttendanceList() const
    {
        return attendanceBook.dailyRecords();
    }

    std::vector<UserDataModel> serverUsers;
    std::vector<AttendanceListPaginatedDataModel> serverAttendances;
    SettingResponseModel settingResponse;
    SettingDataModel attendanceSetting;

    // Bumped whenever serverUsers or serverAttendances is replaced, so a view can keep its table
    // model when only other fields changed.
    std::uint64_t serverUsersRevision = 0;
    std::uint64_t serverAttendancesRevision = 0;

    const TerminalDevice *device(const QString &id) const
    {
        for (const TerminalDevice &d : devices)
            if (d.id == id)
                return &d;
        return nullptr;
    }
};

} // namespace rollmere
