#include "vantrel/session/terminal_session.h"

#include <chrono>

#include <QNetworkDatagram>

#include <qcoro/qcorotimer.h>

#include "vantrel/codec/codes.h"
#include "vantrel/codec/packet.h"
#include "vantrel/codec/reply_checksum.h"

namespace vantrel {
namespace {

Bytes toBytes(const QByteArray &array)
{
    return Bytes(reinterpret_cast<const std::uint8_t *>(array.constData()),
                 reinterpret_cast<const std::uint8_t *>(array.constData()) + array.size());
}

QByteArray toByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::string describeCommand(int code)
{
    return "command " + std::to_string(code) + " (" + commandName(code) + ")";
}

} // namespace

TerminalSession::TerminalSession(QString ip_, QString password_, int port_, bool useTcp_,
                                 std::chrono::milliseconds timeout_)
    : m_ip(std::move(ip_)), m_port(port_), m_timeout(timeout_), m_useTcp(useTcp_),
      m_password(std::move(password_))
{}

TerminalSession::~TerminalSession()
{
    closeTransport();
}

SessionPtr TerminalSession::create(QString ip, QString password, int port, bool useTcp,
                                   std::chrono::milliseconds timeout)
{
    return std::make_shared<TerminalSession>(std::move(ip), std::move(password), port, useTcp, timeout);
}

TerminalSession::ExchangeGuard &TerminalSession::ExchangeGuard::operator=(ExchangeGuard &&other) noexcept
{
    if (this != &other) {
        release();
        m_session = std::exchange(other.m_session, nullptr);
    }
    return *this;
}

TerminalSession::ExchangeGuard::~ExchangeGuard()
{
    release();
}

void TerminalSession::ExchangeGuard::release()
{
    if (auto session = std::exchange(m_session, nullptr)) {
        session->m_exchangeBusy = false;
        session->wake();
    }
}

void TerminalSession::WakeAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    auto waiter = std::make_shared<Waiter>();
    waiter->handle = handle;
    waiter->timer = std::make_unique<QTimer>();
    waiter->timer->setSingleShot(true);
    QObject::connect(waiter->timer.get(), &QTimer::timeout, session, [waiter] {
        if (waiter->done)
            return;
        waiter->done = true;
        // Still inside the timer's own signal: let the event loop delete it.
        waiter->timer.release()->deleteLater();
        waiter->handle.resume();
    });
    waiter->timer->start(std::max(timeout, std::chrono::milliseconds(0)));
    std::erase_if(session->m_waiters, [](const auto &w) { return w->done; });
    session->m_waiters.push_back(std::move(waiter));
}

void TerminalSession::wake()
{
    if (m_wakePosted || m_waiters.empty())
        return;
    m_wakePosted = true;
    QMetaObject::invokeMethod(this, &TerminalSession::resumeWaiters, Qt::QueuedConnection);
}

void TerminalSession::resumeWaiters()
{
    m_wakePosted = false;
    // A resumed coroutine may drop the last owner of this session.
    const auto keepAlive = weak_from_this().lock();
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto &waiter : waiters) {
        if (waiter->done)
            continue;
        waiter->done = true;
        waiter->timer.reset();
        waiter->handle.resume();
    }
}

QCoro::Task<TerminalSession::ExchangeGuard> TerminalSession::lockExchanges()
{
    // Waiters are woken by every queue change; each holder's own waits are bounded, so this is too.
    while (m_exchangeBusy)
        co_await changed(m_timeout);
    m_exchangeBusy = true;
    co_return ExchangeGuard(QPointer<TerminalSession>(this));
}

QCoro::Task<CommandReply> TerminalSession::command(int code, Bytes commandString)
{
    auto guard = co_await lockExchanges();
    co_return co_await commandLocked(code, std::move(commandString));
}

QCoro::Task<CommandReply> TerminalSession::commandLocked(int code, Bytes commandString)
{
    // A datagram may be lost either way, and a damaged reply is dropped: the request is sent again,
    // with the same reply id, so that a late answer to an earlier copy is as good as the answer to
    // the last one. Over TCP nothing else is lost, so only a dropped damaged reply is worth it.
    for (int attempt = 0; attempt < retryAttempts; ++attempt) {
        const int damagedBefore = m_damagedPackets;
        if (auto reply = co_await tryCommandLocked(code, commandString))
            co_return *reply;
        if (m_useTcp && m_damagedPackets == damagedBefore)
            break;
    }
    skipReplyIds(1024);
    throw TerminalNetworkError(noReplyText(m_timeout) + " (" + describeCommand(code) + ")");
}

