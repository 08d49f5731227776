#include "vantrel/codec/terminal_time.h"

#include <stdexcept>

namespace vantrel {
namespace {

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        return 29;
    return days[month - 1];
}

} // namespace

CivilDateTime decodeTerminalTime(std::uint32_t t)
{
    const int second = static_cast<int>(t % 60);
    t /= 60;
    const int minute = static_cast<int>(t % 60);
    t /= 60;
    const int hour = static_cast<int>(t % 24);
    t /= 24;
    const int day = static_cast<int>(t % 31) + 1;
    t /= 31;
    const int month = static_cast<int>(t % 12) + 1;
    const int year = static_cast<int>(t / 12) + 2000;
    if (day <= 28 || day <= daysInMonth(year, month))
        return CivilDateTime{year, month, day, hour, minute, second};
    return CivilDateTime::normalized(year, month, day, hour, minute, second);
}

std::uint32_t encodeTerminalTime(const CivilDateTime &t)
{
    if (t.year < 2000 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) ||
        t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
        throw std::out_of_range("Date-time " + t.toString() + " has no terminal time");
    const unsigned long long v =
        (((((static_cast<unsigned long long>(t.year) - 2000) * 12 + static_cast<unsigned>(t.month - 1)) * 31 +
           static_cast<unsigned>(t.day - 1)) *
              24 +
          static_cast<unsigned>(t.hour)) *
             60 +
         static_cast<unsigned>(t.minute)) *
            60 +
        static_cast<unsigned>(t.second);
    if (v > 0xFFFFFFFFull)
        throw std::out_of_range("Date-time " + t.toString() + " has no terminal time");
    return static_cast<std::uint32_t>(v);
}

} // namespace vantrel
