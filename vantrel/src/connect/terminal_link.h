#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

#include "vantrel/src/util/util_ops.h"
#include "vantrel/vantrel.h"

// A session's whole life in one place: open (connect, authenticate, enable), work, close.
namespace vantrel::TerminalLink {

// Connects and enables the terminal. False when the terminal refused the session (the session's
// connectFailure says why, its socket is closed again). Throws TerminalNetworkError when the
// terminal can't be reached (as Connect::connect), and the terminal link's errors when enabling fails.
QCoro::Task<bool> open(SessionPtr session, PingerPtr pinger = {});

// Stops a live capture, disconnects and closes the socket in every case. Never throws; false when
// the terminal did not confirm the disconnect.
QCoro::Task<bool> close(SessionPtr session);

// close() started in the background, for a caller that does not wait (a removed card, a closing
// window). The session lives until it is done.
void stop(SessionPtr session);

// How many closes started by stop() are still running.
int stopsRunning();

// Waits until every close started by stop() is done; each is bounded by the session's time limits.
// For a program about to exit and a test about to end, so no session is left half closed.
// With a limit, the closes still running when it is reached are abandoned (their waits end at once)
// and their ends awaited.
QCoro::Task<void> finishStops();
QCoro::Task<void> finishStops(std::chrono::milliseconds limit);

} // namespace vantrel::TerminalLink
