#include "app/processing/submission_body.h"

#include <algorithm>
#include <charconv>

#include "app/processing/rated_groups.h"

namespace rollmere {
namespace {

using Json = nlohmann::ordered_json;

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

void writeEntry(std::string &out, const RatedEntry &e)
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

void writeGroupHead(std::string &out, const RatedGroup &group)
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

void writeGroup(std::string &out, const RatedGroup &group)
{
    writeGroupHead(out, group);
    bool first = true;
    for (const RatedEntry &e : group.entries) {
        if (!first)
            out += ',';
        first = false;
        writeEntry(out, e);
    }
    out += groupTail;
}

} // namespace

SubmissionBody encodeSubmissionBody(const std::vector<DailyRecord> &records, const SettingDataModel &settings,
                                    const std::vector<UserDataModel> &users, const DebugSink &debug)
{
    const std::vector<RatedGroup> groups = rateAndGroup(records, settings, users, debug);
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
    // `records` is what the groups' entries point into.
    BodyPacker(std::size_t limit, const std::vector<DailyRecord> &records) : limit_(limit), records_(records)
    {
        open();
    }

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
    void add(const RatedGroup &group, const std::string &text)
    {
        if (text.size() > room())
            flush();
        if (text.size() <= room()) {
            append(text, group, 0, group.entries.size());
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

    // Appends the group's entries from `first` to before `last`, written as `text`.
    void append(const std::string &text, const RatedGroup &group, std::size_t first, std::size_t last)
    {
        if (current_.groups > 0)
            current_.text += ',';
        current_.text += text;
        ++current_.groups;
        current_.records += last - first;
        for (std::size_t e = first; e < last; ++e)
            current_.recordPositions.push_back(
                static_cast<std::uint32_t>(group.entries[e].record - records_.data()));
        current_.groupSizes.push_back(static_cast<std::uint32_t>(last - first));
        const std::string &date = group.record->date;
        if (current_.dates.empty() || current_.dates.back() != date)
            current_.dates.push_back(date);
    }

    void addInParts(const RatedGroup &group)
    {
        std::string head;
        writeGroupHead(head, group);
        std::string part = head;
        std::size_t first = 0;
        for (std::size_t at = 0; at < group.entries.size(); ++at) {
            std::string entry;
            writeEntry(entry, group.entries[at]);
            const std::size_t grown = part.size() + (at > first ? 1 : 0) + entry.size() + groupTail.size();
            if (at > first && grown > room()) {
                part += groupTail;
                append(part, group, first, at);
                flush();
                part = head;
                first = at;
            }
            if (at > first)
                part += ',';
            part += entry;
        }
        part += groupTail;
        append(part, group, first, group.entries.size());
    }

    std::size_t limit_;
    const std::vector<DailyRecord> &records_;
    SubmissionBody current_;
    std::vector<SubmissionBody> bodies_;
};

} // namespace

std::vector<SubmissionBody> encodeSubmissionBodies(const std::vector<DailyRecord> &records,
                                                   const SettingDataModel &settings,
                                                   const std::vector<UserDataModel> &users,
                                                   const DebugSink &debug, std::size_t maxBodyBytes,
                                                   std::vector<std::size_t> *unjoined)
{
    std::vector<RatedGroup> groups = rateAndGroup(records, settings, users, debug, unjoined);
    // A body holds whole dates where it can, so a date's groups are never spread for nothing.
    std::stable_sort(groups.begin(), groups.end(), [](const RatedGroup &a, const RatedGroup &b) {
        return a.record->date < b.record->date;
    });
    BodyPacker packer(maxBodyBytes, records);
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

} // namespace rollmere
