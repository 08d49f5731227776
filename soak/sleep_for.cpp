/*
 * Suspends the awaiting coroutine on a single-shot timer kept in its own frame until the timer
 * fires.
 */
#include "soak/sleep_for.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace rollmere::soak {

QCoro::Task<> sleepFor(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

} // namespace rollmere::soak
