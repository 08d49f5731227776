#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rollmere::server {

// One user's attendance on one day as a client posted it: the entry plus its group's values.
struct SubmittedAttendance
{
    std::int64_t userId = 0;
    std::string date;
    std::optional<std::int64_t> userType;
    std::optional<std::int64_t> shift;
    std::optional<std::int64_t> departmentId;
    std::optional<std::int64_t> sessionId;
    std::optional<std::int64_t> semesterId;
    std::int64_t status = 0;
    std::string checkIn;
    std::string checkOut;
    std::optional<std::string> cardNo;
};

} // namespace rollmere::server
