#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantrel/codec/civil_time.h"

namespace vantrel {

// One punch at a terminal.
struct AttendanceLog
{
    std::optional<int> uid;
    std::string id;
    int state = 0;
    CivilDateTime timestamp;
    int type = 0;

    // Keys "uid", "id", "state", "timestamp", "type"; the timestamp as "yyyy-MM-dd HH:mm:ss.000".
    nlohmann::ordered_json toJson() const;
    std::string toString() const;

    bool operator==(const AttendanceLog &) const = default;
};

} // namespace vantrel
