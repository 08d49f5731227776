/*
 * Sorts row keys into matched, missing, wrong and extra with one pass over each table, so an
 * expected key lands in exactly one of the first three.
 */
#include "soak/row_comparison.h"

namespace rollmere::soak {

RowComparison compareRows(const AttendanceRows &expected, const AttendanceRows &held)
{
    RowComparison result;
    result.expected = expected.size();
    for (const auto &[key, row] : expected) {
        const auto found = held.find(key);
        if (found == held.end())
            result.missing.push_back(key);
        else if (found->second != row)
            result.wrong.push_back({key, row, found->second});
        else
            ++result.matched;
    }
    // The first pass starts from the expected keys, so rows held under other keys show up just
    // here.
    for (const auto &[key, row] : held)
        if (!expected.contains(key))
            result.extra.emplace_back(key, row);
    return result;
}

std::string describeKey(const RowKey &key)
{
    return "user " + std::to_string(key.first) + " on " + key.second;
}

} // namespace rollmere::soak
