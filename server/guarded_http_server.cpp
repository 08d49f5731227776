#include "server/guarded_http_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rollmere::server {

namespace {

using Clock = std::chrono::steady_clock;

// When the connection that the current worker serves was accepted. The library hands a worker
// only a closure, so the time travels beside it; deadlines count from here, so that connections
// that waited for a worker cannot keep the queue long by starting their clock late.
thread_local Clock::time_point acceptedAt{};
// The status with which the request on this worker is being refused; 0 while it is not.
thread_local int refusingWith = 0;
// Whether the answer to the request on this worker is withheld.
thread_local bool withholding = false;

class TimedWorkers : public httplib::TaskQueue
{
public:
    explicit TimedWorkers(std::size_t workers) : pool_(workers) {}

    void enqueue(std::function<void()> fn) override
    {
        pool_.enqueue([fn = std::move(fn), accepted = Clock::now()] {
            acceptedAt = accepted;
            fn();
        });
    }

    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
};

struct Refusal
{
    int status;
    const char *reason;
    const char *message;
};

constexpr Refusal tooSlow{408, "Request Timeout", "The request did not arrive in time."};
constexpr Refusal headersTooLarge{431, "Request Header Fields Too Large",
                                  "The request line and headers are too large."};
constexpr Refusal bodyTooLarge{413, "Payload Too Large", "The request body is too large."};
constexpr Refusal lineTooLong{400, "Bad Request", "A line of the request body is too long."};

// Milliseconds from now to `deadline`, at most `cap`; 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline, std::chrono::milliseconds cap)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), cap).count());
}

