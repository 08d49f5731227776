#include "app/processing/check_in_rating.h"

#include "app/processing/time_of_day.h"

namespace rollmere {
namespace {

constexpr std::int64_t microsPerMinute = 60'000'000;

std::int64_t readThreshold(const char *field, const std::optional<std::string> &value)
{
    return value ? readTimeOfDay(field, *value) : 0;
}

} // namespace

bool isSecondShift(std::optional<std::int64_t> shift)
{
    return shift && *shift == 1;
}

ShiftThresholds readShiftThresholds(const SettingDataModel &s, bool secondShift)
{
    if (secondShift)
        return {readThreshold("secondShiftStart", s.secondShiftStart),
                readThreshold("secondShiftLate", s.secondShiftLate),
                readThreshold("secondShiftAbsent", s.secondShiftAbsent),
                readThreshold("secondShiftEnd", s.secondShiftEnd)};
    return {readThreshold("firstShiftStart", s.firstShiftStart),
            readThreshold("firstShiftLate", s.firstShiftLate),
            readThreshold("firstShiftAbsent", s.firstShiftAbsent),
            readThreshold("firstShiftEnd", s.firstShiftEnd)};
}

int rateCheckIn(std::int64_t checkIn, const ShiftThresholds &t)
{
    if (checkIn >= t.absent)
        return statusAbsent;
    if (checkIn >= t.late)
        return statusLate;
    if (checkIn >= t.start)
        return statusPresent;
    // Whole minutes, truncated toward zero; "more than half" compared without rounding the half.
    const std::int64_t shiftLength = (t.start - t.end) / microsPerMinute;
    const std::int64_t sinceEnd = (checkIn - t.end) / microsPerMinute;
    return 2 * sinceEnd > shiftLength ? statusHalf : statusAbsent;
}

int rateCheckIn(const std::string &checkIn, const SettingDataModel &settings,
                std::optional<std::int64_t> shift)
{
    const std::int64_t at = readTimeOfDay("checkIn", checkIn);
    return rateCheckIn(at, readShiftThresholds(settings, isSecondShift(shift)));
}

} // namespace rollmere
