/*
 * Turns a JSON body into attendance records while the parser runs, without building a document.
 * Each parser event goes to open(), close() or scalar(), which look at the innermost frame on a
 * stack to decide where the value belongs. Finished entries wait in pending_ until their group
 * closes, then get the group's shared values and go to the sink. Broken rules leave the parse as
 * InvalidSubmission exceptions, while malformed JSON makes sax_parse() return false. The body's
 * outer shape can be judged only after the parse, so finish() must run before the record count is
 * used.
 */
#include "server/submission_parser.h"

#include <array>
#include <charconv>
#include <cstdint>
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

// Builds messages such as "attendance_groups[0].date must be a date "yyyy-MM-dd"."; both parts are
// phrased to fit around "must be".
[[noreturn]] void refuse(const std::string &where, const std::string &must)
{
    throw InvalidSubmission(where + " must be " + must + ".");
}

std::int64_t userIdKey(const std::string &key, const std::string &where)
{
    std::int64_t id = 0;
    const char *end = key.data() + key.size();
    const auto [ptr, ec] = std::from_chars(key.data(), end, id);
    // from_chars() stops at the first character that does not fit, so "12a" leaves ptr short of
    // the end and is refused, while a number too large for 64 bits sets ec. It would accept "-5",
    // hence the check for a minus sign. Leading zeros pass: "007" gives 7.
    if (key.empty() || key.front() == '-' || ec != std::errc() || ptr != end)
        refuse(where + " key \"" + key + "\"", "a user id in decimal");
    return id;
}

// A scalar as the checks of a group or an entry see it; a container counts as neither integer nor
// text, and the latest value of a repeated key is the one that counts.
struct FieldValue
{
    enum class Kind {
        Missing,
        Null,
        Integer,
        Text,
        Other,
    };
    // Missing is the state before the key was seen. The integer and text members mean something
    // only for the kind of the same name.
    Kind kind = Kind::Missing;
    std::int64_t integer = 0;
    std::string text;
};

[[noreturn]] void refuseValue(const std::string &path, const char *must)
{
    refuse(path, must);
}

// A key left out and an explicit null both give an absent value; anything else but an integer is
// refused, fractions and numbers beyond 64 bits included.
std::optional<std::int64_t> optionalInteger(const FieldValue &value, const char *key,
                                            const std::string &where)
{
    if (value.kind == FieldValue::Kind::Missing || value.kind == FieldValue::Kind::Null)
        return std::nullopt;
    if (value.kind != FieldValue::Kind::Integer)
        refuse(where + "." + key, "an integer or null");
    return value.integer;
}

std::optional<std::string> optionalText(FieldValue &value, const char *key, const std::string &where)
{
    if (value.kind == FieldValue::Kind::Missing || value.kind == FieldValue::Kind::Null)
        return std::nullopt;
    if (value.kind != FieldValue::Kind::Text)
        refuse(where + "." + key, "a string or null");
    // The text is moved out, so each field can be read only once per group or entry.
    return std::move(value.text);
}

// Unlike the optional readers, this one refuses a missing key and null. With allowEmpty, "" passes
// but the key must still be there.
std::string timeText(FieldValue &value, const char *key, const std::string &where, bool allowEmpty)
{
    const char *must = allowEmpty ? "a time \"HH:mm\" or empty" : "a time \"HH:mm\"";
    if (value.kind != FieldValue::Kind::Text)
        refuseValue(where + "." + key, must);
    // Seconds are allowed here, so "08:30:15" passes as well as "08:30", and the text is kept as
    // it was sent.
    if (!(allowEmpty && value.text.empty()) && !isTimeText(value.text, true))
        refuseValue(where + "." + key, must);
    return std::move(value.text);
}

// The enumerators index the name tables below and the reader's value arrays, so their order must
// match the tables. Count stays last because it gives the arrays their size.
enum class GroupField { Date, UserType, Shift, Department, Session, Semester, Remark, Count };
enum class EntryField { Status, CheckIn, CheckOut, CardNo, Count };

std::optional<GroupField> groupField(std::string_view key)
{
    static constexpr std::string_view names[] = {"date",       "user_type",   "shift", "department_id",
                                                 "session_id", "semester_id", "remark"};
    // The position in the table is the enumerator: "shift" is at index 2, which is
    // GroupField::Shift. Unknown keys give no field, and callers then ignore their values.
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (key == names[i])
            return static_cast<GroupField>(i);
    return std::nullopt;
}

