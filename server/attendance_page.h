#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/attendance_list_response_model.h"

namespace rollmere::server {

// The page a "page" query value asks for: a positive decimal number, else 1.
std::int64_t requestedPage(std::string_view value);

// Number of pages for `total` rows, at least 1 so that an empty list still has page 1.
std::int64_t pageCount(std::int64_t total, std::int64_t perPage);

// One page of the list: `rows` start at row (page - 1) * perPage + 1 of `total`; `path` is the
// absolute URL of the list without a query, to which "?page=N" is appended.
AttendanceListResponseDataModel buildAttendancePage(std::vector<AttendanceListPaginatedDataModel> rows,
                                                    std::int64_t total, std::int64_t page,
                                                    std::int64_t perPage, const std::string &path);

} // namespace rollmere::server
