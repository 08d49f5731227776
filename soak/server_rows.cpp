/*
 * Collects the paged attendance list into one table keyed by user and date, and gives up the whole
 * read when a page fails, so a caller never compares against a partial table.
 */
#include "soak/server_rows.h"

#include <exception>

#include "app/services/http_exchange.h"
#include "wire/attendance_list_response_model.h"

namespace rollmere::soak {

QCoro::Task<std::optional<AttendanceRows>> fetchServerRows(QUrl baseUrl, std::chrono::milliseconds limit)
{
    AttendanceRows rows;
    // Lets the first request go out; its answer then sets the real bound.
    std::int64_t lastPage = 1;
    for (std::int64_t page = 1; page <= lastPage; ++page) {
        HttpRequest request;
        request.url = baseUrl.resolved(QUrl(QStringLiteral("/api/attendance-list?page=%1").arg(page)));
        request.timeout = limit;
        const HttpResult result = co_await sendHttpRequest(request);
        if (result.outcome != HttpResult::Outcome::Response || result.status != 200)
            co_return std::nullopt;
        try {
            const auto answer = AttendanceListResponseModel::fromJson(nlohmann::ordered_json::parse(
                result.body.constData(), result.body.constData() + result.body.size()));
            if (!answer.data)
                co_return std::nullopt;
            // Taken again from each page, so a list that grows during the read is followed;
            // without the field the loop ends after this page.
            lastPage = answer.data->lastPage.value_or(1);
            for (const auto &row :
                 answer.data->data.value_or(std::vector<AttendanceListPaginatedDataModel>{}))
                rows[{row.userId.value_or(0), row.date.value_or("")}] = AttendanceRow{
                    row.checkIn.value_or(""), row.checkOut.value_or(""), row.status.value_or(-1)};
        } catch (const std::exception &) {
            // An answer that throws while being parsed or converted counts as an unreadable page.
            co_return std::nullopt;
        }
    }
    co_return rows;
}

} // namespace rollmere::soak
