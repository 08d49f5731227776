#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "soak/soak_plan.h"

namespace rollmere::soak {

struct SessionResult
{
    enum class Kind {
        success,      // tables exact, every live punch sent was delivered once
        cleanFailure, // a terminal error with a message, nothing wrong delivered
        corrupted,    // a table or a punch that differs from the terminal's, or a punch lost or repeated
        unclean,      // an error that is not one of the terminal link's two types
    };
    Kind kind = Kind::success;
    std::string detail;
};

// Runs one session against an in-process simulator: connect, users, punches, live punches, close.
QCoro::Task<SessionResult> runSession(SessionPlan plan);

} // namespace rollmere::soak
