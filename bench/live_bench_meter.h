#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace livebench {

using Clock = std::chrono::steady_clock;

// One HTTP request as it passed between the client and the server.
struct MeteredRequest
{
    std::string method;
    std::string target;
    // Body bytes as the request's Content-Length declared them, and as they reached the server.
    std::size_t declaredBytes = 0;
    std::size_t bodyBytes = 0;
    // The answer's status; 0 until its status line arrived.
    int status = 0;
    Clock::time_point opened;
    Clock::time_point firstByte;
    // The request's last byte was handed to the server.
    Clock::time_point sent;
    Clock::time_point answered;

    bool isPost() const { return method == "POST"; }
    bool done() const { return status != 0; }
};

// A loopback proxy in front of rollmere-server that notes every request passing through: the body
// the server received, when it came and when it was answered, and how many submissions were under
// way at once. One thread forwards every connection; requests and answers are framed by their
// Content-Length, so a connection that carries several is read right too.
class RequestMeter
{
public:
    explicit RequestMeter(int serverPort);
    ~RequestMeter();
    RequestMeter(const RequestMeter &) = delete;
    RequestMeter &operator=(const RequestMeter &) = delete;

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::size_t count() const;
    // Requests still waiting for their answer's status line.
    std::size_t unanswered() const;
    std::vector<MeteredRequest> requests(std::size_t from = 0) const;
    // The body of the latest POST whose body was complete.
    std::string lastPostBody() const;
    // The most POSTs under way at once since the last reset: each from its first byte until its
    // connection closed.
    int postsInFlightPeak() const;
    void resetPeak();

private:
    struct Link;

    void loop();
    void accept();
    // Passes on what `from` holds; false when that side closed.
    bool forward(Link &link, bool fromClient);
    void readRequestBytes(Link &link, const char *data, std::size_t size, Clock::time_point now);
    void readAnswerBytes(Link &link, const char *data, std::size_t size, Clock::time_point now);
    void closeLink(Link &link);

    int serverPort_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::vector<std::unique_ptr<Link>> links_;

    mutable std::mutex mutex_;
    std::vector<MeteredRequest> requests_;
    std::string lastPostBody_;
    int postsInFlight_ = 0;
    int postsInFlightPeak_ = 0;

    std::thread thread_;
};

} // namespace livebench
