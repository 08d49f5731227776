#include "server/submission_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The values a group shares with its entries; its "attendance" must be an object, whose entries
// were read on their own.
SubmittedAttendance readGroupFields(const Json &group, const std::string &where)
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
    return shared;
}

SubmittedAttendance readEntry(const Json &entry, const std::string &key, const std::string &where)
{
    const std::string entryWhere = where + ".attendance." + key;
    SubmittedAttendance record;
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
    return record;
}

bool isOneOf(const std::string &key, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *name) { return key == name; });
}

// A body read whole into a document costs up to 80 bytes of memory per byte of text ("[],"
// repeated), so entries and groups are read as the parser completes them and then dropped, and
// whatever the body holds beyond the known keys is never kept. Memory follows the records.
class StreamingReader
{
public:
    bool onEvent(int depth, Json::parse_event_t event, Json &parsed)
    {
        const auto level = static_cast<std::size_t>(depth);
        // Containers the parser drops report no end; the depth puts the stack right.
        if (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end)
            roles_.resize(level + 1);
        else
            roles_.resize(level);
        const Role parent = level == 0 ? Role::None : roles_[level - 1];

        switch (event) {
        case Json::parse_event_t::key:
            keys_.resize(level);
            keys_[level - 1] = parsed.get<std::string>();
            return keepKey(parent, keys_[level - 1]);
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (level > maxDepth)
                throw InvalidSubmission("The request body is nested too deeply.");
            return open(parent, event == Json::parse_event_t::object_start, level);
        case Json::parse_event_t::value:
            return onScalar(parent, level, parsed);
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            return close(parent, roles_[level], level, parsed);
        }
        return true;
    }

    std::vector<SubmittedAttendance> takeRecords() { return std::move(records_); }

private:
    enum class Role {
        None,
        Root,
        Groups,
        Group,
        Attendance,
        Entry,
        // Kept, so that its type is checked, but empty.
        Emptied,
        Dropped,
    };

    static constexpr std::size_t maxDepth = 16;

    bool keepKey(Role container, const std::string &key) const
    {
        switch (container) {
        case Role::Root:
            return key == "attendance_groups";
        case Role::Group:
            return isOneOf(key, {"date", "user_type", "shift", "department_id", "session_id", "semester_id",
                                 "attendance", "remark"});
        case Role::Attendance:
            // After a bad entry the group is refused; the rest need not be kept.
            return !entryError_;
        case Role::Entry:
            return isOneOf(key, {"status", "check_in", "check_out", "card_no"});
        default:
            return false;
        }
    }

    bool open(Role parent, bool isObject, std::size_t level)
    {
        Role role = Role::Emptied;
        switch (parent) {
        case Role::None:
            role = isObject ? Role::Root : Role::Emptied;
            break;
        case Role::Root:
            if (!isObject && keys_[level - 1] == "attendance_groups") {
                role = Role::Groups;
                records_.clear();
                groupCount_ = 0;
            }
            break;
        case Role::Groups:
            groupWhere_ = "attendance_groups[" + std::to_string(groupCount_++) + "]";
            if (isObject) {
                role = Role::Group;
                pending_.clear();
                entryError_.reset();
            }
            break;
        case Role::Group:
            if (isObject && keys_[level - 1] == "attendance") {
                role = Role::Attendance;
                pending_.clear();
                entryError_.reset();
            }
            break;
        case Role::Attendance:
            role = isObject ? Role::Entry : Role::Emptied;
            break;
        case Role::Entry:
            break;
        case Role::Emptied:
        case Role::Dropped:
            roles_.push_back(Role::Dropped);
            return false;
        }
        roles_.push_back(role);
        return true;
    }

    bool onScalar(Role parent, std::size_t level, const Json &value)
    {
        switch (parent) {
        case Role::Groups:
            groupWhere_ = "attendance_groups[" + std::to_string(groupCount_++) + "]";
            refuse(groupWhere_, "an object");
        case Role::Attendance:
            readPendingEntry(value, keys_[level - 1]);
            return true;
        case Role::Emptied:
        case Role::Dropped:
            return false;
        default:
            return true;
        }
    }

    bool close(Role parent, Role role, std::size_t level, const Json &value)
    {
        if (parent == Role::Attendance) {
            readPendingEntry(value, keys_[level - 1]);
            return false;
        }
        if (parent == Role::Groups) {
            const SubmittedAttendance shared = readGroupFields(value, groupWhere_);
            if (entryError_)
                throw InvalidSubmission(*entryError_);
            for (SubmittedAttendance &entry : pending_) {
                SubmittedAttendance record = shared;
                record.userId = entry.userId;
                record.status = entry.status;
                record.checkIn = std::move(entry.checkIn);
                record.checkOut = std::move(entry.checkOut);
                record.cardNo = std::move(entry.cardNo);
                records_.push_back(std::move(record));
            }
            pending_.clear();
            return false;
        }
        return role != Role::Dropped;
    }

    // Entries are read before the fields of their group, which may follow them; a bad entry is
    // reported once the group's own fields have passed, as the first problem in body order.
    void readPendingEntry(const Json &entry, const std::string &key)
    {
        if (entryError_)
            return;
        try {
            pending_.push_back(readEntry(entry, key, groupWhere_));
        } catch (const InvalidSubmission &e) {
            entryError_ = e.what();
        }
    }

    std::vector<Role> roles_;
    std::vector<std::string> keys_;
    std::size_t groupCount_ = 0;
    std::string groupWhere_;
    std::vector<SubmittedAttendance> pending_;
    std::optional<std::string> entryError_;
    std::vector<SubmittedAttendance> records_;
};

} // namespace

std::vector<SubmittedAttendance> parseSubmission(std::string_view body)
{
    StreamingReader reader;
    const Json::parser_callback_t onEvent = [&reader](int depth, Json::parse_event_t event, Json &parsed) {
        return reader.onEvent(depth, event, parsed);
    };
    const Json document = Json::parse(body, onEvent, false);
    if (document.is_discarded())
        throw InvalidSubmission("The request body is not valid JSON.");
    if (!document.is_object())
        refuse("The request body", "a JSON object");
    const auto groups = document.find("attendance_groups");
    if (groups == document.end() || !groups->is_array())
        refuse("attendance_groups", "an array of attendance groups");
    return reader.takeRecords();
}

} // namespace rollmere::server
