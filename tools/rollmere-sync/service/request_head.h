#pragma once

#include <cstddef>

#include <QByteArray>
#include <QList>

namespace rollmere::sync {

// The head of an HTTP request as it arrives, bounded: a reader of a status endpoint needs no more
// than the request line.
struct RequestHead
{
    enum class State {
        // No blank line yet and still within the limit.
        Incomplete,
        Complete,
        // Not an HTTP/1.x request line.
        Malformed,
        // The head is longer than the limit.
        TooLarge,
    };

    State state = State::Incomplete;
    QByteArray method;
    // The target without its query.
    QByteArray path;
};

inline constexpr std::size_t maxRequestHeadBytes = 8 * 1024;

// Reads what has arrived of a request so far; never looks past `maxBytes`.
RequestHead parseRequestHead(const QByteArray &received, std::size_t maxBytes = maxRequestHeadBytes);

} // namespace rollmere::sync
