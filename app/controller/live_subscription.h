#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vantrel/operations/live_capture.h"

namespace rollmere {

// A terminal's live capture as the home screen holds it: cancelling it is one call, safe at any
// moment, and no handler runs afterwards.
class LiveSubscription
{
public:
    explicit LiveSubscription(std::shared_ptr<vantrel::Attendance::LiveCapture> capture);
    ~LiveSubscription();
    LiveSubscription(const LiveSubscription &) = delete;
    LiveSubscription &operator=(const LiveSubscription &) = delete;

    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<vantrel::Attendance::LiveCapture> capture_;
};

} // namespace rollmere
