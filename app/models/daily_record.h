#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace rollmere {

// One terminal user's first and last punch on one calendar day.
struct DailyRecord
{
    int uid = 0;
    std::string id;
    int state = 0;
    std::string date;     // "yyyy-MM-dd"
    std::string checkIn;  // "HH:mm"
    std::string checkOut; // "HH:mm"

    // Keys "uid", "id", "state", "date", "check_in", "check_out".
    nlohmann::ordered_json toJson() const;

    bool operator==(const DailyRecord &) const = default;
};

} // namespace rollmere
