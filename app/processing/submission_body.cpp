#include "app/processing/submission_body.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <unordered_map>

#include "app/processing/daily_attendance_index.h"
#include "app/processing/time_of_day.h"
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

bool isSecondShift(std::optional<std::int64_t> shift)
{
    return shift && *shift == 1;
}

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

std::optional<std::int64_t> parseUserId(std::string_view text)
{
    if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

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

struct Entry
{
    std::int64_t userId;
    const AttendanceListDataModel *record;
    const UserDataModel *user;
    int status;
    bool singleMoment;
};

struct Group
{
    const AttendanceListDataModel *record;
    const UserDataModel *user;
    std::vector<Entry> entries;
};

// The five values of a user that, with the date, make its group.
using GroupValues = std::array<std::optional<std::int64_t>, 5>;

GroupValues groupValues(const UserDataModel &user)
{
    return {user.userType, user.shift, user.departmentId, user.sessionId, user.semesterId};
}

// (user, group) to the slot of the user's entry in the group, by open addressing in one block:
// a node per entry made large submissions pay for a quarter of a million allocations.
class EntrySlots
{
public:
    explicit EntrySlots(std::size_t entries)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * entries)
            capacity *= 2;
        keys_.assign(capacity, 0);
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // The slot stored for the pair, or `fresh` stored and returned with true when there was none.
    std::pair<std::uint32_t, bool> findOrAdd(std::uint32_t user, std::uint32_t group, std::uint32_t fresh)
    {
        // Never 0, which marks an empty place.
        const std::uint64_t key = ((static_cast<std::uint64_t>(group) << 32) | user) + 1;
        std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
        while (keys_[at] != 0) {
            if (keys_[at] == key)
                return {slots_[at], false};
            at = (at + 1) & mask_;
        }
        keys_[at] = key;
        slots_[at] = fresh;
        return {fresh, true};
    }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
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

// The body's text as nlohmann's dump(-1, ' ', false, replace) writes it, without building the tree.
constexpr char envelopeStart[] = "{\"attendance_groups\":[";

// Plain printable ASCII is written as it is; anything else (escapes, UTF-8, invalid bytes) the way
// the JSON library writes it, so the two encodings never differ.
void writeString(std::string &out, std::string_view text)
{
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeInteger(std::string &out, std::int64_t value)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

void writeNullable(std::string &out, const std::optional<std::int64_t> &value)
{
    if (value)
        writeInteger(out, *value);
    else
        out += "null";
}

void writeEntry(std::string &out, const Entry &e)
{
    out += '"';
    writeInteger(out, e.userId);
    out += "\":{\"status\":";
    writeInteger(out, e.status);
    out += ",\"check_in\":";
    writeString(out, e.record->checkIn);
    out += ",\"check_out\":";
    writeString(out, e.singleMoment ? std::string_view("00:00") : std::string_view(e.record->checkOut));
    out += ",\"card_no\":";
    writeString(out, e.user->cardNo ? std::string_view(*e.user->cardNo) : std::string_view());
    out += '}';
}

void writeGroupHead(std::string &out, const Group &group)
{
    out += "{\"date\":";
    writeString(out, group.record->date);
    out += ",\"user_type\":";
    writeNullable(out, group.user->userType);
    out += ",\"shift\":";
    writeNullable(out, group.user->shift);
    out += ",\"department_id\":";
    writeNullable(out, group.user->departmentId);
    out += ",\"session_id\":";
    writeNullable(out, group.user->sessionId);
    out += ",\"semester_id\":";
    writeNullable(out, group.user->semesterId);
    out += ",\"attendance\":{";
}

constexpr std::string_view groupTail = "},\"remark\":null}";

void writeGroup(std::string &out, const Group &group)
{
    writeGroupHead(out, group);
    bool first = true;
    for (const Entry &e : group.entries) {
        if (!first)
            out += ',';
        first = false;
        writeEntry(out, e);
    }
    out += groupTail;
}

// Joins the records with the users and rates them; groups in order of creation. Two records share a
// group when their dates and their users' five values are equal, an absent value equal only to an
// absent one.
std::vector<Group> groupRecords(const std::vector<AttendanceListDataModel> &records,
                                const SettingDataModel &settings, const std::vector<UserDataModel> &users,
                                const DebugSink &debug, std::vector<std::size_t> *unjoined = nullptr)
{
    // A later user with the same id replaces the earlier one.
    std::unordered_map<std::int64_t, std::uint32_t> usersById;
    usersById.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (users[i].id)
            usersById[*users[i].id] = static_cast<std::uint32_t>(i);
    }

    constexpr std::uint32_t unknown = static_cast<std::uint32_t>(-1);
    // Dense numbers for each distinct set of five values and each distinct date, so that a group
    // is found by two integers.
    std::vector<std::uint32_t> valuesOfUser(users.size(), unknown);
    std::map<GroupValues, std::uint32_t> valueSets;
    std::unordered_map<std::string_view, std::uint32_t> dates;
    std::string_view lastDate;
    std::uint32_t lastDateId = unknown;
    std::unordered_map<std::uint64_t, std::uint32_t> groupsByKey;
    EntrySlots entrySlots(records.size());

    // The thresholds of a shift are read when the first user of that shift needs them.
    std::optional<Thresholds> firstShift;
    std::optional<Thresholds> secondShift;

    std::vector<Group> groups;
    for (std::size_t at = 0; at < records.size(); ++at) {
        const AttendanceListDataModel &record = records[at];
        if (debug)
            debug("attendanceLogs: " + record.toJson().dump());
        const auto userId = parseUserId(record.id);
        const auto found = userId ? usersById.find(*userId) : usersById.end();
        if (found == usersById.end()) {
            if (unjoined)
                unjoined->push_back(at);
            continue;
        }
        const std::uint32_t userIndex = found->second;
        const UserDataModel &user = users[userIndex];
        if (debug)
            debug("user: " + user.toJson().dump());

        // Records mostly come day by day.
        if (lastDateId == unknown || record.date != lastDate) {
            lastDate = record.date;
            lastDateId = dates.try_emplace(lastDate, static_cast<std::uint32_t>(dates.size())).first->second;
        }
        std::uint32_t &values = valuesOfUser[userIndex];
        if (values == unknown)
            values = valueSets.try_emplace(groupValues(user), static_cast<std::uint32_t>(valueSets.size()))
                         .first->second;
        const std::uint64_t groupKey = (static_cast<std::uint64_t>(lastDateId) << 32) | values;
        const auto [groupIt, newGroup] =
            groupsByKey.try_emplace(groupKey, static_cast<std::uint32_t>(groups.size()));
        if (newGroup)
            groups.push_back(Group{&record, &user, {}});
        const std::uint32_t groupIndex = groupIt->second;

        const std::int64_t checkIn = readTimeOfDay("checkIn", record.checkIn);
        std::optional<Thresholds> &thresholds = isSecondShift(user.shift) ? secondShift : firstShift;
        if (!thresholds)
            thresholds = readThresholds(settings, isSecondShift(user.shift));
        const Entry entry{*userId, &record, &user, statusFor(checkIn, *thresholds),
                          readTimeOfDay("checkOut", record.checkOut) == checkIn};

        std::vector<Entry> &entries = groups[groupIndex].entries;
        const auto [slot, newEntry] =
            entrySlots.findOrAdd(userIndex, groupIndex, static_cast<std::uint32_t>(entries.size()));
        if (newEntry)
            entries.push_back(entry);
        else
            entries[slot] = entry;
    }
    return groups;
}

} // namespace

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
    return generateGroupedAttendance(records, settings, users,
                                     debugLogEnabled() ? DebugSink(&debugLog) : DebugSink());
}

