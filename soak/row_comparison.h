#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "soak/attendance_rows.h"

namespace rollmere::soak {

// The server's rows set against the expected ones.
struct RowComparison
{
    struct Wrong
    {
        RowKey key;
        AttendanceRow expected;
        AttendanceRow held;
    };

    std::size_t expected = 0;
    std::size_t matched = 0;
    std::vector<RowKey> missing;
    std::vector<Wrong> wrong;
    // Held by the server for a user and day without any punch.
    std::vector<std::pair<RowKey, AttendanceRow>> extra;

    bool allMatched() const
    {
        return matched == expected && missing.empty() && wrong.empty() && extra.empty();
    }
};

RowComparison compareRows(const AttendanceRows &expected, const AttendanceRows &held);

std::string describeKey(const RowKey &key);

} // namespace rollmere::soak
