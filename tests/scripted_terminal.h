#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace testing_support {

// A bare terminal on loopback, over UDP or TCP, that answers through a script written by the test,
// so a test can play a terminal that numbers, times, sizes or damages its answers otherwise than
// the simulator does. It builds its packets by hand and shares no code with the client or the
// simulator.
class ScriptedTerminal : public QObject
{
public:
    struct Request
    {
        int command = 0;
        int replyId = 0;
        QByteArray payload;
    };
    using Script = std::function<void(ScriptedTerminal &, const Request &)>;

    explicit ScriptedTerminal(Script script, bool tcp = false) : m_tcp(tcp), m_script(std::move(script))
    {
        if (m_tcp) {
            m_server.listen(QHostAddress::LocalHost, 0);
            QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
                m_stream = m_server.nextPendingConnection();
                m_inbox.clear();
                QObject::connect(m_stream, &QTcpSocket::readyRead, this, [this] { readStream(); });
            });
            return;
        }
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, this, [this] { readDatagrams(); });
    }

    quint16 port() const { return m_tcp ? m_server.serverPort() : m_socket.localPort(); }
    int requests(int command) const
    {
        const auto it = m_counts.find(command);
        return it == m_counts.end() ? 0 : it->second;
    }
    // Every request as it arrived.
    const std::vector<Request> &received() const { return m_received; }

    // From now on every packet carries the next number of the terminal's own counter instead of
    // the reply id it is given.
    void useOwnNumbering(int start) { m_ownCounter = start; }
    // From now on every packet carries a valid checksum.
    void signPackets() { m_sign = true; }

    // One packet to the client, now or after `delayMs`. A damaged packet carries a checksum that
    // does not fit its bytes, as after a bit flipped on the way.
    void send(int code, int replyId, QByteArray payload = {}, int delayMs = 0, bool damaged = false)
    {
        if (m_ownCounter >= 0)
            replyId = ++m_ownCounter;
        QByteArray packet(8, '\0');
        qToLittleEndian<quint16>(static_cast<quint16>(code), packet.data());
        qToLittleEndian<quint16>(static_cast<quint16>(m_sessionId), packet.data() + 4);
        qToLittleEndian<quint16>(static_cast<quint16>(replyId % 65535), packet.data() + 6);
        packet.append(payload);
        if (m_sign || damaged)
            qToLittleEndian<quint16>(static_cast<quint16>(checksum(packet) ^ (damaged ? 0x0101 : 0)),
                                     packet.data() + 2);
        if (m_tcp) {
            QByteArray top(8, '\0');
            qToLittleEndian<quint16>(0x5050, top.data());
            qToLittleEndian<quint16>(0x7D82, top.data() + 2);
            qToLittleEndian<quint32>(static_cast<quint32>(packet.size()), top.data() + 4);
            packet.prepend(top);
        }
        if (delayMs <= 0) {
            write(packet);
            return;
        }
        QTimer::singleShot(delayMs, this, [this, packet] { write(packet); });
    }

    static QByteArray u32(quint32 value)
    {
        QByteArray out(4, '\0');
        qToLittleEndian<quint32>(value, out.data());
        return out;
    }
    static quint32 readU32(const QByteArray &bytes, int at)
    {
        return qFromLittleEndian<quint32>(bytes.constData() + at);
    }

private:
    // The terminals' checksum of a packet whose checksum field is zero: the sum of its 16-bit words
    // with every carry added back in, subtracted from 0xFFFE (modulo 0xFFFF).
    static quint16 checksum(const QByteArray &packet)
    {
        quint64 sum = 0;
        int i = 0;
        for (; i + 1 < packet.size(); i += 2)
            sum += qFromLittleEndian<quint16>(packet.constData() + i);
        if (i < packet.size())
            sum += static_cast<quint8>(packet[i]);
        while (sum > 0xFFFF)
            sum = (sum & 0xFFFF) + (sum >> 16);
        const qint64 n = 0xFFFE - static_cast<qint64>(sum);
        return static_cast<quint16>(n < 0 ? n + 0xFFFF : n);
    }

    void write(const QByteArray &packet)
    {
        if (m_tcp) {
            if (m_stream)
                m_stream->write(packet);
            return;
        }
        m_socket.writeDatagram(packet, m_peer, m_peerPort);
    }

    void readDatagrams()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            m_peer = datagram.senderAddress();
            m_peerPort = static_cast<quint16>(datagram.senderPort());
            take(datagram.data());
        }
    }

    void readStream()
    {
        m_inbox += m_stream->readAll();
        while (m_inbox.size() >= 8) {
            const auto length = static_cast<qsizetype>(qFromLittleEndian<quint32>(m_inbox.constData() + 4));
            if (m_inbox.size() < 8 + length)
                return;
            const QByteArray packet = m_inbox.mid(8, length);
            m_inbox.remove(0, 8 + length);
            take(packet);
        }
    }

    void take(const QByteArray &bytes)
    {
        if (bytes.size() < 8)
            return;
        Request request;
        request.command = qFromLittleEndian<quint16>(bytes.constData());
        request.replyId = qFromLittleEndian<quint16>(bytes.constData() + 6);
        request.payload = bytes.mid(8);
        ++m_counts[request.command];
        m_received.push_back(request);
        m_script(*this, request);
    }

    bool m_tcp;
    QUdpSocket m_socket;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_stream;
    QByteArray m_inbox;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    int m_sessionId = 77;
    int m_ownCounter = -1;
    bool m_sign = false;
    std::map<int, int> m_counts;
    std::vector<Request> m_received;
    Script m_script;
};

} // namespace testing_support
