#pragma once

#include <qcoro/qcorotask.h>

#include "vantrel/src/util/util_ops.h"
#include "vantrel/vantrel.h"

// Opening, authenticating and closing a session.
namespace vantrel::Connect {

// True when the session is open; false when the terminal refused or the exchange failed (the
// socket is then closed again). Throws TerminalNetworkError when the ping test fails or the
// socket can't be opened.
QCoro::Task<bool> connect(SessionPtr session);
// The same with `pinger` in place of the system's ping program (null selects it).
QCoro::Task<bool> connect(SessionPtr session, PingerPtr pinger);

QCoro::Task<bool> verifyAuth(SessionPtr session);

// Acknowledges one packet from the terminal; waits for nothing.
void ackOk(const SessionPtr &session);

QCoro::Task<bool> disconnect(SessionPtr session);

// Drops every queued packet and closes the transport; waiting readers end with an error.
void resetStreamController(const SessionPtr &session);

} // namespace vantrel::Connect