QCoro::Task<std::optional<CommandReply>> TerminalSession::tryCommandLocked(int code, Bytes commandString)
{
    if (!m_connected && code != cmdConnect && code != cmdAuth)
        throw TerminalConnectionError("Instance is not connected.");

    const Bytes request = Util::createHeader(code, m_sessionId, m_replyId, commandString);
    const std::size_t offset = headerOffset();
    m_requestId = readU16(request.data() + 6);
    std::optional<Bytes> reply;
    try {
        // Nothing queued now can answer this request.
        m_droppedPackets += static_cast<int>(m_replies.packets.size());
        clearQueue(m_replies);
        sendPacket(request);
        const auto deadline = std::chrono::steady_clock::now() + m_timeout;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            reply = co_await takePacket(m_replies, left, false);
            if (!reply)
                break;
            const int id = readU16(reply->data() + offset + 6);
            if (code == cmdConnect) {
                m_echoesReplyIds = id == m_requestId;
                m_checksumsReplies = Util::replyChecksumValid(reply->data() + offset, reply->size() - offset);
            }
            // A late answer to a request that was given up on carries that request's id.
            if (!m_echoesReplyIds || id == m_requestId)
                break;
            ++m_droppedPackets;
            reply.reset();
        }
    } catch (const TerminalError &e) {
        throw TerminalNetworkError(e.what());
    }
    if (!reply)
        co_return std::nullopt;
    const Bytes &packet = *reply;

    // Packets in the queues are whole (the TCP stream is reassembled on arrival) and at least
    // a header long.
    const std::uint8_t *header = packet.data() + offset;
    const int replyCode = readU16(header);
    m_replyId = readU16(header + 6);
    if (code == cmdConnect)
        m_sessionId = readU16(header + 4);
    co_return CommandReply{isAcceptedReply(replyCode), replyCode,
                           Bytes(packet.begin() + static_cast<std::ptrdiff_t>(offset + 8), packet.end()),
                           m_replyId};
}

void TerminalSession::skipReplyIds(int count)
{
    m_replyId = (m_replyId + count) % 65535;
}

void TerminalSession::enqueue(PacketQueue &queue, Bytes packet)
{
    queue.bytes += packet.size();
    queue.packets.push_back(std::move(packet));
    while (queue.packets.size() > maxQueuedPackets || queue.bytes > maxQueuedBytes) {
        queue.bytes -= queue.packets.front().size();
        queue.packets.pop_front();
        ++m_droppedPackets;
    }
}

std::optional<Bytes> TerminalSession::dequeue(PacketQueue &queue)
{
    if (queue.packets.empty())
        return std::nullopt;
    Bytes packet = std::move(queue.packets.front());
    queue.packets.pop_front();
    queue.bytes -= packet.size();
    return packet;
}

void TerminalSession::clearQueue(PacketQueue &queue)
{
    queue.packets.clear();
    queue.bytes = 0;
}

QCoro::Task<std::optional<Bytes>>
TerminalSession::takePacket(PacketQueue &queue, std::chrono::milliseconds wait, bool untilCaptureStops)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (auto packet = dequeue(queue))
            co_return packet;
        if (!m_transportError.empty())
            throw TerminalNetworkError(m_transportError);
        if (untilCaptureStops && !m_capturing)
            co_return std::nullopt;
        // Nothing to read yet: time for the work left for this moment, then look again.
        if (&queue == &m_replies && m_deferredWork) {
            runDeferredWork();
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return std::nullopt;
        co_await changed(left);
    }
}

void TerminalSession::runDeferredWork()
{
    if (auto work = std::exchange(m_deferredWork, nullptr))
        work();
}

QCoro::Task<std::optional<Bytes>> TerminalSession::tryNextReplyPacket(std::chrono::milliseconds wait)
{
    return takePacket(m_replies, wait, false);
}

