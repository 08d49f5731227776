#include "vantrel/operations/connect.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "vantrel/codec/codes.h"
#include "vantrel/codec/comm_key.h"
#include "vantrel/codec/packet.h"
#include "vantrel/session/finger_bridge.h"

namespace vantrel::Connect {

QCoro::Task<ConnectResult> connect(SessionPtr session)
{
    co_return co_await connect(std::move(session), nullptr);
}

QCoro::Task<ConnectResult> connect(SessionPtr session, PingerPtr pinger)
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
        ping = co_await pinger->ping(session->ip());
    } catch (const std::exception &e) {
        const auto *terminalError = dynamic_cast<const TerminalError *>(&e);
        ping = PingResult{false, terminalError ? terminalError->message : std::string(e.what())};
    }
    const auto unreachable = [&](const std::exception &sessionFailure) {
        const auto *terminalError = dynamic_cast<const TerminalError *>(&sessionFailure);
        return TerminalNetworkError(
            "Can't reach device (ping " + session->ip().toStdString() + ": " + ping.failure +
            "; session: " + (terminalError ? terminalError->message : sessionFailure.what()) + ")");
    };

    resetStreamController(session);
    try {
        // A new socket starts the session's counters: its first request carries reply id 0.
        co_await FingerBridge::createSocket(session);
    } catch (const std::exception &e) {
        if (ping.answered)
            throw;
        throw unreachable(e);
    }
    std::optional<std::string> refusal;
    ConnectResult::Refusal kind = ConnectResult::Refusal::None;
    std::optional<TerminalNetworkError> outOfReach;
    try {
        CommandReply reply = co_await session->command(cmdConnect);
        if (reply.code == replyUnauthorized) {
            if (session->password().isEmpty())
                throw CommKeyRefusedError("Password is empty");
            Bytes key;
            try {
                key = Util::makeCommKey(session->password().toStdString(),
                                        static_cast<std::uint32_t>(session->sessionId()));
            } catch (const std::invalid_argument &e) {
                // The key is a secret: the message says what is wrong with it, never what it is.
                throw CommKeyRefusedError(e.what());
            }
            reply = co_await session->command(cmdAuth, key);
        }
        if (!reply.status && reply.code == replyUnauthorized)
            throw CommKeyRefusedError("Unauthenticated");
        if (!reply.status)
            throw TerminalConnectionError("Invalid response: Can't connect");
        session->setConnected(true);
    } catch (const CommKeyRefusedError &e) {
        refusal = e.what();
        kind = ConnectResult::Refusal::CommKey;
    } catch (const TerminalConnectionError &e) {
        refusal = e.what();
        kind = ConnectResult::Refusal::Session;
    } catch (const std::exception &e) {
        refusal = e.what();
        kind = ConnectResult::Refusal::NoAnswer;
        // A TCP connection that opened reached something at the terminal's port; a datagram that
        // got no answer reached nothing that the ping could not reach either.
        if (!ping.answered && !session->useTcp())
            outOfReach.emplace(unreachable(e));
    }
    if (refusal)
        session->closeTransport();
    if (outOfReach)
        throw *outOfReach;
    co_return refusal ? ConnectResult::refused(kind, std::move(*refusal)) : ConnectResult::opened();
}

QCoro::Task<void> verifyAuth(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdVerifyAuth);
    if (!reply.status)
        throw TerminalNetworkError("Can't verify auth");
}

void ackOk(const SessionPtr &session)
{
    try {
        session->sendPacket(Util::createHeader(replyAckOk, session->sessionId(), 65534));
    } catch (const std::exception &e) {
        throw TerminalNetworkError(e.what());
    }
}

QCoro::Task<void> disconnect(SessionPtr session)
{
    try {
        const CommandReply reply = co_await session->command(cmdDisconnect);
        if (!reply.status)
            throw TerminalNetworkError("Can't disconnect");
        session->setConnected(false);
        session->setLiveCapture(false);
        session->closeTransport();
    } catch (const std::exception &e) {
        throw TerminalNetworkError(std::string("Error during disconnection: ") + e.what());
    }
}

void resetStreamController(const SessionPtr &session)
{
    session->closeTransport();
}

} // namespace vantrel::Connect
