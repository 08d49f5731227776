#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "vantrel/operations/pinger.h"
#include "vantrel/session/terminal_session.h"

// Opening, authenticating and closing a session.
namespace vantrel::Connect {

// How a connect ended once the socket was open: the session opened, or the terminal refused it (or
// the exchange failed), with the printed form of why ("TerminalConnectionError: Unauthenticated").
class ConnectResult
{
public:
    // Why a session did not open, for a caller that acts on it: only a refused key asks for another
    // key, and a terminal that never answered did not refuse anything.
    enum class Refusal {
        None,
        // The terminal asked for a comm key and refused the one given, or none or no number was given.
        CommKey,
        // The terminal answered and would not open the session, for another reason.
        Session,
        // No usable answer came: a time-out, a connection closed, a reply that could not be read.
        NoAnswer,
    };

    static ConnectResult opened() { return ConnectResult(Refusal::None, {}); }
    static ConnectResult refused(Refusal kind, std::string why)
    {
        return ConnectResult(kind, std::move(why));
    }

    bool isOpen() const { return m_kind == Refusal::None; }
    explicit operator bool() const { return isOpen(); }
    Refusal refusalKind() const { return m_kind; }
    // Why the session did not open; empty when it did.
    const std::string &refusal() const { return m_refusal; }

private:
    ConnectResult(Refusal kind, std::string refusal) : m_kind(kind), m_refusal(std::move(refusal)) {}
    Refusal m_kind;
    std::string m_refusal;
};

// Opens the session: the ping, the socket, cmdConnect and, when the terminal asks for it, cmdAuth
// with the scrambled comm key. Opened, or refused when the terminal refused or the exchange failed
// (the socket is then closed again). The ping runs first (5 s at most), but the session is tried
// whatever it says; every exchange waits the session's time-out at most.
// Throws the transport's TerminalNetworkError when the socket can't be opened; when the ping got
// no answer too (or could not be made), or a datagram session got no answer either, the error is
// "Can't reach device (ping IP: WHY; session: WHY)".
QCoro::Task<ConnectResult> connect(SessionPtr session);
// The same with `pinger` in place of the system's ping program (null selects it).
QCoro::Task<ConnectResult> connect(SessionPtr session, PingerPtr pinger);

// Asks the terminal whether the session is still authenticated (cmdVerifyAuth). Throws
// TerminalNetworkError "Can't verify auth" when it says no, and the errors of the exchange.
QCoro::Task<void> verifyAuth(SessionPtr session);

// Acknowledges one packet from the terminal; waits for nothing. Throws TerminalNetworkError when
// the packet can't be sent.
void ackOk(const SessionPtr &session);

// Ends the session (cmdDisconnect) and closes the socket. Throws TerminalNetworkError "Error during
// disconnection: ..." when the terminal refuses or the exchange fails; the session then stays open.
QCoro::Task<void> disconnect(SessionPtr session);

// Drops every queued packet and closes the transport; waiting readers end with an error.
void resetStreamController(const SessionPtr &session);

} // namespace vantrel::Connect
