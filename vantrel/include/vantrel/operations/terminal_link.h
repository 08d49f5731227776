#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

#include "vantrel/operations/connect.h"
#include "vantrel/operations/pinger.h"
#include "vantrel/session/terminal_session.h"

// A session's whole life in one place: open (connect, authenticate, enable), work, close.
namespace vantrel::TerminalLink {

// Connects and enables the terminal: opened, or refused with why (the socket is closed again).
// Throws TerminalNetworkError when the terminal can't be reached (as Connect::connect), and the
// errors of Device::enable (the socket is then closed). Each step is bounded as Connect::connect
// and Device::enable are.
QCoro::Task<Connect::ConnectResult> open(SessionPtr session, PingerPtr pinger = {});

// Stops a live capture, disconnects and closes the socket in every case, two exchanges at most.
// Never throws; false when the terminal did not confirm the disconnect.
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
