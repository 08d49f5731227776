/*
 * Walks the paged attendance list through the server client, awaiting each page before asking for
 * the next, and joins the rows into one vector.
 */
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/services/attendance_server_client.h"
#include "wire/attendance_list_response_model.h"

namespace controller_testing {

// Every row the server lists, page by page.
inline QCoro::Task<std::vector<rollmere::AttendanceListPaginatedDataModel>> allRows(QString baseUrl)
{
    std::vector<rollmere::AttendanceListPaginatedDataModel> rows;
    // The bound starts at 1 so that page 1 is fetched, then follows each answer; the cap ends the
    // walk after page 999 at the latest.
    for (int page = 1, last = 1; page <= last && page < 1000; ++page) {
        const rollmere::AttendancePageReply reply =
            co_await rollmere::AttendanceServerClient().fetchAttendancePage(baseUrl, page);
        // Rows gathered before a failed page are still returned.
        if (!reply.answered() || !reply.data->data)
            break;
        const rollmere::AttendanceListResponseModel *answer = &*reply.data;
        last = static_cast<int>(answer->data->lastPage.value_or(1));
        for (const auto &row :
             answer->data->data.value_or(std::vector<rollmere::AttendanceListPaginatedDataModel>{}))
            rows.push_back(row);
    }
    co_return rows;
}

} // namespace controller_testing
