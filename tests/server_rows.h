/*
 * Walks the server's paginated attendance list with the client's own API methods, whose operator
 * messages are dropped, and joins the rows in page order.
 */
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/services/api_methods.h"
#include "app/services/operator_messages.h"
#include "wire/attendance_list_response_model.h"

namespace controller_testing {

class QuietMessages : public rollmere::OperatorMessages
{
public:
    void showMessage(QString, rollmere::SnackBarBackground) override {}
};

inline rollmere::ApiMethods quietApi()
{
    return rollmere::ApiMethods(std::make_shared<QuietMessages>());
}

// Every row the server lists, page by page.
inline QCoro::Task<std::vector<rollmere::AttendanceListPaginatedDataModel>> allRows(QString baseUrl)
{
    std::vector<rollmere::AttendanceListPaginatedDataModel> rows;
    // The bound starts at 1 so that the first page is asked for; after that the latest answer's
    // last page sets it. The walk asks for 999 pages at most.
    for (int page = 1, last = 1; page <= last && page < 1000; ++page) {
        const auto answer = co_await quietApi().getAttendanceList(baseUrl, page);
        // A failed request ends the walk with the rows gathered so far.
        if (!answer || !answer->data)
            break;
        last = static_cast<int>(answer->data->lastPage.value_or(1));
        for (const auto &row :
             answer->data->data.value_or(std::vector<rollmere::AttendanceListPaginatedDataModel>{}))
            rows.push_back(row);
    }
    co_return rows;
}

} // namespace controller_testing