std::optional<EntryField> entryField(std::string_view key)
{
    static constexpr std::string_view names[] = {"status", "check_in", "check_out", "card_no"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (key == names[i])
            return static_cast<EntryField>(i);
    return std::nullopt;
}

// Reads a body event by event and hands over each group's records as the group closes, so that
// nothing but the group being read is ever kept: a body read whole into a document costs up to 80
// bytes of memory per byte of text ("[]," repeated). The checks and their messages are those of
// the body read as a document, where the last of repeated keys counts, and the first problem in
// body order is the one reported.
class SubmissionReader : public nlohmann::json_sax<Json>
{
public:
    explicit SubmissionReader(RecordSink &sink) : sink_(sink) {}

    bool null() override { return scalar(FieldValue{FieldValue::Kind::Null, 0, {}}); }
    bool boolean(bool) override { return scalar(FieldValue{FieldValue::Kind::Other, 0, {}}); }
    bool number_integer(number_integer_t value) override
    {
        return scalar(FieldValue{FieldValue::Kind::Integer, value, {}});
    }
    // The parser reports non-negative integers here and negative ones through number_integer(). A
    // value above the signed maximum, such as 9223372036854775808, becomes Other, so a field check
    // refuses it instead of seeing it wrap to a negative number.
    bool number_unsigned(number_unsigned_t value) override
    {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return scalar(FieldValue{FieldValue::Kind::Other, 0, {}});
        return scalar(FieldValue{FieldValue::Kind::Integer, static_cast<std::int64_t>(value), {}});
    }
    bool number_float(number_float_t, const string_t &) override
    {
        return scalar(FieldValue{FieldValue::Kind::Other, 0, {}});
    }
    bool string(string_t &value) override
    {
        return scalar(FieldValue{FieldValue::Kind::Text, 0, std::move(value)});
    }
    bool binary(binary_t &) override { return scalar(FieldValue{FieldValue::Kind::Other, 0, {}}); }

    bool key(string_t &name) override
    {
        // The key stays in the enclosing object's frame until the next key replaces it, so it is
        // still there when a nested value closes.
        frames_.back().key = std::move(name);
        return true;
    }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        // Returning false makes sax_parse() return false, and parseSubmission() turns that into
        // its own message.
        return false;
    }

    // After a parse that succeeded: the document's own shape.
    void finish() const
    {
        if (!rootIsObject_)
            refuse("The request body", "a JSON object");
        if (!groupsAreArray_)
            refuse("attendance_groups", "an array of attendance groups");
    }

    std::size_t records() const { return records_; }

private:
    // What an open container means to the reader, fixed when it opens from its parent's role and
    // key. Whatever lies inside a Skipped container is Skipped too.
    enum class Role {
        Root,
        Groups,
        Group,
        Attendance,
        Entry,
        // A group or an entry that is an array: refused when it closes.
        GroupArray,
        EntryArray,
        // Read only for its depth.
        Skipped,
    };

    struct Frame
    {
        Role role;
        std::string key;
    };

    static constexpr std::size_t maxDepth = 16;

    // Chooses the role of a new container and pushes its frame. Containers that stand where they
    // have no meaning are still pushed, so that close() always pops the matching one.
    bool open(bool isObject)
    {
        // The outermost container opens with no frames on the stack, so 17 levels can be open at
        // once and opening an 18th throws.
        if (frames_.size() > maxDepth)
            throw InvalidSubmission("The request body is nested too deeply.");
        Role role = Role::Skipped;
        if (frames_.empty()) {
            rootIsObject_ = isObject;
            role = isObject ? Role::Root : Role::Skipped;
        } else {
            Frame &parent = frames_.back();
            switch (parent.role) {
            case Role::Root:
                if (parent.key == "attendance_groups") {
                    groupsAreArray_ = !isObject;
                    if (!isObject) {
                        role = Role::Groups;
                        // Records of an earlier array under the same key are already with the
                        // sink, so it is told to drop them. Group numbering in messages starts
                        // again from 0 as well.
                        if (records_ > 0)
                            sink_.restart();
                        records_ = 0;
                        groupCount_ = 0;
                    }
                }
                break;
            case Role::Groups:
                // The index is fixed before the group's content is read, since every message about
                // the group begins with it.
                groupWhere_ = "attendance_groups[" + std::to_string(groupCount_++) + "]";
                role = isObject ? Role::Group : Role::GroupArray;
                if (isObject)
                    startGroup();
                break;
            case Role::Group:
                if (parent.key == "attendance") {
                    // A repeated "attendance" key starts afresh: the entries and the error of the
                    // earlier object are dropped, and this latest value decides whether the group
                    // is valid.
                    attendanceIsObject_ = isObject;
                    if (isObject) {
                        role = Role::Attendance;
                        pending_.clear();
                        entryError_.reset();
                    }
                } else if (const auto field = groupField(parent.key)) {
                    // A container given for a known field replaces any earlier value, so "date"
                    // sent first as text and then as [] is refused when the group closes.
                    groupFields_[static_cast<std::size_t>(*field)] =
                        FieldValue{FieldValue::Kind::Other, 0, {}};
                }
                break;
            case Role::Attendance:
                // After the first bad entry the rest stay Skipped, so a later problem cannot
                // replace the one to be reported.
                if (!entryError_) {
                    role = isObject ? Role::Entry : Role::EntryArray;
                    entryFields_.fill(FieldValue{});
                }
                break;
            case Role::Entry:
                if (const auto field = entryField(parent.key))
                    entryFields_[static_cast<std::size_t>(*field)] =
                        FieldValue{FieldValue::Kind::Other, 0, {}};
                break;
            case Role::GroupArray:
            case Role::EntryArray:
            case Role::Skipped:
                break;
            }
        }
        // This may move the frames in memory, so the parent reference taken above must not be used
        // after it.
        frames_.push_back(Frame{role, {}});
        return true;
    }

    bool close()
    {
        const Role role = frames_.back().role;
        // The pop comes first, so that back() below is the enclosing attendance object, whose key
        // is the user id of the entry just closed.
        frames_.pop_back();
        switch (role) {
        case Role::Entry:
            readEntry(frames_.back().key, true);
            break;
        case Role::EntryArray:
            readEntry(frames_.back().key, false);
            break;
        case Role::Group:
            closeGroup();
            break;
        case Role::GroupArray:
            refuse(groupWhere_, "an object");
        default:
            break;
        }
        return true;
    }

    bool scalar(FieldValue value)
    {
        // A body that is a single value, such as 5, is valid JSON without any frame; finish() then
        // refuses it.
        if (frames_.empty()) {
            rootIsObject_ = false;
            return true;
        }
        Frame &parent = frames_.back();
        switch (parent.role) {
        case Role::Root:
            if (parent.key == "attendance_groups")
                groupsAreArray_ = false;
            break;
        case Role::Groups:
            groupWhere_ = "attendance_groups[" + std::to_string(groupCount_++) + "]";
            // refuse() does not return, so control cannot fall into the next case. For [{...}, 5]
            // the message names attendance_groups[1].
            refuse(groupWhere_, "an object");
        case Role::Group:
            if (parent.key == "attendance")
                attendanceIsObject_ = false;
            else if (const auto field = groupField(parent.key))
                groupFields_[static_cast<std::size_t>(*field)] = std::move(value);
            break;
        case Role::Attendance:
            if (!entryError_)
                readEntry(parent.key, false);
            break;
        case Role::Entry:
            if (const auto field = entryField(parent.key))
                entryFields_[static_cast<std::size_t>(*field)] = std::move(value);
            break;
        default:
            break;
        }
        return true;
    }

    // Clears what the previous group left behind; otherwise a group without a "shift" would take
    // over the shift of the one before.
    void startGroup()
    {
        groupFields_.fill(FieldValue{});
        attendanceIsObject_.reset();
        pending_.clear();
        entryError_.reset();
    }

    FieldValue &groupValue(GroupField field) { return groupFields_[static_cast<std::size_t>(field)]; }
    FieldValue &entryValue(EntryField field) { return entryFields_[static_cast<std::size_t>(field)]; }

    // Entries are read before the fields of their group, which may follow them; a bad entry is
    // reported once the group's own fields have passed, as the first problem in body order.
    void readEntry(const std::string &key, bool isObject)
    {
        // Errors are caught and kept as text rather than passed on, because the group's own fields
        // are not checked yet.
        try {
            SubmittedAttendance record;
            // The key is checked before the value, so a bad user id is the error reported even
            // when its value is not an object.
            record.userId = userIdKey(key, groupWhere_ + ".attendance");
            const std::string where = groupWhere_ + ".attendance." + key;
            if (!isObject)
                refuse(where, "an object");
            const FieldValue &status = entryValue(EntryField::Status);
            if (status.kind != FieldValue::Kind::Integer || status.integer < 0 || status.integer > 3)
                refuse(where + ".status", "an integer from 0 to 3");
            record.status = status.integer;
            record.checkIn = timeText(entryValue(EntryField::CheckIn), "check_in", where, false);
            record.checkOut = timeText(entryValue(EntryField::CheckOut), "check_out", where, true);
            record.cardNo = optionalText(entryValue(EntryField::CardNo), "card_no", where);
            pending_.push_back(std::move(record));
        } catch (const InvalidSubmission &e) {
            entryError_ = e.what();
        }
    }

    // Checks the group's fields in a fixed order, then the attendance object, then the stored
    // entry error. The sink is reached only when all of these pass, so it never receives part of a
    // refused group.
    void closeGroup()
    {
        const std::string &where = groupWhere_;
        FieldValue &date = groupValue(GroupField::Date);
        if (date.kind != FieldValue::Kind::Text || !isDateText(date.text))
            refuse(where + ".date", "a date \"yyyy-MM-dd\"");
        SubmittedAttendance shared;
        shared.date = std::move(date.text);
        shared.userType = optionalInteger(groupValue(GroupField::UserType), "user_type", where);
        shared.shift = optionalInteger(groupValue(GroupField::Shift), "shift", where);
        shared.departmentId = optionalInteger(groupValue(GroupField::Department), "department_id", where);
        shared.sessionId = optionalInteger(groupValue(GroupField::Session), "session_id", where);
        shared.semesterId = optionalInteger(groupValue(GroupField::Semester), "semester_id", where);
        // The remark is checked for its type only; the value is dropped.
        optionalText(groupValue(GroupField::Remark), "remark", where);
        // No value means the key never came, false that its last value was not an object; both are
        // refused. An empty object passes and adds no records.
        if (!attendanceIsObject_.value_or(false))
            refuse(where + ".attendance", "an object of entries keyed by user id");
        if (entryError_)
            throw InvalidSubmission(*entryError_);
        for (SubmittedAttendance &entry : pending_) {
            // The shared values are copied, not moved, since each entry of the group needs them.
            entry.date = shared.date;
            entry.userType = shared.userType;
            entry.shift = shared.shift;
            entry.departmentId = shared.departmentId;
            entry.sessionId = shared.sessionId;
            entry.semesterId = shared.semesterId;
            sink_.add(std::move(entry));
            ++records_;
        }
        pending_.clear();
    }

    RecordSink &sink_;
    std::vector<Frame> frames_;
    bool rootIsObject_ = false;
    bool groupsAreArray_ = false;
    std::size_t groupCount_ = 0;
    std::string groupWhere_;
    std::array<FieldValue, static_cast<std::size_t>(GroupField::Count)> groupFields_;
    // Has three states: no "attendance" key yet, last seen as an object, or last seen as something
    // else.
    std::optional<bool> attendanceIsObject_;
    std::array<FieldValue, static_cast<std::size_t>(EntryField::Count)> entryFields_;
    std::vector<SubmittedAttendance> pending_;
    std::optional<std::string> entryError_;
    std::size_t records_ = 0;
};

} // namespace

std::size_t parseSubmission(std::string_view body, RecordSink &sink)
{
    SubmissionReader reader(sink);
    // The whole body must be one JSON value, so text after it also fails. Groups that closed
    // before the error have already gone to the sink.
    if (!Json::sax_parse(body, &reader))
        throw InvalidSubmission("The request body is not valid JSON.");
    reader.finish();
    return reader.records();
}

std::vector<SubmittedAttendance> parseSubmission(std::string_view body)
{
    // Gathers the records in a vector and empties it on restart(), so only those of the last
    // "attendance_groups" value are returned. If the parse throws, the collected records are lost
    // with it.
    struct Collector : RecordSink
    {
        void add(SubmittedAttendance &&record) override { records.push_back(std::move(record)); }
        void restart() override { records.clear(); }
        std::vector<SubmittedAttendance> records;
    } collector;
    parseSubmission(body, collector);
    // A member of a local object is not moved on return by itself; without std::move the vector
    // would be copied.
    return std::move(collector.records);
}

} // namespace rollmere::server
