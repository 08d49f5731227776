#pragma once

#include <QString>

namespace rollmere {

// How one request to the attendance server ended.
enum class RequestEnd {
    // Answered with the status the request expects and a body that could be read.
    Answered,
    // Answered with another status.
    OtherStatus,
    // Not answered: refused, reset, no route, a refused certificate, a body beyond the limit.
    Unreachable,
    // No complete answer within the time limit.
    TimedOut,
    // Answered with the expected status and a body that is not what the request asks for.
    Unreadable,
    // Ended by the owner's stop.
    Cancelled,
};

// What a failed request tells: how it ended, the server's status and reason phrase when it
// answered, and the detail (the HTTP client's text with the URL, or why the body was unreadable).
struct RequestFailure
{
    RequestEnd end = RequestEnd::Unreachable;
    int status = 0;
    QString reasonPhrase;
    QString detail;

    bool operator==(const RequestFailure &) const = default;
};

} // namespace rollmere
