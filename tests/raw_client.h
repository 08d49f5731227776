#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace server_testing {

// A client that writes whatever bytes a test gives it, as fast or as slowly as it likes.
class RawClient
{
public:
    explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(fd_); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return connected_; }

    // False once the server has closed or an answer is waiting; a server that answers early
    // need not read the rest.
    bool send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            if (answerWaiting())
                return false;
            pollfd fd{fd_, POLLOUT, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            const ssize_t n =
                ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool answerWaiting() const
    {
        pollfd fd{fd_, POLLIN, 0};
        return poll(&fd, 1, 0) > 0;
    }

    // Everything the server sends until it closes, or until `limit` has passed.
    std::string readAnswer(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::string answer;
        const auto until = std::chrono::steady_clock::now() + limit;
        char buffer[16 * 1024];
        while (std::chrono::steady_clock::now() < until) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }

private:
    int fd_;
    bool connected_ = false;
};

// The status of the final answer, after any interim "100 Continue".
inline int statusOf(std::string answer)
{
    while (answer.rfind("HTTP/1.1 1", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos)
        answer.erase(0, answer.find("\r\n\r\n") + 4);
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12)
        return 0;
    return std::stoi(answer.substr(9, 3));
}

} // namespace server_testing
