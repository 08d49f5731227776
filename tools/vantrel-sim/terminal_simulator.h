#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "tools/vantrel-sim/encoded_tables.h"
#include "tools/vantrel-sim/sim_peer.h"
#include "tools/vantrel-sim/simulator_data.h"
#include "tools/vantrel-sim/simulator_options.h"

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace vantrel::sim {

// The terminal side of the protocol on loopback, TCP and UDP on one port, single-threaded on
// the Qt event loop. Tests embed it in-process; the vantrel-sim program wraps it.
class TerminalSimulator : public QObject
{
    Q_OBJECT
public:
    struct ReceivedPacket
    {
        bool tcp = false;
        int command = 0;
        int sessionId = 0;
        int replyId = 0;
        QByteArray payload;
    };

    explicit TerminalSimulator(SimulatorOptions options, QObject *parent = nullptr);
    ~TerminalSimulator() override;

    // Loads or generates the data unless set already, then binds TCP and UDP on one port.
    bool listen(QString *error);
    void close();
    quint16 port() const { return port_; }
    QHostAddress address() const { return address_; }

    void setData(SimulatorData data);
    const SimulatorData &data() const { return data_; }

    // From now on `command` is answered with an error, as by a terminal that changes its mind.
    void refuse(int command) { options_.refused.insert(command); }

    // A punch at the terminal: appended to the log (and to the state file) and reported to every
    // peer with events on.
    void injectPunch(const QString &userId);

    // A power cut and a new start. Every TCP connection is closed and every session forgotten, with
    // its event registration, its prepared table and its answers not yet sent; users and log stay.
    // For `downtime` nothing is answered (datagrams are dropped, new connections never served); a
    // request of an old session that comes afterwards is answered 2005, as from a stranger.
    void restart(std::chrono::milliseconds downtime = std::chrono::milliseconds(0));
    bool isDown() const { return down_; }

    // The log emptied at the terminal, as an administrator does; users stay.
    void clearLog();

    // From now on this share (0..1) of event packets is lost on its way.
    void setEventDrop(double rate) { options_.eventDrop = rate; }

    // What arrived, for tests: the latest 100000 to 200000 packets, acknowledgements (2000) too.
    QList<ReceivedPacket> received() const { return received_; }
    int requestCount(int command) const;
    void clearReceived();
    int tcpConnectionCount() const { return tcpConnections_; }
    int peersWithEvents() const;

Q_SIGNALS:
    void packetReceived(int command);
    void eventSent(int records);

private:
    void acceptTcp();
    void readTcp(quint64 peerId);
    void readUdp();
    SimPeer *findPeer(quint64 id);
    SimPeer &addPeer(bool tcp);
    void removePeerLater(quint64 id);

    void handlePacket(SimPeer &peer, const Bytes &packet);
    void answer(SimPeer &peer, int command, int replyId, const Bytes &payload);
    void answerReadWithBuffer(SimPeer &peer, int replyId, const Bytes &payload);
    void answerReadChunk(SimPeer &peer, int replyId, const Bytes &payload);
    Bytes memoryCounters() const;

    QByteArray reply(const SimPeer &peer, int code, int replyId, std::span<const std::uint8_t> payload);
    void send(SimPeer &peer, int code, int replyId, std::span<const std::uint8_t> payload = {});
    void sendRaw(SimPeer &peer, QByteArray bytes);
    // Holds the units of one answer back for `delayMs`, then sends them after whatever is queued.
    void sendLate(SimPeer &peer, std::vector<QByteArray> units, int delayMs);
    void closePeer(SimPeer &peer);
    void dropPeers();
    void comeBack();
    // Writes users and log to the state file, when there is one.
    bool saveState(QString *error);
    void saveStateOrWarn();

    void queuePunch(AttendanceLog log);
    void flushPunches();
    void livePunch();
    CivilDateTime punchTime();

    SimulatorOptions options_;
    SimulatorData data_;
    bool hasData_ = false;
    EncodedTables tables_;

    QTcpServer *tcpServer_ = nullptr;
    QUdpSocket *udpSocket_ = nullptr;
    QHostAddress address_;
    quint16 port_ = 0;

    std::map<quint64, std::unique_ptr<SimPeer>> peers_;
    std::map<QString, quint64> udpPeers_;
    quint64 nextPeerId_ = 1;
    int tcpConnections_ = 0;

    std::mt19937_64 faultRng_;
    std::mt19937_64 sessionRng_;
    std::mt19937_64 eventRng_;
    std::mt19937_64 eventDropRng_;
    bool topCorrupted_ = false;
    bool transferCut_ = false;
    int shortChunksLeft_ = 0;
    int badAcksLeft_ = 0;
    int chunkRequests_ = 0;

    std::deque<AttendanceLog> pendingPunches_;
    bool flushScheduled_ = false;
    std::optional<CivilDateTime> clock_;
    QTimer liveTimer_;

    bool down_ = false;
    QTimer downTimer_;
    // Accepted while down: never served, reset when the terminal is back.
    std::vector<QPointer<QTcpSocket>> deafConnections_;

    QList<ReceivedPacket> received_;
};

} // namespace vantrel::sim
