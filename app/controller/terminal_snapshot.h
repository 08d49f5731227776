#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

#include "app/controller/attempt_outcome.h"
#include "app/controller/download_progress.h"

namespace rollmere {

enum class ConnectionStatus {
    // The first attempt runs; nothing is known yet.
    Opening,
    // The session is open; downloads may still run, live punches are taken.
    Connected,
    // Lost or not yet reached; another attempt follows at nextAttempt.
    Reconnecting,
    // Not connected, and no attempt follows.
    Disconnected,
};

// Why a terminal is not plainly connected: the states an operator can act on.
enum class ConnectionReason {
    None,
    // The host name could not be looked up, the ping test and the session both failed, or the socket
    // could not be opened.
    Unreachable,
    // Something took the connection but never answered the connect request (a silent UDP address).
    NoAnswer,
    // The terminal refused the comm key (or asked for one and none or no number was given): the only
    // reason to ask the operator for the key.
    Refused,
    // The terminal answered and would not open a session, for another reason than its key.
    SessionRefused,
    // The terminal no longer knows the session: it restarted.
    SessionLost,
    // The terminal stopped answering or closed the connection.
    LinkLost,
    // The terminal could not be enabled, its live capture could not start, or it ended it.
    CaptureStopped,
    // Connected, but the attendance server does not hold its punches yet (a request that keeps
    // failing, a punch waiting too long, users the server does not know).
    ServerProblem,
    // Disconnect: stopped for good.
    Stopped,
};

// The reason a terminal is left with after an attempt that ended so.
ConnectionReason reasonOf(AttemptEnd end);

// One terminal as it stands: what the card, the agent's summary lines, /metrics and /healthz show
// of it. Holds no comm key.
struct TerminalSnapshot
{
    QString name;
    // An IPv4 address or a host name, as it was named.
    QString host;
    int port = 4370;
    bool useTcp = true;

    ConnectionStatus status = ConnectionStatus::Opening;
    ConnectionReason reason = ConnectionReason::None;
    // The protocol's words for the reason ("TerminalConnectionError: Unauthenticated"): a tooltip's
    // and the debug log's, never the reason shown; empty while connected.
    QString detail;
    // When the next attempt starts; invalid while none waits (one runs, or none follows).
    QDateTime nextAttempt;
    bool attemptRunning = false;
    DownloadProgress progress;

    // Users the terminal held at its last download.
    std::size_t users = 0;
    // Live punches that were new; reconnects (a terminal that was connected, was lost and is
    // connected again); times its log was read again for punches whose events were lost.
    std::uint64_t punchesReceived = 0;
    int reconnects = 0;
    int reconciliations = 0;
    // Invalid while no live punch came.
    QDateTime lastPunchAt;
    // Of this terminal's punches: the users the server does not know, and their records held back;
    // the records waiting for the server's settings or users.
    std::size_t unknownUsers = 0;
    std::size_t recordsHeldBack = 0;
    std::size_t recordsAwaitingServer = 0;

    // How the latest attempt ended; none before the first has.
    std::optional<AttemptOutcome> lastAttempt;

    bool connected() const { return status == ConnectionStatus::Connected; }
};

} // namespace rollmere