bool waitFor(socket_t sock, short events, int timeoutMs)
{
    pollfd fd{sock, events, 0};
    for (;;) {
        const int ready = poll(&fd, 1, timeoutMs);
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

void addressOf(socket_t sock, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? getpeername(sock, reinterpret_cast<sockaddr *>(&address), &length)
                         : getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    if (got != 0)
        return;
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host.data(), host.size(), service.data(),
                    service.size(), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host.data();
        port = std::atoi(service.data());
    }
}

// The connection as the HTTP library reads and writes it, counting what each request costs.
// The library reads the request line, the headers, chunk sizes and trailers one byte at a time
// into a buffer that grows without bound, and the body in larger pieces; a run of single-byte
// reads is therefore a line, and is what the line limit measures.
class GuardedStream : public httplib::Stream
{
public:
    GuardedStream(socket_t sock, const ConnectionLimits &limits) : sock_(sock), limits_(limits) {}

    // Waits for the first byte of the next request; false when none comes within the idle time.
    // The first request's clock starts when the connection was accepted.
    bool awaitRequest(std::optional<Clock::time_point> accepted)
    {
        const Clock::time_point idleUntil = accepted.value_or(Clock::now()) + limits_.idleTimeout;
        if (begin_ == end_ && !waitFor(sock_, POLLIN, millisecondsUntil(idleUntil, limits_.idleTimeout)))
            return false;
        const Clock::time_point start = accepted.value_or(Clock::now());
        headerDeadline_ = start + limits_.headerDeadline;
        requestDeadline_ = start + limits_.requestDeadline;
        inHeaders_ = true;
        terminatorMatched_ = 0;
        headerBytes_ = 0;
        bodyBytes_ = 0;
        lineBytes_ = 0;
        statusLine_.clear();
        refusingWith = 0;
        withholding = false;
        return true;
    }

    const std::optional<Refusal> &refusal() const { return refusal_; }
    // The status of the answer written for the current request; 0 while none is.
    int answeredStatus() const
    {
        // "HTTP/1.1 200 "
        if (statusLine_.size() < 12)
            return 0;
        return std::atoi(statusLine_.c_str() + 9);
    }

    bool is_readable() const override { return begin_ < end_ || waitFor(sock_, POLLIN, readWaitMs()); }

    bool is_writable() const override
    {
        return !refusal_ && waitFor(sock_, POLLOUT, millisecondsUntil(requestDeadline_, limits_.idleTimeout));
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (refusal_ || size == 0)
            return refusal_ ? -1 : 0;
        if (begin_ == end_ && !fill())
            return -1;
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        if (!account(ptr, n, size == 1))
            return -1;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        // A refused request is answered by the connection loop, not by the library.
        if (refusal_ || withholding)
            return -1;
        // An interim "100 Continue" precedes the answer proper.
        if (statusLine_.size() >= 12 && answeredStatus() < 200)
            statusLine_.clear();
        if (statusLine_.size() < 12)
            statusLine_.append(ptr, std::min(size, 12 - statusLine_.size()));
        std::size_t sent = 0;
        while (sent < size) {
            if (!waitFor(sock_, POLLOUT, millisecondsUntil(requestDeadline_, limits_.idleTimeout)))
                return -1;
            const ssize_t n = send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return -1;
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(sock_, true, ip, port);
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(sock_, false, ip, port);
    }

    socket_t socket() const override { return sock_; }

private:
    Clock::time_point deadline() const
    {
        return inHeaders_ ? std::min(headerDeadline_, requestDeadline_) : requestDeadline_;
    }

    int readWaitMs() const { return millisecondsUntil(deadline(), limits_.idleTimeout); }

    void refuse(const Refusal &refusal)
    {
        refusal_ = refusal;
        refusingWith = refusal.status;
    }

    bool fill()
    {
        if (!waitFor(sock_, POLLIN, readWaitMs())) {
            refuse(tooSlow);
            return false;
        }
        const ssize_t n = recv(sock_, buffer_.data(), buffer_.size(), 0);
        if (n <= 0)
            return false;
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }

    // Counts bytes handed to the library against the limits of their part of the request.
    bool account(const char *data, std::size_t n, bool lineRead)
    {
        std::size_t i = 0;
        while (inHeaders_ && i < n) {
            const char c = data[i++];
            const char expected = (terminatorMatched_ % 2 == 0) ? '\r' : '\n';
            terminatorMatched_ = c == expected ? terminatorMatched_ + 1 : (c == '\r' ? 1 : 0);
            if (terminatorMatched_ == 4)
                inHeaders_ = false;
            if (++headerBytes_ > limits_.maxHeaderBytes) {
                refuse(headersTooLarge);
                return false;
            }
        }
        if (i == n)
            return true;
        const std::size_t body = n - i;
        bodyBytes_ += body;
        if (bodyBytes_ > limits_.maxRawBodyBytes) {
            refuse(bodyTooLarge);
            return false;
        }
        if (!lineRead) {
            lineBytes_ = 0;
        } else if (data[n - 1] == '\n') {
            lineBytes_ = 0;
        } else if (++lineBytes_ > limits_.maxLineBytes) {
            refuse(lineTooLong);
            return false;
        }
        return true;
    }

    socket_t sock_;
    const ConnectionLimits &limits_;
    std::array<char, 16 * 1024> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;

    Clock::time_point headerDeadline_{};
    Clock::time_point requestDeadline_{};
    bool inHeaders_ = true;
    int terminatorMatched_ = 0;
    std::size_t headerBytes_ = 0;
    std::size_t bodyBytes_ = 0;
    std::size_t lineBytes_ = 0;
    std::string statusLine_;
    std::optional<Refusal> refusal_;
};

std::string refusalAnswer(const Refusal &refusal)
{
    const std::string body = std::string(R"({"message":")") + refusal.message + "\"}";
    return "HTTP/1.1 " + std::to_string(refusal.status) + " " + refusal.reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

GuardedHttpServer::GuardedHttpServer(ConnectionLimits limits) : limits_(limits)
{
    const std::size_t workers = std::max<std::size_t>(limits_.workers, 1);
    new_task_queue = [workers] { return new TimedWorkers(workers); };
    const auto idleSeconds = std::chrono::ceil<std::chrono::seconds>(limits_.idleTimeout).count();
    // Only named in the Keep-Alive header of answers; the connection loop below enforces both.
    set_keep_alive_timeout(static_cast<time_t>(std::max<decltype(idleSeconds)>(idleSeconds, 1)));
    set_keep_alive_max_count(limits_.maxRequestsPerConnection);
    set_read_timeout(limits_.idleTimeout);
    set_write_timeout(limits_.idleTimeout);
}

void GuardedHttpServer::setRefusalLog(std::function<void(const std::string &)> log)
{
    refusalLog_ = std::move(log);
}

int GuardedHttpServer::refusalInProgress()
{
    return refusingWith;
}

void GuardedHttpServer::withholdAnswer()
{
    withholding = true;
}

bool GuardedHttpServer::answerWithheld()
{
    return withholding;
}

void GuardedHttpServer::stopAll()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const socket_t sock : open_)
            shutdown(sock, SHUT_RDWR);
    }
    stop();
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(sock);
            return false;
        }
        open_.insert(sock);
    }

    GuardedStream stream(sock, limits_);
    bool drain = false;
    for (std::size_t served = 0; served < limits_.maxRequestsPerConnection; ++served) {
        if (!stream.awaitRequest(served == 0 ? std::optional(acceptedAt) : std::nullopt))
            break;
        const bool last = served + 1 == limits_.maxRequestsPerConnection;
        bool clientClosed = false;
        const bool answered = process_request(stream, last, clientClosed, nullptr);
        if (const auto &refusal = stream.refusal()) {
            const std::string answer = refusalAnswer(*refusal);
            send(sock, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (refusalLog_) {
                std::string ip = "?";
                int port = 0;
                stream.get_remote_ip_and_port(ip, port);
                refusalLog_(std::to_string(refusal->status) + " " + refusal->reason + " to " + ip + ":" +
                            std::to_string(port) + ": " + refusal->message);
            }
            drain = true;
            break;
        }
        // A withheld answer leaves nothing to drain: its request has been read to the end.
        if (withholding || !answered || clientClosed)
            break;
        if (stream.answeredStatus() >= 400) {
            drain = true;
            break;
        }
    }

    {
        std::lock_guard lock(mutex_);
        open_.erase(sock);
    }
    closeAfterAnswer(sock, drain);
    return true;
}

void GuardedHttpServer::closeAfterAnswer(socket_t sock, bool drain) const
{
    if (drain) {
        // Read what the client still sends until it closes or the drain time is up; closing with
        // unread input would reset the connection and could destroy the answer in flight.
        shutdown(sock, SHUT_WR);
        const Clock::time_point until = Clock::now() + limits_.drainTime;
        std::array<char, 16 * 1024> scrap{};
        std::size_t drained = 0;
        while (drained <= limits_.maxRawBodyBytes &&
               waitFor(sock, POLLIN, millisecondsUntil(until, limits_.drainTime))) {
            const ssize_t n = recv(sock, scrap.data(), scrap.size(), 0);
            if (n <= 0)
                break;
            drained += static_cast<std::size_t>(n);
        }
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

} // namespace rollmere::server
