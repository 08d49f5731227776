/*
 * Checks the form and range of date and time texts. Both checks settle the length first, since
 * digits() and the separator tests index the text without bounds checks. Only then are the numbers
 * read and their ranges tested.
 */
#include "server/time_text.h"

#include <chrono>

namespace rollmere::server {

namespace {

// The caller must make sure that at + count lies within the text. Only '0' to '9' count, so signs
// and spaces fail; "07" gives 7.
bool digits(std::string_view text, std::size_t at, std::size_t count, int &value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

bool isDateText(std::string_view text)
{
    int year = 0, month = 0, day = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day))
        return false;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // ok() knows month lengths and leap years: "2024-02-29" passes, while "2023-02-29" and month
    // 00 or 13 fail.
    return date.ok();
}

bool isTimeText(std::string_view text, bool allowSeconds)
{
    int hour = 0, minute = 0, second = 0;
    if (text.size() != 5 && !(allowSeconds && text.size() == 8))
        return false;
    if (text[2] != ':' || !digits(text, 0, 2, hour) || !digits(text, 3, 2, minute))
        return false;
    if (text.size() == 8 && (text[5] != ':' || !digits(text, 6, 2, second)))
        return false;
    // Without a seconds part, second is still 0 and passes. "23:59" is the last minute accepted;
    // "24:00" and a leap second "23:59:60" are refused.
    return hour < 24 && minute < 60 && second < 60;
}

} // namespace rollmere::server
