/*
 * A small HTTP server for tests that collects each request until it is complete, records it and
 * answers with whatever the handler returns. It runs on the event loop of the test's thread, so
 * that loop must turn for anything to be served. Each response announces that the connection
 * closes, and the socket deletes itself once disconnected.
 */
#include "controller_http_server.h"

#include <memory>

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace rollmere::testing {

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler))
{
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

bool ScriptedHttpServer::listen()
{
    // Port 0 lets the system choose a free port, so baseUrl() is only meaningful after this has
    // succeeded.
    return server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QString ScriptedHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort());
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requestsTo(const QByteArray &prefix) const
{
    std::vector<Request> found;
    for (const Request &request : requests_)
        if (request.target.startsWith(prefix))
            found.push_back(request);
    return found;
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // One buffer per connection, shared with the lambda, because a request may arrive in
        // several pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            qsizetype length = 0;
            for (const QByteArray &line : lines)
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // Wait until the body is complete: header length, 4 bytes for the blank line, then
            // Content-Length, which counts as 0 when missing.
            if (buffer->size() < end + 4 + length)
                return;
            const QList<QByteArray> first = lines.front().trimmed().split(' ');
            Request request{first.value(0), first.value(1), buffer->mid(end + 4, length)};
            buffer->clear();
            requests_.push_back(request);
            const Response response = handler_(request);
            QByteArray raw = "HTTP/1.1 " + QByteArray::number(response.status) +
                             (response.status < 300 ? " OK" : " Error") +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" +
                             response.body;
            // With the socket as context, a delayed answer is dropped if the client has gone and
            // the socket was deleted.
            QTimer::singleShot(response.delay, socket, [socket, raw] {
                socket->write(raw);
                socket->disconnectFromHost();
            });
        });
    }
}

} // namespace rollmere::testing
