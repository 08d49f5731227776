#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/connection_limits.h"
#include "server/server_fault.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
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
    // Faults that requests to the API meet on purpose, each one told on the debug log as
    // "fault: METHOD PATH KIND". They come after the token check and the request's screening.
    FaultSettings faults{};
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
    // Serves a request of the API through `work`, unless the fault it meets answers in its stead.
    void serve(const httplib::Request &req, httplib::Response &res, const std::function<void()> &work);
    void storeSubmission(const httplib::Request &req, httplib::Response &res,
                         const httplib::ContentReader &readContent);
    void answerPage(const httplib::Request &req, httplib::Response &res) const;
    // Waits for `delay` or until stop(), whichever comes first.
    void pause(std::chrono::milliseconds delay);

    AttendanceStore &store_;
    ServerOptions options_;
    FaultPlan faults_;
    std::unique_ptr<GuardedHttpServer> http_;
    std::string fallbackHost_;
    std::atomic<bool> running_ = false;
    std::atomic<bool> stopRequested_ = false;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
};

} // namespace rollmere::server