std::vector<Json> generateGroupedAttendance(const std::vector<AttendanceListDataModel> &records,
                                            const SettingDataModel &settings,
                                            const std::vector<UserDataModel> &users, const DebugSink &debug)
{
    const std::vector<Group> groups = groupRecords(records, settings, users, debug);
    std::vector<Json> result;
    result.reserve(groups.size());
    for (const Group &group : groups)
        result.push_back(buildGroup(group));
    return result;
}

SubmissionBody encodeGroupedAttendance(const std::vector<AttendanceListDataModel> &records,
                                       const SettingDataModel &settings,
                                       const std::vector<UserDataModel> &users, const DebugSink &debug)
{
    const std::vector<Group> groups = groupRecords(records, settings, users, debug);
    SubmissionBody body;
    body.groups = groups.size();
    // About 90 bytes per entry; a good guess spares copying a large body while it grows.
    body.text.reserve(64 + records.size() * 96);
    body.text += envelopeStart;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0)
            body.text += ',';
        writeGroup(body.text, groups[i]);
        body.records += groups[i].entries.size();
    }
    body.text += "]}";
    return body;
}

namespace {

// Fills bodies of at most `limit` bytes with whole groups. A group that alone would not fit is
// written as several groups with the same date and values, each holding part of its entries.
class BodyPacker
{
public:
    explicit BodyPacker(std::size_t limit) : limit_(limit) { open(); }

