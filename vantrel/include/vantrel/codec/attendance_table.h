#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "vantrel/codec/attendance_log.h"
#include "vantrel/codec/block_advice.h"
#include "vantrel/codec/bytes.h"
#include "vantrel/codec/user_info.h"

namespace vantrel {

// Record size of an attendance table: its total divided by the record count, remainder dropped.
// 8 and 16 pick those layouts, 32 and up the 40-byte layout (only its first 32 bytes are read).
// Throws TerminalNetworkError when records are present (total > 0) but `recordCount` is not
// positive, or the size is one no layout has (0 to 31 other than 8 and 16: records would overlap).
int attendanceRecordSize(std::uint32_t total, int recordCount);

// Decodes an attendance table (4-byte total, then the records) in table order: exactly
// `recordCount` records, `record size` bytes apart, never more than the terminal counted.
// - Fewer than 4 bytes, or a total of 0 with nothing after it: no records.
// - Bytes beyond the announced total are ignored. TerminalNetworkError for a total larger than the
//   bytes present, a total of 0 followed by bytes while records are counted, and the record-size
//   errors of attendanceRecordSize.
// - 8-byte records take their id from the first user (in list order) with the record's uid, or the
//   uid in decimal; 16-byte records take their uid from the first user whose userId is the record's
//   id number, or the number itself; 40-byte records are taken as they stand.
std::vector<AttendanceLog> decodeAttendanceTable(const Bytes &table, int recordCount,
                                                 const std::vector<UserInfo> &users);

// Decodes an attendance table as its bytes arrive, in pieces of any size, keeping the records and at
// most one record's bytes instead of the whole table. finish() gives what decodeAttendanceTable gives
// for all the bytes appended, with the same errors; append() itself never throws a table error.
// `users` must outlive the decoder.
class AttendanceTableDecoder
{
public:
    // `advice`, when given, shapes the reservation of the records' storage; it must outlive the decoder.
    AttendanceTableDecoder(int recordCount, const std::vector<UserInfo> &users,
                           const BlockAdvice *advice = nullptr);

    // How many table bytes may come at most, to size the reservation (the records grow with what
    // arrives beyond it). Before the first append.
    void expect(std::size_t bytes) { m_expectedBytes = bytes; }
    // Hands every record to `take` as it is decoded instead of keeping it; finish() then gives no
    // records, only its errors. `expect`, when set, first learns how many records to make room for
    // (the count the terminal gave, bounded as the reservation is). Before the first append.
    void handOver(std::function<void(AttendanceLog &&)> take, std::function<void(std::size_t)> expect = {})
    {
        m_take = std::move(take);
        m_expect = std::move(expect);
    }
    void append(const std::uint8_t *data, std::size_t size);
    // Bytes appended so far.
    std::size_t size() const { return m_size; }
    std::vector<AttendanceLog> finish();

private:
    void start();
    void decodeRecord(const std::uint8_t *p);
    void decodeInto(AttendanceLog &log, const std::uint8_t *p);

    int m_recordCount;
    const std::vector<UserInfo> &m_users;
    const BlockAdvice *m_advice;
    std::size_t m_expectedBytes = static_cast<std::size_t>(-1);
    std::size_t m_size = 0;
    std::uint8_t m_total[4] = {};
    // 0 while records are not decoded (header incomplete, no records, or sizes no layout fits).
    std::size_t m_recordSize = 0;
    std::size_t m_remaining = 0;
    // The start of a record whose bytes are split between two appends.
    Bytes m_partial;
    std::unordered_map<int, const UserInfo *> m_byUid;
    std::unordered_map<std::uint32_t, const UserInfo *> m_byNumber;
    std::vector<AttendanceLog> m_logs;
    std::function<void(AttendanceLog &&)> m_take;
    std::function<void(std::size_t)> m_expect;
    AttendanceLog m_handed;
};

// One record. `recordSize` is 8, 16 or, for the 40-byte layout, any size from 32 up (cut or padded
// with zero bytes). Absent uids are written as 0; the 16-byte layout needs an id that is a decimal
// number below 2^32, and texts are written one byte per character (characters above U+00FF as '?').
// Throws std::invalid_argument for what a layout cannot hold, std::out_of_range for a timestamp
// outside the terminal's calendar.
void appendAttendanceRecord(Bytes &out, const AttendanceLog &log, int recordSize);

// Whole table: the 4-byte total followed by the records of `layout` (as for recordSize above).
Bytes encodeAttendanceTable(const std::vector<AttendanceLog> &logs, int layout);

} // namespace vantrel
