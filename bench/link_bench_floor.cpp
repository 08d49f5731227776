/*
 * Replays the packet sizes of a transfer plan over plain sockets, to show what the transfer costs
 * without any protocol work. The server thread and the client walk through the same list of
 * exchanges in step: the client sends a request, the server answers with that exchange's replies.
 * Both sides must therefore use the same plan and transport, or one of them waits until its
 * time-out. Only sizes are checked, and the bytes themselves are arbitrary.
 */
#include "link_bench_floor.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linkbench {
namespace {

constexpr int waitLimitMs = 10000;
// Size of each side's one buffer, 65536 bytes. No single request or reply in a plan may be larger,
// because sends read straight from this buffer without a check.
constexpr std::size_t largestReply = 65472 + 64;

// Reads errno, so it has to run before another call can change it.
std::runtime_error socketError(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Makes a blocked send or receive fail after 10 seconds, which the callers report as an error.
// Without it a lost datagram would hang the run.
void boundWaits(int fd)
{
    timeval t{waitLimitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// Otherwise the kernel may hold back a small packet until earlier data is acknowledged, and the
// floor would include that delay.
void noDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void sendAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        // A stream may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return where SIGPIPE would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw socketError("send");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads `size` bytes from a stream in as few reads as the kernel allows.
void receiveAll(int fd, std::uint8_t *buffer, std::size_t capacity, std::size_t size)
{
    while (size > 0) {
        // Each read lands at the start of the buffer, over earlier bytes, so `size` may exceed the
        // capacity. The min also keeps a read from running into the next message.
        const ssize_t n = ::recv(fd, buffer, std::min(capacity, size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw n == 0 ? std::runtime_error("connection closed") : socketError("recv");
        size -= static_cast<std::size_t>(n);
    }
}

class Socket
{
public:
    explicit Socket(int fd) : m_fd(fd)
    {
        // A constructor that throws gets no destructor call, so close never sees a negative
        // descriptor.
        if (m_fd < 0)
            throw socketError("socket");
    }
    ~Socket() { ::close(m_fd); }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

FloorServer::FloorServer(TransferPlan plan, bool tcp) : m_plan(std::move(plan)), m_tcp(tcp)
{
    m_socket = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (m_socket < 0)
        throw socketError("socket");
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. For TCP,
    // listen comes before the constructor returns, so a client can connect at once, even before
    // the thread accepts.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        (tcp && ::listen(m_socket, 1) != 0) ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(m_socket);
        throw socketError("floor server on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    boundWaits(m_socket);
    // Started last, because the thread reads the plan, the transport and the socket. An exception
    // leaving a thread would end the program, so its text is kept for finish().
    m_thread = std::thread([this] {
        try {
            if (m_tcp)
                serveTcp();
            else
                serveUdp();
        } catch (const std::exception &e) {
            m_failure = e.what();
        }
        timespec t{};
        // This clock counts the calling thread only, so it must be read here, before the thread
        // ends.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        m_cpuSeconds = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    });
}

FloorServer::~FloorServer()
{
    finish();
}

std::string FloorServer::finish()
{
    // Joining first matters: the thread still uses the socket, and its failure text and CPU time
    // may be read without a lock only once it has ended. A second call, such as the destructor's,
    // finds nothing left to join or close.
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    return m_failure;
}

void FloorServer::serveTcp()
{
    // Bounds the wait for a client, so accept is reached only when poll reports an event.
    pollfd p{m_socket, POLLIN, 0};
    if (::poll(&p, 1, waitLimitMs) <= 0)
        throw std::runtime_error("no client connected to the floor server");
    Socket peer(::accept(m_socket, nullptr, nullptr));
    boundWaits(peer.fd());
    noDelay(peer.fd());
    std::vector<std::uint8_t> buffer(largestReply);
    for (const Exchange &e : m_plan.exchanges) {
        receiveAll(peer.fd(), buffer.data(), buffer.size(), e.request);
        for (std::size_t size : e.replies)
            sendAll(peer.fd(), buffer.data(), size);
    }
}

void FloorServer::serveUdp()
{
    std::vector<std::uint8_t> buffer(largestReply);
    sockaddr_in peer{};
    for (const Exchange &e : m_plan.exchanges) {
        // Reset for each request, since recvfrom overwrites it with the length of the sender's
        // address.
        socklen_t length = sizeof peer;
        const ssize_t n = ::recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr *>(&peer), &length);
        if (n < 0)
            throw socketError("floor server recvfrom");
        if (static_cast<std::size_t>(n) != e.request)
            throw std::runtime_error("floor server: request of unexpected size");
        for (std::size_t size : e.replies) {
            if (::sendto(m_socket, buffer.data(), size, 0, reinterpret_cast<sockaddr *>(&peer), length) < 0)
                throw socketError("floor server sendto");
        }
    }
}

void runFloorClient(const TransferPlan &plan, bool tcp, std::uint16_t port)
{
    Socket s(::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0));
    const sockaddr_in server = loopback(port);
    // On a UDP socket this sends nothing; it fixes the peer, so plain send and recv work for both
    // transports.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0)
        throw socketError("floor client connect");
    boundWaits(s.fd());
    if (tcp)
        noDelay(s.fd());
    std::vector<std::uint8_t> buffer(largestReply);
    for (const Exchange &e : plan.exchanges) {
        sendAll(s.fd(), buffer.data(), e.request);
        if (tcp) {
            // TCP keeps no packet borders, so the replies are read as one run of bytes: sizes 8,
            // 1000 and 8 become 1016. UDP keeps them, so each datagram is received and checked by
            // itself below.
            std::size_t total = 0;
            for (std::size_t size : e.replies)
                total += size;
            receiveAll(s.fd(), buffer.data(), buffer.size(), total);
            continue;
        }
        for (std::size_t size : e.replies) {
            const ssize_t n = ::recv(s.fd(), buffer.data(), buffer.size(), 0);
            if (n < 0)
                throw socketError("floor client recv");
            if (static_cast<std::size_t>(n) != size)
                throw std::runtime_error("floor client: datagram of unexpected size");
        }
    }
}

} // namespace linkbench
