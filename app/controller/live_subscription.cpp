/*
 * Ties a live capture to this object's lifetime: destruction stops it through cancel(), and a null
 * capture is accepted and counts as inactive.
 */
#include "app/controller/live_subscription.h"

namespace rollmere {

LiveSubscription::LiveSubscription(std::shared_ptr<vantrel::Attendance::LiveCapture> capture)
    : capture_(std::move(capture))
{}

LiveSubscription::~LiveSubscription()
{
    cancel();
}

void LiveSubscription::cancel()
{
    if (capture_)
        capture_->stop();
}

bool LiveSubscription::isActive() const
{
    return capture_ && capture_->isRunning();
}

} // namespace rollmere
