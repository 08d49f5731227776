/*
 * Turns attendance logs into one record per user and day, and such records into JSON groups with a
 * status for every entry. DailyAttendanceIndex finds each day's first and last log. Grouping
 * matches records to users by id, collects them under a key of the date and five user fields, and
 * grades each check-in by the limits of the user's shift. Groups and entries point into the
 * caller's vectors, which must stay unchanged until the call returns.
 */
#include "app/utils/const_method.h"

#include <charconv>
#include <unordered_map>

#include "app/utils/daily_attendance_index.h"
#include "app/utils/time_of_day.h"
#include "common/debug_log.h"

namespace rollmere {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t microsPerMinute = 60'000'000;

struct Thresholds
{
    std::int64_t start;
    std::int64_t late;
    std::int64_t absent;
    std::int64_t end;
};

// A missing setting counts as 0. With the absent limit at 0, for instance, statusFor gives absent
// for a check-in of 0 or later.
std::int64_t readThreshold(const char *field, const std::optional<std::string> &value)
{
    return value ? readTimeOfDay(field, *value) : 0;
}

Thresholds readThresholds(const SettingDataModel &s, bool secondShift)
{
    if (secondShift)
        return {readThreshold("secondShiftStart", s.secondShiftStart),
                readThreshold("secondShiftLate", s.secondShiftLate),
                readThreshold("secondShiftAbsent", s.secondShiftAbsent),
                readThreshold("secondShiftEnd", s.secondShiftEnd)};
    return {readThreshold("firstShiftStart", s.firstShiftStart),
            readThreshold("firstShiftLate", s.firstShiftLate),
            readThreshold("firstShiftAbsent", s.firstShiftAbsent),
            readThreshold("firstShiftEnd", s.firstShiftEnd)};
}

// The value 1 alone selects the second shift; 0, other numbers and a missing shift fall to the
// first.
bool isSecondShift(std::optional<std::int64_t> shift)
{
    return shift && *shift == 1;
}

// The limits are tested from absent down to start, and a check-in exactly on a limit gets that
// limit's status. With start 09:00, late 09:15 and absent 09:30, a check-in at 09:14 is present,
// 09:15 late and 09:30 absent.
int statusFor(std::int64_t checkIn, const Thresholds &t)
{
    if (checkIn >= t.absent)
        return statusAbsent;
    if (checkIn >= t.late)
        return statusLate;
    if (checkIn >= t.start)
        return statusPresent;
    // Whole minutes, truncated toward zero; "more than half" compared without rounding the half.
    const std::int64_t shiftLength = (t.start - t.end) / microsPerMinute;
    const std::int64_t sinceEnd = (checkIn - t.end) / microsPerMinute;
    return 2 * sinceEnd > shiftLength ? statusHalf : statusAbsent;
}

// The whole text must be one decimal number: "007" gives 7, while "", "7a", " 7" and a number
// beyond 64 bits give nothing.
std::optional<std::int64_t> parseUserId(std::string_view text)
{
    // from_chars takes a minus but no plus. The plus is removed only before a digit; otherwise
    // "+-5" would be read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

void appendKeyPart(std::string &key, const std::optional<std::int64_t> &value)
{
    key += '_';
    if (value)
        key += std::to_string(*value);
    else
        key += "null";
}

Json nullable(const std::optional<std::int64_t> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Keys are unique by construction; bypass ordered_map's linear search for an existing key.
void appendMember(Json &object, std::string key, Json value)
{
    // The base vector appends without a look-up, so a key given twice would appear twice in the
    // output.
    auto &members = static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>());
    members.emplace_back(std::move(key), std::move(value));
}

struct Entry
{
    std::int64_t userId;
    const AttendanceListDataModel *record;
    const UserDataModel *user;
    int status;
    // Check-in and check-out are the same time of day, as when a day has a single log; buildGroup
    // then writes "00:00" as the check-out.
    bool singleMoment;
};

// `record` and `user` are those that opened the group. Later members share the date and user
// fields that make up the key, so buildGroup can take the group's own values from the first.
struct Group
{
    const AttendanceListDataModel *record;
    const UserDataModel *user;
    std::vector<Entry> entries;
};

// A user's entry for a date lives in exactly one group, so (user id, group) finds it.
struct EntryKey
{
    std::int64_t userId;
    std::size_t group;
    bool operator==(const EntryKey &) const = default;
};

struct EntryKeyHash
{
    std::size_t operator()(const EntryKey &k) const noexcept
    {
        std::uint64_t h = static_cast<std::uint64_t>(k.userId) * 0x9E3779B97F4A7C15ull ^ k.group;
        h ^= h >> 31;
        return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
    }
};

Json emptyObject(std::size_t capacity)
{
    Json object = Json::object();
    static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>()).reserve(capacity);
    return object;
}

Json buildGroup(const Group &group)
{
    Json attendance = emptyObject(group.entries.size());
    for (const Entry &e : group.entries) {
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

// Gives one record per user and calendar day, in the order in which each pair first appears; the
// logs need not be sorted by time.
std::vector<AttendanceListDataModel> generateUserAttendance(const std::vector<vantrel::AttendanceLog> &logs)
{
    DailyAttendanceIndex index;
    index.reserve(logs.size() / 2 + 1);
    for (std::size_t i = 0; i < logs.size(); ++i)
        index.add(logs, i);
    std::vector<AttendanceListDataModel> records;
    records.reserve(index.spans().size());
    for (const auto &span : index.spans())
        records.push_back(DailyAttendanceIndex::record(logs[span.first], logs[span.last]));
    return records;
}

std::vector<Json> generateGroupedAttendance(const std::vector<AttendanceListDataModel> &records,
                                            const SettingDataModel &settings,
                                            const std::vector<UserDataModel> &users)
{
    // An empty sink while debug logging is off spares the other overload from dumping each record
    // and user to text.
    return generateGroupedAttendance(records, settings, users,
                                     debugLogEnabled() ? DebugSink(&debugLog) : DebugSink());
}

std::vector<Json> generateGroupedAttendance(const std::vector<AttendanceListDataModel> &records,
                                            const SettingDataModel &settings,
                                            const std::vector<UserDataModel> &users, const DebugSink &debug)
{
    std::unordered_map<std::int64_t, const UserDataModel *> usersById;
    usersById.reserve(users.size());
    for (const UserDataModel &user : users) {
        // A user without an id cannot be matched. Of several with the same id, the last one wins.
        if (user.id)
            usersById[*user.id] = &user;
    }

    // The thresholds of a shift are read when the first user of that shift needs them.
    std::optional<Thresholds> firstShift;
    std::optional<Thresholds> secondShift;

    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupsByKey;
    std::unordered_map<EntryKey, std::size_t, EntryKeyHash> entrySlots;
    entrySlots.reserve(records.size());
    std::string key;

    for (const AttendanceListDataModel &record : records) {
        if (debug)
            debug("attendanceLogs: " + record.toJson().dump());
        // Records with an unreadable or unknown user id are skipped before a group is opened or
        // their times are read.
        const auto userId = parseUserId(record.id);
        if (!userId)
            continue;
        const auto found = usersById.find(*userId);
        if (found == usersById.end())
            continue;
        const UserDataModel &user = *found->second;
        if (debug)
            debug("user: " + user.toJson().dump());

        // After the date, type 1, shift 0, department 4, no session and semester 2 add
        // "_1_0_4_null_2", so a missing value stays apart from 0.
        key = record.date;
        appendKeyPart(key, user.userType);
        appendKeyPart(key, user.shift);
        appendKeyPart(key, user.departmentId);
        appendKeyPart(key, user.sessionId);
        appendKeyPart(key, user.semesterId);
        // The size before the push is the index the new group gets, so the push must follow at
        // once. Indexes stay valid when the vector grows; references would not.
        const auto [groupIt, newGroup] = groupsByKey.try_emplace(key, groups.size());
        if (newGroup)
            groups.push_back(Group{&record, &user, {}});
        const std::size_t groupIndex = groupIt->second;

        const std::int64_t checkIn = readTimeOfDay("checkIn", record.checkIn);
        std::optional<Thresholds> &thresholds = isSecondShift(user.shift) ? secondShift : firstShift;
        if (!thresholds)
            thresholds = readThresholds(settings, isSecondShift(user.shift));
        const Entry entry{*userId, &record, &user, statusFor(checkIn, *thresholds),
                          readTimeOfDay("checkOut", record.checkOut) == checkIn};

        std::vector<Entry> &entries = groups[groupIndex].entries;
        // A later record for the same user and group replaces the earlier one but keeps its place
        // in the output.
        const auto [slot, newEntry] = entrySlots.try_emplace(EntryKey{*userId, groupIndex}, entries.size());
        if (newEntry)
            entries.push_back(entry);
        else
            entries[slot->second] = entry;
    }

    std::vector<Json> result;
    result.reserve(groups.size());
    for (const Group &group : groups)
        result.push_back(buildGroup(group));
    return result;
}

// Grades one check-in by the same rules as the grouped path, but reads the shift's four limits on
// each call.
int getStatusBasedOnTime(const std::string &checkIn, const SettingDataModel &settings,
                         std::optional<std::int64_t> shift)
{
    const std::int64_t at = readTimeOfDay("checkIn", checkIn);
    return statusFor(at, readThresholds(settings, isSecondShift(shift)));
}

} // namespace rollmere
