#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/services/request_failure.h"

namespace rollmere {

// How one attempt to connect and sync a terminal ended.
enum class AttemptEnd {
    // Connected with its live capture running, and every record of the server's known users that
    // the attempt brought is stored.
    Synced,
    // The session never opened: the host name could not be looked up, the ping test and the session
    // both failed, or the socket could not be opened.
    Unreachable,
    // Something took the connection but never answered the connect request (a silent UDP address, a
    // port that is not the terminal's).
    NoAnswer,
    // The terminal asked for a comm key and refused the one given (or none or no number was given).
    RefusedKey,
    // The terminal answered and would not open a session, for another reason than its key.
    SessionRefused,
    // The terminal no longer knows the session: it restarted.
    SessionLost,
    // The session opened and the terminal then stopped answering or closed the connection.
    LinkLost,
    // The terminal could not be enabled, its live capture could not start, or it ended it.
    CaptureStopped,
    // The terminal's users or punches could not be read.
    TerminalReadFailed,
    // The attendance server did not answer the users or settings request, did not store a body, or
    // gave settings that cannot rate a check-in.
    ServerProblem,
    // Disconnect or shutdown came first.
    Stopped,
};

// Where in the attempt its end arose; the detail says how.
enum class AttemptStep {
    Connecting,
    Enabling,
    Capturing,
    ReadingUsers,
    ReadingPunches,
    Condensing,
    UsersRequest,
    SettingsRequest,
    Grouping,
    Posting,
};

// What this attempt alone brought and posted.
struct AttemptCounts
{
    // Users and punches read from the terminal, and the daily records condensed from the punches.
    std::size_t users = 0;
    std::size_t punches = 0;
    std::size_t dailyRecords = 0;
    // Groups and records of the bodies the server stored.
    std::size_t groupsPosted = 0;
    std::size_t recordsStored = 0;
    // Records not posted because the server does not know their user, and how many users those are.
    std::size_t recordsHeldBack = 0;
    std::size_t unknownUsers = 0;
    // Records not rated because the server's settings or users never came; posted once they have.
    std::size_t recordsAwaitingServer = 0;
    // Records of bodies the server did not store; they are posted again later.
    std::size_t recordsWaiting = 0;
};

struct AttemptOutcome
{
    AttemptEnd end = AttemptEnd::Stopped;
    AttemptStep step = AttemptStep::Connecting;
    // The failure's printed form (the terminal link's error, the server's answer), for a tooltip and
    // the debug log; empty when synced.
    std::string detail;
    // The server request that ended a server step, with how it ended.
    std::optional<RequestFailure> serverFailure;
    // What of the server's word the records still waited for when the attempt posted.
    bool settingsMissing = false;
    bool usersMissing = false;
    // The first attempt of this connection.
    bool first = false;
    // The session is open and its live capture runs at the end: the terminal is connected.
    bool connected = false;
    AttemptCounts counts;

    bool synced() const { return end == AttemptEnd::Synced; }
};

} // namespace rollmere
