#pragma once

#include <functional>
#include <map>

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace testing_support {

// A bare UDP terminal on loopback that answers through a script written by the test, so a test
// can play a terminal that numbers, times or sizes its answers otherwise than the simulator does.
// It builds its packets by hand and shares no code with the client or the simulator.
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

    explicit ScriptedTerminal(Script script) : m_script(std::move(script))
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, this, [this] { read(); });
    }

    quint16 port() const { return m_socket.localPort(); }
    int requests(int command) const
    {
        const auto it = m_counts.find(command);
        return it == m_counts.end() ? 0 : it->second;
    }

    // From now on every packet carries the next number of the terminal's own counter instead of
    // the reply id it is given.
    void useOwnNumbering(int start) { m_ownCounter = start; }

    // One datagram to the client, now or after `delayMs`.
    void send(int code, int replyId, QByteArray payload = {}, int delayMs = 0)
    {
        if (m_ownCounter >= 0)
            replyId = ++m_ownCounter;
        QByteArray packet(8, '\0');
        qToLittleEndian<quint16>(static_cast<quint16>(code), packet.data());
        qToLittleEndian<quint16>(static_cast<quint16>(m_sessionId), packet.data() + 4);
        qToLittleEndian<quint16>(static_cast<quint16>(replyId % 65535), packet.data() + 6);
        packet.append(payload);
        if (delayMs <= 0) {
            m_socket.writeDatagram(packet, m_peer, m_peerPort);
            return;
        }
        QTimer::singleShot(delayMs, this,
                           [this, packet] { m_socket.writeDatagram(packet, m_peer, m_peerPort); });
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
    void read()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            const QByteArray bytes = datagram.data();
            if (bytes.size() < 8)
                continue;
            m_peer = datagram.senderAddress();
            m_peerPort = static_cast<quint16>(datagram.senderPort());
            Request request;
            request.command = qFromLittleEndian<quint16>(bytes.constData());
            request.replyId = qFromLittleEndian<quint16>(bytes.constData() + 6);
            request.payload = bytes.mid(8);
            ++m_counts[request.command];
            m_script(*this, request);
        }
    }

    QUdpSocket m_socket;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    int m_sessionId = 77;
    int m_ownCounter = -1;
    std::map<int, int> m_counts;
    Script m_script;
};

} // namespace testing_support
