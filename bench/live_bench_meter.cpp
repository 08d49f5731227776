/*
 * Relays connections on loopback between HTTP clients and the server, byte for byte, and records
 * the size, times and status of the requests that pass. One thread runs the loop: it polls the
 * listener and both ends of each link, lets the two readers parse what arrived, and then passes it
 * on. The links belong to that thread until the destructor has joined it. The request list, the
 * counts of posts in flight and the last body are shared with callers, so they are touched under
 * the mutex and handed out as copies.
 */
#include "live_bench_meter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace livebench {

namespace {

// The largest size_t, which no index into the list reaches; a link holds it until its first
// request header is complete.
constexpr std::size_t noRequest = static_cast<std::size_t>(-1);

// Port 0 makes bind choose a free port. Address and port are turned into network byte order here,
// so callers pass plain numbers.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Without it a small write waits for the previous one's acknowledgement, as the server's did.
void noDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A write may take only part of the data, so it repeats with the rest. On false some bytes may
// already have gone out, and the link can only be closed.
bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The header's Content-Length; nullopt when it has none.
std::optional<std::size_t> contentLength(const std::string &head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading line break makes the name match only at the start of a header line, not inside a
    // longer name. Lowering the case keeps every position, so the offset also fits the original
    // text; 17 is the length of the searched text, and strtoull skips the space after the colon.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

// Adds `data` to `head` until the blank line that ends a header; returns how many bytes of `data`
// were taken, and whether the header is complete.
std::pair<std::size_t, bool> gatherHead(std::string &head, const char *data, std::size_t size)
{
    // The four bytes that end a header can be split between two reads, so the search starts three
    // bytes back. With 60 bytes held that end in "\r\n\r" and "\nABC" arriving, the match is at
    // 57, the header is 61 bytes long and 4 - (64 - 61) = 1 byte is taken.
    const std::size_t searchFrom = head.size() >= 3 ? head.size() - 3 : 0;
    head.append(data, size);
    const std::size_t end = head.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos)
        return {size, false};
    const std::size_t headSize = end + 4;
    const std::size_t taken = size - (head.size() - headSize);
    head.resize(headSize);
    return {taken, true};
}

} // namespace

// The state of one client connection and its own connection to the server. Each direction has its
// own parser, since a header or body may arrive in pieces and the two sides are read
// independently.
struct RequestMeter::Link
{
    int client = -1;
    int server = -1;
    Clock::time_point opened;
    // POSTs begun on this connection: under way until it closes.
    int posts = 0;

    std::string requestHead;
    Clock::time_point requestStart;
    // An index and not a pointer, because the request list moves its elements when it grows.
    std::size_t request = noRequest;
    std::size_t requestLeft = 0;
    bool inRequestBody = false;
    bool keepBody = false;
    std::string body;

    // Requests whose answer has not begun, in the order they were sent.
    std::deque<std::size_t> awaiting;
    std::string answerHead;
    std::size_t answerLeft = 0;
    bool inAnswerBody = false;
    // An answer without a length runs to the end of the connection.
    bool answerToEnd = false;
};

RequestMeter::RequestMeter(int serverPort) : serverPort_(serverPort)
{
    // The socket listens before the constructor returns, so a client can connect to the port at
    // once. getsockname then tells which port the system chose.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0 || pipe(wake_) != 0)
        throw std::runtime_error("the request meter cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listener and the pipe straight away.
    thread_ = std::thread([this] { loop(); });
}

RequestMeter::~RequestMeter()
{
    // One byte in the pipe wakes poll at once. The thread must have ended before the links and
    // descriptors are closed, since it uses them without a lock.
    const char stop = 's';
    if (write(wake_[1], &stop, 1) != 1) {
        // The loop also ends once the listener is shut.
        shutdown(listener_, SHUT_RDWR);
    }
    thread_.join();
    for (const std::unique_ptr<Link> &link : links_)
        closeLink(*link);
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::size_t RequestMeter::count() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t RequestMeter::unanswered() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [](const MeteredRequest &r) { return !r.done(); }));
}