void TerminalSession::discardEvents()
{
    m_droppedPackets += static_cast<int>(m_events.packets.size());
    clearQueue(m_events);
}

std::string TerminalSession::noReplyText(std::chrono::milliseconds wait) const
{
    return "Timed out after " + std::to_string(wait.count()) + " ms waiting for a reply from " +
           m_ip.toStdString() + ":" + std::to_string(m_port);
}

QCoro::Task<std::optional<Bytes>> TerminalSession::nextEventPacket(std::chrono::milliseconds wait)
{
    return takePacket(m_events, wait, true);
}

void TerminalSession::stopLiveCapture()
{
    setLiveCapture(false);
    wake();
}

void TerminalSession::setConnected(bool connected)
{
    if (std::exchange(m_connected, connected) != connected)
        Q_EMIT connectedChanged(connected);
}

void TerminalSession::setLiveCapture(bool capturing)
{
    if (std::exchange(m_capturing, capturing) != capturing)
        Q_EMIT liveCaptureChanged(capturing);
}

quint16 TerminalSession::localPort() const
{
    if (m_tcp)
        return m_tcp->localPort();
    return m_udp ? m_udp->localPort() : 0;
}

bool TerminalSession::hasTransport() const
{
    return m_tcp != nullptr || m_udp != nullptr;
}

QCoro::Task<void> TerminalSession::openTransport()
{
    if (m_abandoned)
        throw TerminalNetworkError("The session with " + m_ip.toStdString() + ":" + std::to_string(m_port) +
                                   " was stopped");
    closeTransport();
    m_checksumsReplies = false;
    m_peer = QHostAddress(m_ip);
    if (m_peer.isNull() || m_peer.protocol() != QAbstractSocket::IPv4Protocol)
        throw TerminalNetworkError("Invalid terminal address \"" + m_ip.toStdString() +
                                   "\": expected a dotted IPv4 address");
    if (m_useTcp) {
        auto *socket = new QTcpSocket(this);
        m_tcp = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, this, &TerminalSession::onTcpReadyRead);
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_tcp == socket)
                failTransport("Connection closed by the terminal " + m_ip.toStdString() + ":" +
                              std::to_string(m_port));
        });
        QObject::connect(
            socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
                if (m_tcp == socket && socket->state() == QAbstractSocket::ConnectedState)
                    failTransport("Connection to " + m_ip.toStdString() + ":" + std::to_string(m_port) +
                                  " failed: " + socket->errorString().toStdString());
            });
        // Waiting for `connected` alone kept a refused connection waiting out the whole time-out; the
        // state is polled from the event loop instead, so a close meanwhile never resumes this inside it.
        socket->connectToHost(m_peer, static_cast<quint16>(m_port));
        const auto deadline = std::chrono::steady_clock::now() + m_timeout;
        while (m_tcp == socket && socket->state() != QAbstractSocket::ConnectedState &&
               socket->state() != QAbstractSocket::UnconnectedState &&
               std::chrono::steady_clock::now() < deadline)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (m_tcp != socket)
            throw TerminalNetworkError("Connection to " + m_ip.toStdString() + " was closed while opening");
        if (socket->state() != QAbstractSocket::ConnectedState) {
            const std::string reason = socket->error() == QAbstractSocket::SocketTimeoutError ||
                                               socket->state() != QAbstractSocket::UnconnectedState
                                           ? "timed out after " + std::to_string(m_timeout.count()) + " ms"
                                           : socket->errorString().toStdString();
            closeTransport();
            throw TerminalNetworkError("Can't connect to " + m_ip.toStdString() + ":" +
                                       std::to_string(m_port) + " over TCP: " + reason);
        }
    } else {
        auto *socket = new QUdpSocket(this);
        m_udp = socket;
        if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
            const std::string reason = socket->errorString().toStdString();
            closeTransport();
            throw TerminalNetworkError("Can't open a UDP socket: " + reason);
        }
        QObject::connect(socket, &QUdpSocket::readyRead, this, &TerminalSession::onUdpReadyRead);
    }
    m_transportError.clear();
    m_sessionId = 0;
    m_replyId = 65534;
}

