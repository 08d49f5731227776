#pragma once

#include <chrono>
#include <optional>

#include <QUrl>

#include <qcoro/qcorotask.h>

#include "soak/attendance_rows.h"

namespace rollmere::soak {

// Every row the server holds, read page by page from GET /api/attendance-list; nothing when a page
// could not be read (the server is down, a page took longer than `limit`).
QCoro::Task<std::optional<AttendanceRows>> fetchServerRows(QUrl baseUrl, std::chrono::milliseconds limit);

} // namespace rollmere::soak
