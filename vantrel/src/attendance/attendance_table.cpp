#include "vantrel/src/attendance/attendance_table.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "vantrel/src/attendance/table_text.h"
#include "vantrel/src/attendance/terminal_time.h"
#include "vantrel/src/error/terminal_errors.h"

namespace vantrel {
namespace {

constexpr std::size_t idFieldWidth = 24;
// The 40-byte layout's fields end here; the rest of a record is never read.
constexpr std::size_t wideFieldsSize = 32;

// Canonical decimal text of a number below 2^32 (no sign, no leading zero), as the 16-byte layout's
// ids are written.
bool parseCanonicalU32(std::string_view text, std::uint32_t &value)
{
    // "0" passes but "07" does not: std::to_string never writes such a text, so it could not equal
    // a record's id.
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return false;
    // Parsing into an unsigned type refuses a sign, "4294967296" fails as out of range, and the
    // end check refuses trailing characters such as "12a".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::vector<AttendanceLog> decodeByUid(const std::uint8_t *p, std::size_t count,
                                       const std::vector<UserInfo> &users)
{
    // First user per uid, as a search in list order would find.
    std::unordered_map<int, const UserInfo *> byUid;
    byUid.reserve(users.size());
    for (const UserInfo &u : users)
        if (u.uid)
            byUid.emplace(*u.uid, &u);

    std::vector<AttendanceLog> logs;
    logs.reserve(count);
    for (; count > 0; p += 8, --count) {
        const int uid = readU16(p);
        AttendanceLog &log = logs.emplace_back();
        log.uid = uid;
        const auto it = byUid.find(uid);
        log.id = it != byUid.end() && it->second->userId ? *it->second->userId : std::to_string(uid);
        log.state = p[2];
        log.timestamp = decodeTerminalTime(readU32(p + 3));
        log.type = p[7];
    }
    return logs;
}

std::vector<AttendanceLog> decodeByNumber(const std::uint8_t *p, std::size_t count,
                                          const std::vector<UserInfo> &users)
{
    // Only a userId in canonical decimal can equal a record's id text, so the index keys on numbers.
    std::unordered_map<std::uint32_t, const UserInfo *> byNumber;
    byNumber.reserve(users.size());
    for (const UserInfo &u : users) {
        std::uint32_t number = 0;
        if (u.userId && parseCanonicalU32(*u.userId, number))
            byNumber.emplace(number, &u);
    }

    std::vector<AttendanceLog> logs;
    logs.reserve(count);
    for (; count > 0; p += 16, --count) {
        const std::uint32_t number = readU32(p);
        AttendanceLog &log = logs.emplace_back();
        const auto it = byNumber.find(number);
        log.uid = it != byNumber.end() && it->second->uid ? *it->second->uid : static_cast<int>(number);
        log.id = std::to_string(number);
        log.timestamp = decodeTerminalTime(readU32(p + 4));
        log.state = p[8];
        log.type = p[9];
    }
    return logs;
}

std::vector<AttendanceLog> decodeWide(const std::uint8_t *p, std::size_t count, std::size_t recordSize)
{
    std::vector<AttendanceLog> logs;
    logs.reserve(count);
    for (; count > 0; p += recordSize, --count) {
        AttendanceLog &log = logs.emplace_back();
        log.uid = readU16(p);
        log.id = latin1ToUtf8(fieldBytes(p + 2, idFieldWidth));
        log.state = p[26];
        log.timestamp = decodeTerminalTime(readU32(p + 27));
        log.type = p[31];
    }
    return logs;
}

std::uint32_t idNumber(const AttendanceLog &log)
{
    std::uint32_t number = 0;
    if (!parseCanonicalU32(log.id, number))
        throw std::invalid_argument("Attendance id \"" + log.id +
                                    "\" is not a number the 16-byte layout can hold");
    return number;
}

} // namespace

int attendanceRecordSize(std::uint32_t total, int recordCount)
{
    // Tested before the count, so an empty table is accepted with any count, even zero or a
    // negative one.
    if (total == 0)
        return 0;
    // Keeps the division below from a zero divisor and from a negative count turned into a huge
    // unsigned one.
    if (recordCount <= 0)
        throw TerminalNetworkError("Attendance table holds " + std::to_string(total) +
                                   " bytes but the terminal counts " + std::to_string(recordCount) +
                                   " records");
    if (total < static_cast<std::uint32_t>(recordCount))
        throw TerminalNetworkError("Attendance table of " + std::to_string(total) +
                                   " bytes is too small for " + std::to_string(recordCount) +
                                   " records (record size 0)");
    // 405 bytes for 10 records give 40; the 5 bytes left over belong to no record and are not
    // decoded.
    const int size = static_cast<int>(total / static_cast<std::uint32_t>(recordCount));
    // Smaller records would overlap the fields of the next one.
    if (size != 8 && size != 16 && size < static_cast<int>(wideFieldsSize))
        throw TerminalNetworkError("Attendance table of " + std::to_string(total) + " bytes for " +
                                   std::to_string(recordCount) + " records gives records of " +
                                   std::to_string(size) + " bytes, which no record layout has");
    return size;
}

std::vector<AttendanceLog> decodeAttendanceTable(const Bytes &table, int recordCount,
                                                 const std::vector<UserInfo> &users)
{
    if (table.size() < 4)
        return {};
    const std::uint32_t total = readU32(table.data());
    const std::size_t present = table.size() - 4;
    if (total > present)
        throw TerminalNetworkError("Attendance table announces " + std::to_string(total) +
                                   " bytes but only " + std::to_string(present) + " arrived");
    if (total == 0 && recordCount != 0 && present > 0)
        throw TerminalNetworkError("Attendance table announces 0 bytes but the terminal counts " +
                                   std::to_string(recordCount) + " records and " + std::to_string(present) +
                                   " bytes follow");
    const int recordSize = attendanceRecordSize(total, recordCount);
    if (recordSize == 0)
        return {};
    // recordSize x recordCount <= total: exactly the counted records, each within the table.
    const auto count = static_cast<std::size_t>(recordCount);
    const std::uint8_t *records = table.data() + 4;
    switch (recordSize) {
    case 8:
        return decodeByUid(records, count, users);
    case 16:
        return decodeByNumber(records, count, users);
    default:
        return decodeWide(records, count, static_cast<std::size_t>(recordSize));
    }
}

void appendAttendanceRecord(Bytes &out, const AttendanceLog &log, int recordSize)
{
    // Encoded before anything is written, so a timestamp that is refused leaves `out` as it was.
    const std::uint32_t time = encodeTerminalTime(log.timestamp);
    const auto uid = static_cast<std::uint32_t>(log.uid.value_or(0));
    const auto state = static_cast<std::uint8_t>(log.state);
    const auto type = static_cast<std::uint8_t>(log.type);
    if (recordSize == 8) {
        appendU16(out, uid);
        out.push_back(state);
        appendU32(out, time);
        out.push_back(type);
    } else if (recordSize == 16) {
        // idNumber throws before the first byte of this record is appended.
        appendU32(out, idNumber(log));
        appendU32(out, time);
        out.push_back(state);
        out.push_back(type);
        // The fields take 4 + 4 + 1 + 1 = 10 bytes; 6 zeros fill the record to 16.
        out.insert(out.end(), 6, 0);
    } else if (recordSize >= static_cast<int>(wideFieldsSize)) {
        // Kept as an offset because resize may move the storage; the pointer is taken only
        // afterwards.
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(recordSize), 0);
        std::uint8_t *p = out.data() + start;
        writeU16(p, uid);
        const std::string id = utf8ToLatin1(log.id);
        // A longer id is cut at 24 bytes and then has no terminating zero, which fieldBytes
        // accepts. A shorter one is followed by the zeros from resize.
        std::copy_n(id.begin(), std::min(id.size(), idFieldWidth), p + 2);
        p[26] = state;
        writeU32(p + 27, time);
        p[31] = type;
    } else {
        throw std::invalid_argument("No attendance layout has records of " + std::to_string(recordSize) +
                                    " bytes");
    }
}

Bytes encodeAttendanceTable(const std::vector<AttendanceLog> &logs, int layout)
{
    Bytes out(4, 0);
    // Without the lower bound of 0, a negative layout would become an enormous reservation instead
    // of the invalid_argument thrown later.
    out.reserve(4 + logs.size() * static_cast<std::size_t>(std::max(layout, 0)));
    for (const AttendanceLog &log : logs)
        appendAttendanceRecord(out, log, layout);
    // With no logs the loop never reaches the layout check in appendAttendanceRecord, so it is
    // made here.
    if (logs.empty() && layout != 8 && layout != 16 && layout < static_cast<int>(wideFieldsSize))
        throw std::invalid_argument("No attendance layout has records of " + std::to_string(layout) +
                                    " bytes");
    // The total leaves out its own 4 bytes: three 40-byte records give 120.
    writeU32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

} // namespace vantrel
