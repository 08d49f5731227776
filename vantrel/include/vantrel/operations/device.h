#pragma once

#include <qcoro/qcorotask.h>

#include "vantrel/session/terminal_session.h"

// Commands that change the terminal's own state.
namespace vantrel::Device {

// Enables the terminal after a connect (cmdEnable). One exchange, bounded by the session's time-out.
// Throws TerminalNetworkError "Can't enable device" when the terminal refuses, and the errors of
// TerminalSession::command.
QCoro::Task<void> enable(SessionPtr session);

} // namespace vantrel::Device