void TerminalSession::closeTransport()
{
    if (m_tcp) {
        auto *socket = std::exchange(m_tcp, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_udp) {
        auto *socket = std::exchange(m_udp, nullptr);
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    m_tcpBuffer.clear();
    clearQueue(m_replies);
    clearQueue(m_events);
    failTransport("Connection to " + m_ip.toStdString() + ":" + std::to_string(m_port) + " is closed");
}

void TerminalSession::abandon()
{
    m_abandoned = true;
    closeTransport();
}

void TerminalSession::failTransport(const std::string &reason)
{
    if (m_transportError.empty())
        m_transportError = reason;
    wake();
}

void TerminalSession::sendPacket(const Bytes &packet)
{
    if (m_useTcp) {
        if (!m_tcp || m_tcp->state() != QAbstractSocket::ConnectedState)
            throw TerminalNetworkError(m_transportError.empty() ? "Not connected" : m_transportError);
        const QByteArray framed = toByteArray(Util::createTcpTop(packet));
        if (m_tcp->write(framed) != framed.size())
            throw TerminalNetworkError("Can't send to " + m_ip.toStdString() + ":" + std::to_string(m_port) +
                                       ": " + m_tcp->errorString().toStdString());
        // On its way now rather than at the event loop's next turn: every exchange waits for it.
        m_tcp->flush();
    } else {
        if (!m_udp)
            throw TerminalNetworkError(m_transportError.empty() ? "Not connected" : m_transportError);
        const QByteArray datagram = toByteArray(packet);
        if (m_udp->writeDatagram(datagram, m_peer, static_cast<quint16>(m_port)) != datagram.size())
            throw TerminalNetworkError("Can't send to " + m_ip.toStdString() + ":" + std::to_string(m_port) +
                                       ": " + m_udp->errorString().toStdString());
    }
}

void TerminalSession::onTcpReadyRead()
{
    if (!m_tcp)
        return;
    if (m_tcpBuffer.isEmpty())
        m_tcpBuffer = m_tcp->readAll();
    else
        m_tcpBuffer.append(m_tcp->readAll());
    qsizetype offset = 0;
    std::vector<Bytes> packets;
    while (true) {
        const auto *begin = reinterpret_cast<const std::uint8_t *>(m_tcpBuffer.constData()) + offset;
        const auto available = static_cast<std::size_t>(m_tcpBuffer.size() - offset);
        const Util::TcpFrame frame = Util::inspectTcpFrame(begin, available);
        if (frame.kind == Util::TcpFrame::Kind::needMore)
            break;
        if (frame.kind == Util::TcpFrame::Kind::malformed) {
            // The stream can't be resynchronised; nothing after this point can be trusted.
            m_tcpBuffer.clear();
            for (auto &p : packets)
                routePacket(std::move(p));
            auto *socket = std::exchange(m_tcp, nullptr);
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            failTransport("TCP Packet is invalid");
            return;
        }
        packets.emplace_back(begin, begin + frame.size);
        offset += static_cast<qsizetype>(frame.size);
    }
    m_tcpBuffer.remove(0, offset);
    for (auto &p : packets)
        routePacket(std::move(p));
}

void TerminalSession::onUdpReadyRead()
{
    while (m_udp && m_udp->hasPendingDatagrams()) {
        // Asking for the largest datagram saves the extra call that sizes each one first.
        const QNetworkDatagram datagram = m_udp->receiveDatagram(65535);
        // Only the terminal may answer; anything else on this port is noise or an attack.
        if (!datagram.isValid() || datagram.senderPort() != m_port ||
            !datagram.senderAddress().isEqual(m_peer, QHostAddress::TolerantConversion)) {
            ++m_droppedPackets;
            continue;
        }
        Bytes packet = toBytes(datagram.data());
        if (packet.size() < 8) {
            ++m_droppedPackets;
            continue;
        }
        routePacket(std::move(packet));
    }
}

void TerminalSession::routePacket(Bytes packet)
{
    const std::size_t offset = headerOffset();
    if (m_checksumsReplies && !Util::replyChecksumValid(packet.data() + offset, packet.size() - offset)) {
        ++m_droppedPackets;
        ++m_damagedPackets;
        return;
    }
    const int command = readU16(packet.data() + offset);
    enqueue(command == cmdRegEvent ? m_events : m_replies, std::move(packet));
    wake();
}

} // namespace vantrel
