#include "tools/rollmere-sync/service/status_server.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpSocket>

namespace rollmere::sync {

namespace {

// Closes with a reset: a connection dropped before it was answered leaves nothing waiting in the
// kernel (no TIME_WAIT), however many a flood brings.
void reset(int descriptor)
{
    const linger now{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(descriptor);
}

} // namespace

StatusServer::StatusServer(std::function<HealthReport()> report, QObject *parent)
    : QObject(parent), report_(std::move(report))
{
    server_.setListenBacklogSize(backlog);
    expiry_.setSingleShot(true);
    connect(&expiry_, &QTimer::timeout, this, &StatusServer::dropExpired);
}

StatusServer::~StatusServer()
{
    while (!connections_.empty())
        drop(connections_.begin());
}

bool StatusServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (!server_.listen(address, port)) {
        error = QStringLiteral("Cannot serve the status on %1:%2: %3")
                    .arg(address.toString())
                    .arg(port)
                    .arg(server_.errorString());
        return false;
    }
    // QTcpServer would take every waiting connection in one go, for as long as a flood keeps them
    // coming; here a turn takes a few and leaves the rest to the kernel's queue.
    server_.pauseAccepting();
    // The kernel hands over a connection only once it has sent something (or after the request's
    // time): one that says nothing never takes a place, and a monitor's request is there the moment
    // its connection is taken.
    const int deferSeconds =
        static_cast<int>(std::chrono::ceil<std::chrono::seconds>(requestTimeout).count());
    ::setsockopt(static_cast<int>(server_.socketDescriptor()), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds,
                 sizeof deferSeconds);
    incoming_ = new QSocketNotifier(server_.socketDescriptor(), QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &StatusServer::onIncoming);
    return true;
}

void StatusServer::onIncoming()
{
    for (int i = 0; i < acceptsPerTurn; ++i) {
        const int descriptor = ::accept4(static_cast<int>(server_.socketDescriptor()), nullptr, nullptr,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            take(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors or memory: the connection stays queued, and asking again at once
            // would only spin. Those held now end within their time.
            incoming_->setEnabled(false);
            QTimer::singleShot(std::chrono::milliseconds(100), incoming_,
                               [notifier = incoming_] { notifier->setEnabled(true); });
        }
        return;
    }
}

void StatusServer::take(int descriptor)
{
    // The oldest goes, not the newcomer, so held connections cannot keep a monitor out. It first
    // reads what it may have got meanwhile: a request that came is answered before it goes.
    if (connections_.size() >= maxConnections && connections_.front().reader)
        readRequest(connections_.front().descriptor);
    if (connections_.size() >= maxConnections)
        drop(connections_.begin());
    Connection connection;
    connection.descriptor = descriptor;
    connection.deadline = Clock::now() + requestTimeout;
    connection.reader = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(connection.reader, &QSocketNotifier::activated, this,
            [this, descriptor] { readRequest(descriptor); });
    connections_.push_back(connection);
    if (!expiry_.isActive())
        expiry_.start(requestTimeout);
    // A monitor sends its request with the connection: it is answered in the turn it is taken.
    readRequest(descriptor);
}

void StatusServer::readRequest(int descriptor)
{
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [descriptor](const Connection &c) { return c.descriptor == descriptor; });
    if (found == connections_.end())
        return;
    QByteArray &received = found->received;
    const qsizetype limit = static_cast<qsizetype>(maxRequestHeadBytes) + 1;
    while (received.size() < limit) {
        char buffer[4096];
        const ssize_t got =
            ::recv(descriptor, buffer,
                   std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(limit - received.size())),
                   MSG_DONTWAIT);
        if (got > 0) {
            received.append(buffer, static_cast<qsizetype>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Gone before it asked anything.
        drop(found);
        return;
    }
    const RequestHead head = parseRequestHead(received);
    if (head.state != RequestHead::State::Incomplete)
        respond(*found, head);
}

void StatusServer::respond(Connection &connection, const RequestHead &head)
{
    // From here a socket writes the answer, however long it is, and drains what follows.
    connection.reader->setEnabled(false);
    connection.reader->deleteLater();
    connection.reader = nullptr;
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(std::exchange(connection.descriptor, -1))) {
        delete socket;
        const auto self = std::find_if(connections_.begin(), connections_.end(),
                                       [&connection](const Connection &c) { return &c == &connection; });
        drop(self);
        return;
    }
    connection.socket = socket;
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        const auto found = std::find_if(connections_.begin(), connections_.end(),
                                        [socket](const Connection &c) { return c.socket == socket; });
        if (found != connections_.end())
            drop(found);
    });
    // What the client sends after its request is read and dropped, so closing does not reset the
    // answer away.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });

    switch (head.state) {
    case RequestHead::State::Incomplete:
    case RequestHead::State::Malformed:
        answer(connection, 400, "Bad Request", "text/plain; charset=utf-8", "not an HTTP/1.x request\n");
        return;
    case RequestHead::State::TooLarge:
        answer(connection, 431, "Request Header Fields Too Large", "text/plain; charset=utf-8",
               "the request's head is larger than 8 KiB\n");
        return;
    case RequestHead::State::Complete:
        break;
    }
    const bool known = head.path == "/metrics" || head.path == "/healthz";
    if (!known) {
        answer(connection, 404, "Not Found", "text/plain; charset=utf-8",
               "served here: /metrics and /healthz\n");
        return;
    }
    if (head.method != "GET") {
        answer(connection, 405, "Method Not Allowed", "text/plain; charset=utf-8", "only GET is served\n",
               "Allow: GET\r\n");
        return;
    }
    const HealthReport report = report_();
    if (head.path == "/metrics") {
        answer(connection, 200, "OK", "text/plain; version=0.0.4; charset=utf-8", metricsText(report));
        return;
    }
    const bool healthy = report.healthy();
    answer(connection, healthy ? 200 : 503, healthy ? "OK" : "Service Unavailable", "application/json",
           healthJson(report));
}

void StatusServer::answer(Connection &connection, int status, const QByteArray &reason,
                          const QByteArray &contentType, const QByteArray &body,
                          const QByteArray &extraHeaders)
{
    QTcpSocket *socket = connection.socket;
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " +
                  contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body);
    // Once the answer is out, only the sending side closes: the client sees its end, and what it
    // still sends is drained until it closes too (or the request's time is up).
    const auto halfClose = [socket] {
        if (socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, halfClose);
    socket->flush();
    halfClose();
}

void StatusServer::drop(std::vector<Connection>::iterator connection)
{
    const Connection gone = *connection;
    connections_.erase(connection);
    if (gone.socket) {
        gone.socket->disconnect(this);
        gone.socket->abort();
        gone.socket->deleteLater();
        return;
    }
    // It may be the notifier whose signal runs now.
    gone.reader->setEnabled(false);
    gone.reader->deleteLater();
    reset(gone.descriptor);
}

void StatusServer::dropExpired()
{
    const Clock::time_point now = Clock::now();
    while (!connections_.empty() && connections_.front().deadline <= now)
        drop(connections_.begin());
    if (!connections_.empty())
        expiry_.start(std::chrono::ceil<std::chrono::milliseconds>(connections_.front().deadline - now));
}

} // namespace rollmere::sync
