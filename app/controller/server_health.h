#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "app/services/attendance_server_client.h"

namespace rollmere {

// Whether the attendance server holds what the terminals brought: the requests that keep failing,
// the punches waiting to be stored and those held back.
struct ServerHealth
{
    // The last users or settings request failed; it is asked again after a pause.
    std::optional<RequestFailure> usersFailure;
    std::optional<RequestFailure> settingsFailure;
    // How long the oldest punch not yet stored has waited; nothing while none waits.
    std::optional<std::chrono::milliseconds> oldestWaiting;
    // Daily records not posted because the server does not know their user, and those users.
    std::size_t recordsHeldBack = 0;
    std::size_t unknownUsers = 0;
    // Daily records not rated because the server's settings or users never came, and which of them
    // has not.
    std::size_t recordsAwaitingServer = 0;
    bool settingsReceived = true;
    bool usersReceived = true;

    // A punch waited longer than `limit` (held back ones too), or the last users or settings
    // request failed.
    bool troubled(std::chrono::milliseconds limit) const
    {
        return usersFailure || settingsFailure || (oldestWaiting && *oldestWaiting > limit);
    }
};

} // namespace rollmere
