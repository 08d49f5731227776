#pragma once

#include <cstdint>
#include <vector>

#include "vantrel/codec/block_advice.h"
#include "vantrel/codec/bytes.h"
#include "vantrel/codec/user_info.h"

namespace vantrel {

// Record size of a user table: total / userCount rounded to the nearest integer, halves up.
// Throws TerminalNetworkError when users are present (total > 0) and `userCount` is not positive.
int userRecordSize(std::uint32_t total, int userCount);

// Decodes a user table (4-byte total, then the records) in table order, at most `userCount` users.
// Record sizes 28 and 72 pick those layouts; any other size decodes no user. Texts are one
// character per byte; names and the 72-byte group id are trimmed, and an empty name becomes "NN-"
// followed by the user id.
// Throws TerminalNetworkError when the table is shorter than its 4-byte total or than the total it
// announces, when it announces 0 bytes but bytes follow while users are counted, and for the errors
// of userRecordSize. Bytes beyond the total are ignored.
// `advice`, when given, shapes the reservation of the users' storage.
std::vector<UserInfo> decodeUserTable(const Bytes &table, int userCount, const BlockAdvice *advice = nullptr);

// One record of `layout` (28 or 72). Absent fields are written as zeros. Texts are cut to their
// fields and written one byte per character (characters above U+00FF as '?'). The 28-byte layout
// needs a userId that is a decimal number below 2^32 and a groupId from 0 to 255.
// Throws std::invalid_argument for what the layout cannot hold.
void appendUserRecord(Bytes &out, const UserInfo &user, int layout);

// Whole table: the 4-byte total followed by one record per user.
Bytes encodeUserTable(const std::vector<UserInfo> &users, int layout);

} // namespace vantrel
