#include "vantrel/codec/attendance_table.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "vantrel/codec/table_text.h"
#include "vantrel/codec/terminal_errors.h"
#include "vantrel/codec/terminal_time.h"

namespace vantrel {
namespace {

constexpr std::size_t idFieldWidth = 24;
// The 40-byte layout's fields end here; the rest of a record is never read.
constexpr std::size_t wideFieldsSize = 32;

// Canonical decimal text of a number below 2^32 (no sign, no leading zero), as the 16-byte layout's
// ids are written.
bool parseCanonicalU32(std::string_view text, std::uint32_t &value)
{
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Far above what a terminal holds: more records than this grow with what arrives instead of being
// reserved up front on the terminal's word.
constexpr std::size_t maxReservedRecords = 4u << 20;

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
    if (total == 0)
        return 0;
    if (recordCount <= 0)
        throw TerminalNetworkError("Attendance table holds " + std::to_string(total) +
                                   " bytes but the terminal counts " + std::to_string(recordCount) +
                                   " records");
    if (total < static_cast<std::uint32_t>(recordCount))
        throw TerminalNetworkError("Attendance table of " + std::to_string(total) +
                                   " bytes is too small for " + std::to_string(recordCount) +
                                   " records (record size 0)");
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
    AttendanceTableDecoder decoder(recordCount, users);
    decoder.expect(table.size());
    decoder.append(table.data(), table.size());
    return decoder.finish();
}

AttendanceTableDecoder::AttendanceTableDecoder(int recordCount, const std::vector<UserInfo> &users,
                                               const BlockAdvice *advice)
    : m_recordCount(recordCount), m_users(users), m_advice(advice)
{}

void AttendanceTableDecoder::start()
{
    const std::uint32_t total = readU32(m_total);
    int recordSize = 0;
    try {
        recordSize = attendanceRecordSize(total, m_recordCount);
    } catch (const TerminalNetworkError &) {
        // finish() reports it, after the checks that come before it.
        return;
    }
    if (recordSize == 0)
        return;
    m_recordSize = static_cast<std::size_t>(recordSize);
    // recordSize x recordCount <= total: exactly the counted records, each within the total.
    m_remaining = static_cast<std::size_t>(m_recordCount);
    if (m_recordSize == 8) {
        // First user per uid, as a search in list order would find.
        m_byUid.reserve(m_users.size());
        for (const UserInfo &u : m_users)
            if (u.uid)
                m_byUid.emplace(*u.uid, &u);
    } else if (m_recordSize == 16) {
        // Only a userId in canonical decimal can equal a record's id text, so the index keys on numbers.
        m_byNumber.reserve(m_users.size());
        for (const UserInfo &u : m_users) {
            std::uint32_t number = 0;
            if (u.userId && parseCanonicalU32(*u.userId, number))
                m_byNumber.emplace(number, &u);
        }
    }
    const std::size_t expected = m_expectedBytes > 4 ? (m_expectedBytes - 4) / m_recordSize : 0;
    const std::size_t room = std::min({m_remaining, expected, maxReservedRecords});
    if (m_take) {
        if (m_expect)
            m_expect(room);
        return;
    }
    reserveAdvised(m_logs, room, m_advice);
}

void AttendanceTableDecoder::decodeRecord(const std::uint8_t *p)
{
    if (m_take) {
        decodeInto(m_handed, p);
        m_take(std::move(m_handed));
        m_handed = AttendanceLog{};
    } else {
        decodeInto(m_logs.emplace_back(), p);
    }
    --m_remaining;
}

void AttendanceTableDecoder::decodeInto(AttendanceLog &log, const std::uint8_t *p)
{
    switch (m_recordSize) {
    case 8: {
        const int uid = readU16(p);
        log.uid = uid;
        const auto it = m_byUid.find(uid);
        log.id = it != m_byUid.end() && it->second->userId ? *it->second->userId : std::to_string(uid);
        log.state = p[2];
        log.timestamp = decodeTerminalTime(readU32(p + 3));
        log.type = p[7];
        break;
    }
    case 16: {
        const std::uint32_t number = readU32(p);
        const auto it = m_byNumber.find(number);
        log.uid = it != m_byNumber.end() && it->second->uid ? *it->second->uid : static_cast<int>(number);
        log.id = std::to_string(number);
        log.timestamp = decodeTerminalTime(readU32(p + 4));
        log.state = p[8];
        log.type = p[9];
        break;
    }
    default:
        log.uid = readU16(p);
        log.id = latin1ToUtf8(fieldBytes(p + 2, idFieldWidth));
        log.state = p[26];
        log.timestamp = decodeTerminalTime(readU32(p + 27));
        log.type = p[31];
        break;
    }
}

void AttendanceTableDecoder::append(const std::uint8_t *data, std::size_t size)
{
    if (m_size < 4) {
        const std::size_t take = std::min<std::size_t>(4 - m_size, size);
        std::copy_n(data, take, m_total + m_size);
        m_size += take;
        data += take;
        size -= take;
        if (m_size == 4)
            start();
    }
    m_size += size;
    if (m_remaining == 0 || size == 0)
        return;
    if (!m_partial.empty()) {
        const std::size_t take = std::min(m_recordSize - m_partial.size(), size);
        m_partial.insert(m_partial.end(), data, data + take);
        data += take;
        size -= take;
        if (m_partial.size() < m_recordSize)
            return;
        decodeRecord(m_partial.data());
        m_partial.clear();
    }
    for (; m_remaining > 0 && size >= m_recordSize; data += m_recordSize, size -= m_recordSize)
        decodeRecord(data);
    if (m_remaining > 0 && size > 0)
        m_partial.assign(data, data + size);
}

std::vector<AttendanceLog> AttendanceTableDecoder::finish()
{
    if (m_size < 4)
        return {};
    const std::uint32_t total = readU32(m_total);
    const std::size_t present = m_size - 4;
    if (total > present)
        throw TerminalNetworkError("Attendance table announces " + std::to_string(total) +
                                   " bytes but only " + std::to_string(present) + " arrived");
    if (total == 0 && m_recordCount != 0 && present > 0)
        throw TerminalNetworkError("Attendance table announces 0 bytes but the terminal counts " +
                                   std::to_string(m_recordCount) + " records and " + std::to_string(present) +
                                   " bytes follow");
    if (attendanceRecordSize(total, m_recordCount) == 0)
        return {};
    // Every counted record lies within the total, and the total has arrived: all are decoded.
    return std::move(m_logs);
}

void appendAttendanceRecord(Bytes &out, const AttendanceLog &log, int recordSize)
{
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
        appendU32(out, idNumber(log));
        appendU32(out, time);
        out.push_back(state);
        out.push_back(type);
        out.insert(out.end(), 6, 0);
    } else if (recordSize >= static_cast<int>(wideFieldsSize)) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(recordSize), 0);
        std::uint8_t *p = out.data() + start;
        writeU16(p, uid);
        const std::string id = utf8ToLatin1(log.id);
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
    out.reserve(4 + logs.size() * static_cast<std::size_t>(std::max(layout, 0)));
    for (const AttendanceLog &log : logs)
        appendAttendanceRecord(out, log, layout);
    if (logs.empty() && layout != 8 && layout != 16 && layout < static_cast<int>(wideFieldsSize))
        throw std::invalid_argument("No attendance layout has records of " + std::to_string(layout) +
                                    " bytes");
    writeU32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

} // namespace vantrel
