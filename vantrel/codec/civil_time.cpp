#include "vantrel/codec/civil_time.h"

#include <cstdio>

namespace vantrel {
namespace {

// Howard Hinnant's days-from-civil and civil-from-days algorithms (proleptic Gregorian).
long long daysFromCivil(long long y, long long m, long long d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long z, long long &y, long long &m, long long &d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

long long floorDiv(long long a, long long b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

CivilDateTime CivilDateTime::normalized(long long year, long long month, long long day, long long hour,
                                        long long minute, long long second)
{
    // Month first (it decides the month lengths), then everything else as a count of seconds.
    const long long monthIndex = month - 1;
    year += floorDiv(monthIndex, 12);
    month = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    const long long total =
        (daysFromCivil(year, month, 1) + (day - 1)) * 86400 + hour * 3600 + minute * 60 + second;
    const long long days = floorDiv(total, 86400);
    long long rest = total - days * 86400;
    long long y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    CivilDateTime t;
    t.year = static_cast<int>(y);
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    t.hour = static_cast<int>(rest / 3600);
    rest %= 3600;
    t.minute = static_cast<int>(rest / 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

long long CivilDateTime::daysSinceEpoch() const
{
    return daysFromCivil(year, month, day);
}

long long CivilDateTime::secondsSinceEpoch() const
{
    return daysSinceEpoch() * 86400 + hour * 3600 + minute * 60 + second;
}

std::string CivilDateTime::date() const
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

std::string CivilDateTime::timeOfDay() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
    return buf;
}

std::string CivilDateTime::toString() const
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

std::string CivilDateTime::toStringMillis() const
{
    return toString() + ".000";
}

} // namespace vantrel
