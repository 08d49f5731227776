#include "server/submission_parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/invalid_submission.h"
#include "server/time_text.h"

namespace rollmere::server {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(const std::string &where, const std::string &must)
{
    throw InvalidSubmission(where + " must be " + must + ".");
}

bool isInt64(const Json &value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

// Missing and null both mean "no value", as the client writes null for an absent user field.
std::optional<std::int64_t> optionalInteger(const Json &object, const char *key, const std::string &where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!isInt64(*it))
        refuse(where + "." + key, "an integer or null");
    return it->get<std::int64_t>();
}

std::optional<std::string> optionalText(const Json &object, const char *key, const std::string &where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        refuse(where + "." + key, "a string or null");
    return it->get<std::string>();
}

std::string timeText(const Json &entry, const char *key, const std::string &where, bool allowEmpty)
{
    const auto it = entry.find(key);
    const std::string path = where + "." + key;
    const char *must = allowEmpty ? "a time \"HH:mm\" or empty" : "a time \"HH:mm\"";
    if (it == entry.end() || !it->is_string())
        refuse(path, must);
    const std::string text = it->get<std::string>();
    if (!(allowEmpty && text.empty()) && !isTimeText(text, true))
        refuse(path, must);
    return text;
}

std::int64_t userIdKey(const std::string &key, const std::string &where)
{
    std::int64_t id = 0;
    const char *end = key.data() + key.size();
    const auto [ptr, ec] = std::from_chars(key.data(), end, id);
    if (key.empty() || key.front() == '-' || ec != std::errc() || ptr != end)
        refuse(where + " key \"" + key + "\"", "a user id in decimal");
    return id;
}

void readGroup(const Json &group, const std::string &where, std::vector<SubmittedAttendance> &out)
{
    if (!group.is_object())
        refuse(where, "an object");
    const auto date = group.find("date");
    if (date == group.end() || !date->is_string() || !isDateText(date->get<std::string>()))
        refuse(where + ".date", "a date \"yyyy-MM-dd\"");

    SubmittedAttendance shared;
    shared.date = date->get<std::string>();
    shared.userType = optionalInteger(group, "user_type", where);
    shared.shift = optionalInteger(group, "shift", where);
    shared.departmentId = optionalInteger(group, "department_id", where);
    shared.sessionId = optionalInteger(group, "session_id", where);
    shared.semesterId = optionalInteger(group, "semester_id", where);
    optionalText(group, "remark", where);

    const auto attendance = group.find("attendance");
    if (attendance == group.end() || !attendance->is_object())
        refuse(where + ".attendance", "an object of entries keyed by user id");
    for (const auto &[key, entry] : attendance->items()) {
        const std::string entryWhere = where + ".attendance." + key;
        SubmittedAttendance record = shared;
        record.userId = userIdKey(key, where + ".attendance");
        if (!entry.is_object())
            refuse(entryWhere, "an object");
        const auto status = entry.find("status");
        if (status == entry.end() || !isInt64(*status) || status->get<std::int64_t>() < 0 ||
            status->get<std::int64_t>() > 3)
            refuse(entryWhere + ".status", "an integer from 0 to 3");
        record.status = status->get<std::int64_t>();
        record.checkIn = timeText(entry, "check_in", entryWhere, false);
        record.checkOut = timeText(entry, "check_out", entryWhere, true);
        record.cardNo = optionalText(entry, "card_no", entryWhere);
        out.push_back(std::move(record));
    }
}

} // namespace

std::vector<SubmittedAttendance> parseSubmission(std::string_view body)
{
    const Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded())
        throw InvalidSubmission("The request body is not valid JSON.");
    if (!document.is_object())
        refuse("The request body", "a JSON object");
    const auto groups = document.find("attendance_groups");
    if (groups == document.end() || !groups->is_array())
        refuse("attendance_groups", "an array of attendance groups");

    std::vector<SubmittedAttendance> records;
    for (std::size_t i = 0; i < groups->size(); ++i)
        readGroup((*groups)[i], "attendance_groups[" + std::to_string(i) + "]", records);
    return records;
}

} // namespace rollmere::server