    // Room left in the body now open for one more group, its separating comma included.
    std::size_t room() const
    {
        const std::size_t used = current_.text.size() + (current_.groups > 0 ? 1 : 0) + closing;
        return used < limit_ ? limit_ - used : 0;
    }

    bool empty() const { return current_.groups == 0; }

    // Starts a new body unless the open one is empty.
    void flush()
    {
        if (current_.groups == 0)
            return;
        current_.text += "]}";
        bodies_.push_back(std::move(current_));
        open();
    }

    // `text` is the group as writeGroup writes it.
    void add(const Group &group, const std::string &text)
    {
        if (text.size() > room())
            flush();
        if (text.size() <= room()) {
            append(text, group, group.entries.size());
            return;
        }
        addInParts(group);
    }

    std::vector<SubmissionBody> finish()
    {
        flush();
        return std::move(bodies_);
    }

private:
    static constexpr std::size_t closing = 2; // "]}"

    void open()
    {
        current_ = SubmissionBody{};
        current_.text += envelopeStart;
    }

    void append(const std::string &text, const Group &group, std::size_t entries)
    {
        if (current_.groups > 0)
            current_.text += ',';
        current_.text += text;
        ++current_.groups;
        current_.records += entries;
        const std::string &date = group.record->date;
        if (current_.dates.empty() || current_.dates.back() != date)
            current_.dates.push_back(date);
    }

    void addInParts(const Group &group)
    {
        std::string head;
        writeGroupHead(head, group);
        std::string part = head;
        std::size_t entries = 0;
        for (const Entry &e : group.entries) {
            std::string entry;
            writeEntry(entry, e);
            const std::size_t grown = part.size() + (entries > 0 ? 1 : 0) + entry.size() + groupTail.size();
            if (entries > 0 && grown > room()) {
                part += groupTail;
                append(part, group, entries);
                flush();
                part = head;
                entries = 0;
            }
            if (entries > 0)
                part += ',';
            part += entry;
            ++entries;
        }
        part += groupTail;
        append(part, group, entries);
    }

    std::size_t limit_;
    SubmissionBody current_;
    std::vector<SubmissionBody> bodies_;
};

} // namespace

std::vector<SubmissionBody> encodeSubmissionBodies(const std::vector<AttendanceListDataModel> &records,
                                                   const SettingDataModel &settings,
                                                   const std::vector<UserDataModel> &users,
                                                   const DebugSink &debug, std::size_t maxBodyBytes,
                                                   std::vector<std::size_t> *unjoined)
{
    std::vector<Group> groups = groupRecords(records, settings, users, debug, unjoined);
    // A body holds whole dates where it can, so a date's groups are never spread for nothing.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group &a, const Group &b) { return a.record->date < b.record->date; });
    BodyPacker packer(maxBodyBytes);
    for (std::size_t first = 0; first < groups.size();) {
        std::vector<std::string> texts;
        std::size_t bytes = 0;
        for (std::size_t g = first; g < groups.size() && groups[g].record->date == groups[first].record->date;
             ++g) {
            writeGroup(texts.emplace_back(), groups[g]);
            bytes += texts.back().size() + 1;
        }
        if (!packer.empty() && bytes > packer.room())
            packer.flush();
        for (const std::string &text : texts)
            packer.add(groups[first++], text);
    }
    return packer.finish();
}

std::string_view SubmissionBody::groupsJson() const
{
    const std::size_t prefix = sizeof envelopeStart - 2; // the array's '[' is kept
    return std::string_view(text).substr(prefix, text.size() - prefix - 1);
}

int getStatusBasedOnTime(const std::string &checkIn, const SettingDataModel &settings,
                         std::optional<std::int64_t> shift)
{
    const std::int64_t at = readTimeOfDay("checkIn", checkIn);
    return statusFor(at, readThresholds(settings, isSecondShift(shift)));
}

} // namespace rollmere
