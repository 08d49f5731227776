#pragma once

#include <qcoro/qcorotask.h>

#include "vantrel/src/util/util_ops.h"
#include "vantrel/vantrel.h"

// Opening, authenticating and closing a session.
namespace vantrel::Connect {

// True when the session is open; false when the terminal refused or the exchange failed (the
// socket is then closed again). The ping runs first, but the session is tried whatever it says,
// also when the ping throws.
// Throws the transport's TerminalNetworkError when the socket can't be opened; when the ping got
// no answer too (or could not be made), or a datagram session got no answer either, the error is
// "Can't reach device (ping IP: WHY; session: WHY)".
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
