#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "soak/attendance_rows.h"

namespace rollmere::soak {

// How long punches take to show on the server. A punch counts as shown once the server's row for
// its user and day reaches the punch's minute: the live punches of a day are its latest, so the row's
// last time (its check-out, or its check-in when the check-out is "00:00") is then at or after it.
class PunchLatency
{
public:
    using Clock = std::chrono::steady_clock;

    // `minute` is the punch's "HH:mm" by the harness's clock.
    void punched(RowKey key, std::string minute, Clock::time_point at);
    // Marks the punches these rows show.
    void observe(const AttendanceRows &held, Clock::time_point now);

    std::optional<Clock::duration> longest() const { return longest_; }
    std::size_t shown() const { return shown_; }
    std::size_t waiting() const { return waiting_.size(); }

private:
    struct Punch
    {
        RowKey key;
        std::string minute;
        Clock::time_point at;
    };

    std::vector<Punch> waiting_;
    std::optional<Clock::duration> longest_;
    std::size_t shown_ = 0;
};

} // namespace rollmere::soak
