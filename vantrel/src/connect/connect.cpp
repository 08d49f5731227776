#include "vantrel/src/connect/connect.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "vantrel/src/finger_bridge/finger_bridge.h"
#include "vantrel/src/util/codec.h"
#include "vantrel/src/util/util_ops.h"

namespace vantrel::Connect {

QCoro::Task<bool> connect(SessionPtr session)
{
    co_return co_await connect(std::move(session), nullptr);
}

QCoro::Task<bool> connect(SessionPtr session, PingerPtr pinger)
{
    session->setLiveCapture(false);
    if (!pinger)
        pinger = std::make_shared<SystemPinger>();
    // The ping is only a hint: it needs a privilege that a service rarely has, and a firewall may
    // drop it while the terminal's port is open. The session is tried whatever it says; only when
    // neither reaches the terminal is it out of reach, and then both say why. A ping that cannot
    // run for this address is a failed hint like any other.
    PingResult ping;
    try {
        ping = co_await pinger->ping(session->ip);
    } catch (const std::exception &e) {
        const auto *terminalError = dynamic_cast<const TerminalError *>(&e);
        ping = PingResult{false, terminalError ? terminalError->message : std::string(e.what())};
    }
    const auto unreachable = [&](const std::exception &sessionFailure) {
        const auto *terminalError = dynamic_cast<const TerminalError *>(&sessionFailure);
        return TerminalNetworkError(
            "Can't reach device (ping " + session->ip.toStdString() + ": " + ping.failure +
            "; session: " + (terminalError ? terminalError->message : sessionFailure.what()) + ")");
    };

    resetStreamController(session);
    try {
        co_await FingerBridge::createSocket(session);
    } catch (const std::exception &e) {
        if (ping.answered)
            throw;
        throw unreachable(e);
    }
    session->sessionId = 0;
    session->replyId = 65534;

    bool opened = false;
    std::optional<TerminalNetworkError> outOfReach;
    session->connectFailure.clear();
    try {
        CommandReply reply = co_await session->command(cmdConnect);
        session->sessionId = session->header[2];
        if (reply.code == replyUnauthorized) {
            if (session->password.isEmpty())
                throw TerminalConnectionError("Password is empty");
            Bytes key;
            try {
                key = Util::makeCommKey(session->password.toStdString(),
                                        static_cast<std::uint32_t>(session->sessionId));
            } catch (const std::invalid_argument &) {
                // The key is a secret: the message says what is wrong with it, never what it is.
                throw TerminalConnectionError("Invalid comm key: it is not a decimal number");
            }
            reply = co_await session->command(cmdAuth, key);
        }
        if (!reply.status)
            throw TerminalConnectionError(
                reply.code == replyUnauthorized ? "Unauthenticated" : "Invalid response: Can't connect");
        session->setConnected(true);
        opened = true;
    } catch (const TerminalConnectionError &e) {
        session->connectFailure = e.what();
    } catch (const std::exception &e) {
        session->connectFailure = e.what();
        // A TCP connection that opened reached something at the terminal's port; a datagram that
        // got no answer reached nothing that the ping could not reach either.
        if (!ping.answered && !session->useTcp)
            outOfReach.emplace(unreachable(e));
    }
    if (!opened)
        session->closeTransport();
    if (outOfReach)
        throw *outOfReach;
    co_return opened;
}

QCoro::Task<bool> verifyAuth(SessionPtr session)
{
    // A refusal throws, so the result is never false.
    const CommandReply reply = co_await session->command(cmdVerifyAuth);
    if (!reply.status)
        throw TerminalNetworkError("Can't verify auth");
    co_return true;
}

void ackOk(const SessionPtr &session)
{
    try {
        session->sendPacket(Util::createHeader(replyAckOk, session->sessionId, 65534));
    } catch (const std::exception &e) {
        throw TerminalNetworkError(e.what());
    }
}

QCoro::Task<bool> disconnect(SessionPtr session)
{
    try {
        const CommandReply reply = co_await session->command(cmdDisconnect);
        if (!reply.status)
            throw TerminalNetworkError("Can't disconnect");
        // Reached only once the terminal has confirmed. After a failure the transport is not
        // closed here; TerminalLink::close does that itself.
        session->setConnected(false);
        session->setLiveCapture(false);
        session->closeTransport();
    } catch (const std::exception &e) {
        throw TerminalNetworkError(std::string("Error during disconnection: ") + e.what());
    }
    co_return true;
}

void resetStreamController(const SessionPtr &session)
{
    session->closeTransport();
}

} // namespace vantrel::Connect