std::vector<MeteredRequest> RequestMeter::requests(std::size_t from) const
{
    std::lock_guard lock(mutex_);
    // `from` is usually an earlier count(), so the result is what came since; nothing new gives an
    // empty list.
    if (from >= requests_.size())
        return {};
    return std::vector<MeteredRequest>(requests_.begin() + static_cast<std::ptrdiff_t>(from),
                                       requests_.end());
}

std::string RequestMeter::lastPostBody() const
{
    std::lock_guard lock(mutex_);
    return lastPostBody_;
}

int RequestMeter::postsInFlightPeak() const
{
    std::lock_guard lock(mutex_);
    return postsInFlightPeak_;
}

void RequestMeter::resetPeak()
{
    std::lock_guard lock(mutex_);
    // Starts from the posts still in flight, not from 0: with one under way the new peak is 1.
    postsInFlightPeak_ = postsInFlight_;
}

void RequestMeter::loop()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        for (const std::unique_ptr<Link> &link : links_) {
            fds.push_back({link->client, POLLIN, 0});
            fds.push_back({link->server, POLLIN, 0});
        }
        // An interrupted poll is simply repeated. After a second without events it returns 0 and
        // the round below finds nothing to do.
        if (poll(fds.data(), fds.size(), 1000) < 0)
            continue;
        if (fds[0].revents != 0 || (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
        // Accepted after the look at the links, whose positions in fds stay as they were.
        const bool incoming = fds[1].revents & POLLIN;
        std::vector<bool> open(links_.size(), true);
        for (std::size_t i = 0; i < links_.size(); ++i) {
            for (const bool fromClient : {true, false}) {
                // Places 0 and 1 are the pipe and the listener, and each link takes the next two:
                // link 1 has its client at 4 and its server at 5.
                const short events = fds[2 + 2 * i + (fromClient ? 0 : 1)].revents;
                // Once one direction has failed the other is not read any more. The link is only
                // marked here, since removing it now would shift the positions that fds refers to.
                if (open[i] && (events & (POLLIN | POLLHUP | POLLERR)) && !forward(*links_[i], fromClient))
                    open[i] = false;
            }
        }
        // Going from the back keeps the lower positions valid: with links 1 and 3 to remove,
        // erasing 3 leaves 1 in its place.
        for (std::size_t i = links_.size(); i-- > 0;) {
            if (open[i])
                continue;
            closeLink(*links_[i]);
            links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (incoming)
            accept();
    }
}

void RequestMeter::accept()
{
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0)
        return;
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(serverPort_);
    // The server's side is connected before the link exists, so a link always has two open ends.
    // If that fails, the client is closed and nothing is recorded.
    if (server < 0 || connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    noDelay(client);
    noDelay(server);
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = server;
    link->opened = Clock::now();
    links_.push_back(std::move(link));
}

bool RequestMeter::forward(Link &link, bool fromClient)
{
    static thread_local std::vector<char> buffer(256 * 1024);
    const int from = fromClient ? link.client : link.server;
    const int to = fromClient ? link.server : link.client;
    const ssize_t n = read(from, buffer.data(), buffer.size());
    // 0 means that this side has closed, a negative value an error; either way the caller closes
    // both ends.
    if (n <= 0)
        return false;
    const Clock::time_point now = Clock::now();
    const auto size = static_cast<std::size_t>(n);
    // The bytes are noted before they are passed on. Once a client has received an answer, its
    // status and time are therefore already in the list for whoever asks.
    if (fromClient)
        readRequestBytes(link, buffer.data(), size, now);
    else
        readAnswerBytes(link, buffer.data(), size, now);
    return writeAll(to, buffer.data(), size);
}

void RequestMeter::readRequestBytes(Link &link, const char *data, std::size_t size, Clock::time_point now)
{
    // One read may hold the end of one request and the start of the next, so the loop goes on
    // until every byte belongs to a header or a body.
    while (size > 0) {
        if (!link.inRequestBody) {
            if (link.requestHead.empty())
                link.requestStart = now;
            const auto [taken, complete] = gatherHead(link.requestHead, data, size);
            data += taken;
            size -= taken;
            if (!complete)
                return;
            MeteredRequest request;
            // The first line is split at its first two spaces: "GET /api/x HTTP/1.1" gives the
            // method GET and the target /api/x.
            const std::size_t methodEnd = link.requestHead.find(' ');
            const std::size_t targetEnd = link.requestHead.find(' ', methodEnd + 1);
            request.method = link.requestHead.substr(0, methodEnd);
            if (methodEnd != std::string::npos && targetEnd != std::string::npos)
                request.target = link.requestHead.substr(methodEnd + 1, targetEnd - methodEnd - 1);
            request.declaredBytes = contentLength(link.requestHead).value_or(0);
            // The opening time is the connection's, so requests that share a connection share it
            // as well.
            request.opened = link.opened;
            request.firstByte = link.requestStart;
            request.sent = now;
            link.requestHead.clear();
            link.requestLeft = request.declaredBytes;
            link.inRequestBody = true;
            link.keepBody = request.isPost();
            link.body.clear();
            std::lock_guard lock(mutex_);
            // The index is read before the request is appended and so becomes its position. This
            // lock ends with the block, before the one below takes the same mutex again.
            link.request = requests_.size();
            link.awaiting.push_back(link.request);
            if (request.isPost()) {
                ++link.posts;
                postsInFlightPeak_ = std::max(postsInFlightPeak_, ++postsInFlight_);
            }
            requests_.push_back(std::move(request));
        }
        // Also reached when the header used up the whole read. A request without a body then has
        // part 0 and nothing left, and ends in the same round.
        const std::size_t part = std::min(size, link.requestLeft);
        if (link.keepBody)
            link.body.append(data, part);
        data += part;
        size -= part;
        link.requestLeft -= part;
        std::lock_guard lock(mutex_);
        MeteredRequest &request = requests_[link.request];
        request.bodyBytes += part;
        if (link.requestLeft == 0) {
            // Overwritten when the last body byte arrives, so for a post this is the end of the
            // body and not of the header.
            request.sent = now;
            link.inRequestBody = false;
            if (link.keepBody)
                lastPostBody_ = std::move(link.body);
        }
    }
}

void RequestMeter::readAnswerBytes(Link &link, const char *data, std::size_t size, Clock::time_point now)
{
    while (size > 0 && !link.answerToEnd) {
        if (!link.inAnswerBody) {
            const auto [taken, complete] = gatherHead(link.answerHead, data, size);
            data += taken;
            size -= taken;
            if (!complete)
                return;
            // An answer belongs to the oldest request still waiting, as HTTP/1.1 answers come in
            // the order of their requests.
            const std::optional<std::size_t> length = contentLength(link.answerHead);
            if (!link.awaiting.empty()) {
                const std::size_t space = link.answerHead.find(' ');
                std::lock_guard lock(mutex_);
                MeteredRequest &request = requests_[link.awaiting.front()];
                // The status follows the first space: in "HTTP/1.1 200 OK" that is at 8, so the
                // number is read from 9.
                request.status = std::atoi(link.answerHead.c_str() + space + 1);
                // The time at which the answer's header was complete; the transfer of its body is
                // not included.
                request.answered = now;
                link.awaiting.pop_front();
            }
            link.answerHead.clear();
            link.answerLeft = length.value_or(0);
            link.answerToEnd = !length;
            link.inAnswerBody = true;
        }
        const std::size_t part = std::min(size, link.answerLeft);
        data += part;
        size -= part;
        link.answerLeft -= part;
        if (link.answerLeft == 0)
            link.inAnswerBody = false;
    }
}

void RequestMeter::closeLink(Link &link)
{
    close(link.client);
    close(link.server);
    std::lock_guard lock(mutex_);
    // All posts of the connection leave the count together here, not when each is answered, so the
    // peak includes posts whose connection is still open.
    postsInFlight_ -= link.posts;
    link.posts = 0;
}

} // namespace livebench
