#include "vantrel/codec/attendance_log.h"

namespace vantrel {

nlohmann::ordered_json AttendanceLog::toJson() const
{
    return {{"uid", uid ? nlohmann::ordered_json(*uid) : nullptr},
            {"id", id},
            {"state", state},
            {"timestamp", timestamp.toStringMillis()},
            {"type", type}};
}

std::string AttendanceLog::toString() const
{
    return "AttendanceLog(uid: " + (uid ? std::to_string(*uid) : std::string("null")) + ", id: " + id +
           ", state: " + std::to_string(state) + ", timestamp: " + timestamp.toStringMillis() +
           ", type: " + std::to_string(type) + ")";
}

} // namespace vantrel
