#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wire/setting_data_model.h"

namespace rollmere {

// Status codes sent as "status".
inline constexpr int statusAbsent = 0;
inline constexpr int statusPresent = 1;
inline constexpr int statusLate = 2;
inline constexpr int statusHalf = 3;

// One shift's thresholds as microseconds since midnight.
struct ShiftThresholds
{
    std::int64_t start;
    std::int64_t late;
    std::int64_t absent;
    std::int64_t end;
};

// A user's shift value selects the second shift when it is 1; any other value or none, the first.
bool isSecondShift(std::optional<std::int64_t> shift);

// The thresholds of one shift of the settings; an absent threshold is midnight. Throws
// TimeFormatError when one is not a time of day.
ShiftThresholds readShiftThresholds(const SettingDataModel &settings, bool secondShift);

// Rates a check-in, in microseconds since midnight, against a shift's thresholds.
int rateCheckIn(std::int64_t checkIn, const ShiftThresholds &thresholds);

// Rates a check-in ("HH:mm") against the thresholds of the shift: 1 selects the second shift, any
// other value or none the first. Throws TimeFormatError on an unreadable time.
int rateCheckIn(const std::string &checkIn, const SettingDataModel &settings,
                std::optional<std::int64_t> shift);

} // namespace rollmere
