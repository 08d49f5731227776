#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

namespace rollmere::soak {

// Resumes after `duration` on the event loop.
QCoro::Task<> sleepFor(std::chrono::milliseconds duration);

} // namespace rollmere::soak
