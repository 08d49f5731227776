#pragma once

#include <chrono>
#include <vector>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "vantrel/vantrel.h"

namespace vantrel::Attendance {

// Every punch the terminal holds, in the terminal's order. A failure is written to the debug log
// and then thrown, so a failed download is never mistaken for a terminal without punches.
QCoro::Task<std::vector<AttendanceLog>> get(SessionPtr session);

// Registers (flags 1) or unregisters (flags 0) for real-time events.
QCoro::Task<void> regEvent(SessionPtr session, std::uint32_t flags);

// Punches as the terminal reports them. Ends normally after cancelLiveCapture; ends with an error
// when the connection ends or the terminal stops answering (checked after `silence` without events).
// Destroying the generator stops the capture without unregistering.
QCoro::AsyncGenerator<AttendanceLog>
streamLiveCapture(SessionPtr session, std::chrono::milliseconds silence = std::chrono::seconds(60));

// Asks the terminal to stop a capture; on success the capture loop ends at once.
QCoro::Task<bool> cancelLiveCapture(SessionPtr session);

} // namespace vantrel::Attendance
