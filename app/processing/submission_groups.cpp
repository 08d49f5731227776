#include "app/processing/submission_groups.h"

#include <string>

#include "app/processing/rated_groups.h"
#include "common/debug_log.h"

namespace rollmere {
namespace {

using Json = nlohmann::ordered_json;

Json nullable(const std::optional<std::int64_t> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Keys are unique by construction; bypass ordered_map's linear search for an existing key.
void appendMember(Json &object, std::string key, Json value)
{
    auto &members = static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>());
    members.emplace_back(std::move(key), std::move(value));
}

Json emptyObject(std::size_t capacity)
{
    Json object = Json::object();
    static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>()).reserve(capacity);
    return object;
}

Json buildGroup(const RatedGroup &group)
{
    Json attendance = emptyObject(group.entries.size());
    for (const RatedEntry &e : group.entries) {
        Json entry = emptyObject(4);
        appendMember(entry, "status", e.status);
        appendMember(entry, "check_in", e.record->checkIn);
        appendMember(entry, "check_out", e.singleMoment ? std::string("00:00") : e.record->checkOut);
        appendMember(entry, "card_no", e.user->cardNo.value_or(std::string()));
        appendMember(attendance, std::to_string(e.userId), std::move(entry));
    }
    Json json = emptyObject(8);
    appendMember(json, "date", group.record->date);
    appendMember(json, "user_type", nullable(group.user->userType));
    appendMember(json, "shift", nullable(group.user->shift));
    appendMember(json, "department_id", nullable(group.user->departmentId));
    appendMember(json, "session_id", nullable(group.user->sessionId));
    appendMember(json, "semester_id", nullable(group.user->semesterId));
    appendMember(json, "attendance", std::move(attendance));
    appendMember(json, "remark", nullptr);
    return json;
}

} // namespace

std::vector<Json> buildSubmissionGroups(const std::vector<DailyRecord> &records,
                                        const SettingDataModel &settings,
                                        const std::vector<UserDataModel> &users)
{
    return buildSubmissionGroups(records, settings, users,
                                 debugLogEnabled() ? DebugSink(&debugLog) : DebugSink());
}

std::vector<Json> buildSubmissionGroups(const std::vector<DailyRecord> &records,
                                        const SettingDataModel &settings,
                                        const std::vector<UserDataModel> &users, const DebugSink &debug)
{
    const std::vector<RatedGroup> groups = rateAndGroup(records, settings, users, debug);
    std::vector<Json> result;
    result.reserve(groups.size());
    for (const RatedGroup &group : groups)
        result.push_back(buildGroup(group));
    return result;
}

} // namespace rollmere
