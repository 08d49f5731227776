#pragma once

#include <string_view>
#include <vector>

#include "server/submitted_attendance.h"

namespace rollmere::server {

// Reads a whole "attendance_groups" body into one record per entry, in body order.
// Throws InvalidSubmission naming the first problem; whether the users exist is the store's check.
std::vector<SubmittedAttendance> parseSubmission(std::string_view body);

} // namespace rollmere::server
