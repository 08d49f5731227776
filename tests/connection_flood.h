#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QtGlobal>

// A flood of TCP connections and a monitor's probes beside it, each on a thread of its own with
// plain blocking sockets, so the event loop under test (in this process or another) is measured,
// not the client's. Loopback only.
namespace connection_flood {

using Clock = std::chrono::steady_clock;

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// Opens connections to 127.0.0.1:`port` as fast as it can until `end`, every other one closed at
// once and the rest held (up to 512, the oldest closed first); a held one begins a request with one
// byte once it is connected, and says no more. All are closed with a reset, so no port waits in
// TIME_WAIT. Returns how many it opened.
inline long flood(quint16 port, Clock::time_point end)
{
    const sockaddr_in to = loopback(port);
    const linger reset{1, 0};
    std::deque<int> held;
    const auto close = [&](int fd) {
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    };
    long opened = 0;
    while (Clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
            close(fd);
            continue;
        }
        ++opened;
        if (opened % 2 == 0) {
            close(fd);
            continue;
        }
        held.push_back(fd);
        // Some iterations later it is connected.
        if (held.size() > 8)
            ::send(held[held.size() - 9], "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (held.size() > 512) {
            close(held.front());
            held.pop_front();
        }
    }
    for (const int fd : held)
        close(fd);
    return opened;
}

struct Probe
{
    // The answer's status line ("HTTP/1.1 200 OK"); empty when none came within the limit.
    std::string status;
    std::chrono::milliseconds took{0};
};

// One GET of `path` that gives up after `limit`, connecting included.
inline Probe probe(quint16 port, const std::string &path = "/healthz",
                   std::chrono::milliseconds limit = std::chrono::seconds(1))
{
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{static_cast<time_t>(limit.count() / 1000),
                       static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const sockaddr_in to = loopback(port);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        while (Clock::now() - start < limit && answer.find("\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    Probe result;
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const std::size_t line = answer.find("\r\n");
    if (line != std::string::npos && answer.starts_with("HTTP/1.1 ") && result.took < limit)
        result.status = answer.substr(0, line);
    return result;
}

struct FloodRun
{
    long opened = 0;
    std::vector<Probe> probes;
};

// A flood of `length` with a probe every `every` meanwhile; `runUntil(end)` runs the caller's event
// loop (or its measurements) until `end`, a little after the flood.
inline FloodRun floodAndProbe(quint16 port, std::chrono::milliseconds length, std::chrono::milliseconds every,
                              const std::function<void(Clock::time_point)> &runUntil)
{
    const auto end = Clock::now() + length;
    std::atomic<long> opened = 0;
    FloodRun run;
    std::thread flooding([&] { opened = flood(port, end); });
    std::thread probing([&] {
        while (Clock::now() < end) {
            run.probes.push_back(probe(port));
            std::this_thread::sleep_for(every);
        }
    });
    runUntil(end + std::chrono::seconds(2));
    flooding.join();
    probing.join();
    run.opened = opened;
    return run;
}

} // namespace connection_flood
