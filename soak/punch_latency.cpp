/*
 * Holds punches in a waiting list and drops each one when an observed row has caught up with it,
 * keeping the longest wait and a count.
 */
#include "soak/punch_latency.h"

#include <algorithm>

namespace rollmere::soak {

void PunchLatency::punched(RowKey key, std::string minute, Clock::time_point at)
{
    waiting_.push_back({std::move(key), std::move(minute), at});
}

void PunchLatency::observe(const AttendanceRows &held, Clock::time_point now)
{
    std::erase_if(waiting_, [&](const Punch &punch) {
        const auto row = held.find(punch.key);
        if (row == held.end())
            return false;
        const std::string &last =
            row->second.checkOut == "00:00" ? row->second.checkIn : row->second.checkOut;
        // Zero-padded "HH:mm" text sorts like time: "08:59" is before "09:05", so a 09:05 punch
        // stays waiting.
        if (last < punch.minute)
            return false;
        const Clock::duration took = now - punch.at;
        longest_ = std::max(longest_.value_or(Clock::duration::zero()), took);
        ++shown_;
        return true;
    });
}

} // namespace rollmere::soak
