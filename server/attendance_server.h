#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/connection_limits.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace rollmere::server {

class AttendanceStore;
class GuardedHttpServer;

struct ServerOptions
{
    std::int64_t perPage = 15;
    // Larger request bodies are answered with 413, chunked ones as soon as they pass it.
    std::size_t maxBodyBytes = 32 * 1024 * 1024;
    // One debug line per request.
    bool logRequests = false;
    // When not empty, every request must carry "Authorization: Bearer" with it; others get 401.
    std::string apiToken{};
    ConnectionLimits connection{};
};

// The HTTP face of the store: the four endpoints of the attendance API, JSON in and out.
// Requests are served on a thread pool; the store serialises its own access. Compressed request
// bodies are refused (415) rather than unpacked: no client of this server compresses, and the
// library would unpack them before any size check.
class AttendanceServer
{
public:
    AttendanceServer(AttendanceStore &store, ServerOptions options);
    ~AttendanceServer();
    AttendanceServer(const AttendanceServer &) = delete;
    AttendanceServer &operator=(const AttendanceServer &) = delete;

    // Binds the listening socket (port 0: the system picks one) and returns the port.
    // Throws std::runtime_error when the address cannot be bound.
    int bind(const std::string &host, int port);

    // Serves until stop(); call from the thread that should block.
    void run();

    // Safe from any thread, before, during or after run().
    void stop();

private:
    void addRoutes();
    // Refuses, before its body is read, a request that no route should read; true lets it pass.
    bool screen(const httplib::Request &req, httplib::Response &res) const;

    AttendanceStore &store_;
    ServerOptions options_;
    std::unique_ptr<GuardedHttpServer> http_;
    std::string fallbackHost_;
    std::atomic<bool> running_ = false;
    std::atomic<bool> stopRequested_ = false;
};

} // namespace rollmere::server
