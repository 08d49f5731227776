/*
 * Plays an HTTP server on loopback whose behaviour a test sets beforehand. Bytes are gathered per
 * socket until a whole request is there; the request is then recorded and met according to the
 * mode in force at that moment. The setters only store that mode and its data, so they can be
 * called between requests, and the last call wins. In proxy mode the recorded request is also sent
 * upstream, and its entry is completed when the reply finishes.
 */
#include "fault_http_server.h"

#include <algorithm>
#include <memory>

#include <sys/socket.h>

#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace rollmere::testing {

namespace {

// Requests larger than this are cut off; the tests never send one.
constexpr qsizetype maxRequestBytes = 1 << 20;

} // namespace

FaultHttpServer::FaultHttpServer(QObject *parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &FaultHttpServer::onNewConnection);
}

bool FaultHttpServer::listen()
{
    return server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

quint16 FaultHttpServer::port() const
{
    return server_.serverPort();
}

QString FaultHttpServer::baseUrl() const
{
    // The port is 0 until listen() has succeeded, so the address is of use only after that.
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

void FaultHttpServer::setResponse(QByteArray raw)
{
    response_ = std::move(raw);
    mode_ = Mode::Respond;
}

void FaultHttpServer::setSilent()
{
    mode_ = Mode::Silent;
}

void FaultHttpServer::setReset()
{
    mode_ = Mode::Reset;
}

void FaultHttpServer::setAnswers(std::function<QByteArray(const Request &)> answer)
{
    answer_ = std::move(answer);
    mode_ = Mode::PerRequest;
}

void FaultHttpServer::setSlow(QByteArray raw, int pieces, std::chrono::milliseconds interval)
{
    response_ = std::move(raw);
    // At least one piece, because sendSlowly divides by this number.
    pieces_ = std::max(pieces, 1);
    interval_ = interval;
    mode_ = Mode::Slow;
}

void FaultHttpServer::setProxy(QString upstream, std::function<Fault(const Request &)> fault)
{
    // The request target, which begins with a slash, is appended directly to this address, so it
    // should not end in one.
    upstream_ = std::move(upstream);
    fault_ = std::move(fault);
    mode_ = Mode::Proxy;
}

bool FaultHttpServer::listenAsProxy(QString upstream, std::function<Fault(const Request &)> fault)
{
    // The mode is set before listening, so even the first connection is met as a proxy.
    setProxy(std::move(upstream), std::move(fault));
    return listen();
}

QByteArray FaultHttpServer::response(int status, const QByteArray &reason, const QByteArray &contentType,
                                     const QByteArray &body)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    if (!contentType.isEmpty())
        raw += "Content-Type: " + contentType + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n";
    raw += body;
    return raw;
}

QByteArray FaultHttpServer::redirect(int status, const QByteArray &location)
{
    static const std::map<int, QByteArray> reasons{{301, "Moved Permanently"},
                                                   {302, "Found"},
                                                   {303, "See Other"},
                                                   {307, "Temporary Redirect"},
                                                   {308, "Permanent Redirect"}};
    const auto reason = reasons.find(status);
    return "HTTP/1.1 " + QByteArray::number(status) + " " +
           (reason == reasons.end() ? QByteArray("Redirect") : reason->second) + "\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

quint16 FaultHttpServer::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    // The port has to be read while the probe still listens; after close() it would be 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

bool FaultHttpServer::aimsAt(const Request &request, const char *path)
{
    // For "/api/users" this accepts "/api/users" and "/api/users?page=2", but not "/api/users/5".
    return request.target == path || request.target.startsWith(QByteArray(QByteArray(path) + '?'));
}

std::function<FaultHttpServer::Fault(const FaultHttpServer::Request &)>
FaultHttpServer::faultOn(const char *path, int skip, int count, Fault fault)
{
    // The counter is shared, so copies of the returned function go on counting together. Only
    // requests to `path` advance it: with skip 1 and count 2, the first passes, the second and
    // third meet the fault, and the fourth passes again.
    auto seen = std::make_shared<int>(0);
    return [=](const Request &request) {
        if (!aimsAt(request, path))
            return Fault{};
        const int index = (*seen)++;
        return index >= skip && (count == 0 || index < skip + count) ? fault : Fault{};
    };
}

FaultHttpServer::Fault FaultHttpServer::answer(int status, const QByteArray &reason)
{
    return {Fault::Kind::Answer, response(status, reason, {}, {}), {}};
}

void FaultHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        pending_[socket] = {};
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.erase(socket);
            // The socket is still emitting its signal here, so it is deleted later from the event
            // loop.
            socket->deleteLater();
        });
    }
}

void FaultHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = pending_[socket];
    buffer += socket->readAll();
    if (buffer.size() > maxRequestBytes) {
        // The abort can run the disconnected handler at once, which erases the entry `buffer`
        // refers to; nothing may touch it afterwards.
        socket->abort();
        return;
    }

    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // value() gives an empty string for a missing part, so a malformed request line yields empty
    // fields.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers[name] = value;
        if (name == "content-length")
            contentLength = value.toLongLong();
    }
    const qsizetype bodyStart = headerEnd + 4;
    // With a Content-Length of 10 and 4 body bytes so far, this waits, and the next readyRead
    // parses the buffer again from the start. Without that header the length is 0 and the request
    // ends at the blank line.
    if (buffer.size() - bodyStart < contentLength)
        return;
    request.body = buffer.mid(bodyStart, contentLength);
    // Emptied before answering, so that later bytes on a connection left open are not read as part
    // of this request.
    buffer.clear();
    requests_.push_back(std::move(request));

    switch (mode_) {
    case Mode::Proxy: {
        // Asked exactly once per request, since the chooser may count its calls, as the one from
        // faultOn does.
        const Fault fault = fault_(requests_.back());
        if (fault.kind == Fault::Kind::Answer) {
            socket->write(fault.raw);
            socket->disconnectFromHost();
            return;
        }
        // The index is passed because further requests may move the vector's elements while the
        // reply is pending.
        forward(socket, requests_.size() - 1, fault);
        return;
    }
    case Mode::PerRequest:
        socket->write(answer_(requests_.back()));
        socket->disconnectFromHost();
        return;
    case Mode::Silent:
        return;
    case Mode::Reset: {
        // A zero linger time turns the close into a reset.
        const linger resetOnClose{1, 0};
        // This must come before abort(), which closes the descriptor.
        setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
                   sizeof resetOnClose);
        socket->abort();
        return;
    }
    case Mode::Slow:
        sendSlowly(socket);
        return;
    case Mode::Respond:
        socket->write(response_);
        socket->disconnectFromHost();
        return;
    }
}

void FaultHttpServer::forward(QTcpSocket *socket, std::size_t index, Fault fault)
{
    const Request &request = requests_[index];
    QNetworkRequest out(QUrl(upstream_ + QString::fromLatin1(request.target)));
    // Only these headers are carried over; the network manager produces those the new request
    // needs, such as Host and Content-Length.
    for (const auto &[name, value] : request.headers)
        if (name == "content-type" || name == "accept" || name == "authorization")
            out.setRawHeader(name, value);
    QNetworkReply *reply = network_.sendCustomRequest(out, request.method, request.body);
    QPointer<QTcpSocket> client(socket);
    connect(reply, &QNetworkReply::finished, this, [this, reply, client, index, fault] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Recorded before looking at the client, so the status is known even if the client has
        // gone. Without an HTTP answer the attribute is absent and gives 0.
        requests_[index].upstreamStatus = status;
        if (!client)
            return;
        if (fault.kind == Fault::Kind::Close) {
            // The server did the work; its answer never reaches the client.
            client->abort();
            return;
        }
        // The answer is built anew: status, reason, content type and body survive, while other
        // upstream headers are dropped.
        const QByteArray answer =
            response(status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                     reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll());
        // The client is checked again here because it may have left during the delay; the request
        // then stays marked as undelivered.
        const auto deliver = [this, client, index, answer] {
            if (!client || client->state() != QAbstractSocket::ConnectedState)
                return;
            client->write(answer);
            client->disconnectFromHost();
            requests_[index].answerDelivered = true;
        };
        if (fault.kind == Fault::Kind::Delay)
            QTimer::singleShot(fault.delay, client, deliver);
        else
            deliver();
    });
}

void FaultHttpServer::sendSlowly(QTcpSocket *socket)
{
    // The timer belongs to the socket, so a client that gives up ends the drip.
    auto *timer = new QTimer(socket);
    // Rounded up so that no remainder is left over: 10 bytes in 4 pieces go out as 3, 3, 3 and 1.
    // Short responses can need fewer pieces than asked for.
    const qsizetype pieceSize = (response_.size() + pieces_ - 1) / pieces_;
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, pieceSize, sent] {
        // The response is read afresh at each tick, so it must not be replaced while a drip is
        // running.
        socket->write(response_.mid(*sent, pieceSize));
        *sent += pieceSize;
        if (*sent >= response_.size()) {
            // Stopped first, since the socket outlives this call and another tick would write to
            // it while it closes.
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    // The first piece leaves after one full interval, not at once.
    timer->start(interval_);
}

} // namespace rollmere::testing
