#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace vantrel {

// A wall-clock date and time without a time zone: terminals stamp punches in local civil time,
// and no daylight-saving rule may move or drop one.
struct CivilDateTime
{
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // Builds a date-time from fields that may lie outside their ranges, carrying over the way
    // calendar arithmetic does: month 13 is January of the next year, day 0 the last day of the
    // previous month, 30 February 2023 is 2 March 2023.
    static CivilDateTime normalized(long long year, long long month, long long day, long long hour,
                                    long long minute, long long second);

    // Days since 1970-01-01 of the date part.
    long long daysSinceEpoch() const;
    // Seconds since 1970-01-01 00:00:00 of this wall-clock time (no zone applied).
    long long secondsSinceEpoch() const;

    std::string date() const;           // "yyyy-MM-dd"
    std::string timeOfDay() const;      // "HH:mm"
    std::string toString() const;       // "yyyy-MM-dd HH:mm:ss"
    std::string toStringMillis() const; // "yyyy-MM-dd HH:mm:ss.000"

    auto operator<=>(const CivilDateTime &) const = default;
    bool operator==(const CivilDateTime &) const = default;
};

} // namespace vantrel
