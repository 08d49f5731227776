#pragma once

#include <algorithm>
#include <chrono>

namespace rollmere {

// Pauses between the attempts of something that keeps failing: the first, doubling up to the
// longest, and the first again once it worked.
class RetryPause
{
public:
    RetryPause(std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : first_(first), longest_(longest), next_(first)
    {}

    // The pause before the next attempt; the one after it doubles.
    std::chrono::milliseconds take()
    {
        const std::chrono::milliseconds pause = next_;
        next_ = std::min(next_ * 2, longest_);
        return pause;
    }
    void reset() { next_ = first_; }
    void set(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    {
        first_ = first;
        longest_ = longest;
        next_ = first;
    }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_;
};

} // namespace rollmere
