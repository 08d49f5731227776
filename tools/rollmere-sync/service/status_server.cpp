#include "tools/rollmere-sync/service/status_server.h"

#include <sys/socket.h>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "tools/rollmere-sync/service/request_head.h"

namespace rollmere::sync {

StatusServer::StatusServer(std::function<HealthReport()> report, QObject *parent)
    : QObject(parent), report_(std::move(report))
{
    connect(&server_, &QTcpServer::newConnection, this, &StatusServer::onNewConnection);
}

bool StatusServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (server_.listen(address, port))
        return true;
    error = QStringLiteral("Cannot serve the status on %1:%2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(server_.errorString());
    return false;
}

void StatusServer::onNewConnection()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        if (received_.size() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        received_.emplace(socket, QByteArray());
        connect(socket, &QObject::destroyed, this, [this, socket] { received_.erase(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // A client that has not sent its request by then is dropped, whatever it sent so far.
        QTimer::singleShot(requestTimeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void StatusServer::onReadyRead(QTcpSocket *socket)
{
    const auto found = received_.find(socket);
    if (found == received_.end())
        return;
    if (!found->second) {
        // Answered: the rest is read and dropped, so closing does not reset the answer away.
        socket->readAll();
        return;
    }
    QByteArray &received = *found->second;
    received += socket->read(static_cast<qint64>(maxRequestHeadBytes) - received.size() + 1);
    const RequestHead head = parseRequestHead(received);
    switch (head.state) {
    case RequestHead::State::Incomplete:
        return;
    case RequestHead::State::Malformed:
        answer(socket, 400, "Bad Request", "text/plain; charset=utf-8", "not an HTTP/1.x request\n");
        return;
    case RequestHead::State::TooLarge:
        answer(socket, 431, "Request Header Fields Too Large", "text/plain; charset=utf-8",
               "the request's head is larger than 8 KiB\n");
        return;
    case RequestHead::State::Complete:
        break;
    }
    const bool known = head.path == "/metrics" || head.path == "/healthz";
    if (!known) {
        answer(socket, 404, "Not Found", "text/plain; charset=utf-8", "served here: /metrics and /healthz\n");
        return;
    }
    if (head.method != "GET") {
        answer(socket, 405, "Method Not Allowed", "text/plain; charset=utf-8", "only GET is served\n",
               "Allow: GET\r\n");
        return;
    }
    const HealthReport report = report_();
    if (head.path == "/metrics") {
        answer(socket, 200, "OK", "text/plain; version=0.0.4; charset=utf-8", metricsText(report));
        return;
    }
    const bool healthy = report.healthy();
    answer(socket, healthy ? 200 : 503, healthy ? "OK" : "Service Unavailable", "application/json",
           healthJson(report));
}

void StatusServer::answer(QTcpSocket *socket, int status, const QByteArray &reason,
                          const QByteArray &contentType, const QByteArray &body,
                          const QByteArray &extraHeaders)
{
    // What the client sends after its request is not read.
    received_[socket] = std::nullopt;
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
    socket->readAll();
}

} // namespace rollmere::sync
