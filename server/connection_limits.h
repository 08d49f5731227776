#pragma once

#include <chrono>
#include <cstddef>

namespace rollmere::server {

// What one client may cost the server. The HTTP library bounds neither the number of header lines,
// nor a chunked body, nor the time a client takes as long as each byte comes within its read
// time-out; these limits are enforced below it, on the connection itself. (The library is the
// distribution's compiled build: its CPPHTTPLIB_* limits are fixed in it and cannot be set here.)
struct ConnectionLimits
{
    // Request line and headers together. Larger: 431.
    std::size_t maxHeaderBytes = 64 * 1024;
    // Bytes after the headers, chunk framing included. Larger: 413.
    std::size_t maxRawBodyBytes = 40 * 1024 * 1024;
    // Any line after the headers (a chunk size, a trailer). Longer: 400.
    std::size_t maxLineBytes = 8 * 1024;
    // Wait for a request on an open connection, and for each read or write within one.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(5)};
    // From the first byte of a request to the end of its headers. Later: 408.
    std::chrono::milliseconds headerDeadline{std::chrono::seconds(10)};
    // From the first byte of a request to the last byte of its answer.
    std::chrono::milliseconds requestDeadline{std::chrono::seconds(60)};
    // Connections served at once; more wait for a free worker.
    std::size_t workers = 32;
    std::size_t maxRequestsPerConnection = 100;
    // After an error answer the unread rest of a request is drained for at most this long, so the
    // close does not reset the connection before the client has read the answer.
    std::chrono::milliseconds drainTime{std::chrono::seconds(1)};
};

} // namespace rollmere::server
