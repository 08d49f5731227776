#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "vantrel/codec/memory_reader.h"
#include "vantrel/session/terminal_session.h"

// The terminal's memory counters (cmdReadSizes), of the Util group.
namespace vantrel::Util {

// The terminal's counters and capacities, or nothing when the reply is too short to hold them.
// One exchange, bounded by the session's time-out. Throws SessionLostError when the terminal answers
// 2005 (it no longer knows this session), TerminalNetworkError "Can't read sizes" for another
// refusal, and the errors of TerminalSession::command.
QCoro::Task<std::optional<MemoryReader>> readSizes(SessionPtr session);

} // namespace vantrel::Util
