#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/codec/attendance_log.h"
#include "vantrel/codec/bytes.h"
#include "vantrel/codec/user_info.h"

namespace vantrel {

// Size of the next event record when `remaining` payload bytes are unread: 52, 37, 36, 32, 14, 12
// or 10; 0 when fewer than 10 bytes remain.
std::size_t eventRecordSize(std::size_t remaining);

// Decodes every record of a real-time event payload; fewer than 10 trailing bytes are dropped.
// The id is the user id bytes as UTF-8 (malformed sequences become U+FFFD) up to the first NUL.
// The uid is that of the first user whose userId equals the id when that user has one, else the
// id as a decimal integer, else 0.
std::vector<AttendanceLog> decodeEventPayload(const std::uint8_t *payload, std::size_t size,
                                              const std::vector<UserInfo> &users);
inline std::vector<AttendanceLog> decodeEventPayload(const Bytes &payload, const std::vector<UserInfo> &users)
{
    return decodeEventPayload(payload.data(), payload.size(), users);
}

// One event record of `recordSize` bytes (52, 37, 36, 32, 14, 12 or 10). The id is written as UTF-8,
// cut at a character boundary to its field (24, 2 or 4 bytes). The decoder picks the layout from the
// bytes that remain, so a payload decodes back record by record only when each record's size is the
// one eventRecordSize gives for the bytes left at its start (e.g. n x 52, or 52s followed by one
// record of another size). Throws std::invalid_argument for another size or a timestamp outside
// 2000..2255.
Bytes encodeEventRecord(const AttendanceLog &log, int recordSize);

} // namespace vantrel
