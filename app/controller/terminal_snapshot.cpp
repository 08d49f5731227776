#include "app/controller/terminal_snapshot.h"

namespace rollmere {

ConnectionReason reasonOf(AttemptEnd end)
{
    switch (end) {
    case AttemptEnd::Unreachable:
        return ConnectionReason::Unreachable;
    case AttemptEnd::NoAnswer:
        return ConnectionReason::NoAnswer;
    case AttemptEnd::RefusedKey:
        return ConnectionReason::Refused;
    case AttemptEnd::SessionRefused:
        return ConnectionReason::SessionRefused;
    case AttemptEnd::SessionLost:
        return ConnectionReason::SessionLost;
    case AttemptEnd::LinkLost:
        return ConnectionReason::LinkLost;
    case AttemptEnd::CaptureStopped:
        return ConnectionReason::CaptureStopped;
    case AttemptEnd::ServerProblem:
        return ConnectionReason::ServerProblem;
    case AttemptEnd::Stopped:
        return ConnectionReason::Stopped;
    case AttemptEnd::Synced:
    case AttemptEnd::TerminalReadFailed:
        break;
    }
    return ConnectionReason::None;
}

} // namespace rollmere
