#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantrel/codec/attendance_log.h"
#include "vantrel/session/terminal_session.h"

// The attendance log; its live capture is in live_capture.h.
namespace vantrel::Attendance {

// Every punch the terminal holds, in the terminal's order: the counters, the users (to give each
// punch its user), then the log, decoded chunk by chunk as it arrives (see
// FingerBridge::readWithBuffer for the time limits). A failure is written to the debug log and then
// thrown (SessionLostError, TerminalNetworkError, TerminalConnectionError), so a failed download is
// never mistaken for a terminal without punches.
QCoro::Task<std::vector<AttendanceLog>> get(SessionPtr session);

// The same download, each punch handed to `take` as it is decoded, in the terminal's order, instead
// of one list at the end: for a caller that keeps punches in a form of its own. `expect`, when set,
// learns first how many punches to make room for. When it throws (as get does), the punches handed
// over so far are not the terminal's log and must be dropped.
QCoro::Task<void> forEach(SessionPtr session, std::function<void(AttendanceLog &&)> take,
                          std::function<void(std::size_t)> expect = {});

} // namespace vantrel::Attendance
