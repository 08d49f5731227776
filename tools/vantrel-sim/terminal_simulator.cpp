/*
 * Plays a terminal on a loopback address, with TCP and UDP on the same port number. A packet from
 * either socket goes through handlePacket to answer, and its reply leaves through the peer's
 * OutputPump, with faults drawn from seeded generators on the way. Peers are looked up by id,
 * because a restart can remove them while timers or queued calls still refer to them. Punches take
 * another path: they are stored in data_, saved, and then flushed as events to the peers that
 * registered. Clients are served once listen has succeeded.
 */
#include "tools/vantrel-sim/terminal_simulator.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <QDateTime>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "tools/vantrel-sim/data_file.h"
#include "tools/vantrel-sim/reply_packet.h"
#include "tools/vantrel-sim/table_contents.h"
#include "tools/vantrel-sim/tcp_write.h"
#include "vantrel/codec/codes.h"
#include "vantrel/codec/comm_key.h"
#include "vantrel/codec/event_records.h"
#include "vantrel/codec/memory_counters.h"
#include "vantrel/codec/packet.h"

namespace vantrel::sim {
namespace {

constexpr int replyError = 2001;
constexpr int udpDataLimit = 1024;
// A UDP payload over IPv4 holds at most 65507 bytes, so this leaves room for the packet header.
constexpr std::size_t udpInlineMax = 65000;
constexpr int portAttempts = 20;
constexpr qsizetype maxReceived = 200000;

QByteArray toQByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

Bytes toBytes(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    return Bytes(p, p + bytes.size());
}

Bytes sizePayload(std::uint32_t size)
{
    Bytes out;
    appendU32(out, size);
    appendU32(out, 0);
    return out;
}

// Records of these sizes decode back one by one when two share a payload.
bool pairable(int eventSize)
{
    return eventSize == 52 || eventSize == 14;
}

} // namespace

// The generators have separate seeds, so a draw from one does not shift the sequence of another:
// seed 0 gives 1, 2, 3 and 4. The first feeds transfer faults, the second session ids, the third
// punches and the fourth lost events. The budgets of short chunks and bad acknowledgements belong
// to the terminal and are shared by its peers.
TerminalSimulator::TerminalSimulator(SimulatorOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), tables_(options_.userLayout, options_.attendanceLayout),
      faultRng_(options_.seed * 0x9E3779B97F4A7C15ull + 1),
      sessionRng_(options_.seed * 0x9E3779B97F4A7C15ull + 2),
      eventRng_(options_.seed * 0x9E3779B97F4A7C15ull + 3),
      eventDropRng_(options_.seed * 0x9E3779B97F4A7C15ull + 4), shortChunksLeft_(options_.shortChunk),
      badAcksLeft_(options_.badChunkAck)
{
    // An invalid date-time leaves clock_ unset, and punches then take the wall clock.
    if (options_.punchClock && options_.punchClock->isValid()) {
        const QDate d = options_.punchClock->date();
        const QTime t = options_.punchClock->time();
        clock_ = CivilDateTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
    }
    // An interval of 0 would make a QTimer fire on every pass of the event loop; listen starts
    // this timer just for intervals above 0.
    liveTimer_.setInterval(std::max(options_.liveIntervalMs, 1));
    connect(&liveTimer_, &QTimer::timeout, this, &TerminalSimulator::livePunch);
    downTimer_.setSingleShot(true);
    connect(&downTimer_, &QTimer::timeout, this, &TerminalSimulator::comeBack);
}

TerminalSimulator::~TerminalSimulator()
{
    close();
}

// Stores the data in the form a client will read back and drops the tables encoded from the old
// data. Until listen has bound a port nothing is written to the state file here, since listen
// saves it itself.
void TerminalSimulator::setData(SimulatorData data)
{
    data_ = normalizedData(std::move(data), options_.userLayout, options_.attendanceLayout);
    hasData_ = true;
    tables_.invalidate();
    if (port_ != 0)
        saveStateOrWarn();
}

// Loads or generates data if setData has supplied none, saves it, encodes the tables and binds
// both sockets. A failure goes through fail, which closes whatever is open, so a terminal that was
// already listening stops as well. An unwritable state file is an error here, while later saves
// print a warning and go on.
bool TerminalSimulator::listen(QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        close();
        return false;
    };

    QString host = options_.bindAddress;
    // QHostAddress parses numeric addresses and does no name lookup.
    if (host == QStringLiteral("localhost"))
        host = QStringLiteral("127.0.0.1");
    QHostAddress address;
    if (!address.setAddress(host) || !address.isLoopback())
        return fail(QStringLiteral("refusing to bind %1: only loopback addresses are allowed")
                        .arg(options_.bindAddress));

    try {
        if (!hasData_) {
            // An existing state file wins over dataFile, and dataFile over the seed, so a log
            // changed in an earlier run carries on. Data given through setData skips this choice
            // and overwrites the state file below.
            const bool restored = !options_.stateFile.isEmpty() && QFileInfo::exists(options_.stateFile);
            const QString file = restored ? options_.stateFile : options_.dataFile;
            if (!file.isEmpty()) {
                std::string why;
                auto loaded = loadDataFile(file.toStdString(), &why);
                if (!loaded)
                    return fail(QString::fromStdString(why));
                setData(std::move(*loaded));
            } else {
                const QDate end = options_.endDate.value_or(QDate::currentDate());
                setData(generateData(options_.users, options_.punches, options_.seed, end,
                                     options_.userLayout == 28));
            }
        }
    } catch (const std::exception &e) {
        return fail(
            QStringLiteral("data does not fit the table layouts: %1").arg(QString::fromUtf8(e.what())));
    }
    if (QString why; !saveState(&why))
        return fail(why);
    // Encoded before the first client comes, so that no download pays for it.
    tables_.encodeAhead(data_);

    // Frees the port of an earlier listen before it is bound again.
    close();
    // With port 0 the system picks the TCP port, and UDP must then get the same number, which
    // another program may hold; a new attempt brings a new pick. A fixed port is tried once.
    const int attempts = options_.port == 0 ? portAttempts : 1;
    QString why;
    for (int i = 0; i < attempts; ++i) {
        tcpServer_ = new QTcpServer(this);
        if (!tcpServer_->listen(address, options_.port)) {
            why = QStringLiteral("TCP %1:%2: %3").arg(host).arg(options_.port).arg(tcpServer_->errorString());
            close();
            continue;
        }
        udpSocket_ = new QUdpSocket(this);
        if (!udpSocket_->bind(address, tcpServer_->serverPort())) {
            why = QStringLiteral("UDP %1:%2: %3")
                      .arg(host)
                      .arg(tcpServer_->serverPort())
                      .arg(udpSocket_->errorString());
            close();
            continue;
        }
        address_ = address;
        port_ = tcpServer_->serverPort();
        connect(tcpServer_, &QTcpServer::newConnection, this, &TerminalSimulator::acceptTcp);
        connect(udpSocket_, &QUdpSocket::readyRead, this, &TerminalSimulator::readUdp);
        if (options_.liveIntervalMs > 0)
            liveTimer_.start();
        return true;
    }
    return fail(why);
}

// Peers go before the sockets they answer through, and comeBack also cancels a running downtime.
// This can be called with nothing open, since deleting a null pointer does nothing.
void TerminalSimulator::close()
{
    liveTimer_.stop();
    dropPeers();
    comeBack();
    delete tcpServer_;
    tcpServer_ = nullptr;
    delete udpSocket_;
    udpSocket_ = nullptr;
    port_ = 0;
}

void TerminalSimulator::dropPeers()
{
    for (auto &[id, peer] : peers_) {
        if (peer->socket) {
            // Disconnected first, so that abort does not queue a removal through the disconnected
            // signal. Deletion is deferred because this can run inside the socket's own readyRead
            // handler.
            peer->socket->disconnect(this);
            peer->socket->abort();
            peer->socket->deleteLater();
        }
    }
    // Their pumps go with them, and late answers find no peer: nothing queued is sent.
    peers_.clear();
    udpPeers_.clear();
}

// Forgets the sessions but keeps data_ and both listening sockets. During the downtime acceptTcp
// takes connections without answering them and readUdp throws datagrams away. A second restart
// replaces the downtime of the first; with a downtime of 0 new clients are served at once.
void TerminalSimulator::restart(std::chrono::milliseconds downtime)
{
    dropPeers();
    comeBack();
    if (downtime.count() > 0) {
        down_ = true;
        downTimer_.start(downtime);
    }
}

void TerminalSimulator::comeBack()
{
    downTimer_.stop();
    down_ = false;
    // A connection accepted while down belongs to no session of the new start: its next segment
    // meets a reset.
    for (const QPointer<QTcpSocket> &socket : deafConnections_) {
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    deafConnections_.clear();
}

// Peers keep the table they have prepared, so a download already begun can go on. The old tables
// are dropped before encoding ahead, as they still hold the removed punches.
void TerminalSimulator::clearLog()
{
    data_.attendances.clear();
    tables_.invalidate();
    tables_.encodeAhead(data_);
    saveStateOrWarn();
}

bool TerminalSimulator::saveState(QString *error)
{
    if (options_.stateFile.isEmpty())
        return true;
    std::string why;
    if (writeDataFile(data_, options_.stateFile.toStdString(), &why))
        return true;
    if (error)
        *error = QString::fromStdString(why);
    return false;
}

void TerminalSimulator::saveStateOrWarn()
{
    QString why;
    if (!saveState(&why))
        std::fprintf(stderr, "vantrel-sim: %s\n", qPrintable(why));
}

// Counts requests that were refused or left unanswered too. Entries dropped by clearReceived or by
// the size limit in handlePacket no longer count.
int TerminalSimulator::requestCount(int command) const
{
    return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                          [&](const ReceivedPacket &p) { return p.command == command; }));
}

void TerminalSimulator::clearReceived()
{
    received_.clear();
}

// A peer gone silent through silentAfter still counts; one closed by closePeer does not, because
// its flag is cleared there.
int TerminalSimulator::peersWithEvents() const
{
    return static_cast<int>(std::count_if(peers_.begin(), peers_.end(),
                                          [](const auto &entry) { return entry.second->eventsOn; }));
}

SimPeer *TerminalSimulator::findPeer(quint64 id)
{
    const auto it = peers_.find(id);
    return it == peers_.end() ? nullptr : it->second.get();
}

// The peer lives on the heap, so the returned reference stays valid when the map changes around
// it. Ids count up and are not handed out again, so a late callback finds nothing instead of a
// different client. The caller fills in the socket or the address afterwards, before anything is
// sent.
SimPeer &TerminalSimulator::addPeer(bool tcp)
{
    auto peer = std::make_unique<SimPeer>();
    peer->id = nextPeerId_++;
    peer->tcp = tcp;
    SimPeer &ref = *peer;
    const quint64 id = ref.id;
    // Bytes for a TCP connection that has meanwhile closed are dropped here; UDP has no connection
    // to check.
    auto write = [this, id](const QByteArray &bytes) {
        SimPeer *p = findPeer(id);
        if (!p)
            return;
        if (p->tcp) {
            if (p->socket && p->socket->state() == QAbstractSocket::ConnectedState) {
                writeTcp(*p->socket, bytes);
            }
        } else if (udpSocket_) {
            udpSocket_->writeDatagram(bytes, p->address, p->port);
        }
    };
    auto closeLink = [this, id] {
        SimPeer *p = findPeer(id);
        if (!p)
            return;
        if (p->tcp && p->socket)
            p->socket->disconnectFromHost();
        removePeerLater(id);
    };
    ref.pump = std::make_unique<OutputPump>(write, closeLink, tcp && options_.splitTcp, faultRng_);
    peers_.emplace(id, std::move(peer));
    return ref;
}

// closeLink and the disconnected signal can both queue a removal for one peer; the second finds no
// entry and does nothing. The socket is detached from this object before its deletion, so that no
// later signal arrives for the erased peer.
void TerminalSimulator::removePeerLater(quint64 id)
{
    // Never from inside the peer's own pump or socket handler.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            const auto it = peers_.find(id);
            if (it == peers_.end())
                return;
            if (it->second->socket) {
                it->second->socket->disconnect(this);
                it->second->socket->deleteLater();
            }
            // The map is keyed by address text, so the id has to be searched for by value.
            for (auto u = udpPeers_.begin(); u != udpPeers_.end();) {
                u = u->second == id ? udpPeers_.erase(u) : std::next(u);
            }
            peers_.erase(it);
        },
        Qt::QueuedConnection);
}

void TerminalSimulator::acceptTcp()
{
    while (QTcpSocket *socket = tcpServer_->nextPendingConnection()) {
        // A pending connection is a child of the server, and deleting the server in close would
        // delete it too. With this object as parent it lasts until its own deleteLater.
        socket->setParent(this);
        // The server goes on accepting while the terminal is down, so the bytes are read and
        // thrown away, and the client waits without an answer until comeBack aborts the
        // connection.
        if (down_) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            deafConnections_.emplace_back(socket);
            continue;
        }
        ++tcpConnections_;
        // Turns off the delay TCP applies to small segments, so short replies leave at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        SimPeer &peer = addPeer(true);
        peer.socket = socket;
        peer.address = socket->peerAddress();
        peer.port = socket->peerPort();
        const quint64 id = peer.id;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readTcp(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { removePeerLater(id); });
    }
}

// Appends what arrived to the inbox and cuts whole frames from its front. A partial frame stays
// until more bytes come: with a 20-byte frame and 5 bytes of the next, one packet is handled and 5
// bytes remain.
void TerminalSimulator::readTcp(quint64 peerId)
{
    SimPeer *peer = findPeer(peerId);
    if (!peer || !peer->socket)
        return;
    peer->inbox += peer->socket->readAll();
    // A handler may restart the terminal, which takes the peer away.
    while ((peer = findPeer(peerId)) != nullptr && !peer->closing) {
        // Taken anew on each pass, as removing a frame changes the buffer.
        const auto *data = reinterpret_cast<const std::uint8_t *>(peer->inbox.constData());
        const auto frame = Util::inspectTcpFrame(data, static_cast<std::size_t>(peer->inbox.size()));
        if (frame.kind == Util::TcpFrame::Kind::needMore)
            return;
        if (frame.kind == Util::TcpFrame::Kind::malformed) {
            // A stream out of step cannot be resynchronised; a terminal drops such a client.
            peer->closing = true;
            peer->socket->abort();
            removePeerLater(peerId);
            return;
        }
        // frame.size includes the 8 bytes in front of the packet. The packet is copied before the
        // inbox shrinks, because data points into the inbox.
        const Bytes packet(data + 8, data + frame.size);
        peer->inbox.remove(0, static_cast<qsizetype>(frame.size));
        handlePacket(*peer, packet);
    }
}

// Clients are told apart by sender address and port, joined as text, and the first datagram from a
// new pair creates its peer. Datagrams are taken off the socket even while down, so they are not
// answered after the restart. The socket is tested on each pass because a packet's handler may
// close the terminal.
void TerminalSimulator::readUdp()
{
    while (udpSocket_ && udpSocket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udpSocket_->receiveDatagram();
        if (!datagram.isValid() || down_)
            continue;
        const QString key =
            datagram.senderAddress().toString() + QLatin1Char('|') + QString::number(datagram.senderPort());
        SimPeer *peer = nullptr;
        if (const auto it = udpPeers_.find(key); it != udpPeers_.end())
            peer = findPeer(it->second);
        if (!peer) {
            peer = &addPeer(false);
            peer->address = datagram.senderAddress();
            peer->port = static_cast<quint16>(datagram.senderPort());
            udpPeers_[key] = peer->id;
        }
        if (peer->closing)
            continue;
        handlePacket(*peer, toBytes(datagram.data()));
    }
}

// Takes a packet without its TCP top: command at byte 0, session id at 4, reply id at 6, payload
// from 8. It is recorded and announced before any decision about it, so tests also see requests
// that get no answer.
void TerminalSimulator::handlePacket(SimPeer &peer, const Bytes &packet)
{
    if (packet.size() < 8)
        return;
    const int command = readU16(packet.data());
    const int replyId = readU16(packet.data() + 6);
    const Bytes payload(packet.begin() + 8, packet.end());
    // A demo left running for days must not grow without end; tests stay far below this.
    if (received_.size() >= maxReceived)
        received_.remove(0, maxReceived / 2);
    received_.append({peer.tcp, command, readU16(packet.data() + 4), replyId, toQByteArray(payload)});
    const quint64 peerId = peer.id;
    Q_EMIT packetReceived(command);
    // A receiver of the signal may have restarted the terminal, and peer would then refer to freed
    // memory.
    if (!findPeer(peerId))
        return;

    // An acknowledgement from the client gets no answer and does not count towards silentAfter or
    // closeAfter.
    if (command == replyAckOk)
        return;
    ++peer.requests;
    // With silentAfter 3 the first three requests are answered and the fourth is not; 0 silences
    // the peer from the start. With closeAfter 3 the third request is answered and then the link
    // is closed.
    if (peer.closing || (options_.silentAfter >= 0 && peer.requests > options_.silentAfter))
        return;
    answer(peer, command, replyId, payload);
    if (options_.closeAfter >= 0 && peer.requests >= options_.closeAfter && !peer.closing)
        closePeer(peer);
}

// Refusals come first, so even cmdConnect can be refused. Connect and auth stand before the
// authorization check because they are the way to pass it; the commands after it need an
// authorized peer.
void TerminalSimulator::answer(SimPeer &peer, int command, int replyId, const Bytes &payload)
{
    if (options_.refused.count(command)) {
        send(peer, replyError, replyId);
        return;
    }
    if (command == cmdConnect) {
        // The range leaves out 0, which cmdAuth takes to mean that the peer has not connected.
        std::uniform_int_distribution<int> id(1, 65534);
        peer.sessionId = static_cast<quint16>(id(sessionRng_));
        peer.authorized = !options_.commKey.has_value();
        peer.eventsOn = false;
        send(peer, peer.authorized ? replyAckOk : replyUnauthorized, replyId);
        return;
    }
    if (command == cmdAuth) {
        // The expected payload is made from the key and this session's id, so connect has to come
        // first. A mismatch also withdraws an authorization the peer already had.
        bool ok = peer.sessionId != 0;
        if (ok && options_.commKey) {
            try {
                ok = payload == Util::makeCommKey(options_.commKey->toStdString(), peer.sessionId);
            } catch (const std::exception &) {
                ok = false;
            }
        }
        peer.authorized = ok;
        send(peer, ok ? replyAckOk : replyUnauthorized, replyId);
        return;
    }
    if (!peer.authorized) {
        send(peer, replyUnauthorized, replyId);
        return;
    }
    switch (command) {
    case cmdDisconnect:
        peer.authorized = false;
        peer.eventsOn = false;
        peer.prepared.reset();
        send(peer, replyAckOk, replyId);
        return;
    case cmdEnable:
    case cmdVerifyAuth:
    case cmdCancelLiveCapture:
        send(peer, replyAckOk, replyId);
        return;
    case cmdReadSizes:
        send(peer, replyAckOk, replyId, memoryCounters());
        return;
    case cmdRegEvent:
        if (payload.size() < 4) {
            send(peer, replyError, replyId);
            return;
        }
        // The request carries a whole event mask, so one without the attendance bit turns events
        // off again.
        peer.eventsOn = (readU32(payload.data()) & eventFlagAttendance) != 0;
        send(peer, replyAckOk, replyId);
        return;
    case cmdFreeData:
        peer.prepared.reset();
        send(peer, replyAckOk, replyId);
        return;
    case cmdReadWithBuffer:
        answerReadWithBuffer(peer, replyId, payload);
        return;
    case cmdReadChunk:
        answerReadChunk(peer, replyId, payload);
        return;
    default:
        send(peer, replyError, replyId);
        return;
    }
}

// Free counts are computed before the overrides: with 10 users usersAv is 2990, and overriding
// users to 50 leaves it there. Face values can be overridden just while the face block is sent,
// and unknown names are ignored.
Bytes TerminalSimulator::memoryCounters() const
{
    MemoryReader m;
    m.users = static_cast<int>(data_.users.size());
    m.fingers = m.users;
    m.records = static_cast<int>(data_.attendances.size());
    m.fingersCap = 3000;
    m.usersCap = 3000;
    m.recCap = 100000;
    m.fingersAv = m.fingersCap - m.fingers;
    m.usersAv = m.usersCap - m.users;
    m.recAv = m.recCap - m.records;
    if (options_.faceBlock) {
        m.faces = 0;
        m.facesCap = 400;
    }
    for (const auto &[name, value] : options_.counters) {
        int *field = counterField(m, name);
        if (field)
            *field = value;
        else if (name == "faces" && options_.faceBlock)
            m.faces = value;
        else if (name == "facesCap" && options_.faceBlock)
            m.facesCap = value;
    }
    return Util::encodeMemoryCounters(m);
}

// Answers a small table at once; a larger one is kept in peer.prepared, and the client learns its
// size and fetches it with cmdReadChunk. The data set is a 16-bit code at byte 1, hence the
// minimum of 3 bytes. With the limit at 1024, a table of 1024 bytes goes inline and one of 1025 is
// prepared.
void TerminalSimulator::answerReadWithBuffer(SimPeer &peer, int replyId, const Bytes &payload)
{
    if (payload.size() < 3) {
        send(peer, replyError, replyId);
        return;
    }
    std::shared_ptr<const Bytes> table;
    switch (readU16(payload.data() + 1)) {
    case dataSetAttendance:
        table = tables_.attendance(data_);
        break;
    case dataSetUsers:
        table = tables_.users(data_);
        break;
    default:
        send(peer, replyError, replyId);
        return;
    }
    // One datagram cannot carry more than this, whatever the limit says.
    const std::size_t inlineLimit =
        peer.tcp ? static_cast<std::size_t>(std::max(options_.inlineLimit, 0))
                 : std::min<std::size_t>(std::max(options_.inlineLimit, 0), udpInlineMax);
    if (table->size() <= inlineLimit) {
        send(peer, replyData, replyId, *table);
        return;
    }
    Bytes prepare{0};
    appendU32(prepare, static_cast<std::uint32_t>(table->size()));
    appendU32(prepare, 0);
    peer.prepared = std::move(table);
    send(peer, replyPrepareData, replyId, prepare);
}

// Sends a slice of the prepared table as announcement, data and acknowledgement. A request
// reaching past the end is shortened: 1000 bytes wanted from 2000 in a table of 2500 give 500,
// while a start at or past the end is an error. The inline form returns before the chunk faults,
// so it uses up none of their budgets.
void TerminalSimulator::answerReadChunk(SimPeer &peer, int replyId, const Bytes &payload)
{
    if (payload.size() < 8 || !peer.prepared) {
        send(peer, replyError, replyId);
        return;
    }
    const std::size_t start = readU32(payload.data());
    const std::size_t wanted = readU32(payload.data() + 4);
    const Bytes &table = *peer.prepared;
    if (wanted == 0 || start >= table.size()) {
        send(peer, replyError, replyId);
        return;
    }
    const std::span<const std::uint8_t> chunk(table.data() + start, std::min(table.size() - start, wanted));

    if (options_.inlineChunks) {
        send(peer, replyData, replyId, chunk);
        return;
    }
    std::uint32_t announced = static_cast<std::uint32_t>(chunk.size());
    // A chunk of 1 byte is announced as it is, since one fewer would announce nothing; the budget
    // waits for a longer chunk.
    if (shortChunksLeft_ > 0 && announced > 1) {
        --shortChunksLeft_;
        --announced;
    }
    int ackCode = replyAckOk;
    if (badAcksLeft_ > 0) {
        --badAcksLeft_;
        ackCode = replyError;
    }
    // The cut happens once per terminal, on the first chunk that gets here, so a client that
    // connects again is not cut a second time.
    const bool cut = options_.cutTransfer && !transferCut_;
    transferCut_ = transferCut_ || cut;
    // Counted over all peers of the terminal: with lateEvery 3, requests 3, 6 and 9 are late.
    ++chunkRequests_;
    const bool late = options_.lateEvery > 0 && chunkRequests_ % options_.lateEvery == 0;

    if (peer.tcp) {
        QByteArray data = reply(peer, replyData, replyId, chunk);
        // Half of the framed reply leaves the client in the middle of a frame when the link
        // closes.
        if (cut) {
            send(peer, replyPrepareData, replyId, sizePayload(announced));
            sendRaw(peer, data.left(data.size() / 2));
            closePeer(peer);
            return;
        }
        std::vector<QByteArray> units;
        units.push_back(reply(peer, replyPrepareData, replyId, sizePayload(announced)));
        units.push_back(std::move(data));
        units.push_back(reply(peer, ackCode, replyId, {}));
        if (late) {
            sendLate(peer, std::move(units), options_.lateMs);
            return;
        }
        for (QByteArray &unit : units)
            sendRaw(peer, std::move(unit));
        return;
    }

    std::vector<QByteArray> datagrams;
    // Rounds up: 2500 bytes make three datagrams, of 1024, 1024 and 452 bytes.
    datagrams.reserve((chunk.size() + udpDataLimit - 1) / udpDataLimit);
    // The ids wrap to 0 after 65534, so a request with id 65533 has its data numbered 65534, 0 and
    // 1.
    for (std::size_t at = 0; at < chunk.size(); at += udpDataLimit) {
        const std::size_t n = std::min<std::size_t>(udpDataLimit, chunk.size() - at);
        // Consecutive reply ids let the client notice datagrams that arrive out of order.
        const int sequence =
            options_.udpSameId ? replyId : (replyId + 1 + static_cast<int>(datagrams.size())) % 65535;
        datagrams.push_back(reply(peer, replyData, sequence, chunk.subspan(at, n)));
    }
    if (cut) {
        send(peer, replyPrepareData, replyId, sizePayload(announced));
        // Rounded down: of three datagrams one is sent, and of a single one none.
        datagrams.resize(datagrams.size() / 2);
        for (QByteArray &d : datagrams)
            sendRaw(peer, std::move(d));
        closePeer(peer);
        return;
    }
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<QByteArray> out;
    out.push_back(reply(peer, replyPrepareData, replyId, sizePayload(announced)));
    // These faults touch data datagrams; the announcement and the acknowledgement are added around
    // the loop. A datagram swapped back is looked at again on the next pass, so it can slip
    // several places. A lost one skips the draw for a duplicate.
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        if (chance(faultRng_) < options_.udpReorder && i + 1 < datagrams.size())
            std::swap(datagrams[i], datagrams[i + 1]);
        // With udpDropAll the loss is applied to every datagram when it is sent.
        if (!options_.udpDropAll && chance(faultRng_) < options_.udpDrop)
            continue;
        out.push_back(datagrams[i]);
        if (chance(faultRng_) < options_.udpDuplicate)
            out.push_back(datagrams[i]);
    }
    out.push_back(reply(peer, ackCode, replyId, {}));
    if (late) {
        sendLate(peer, std::move(out), options_.lateMs);
        return;
    }
    for (QByteArray &d : out)
        sendRaw(peer, std::move(d));
}

// The packets are already built, with the session and reply ids of their request. They wait under
// the peer's id because the peer may be gone when the timer fires. options_.delayMs still comes on
// top when sendRaw hands them to the pump.
void TerminalSimulator::sendLate(SimPeer &peer, std::vector<QByteArray> units, int delayMs)
{
    QTimer::singleShot(delayMs, this, [this, peerId = peer.id, units = std::move(units)]() mutable {
        SimPeer *target = findPeer(peerId);
        if (!target || target->closing)
            return;
        for (QByteArray &unit : units)
            sendRaw(*target, std::move(unit));
    });
}

QByteArray TerminalSimulator::reply(const SimPeer &peer, int code, int replyId,
                                    std::span<const std::uint8_t> payload)
{
    // Unlike a client's request, a reply's checksum covers the header exactly as sent.
    QByteArray bytes = buildReply(peer.tcp, code, peer.sessionId, replyId, payload);
    // Spoils the first byte of one TCP reply per terminal, so the client meets a frame it cannot
    // recognise.
    if (peer.tcp && options_.corruptTop && !topCorrupted_) {
        topCorrupted_ = true;
        bytes[0] = static_cast<char>(bytes[0] ^ 0xA5);
    }
    std::uniform_real_distribution<double> chance(0, 1);
    if (options_.corruptRate > 0 && chance(faultRng_) < options_.corruptRate) {
        // Over TCP the top stays intact, so the stream keeps its framing and only content is wrong.
        const qsizetype first = peer.tcp ? 8 : 0;
        std::uniform_int_distribution<qsizetype> at(first, bytes.size() - 1);
        // Starts at 1 because a mask of 0 would leave the byte as it was.
        std::uniform_int_distribution<int> mask(1, 255);
        const qsizetype i = at(faultRng_);
        bytes[i] = static_cast<char>(bytes[i] ^ mask(faultRng_));
    }
    return bytes;
}

void TerminalSimulator::send(SimPeer &peer, int code, int replyId, std::span<const std::uint8_t> payload)
{
    sendRaw(peer, reply(peer, code, replyId, payload));
}

// With udpDropAll, announcements, acknowledgements and error replies can be lost here too. Events
// go to the pump directly and are not part of this draw.
void TerminalSimulator::sendRaw(SimPeer &peer, QByteArray bytes)
{
    if (!peer.tcp && options_.udpDropAll && options_.udpDrop > 0) {
        std::uniform_real_distribution<double> chance(0, 1);
        if (chance(faultRng_) < options_.udpDrop)
            return;
    }
    peer.pump->push(std::move(bytes), options_.delayMs);
}

// Marks the peer at once, so that later requests get no answer, but leaves closing the link to the
// pump, with the same delay as data.
void TerminalSimulator::closePeer(SimPeer &peer)
{
    peer.closing = true;
    peer.eventsOn = false;
    peer.pump->pushClose(options_.delayMs);
}

// With a simulated clock the first punch gets the start time itself, and the clock then moves on
// by 1 to 120 seconds. From 23:59:30 a step of 45 is passed on as second 75, which normalized
// carries to 00:00:15 of the next day.
CivilDateTime TerminalSimulator::punchTime()
{
    if (clock_) {
        std::uniform_int_distribution<int> step(1, 120);
        const CivilDateTime now = *clock_;
        clock_ = CivilDateTime::normalized(now.year, now.month, now.day, now.hour, now.minute,
                                           now.second + step(eventRng_));
        return now;
    }
    const QDateTime now = QDateTime::currentDateTime();
    return CivilDateTime{now.date().year(), now.date().month(),  now.date().day(),
                         now.time().hour(), now.time().minute(), now.time().second()};
}

// The id need not belong to a stored user, as uidForUserId falls back to the number in the id or
// to 0.
void TerminalSimulator::injectPunch(const QString &userId)
{
    AttendanceLog log;
    log.id = userId.toStdString();
    log.uid = uidForUserId(data_.users, log.id);
    log.state = 1;
    log.type = 15;
    log.timestamp = punchTime();
    queuePunch(std::move(log));
}

// Adds the punch to the log and to the encoded table, then queues its event. The event goes out
// from the event loop and not from here, so punches queued in one go share one flush and can be
// paired.
void TerminalSimulator::queuePunch(AttendanceLog log)
{
    try {
        const std::size_t before = data_.attendances.size();
        appendPunch(data_, log, options_.attendanceLayout);
        // Hands over the records from the old size onward, which are the punch as the layout
        // stores it and not log itself.
        tables_.appendAttendance(std::span(data_.attendances).subspan(before));
    } catch (const std::exception &) {
        // A punch the table layout cannot hold still goes out as an event.
    }
    // Stored before it is reported: a terminal killed after the event still has the punch.
    saveStateOrWarn();
    pendingPunches_.push_back(std::move(log));
    if (!flushScheduled_) {
        flushScheduled_ = true;
        QMetaObject::invokeMethod(this, &TerminalSimulator::flushPunches, Qt::QueuedConnection);
    }
}

// With pairs on and size 52, three waiting punches make one packet of two and one of one. If a
// record cannot be encoded its whole packet is dropped, and the loop goes on with the punches
// behind it.
void TerminalSimulator::flushPunches()
{
    flushScheduled_ = false;
    while (!pendingPunches_.empty()) {
        const std::size_t count =
            options_.eventPairs && pairable(options_.eventSize) && pendingPunches_.size() >= 2 ? 2 : 1;
        Bytes payload;
        try {
            for (std::size_t i = 0; i < count; ++i) {
                const Bytes record = encodeEventRecord(pendingPunches_[i], options_.eventSize);
                payload.insert(payload.end(), record.begin(), record.end());
            }
        } catch (const std::exception &) {
            payload.clear();
        }
        // Taken off the queue before the check for an empty payload; otherwise a punch that cannot
        // be encoded would keep the loop running forever.
        pendingPunches_.erase(pendingPunches_.begin(),
                              pendingPunches_.begin() + static_cast<std::ptrdiff_t>(count));
        if (payload.empty())
            continue;
        int sent = 0;
        // Loss is drawn per peer, so one client can miss an event that another gets.
        for (auto &[id, peer] : peers_) {
            const bool silent = options_.silentAfter >= 0 && peer->requests > options_.silentAfter;
            if (!peer->eventsOn || peer->closing || silent)
                continue;
            // The faults of table transfers spare events: nobody can ask for an event again, so a
            // lost one is a choice of the test (eventDrop), found only by reading the log again.
            if (options_.eventDrop > 0 &&
                std::uniform_real_distribution<double>(0, 1)(eventDropRng_) < options_.eventDrop)
                continue;
            // Built without reply, so corruptRate and corruptTop do not touch events. The reply id
            // is 0 because an event answers no request.
            peer->pump->push(buildReply(peer->tcp, cmdRegEvent, peer->sessionId, 0, payload),
                             options_.delayMs);
            ++sent;
        }
        // Reports the number of punches in the packet, not of the peers it went to, and stays
        // quiet when no peer was sent it.
        if (sent > 0)
            Q_EMIT eventSent(static_cast<int>(count));
    }
}

// Makes no punch while no peer has events on, so the log of an idle terminal does not grow. The
// check for users also keeps the range of pick valid.
void TerminalSimulator::livePunch()
{
    if (data_.users.empty() || peersWithEvents() == 0)
        return;
    std::uniform_int_distribution<std::size_t> pick(0, data_.users.size() - 1);
    std::uniform_real_distribution<double> chance(0, 1);
    // With pairs on, about half of the ticks make two punches. Both are queued before the flush
    // runs, so they can share a packet.
    const int count = options_.eventPairs && pairable(options_.eventSize) && chance(eventRng_) < 0.5 ? 2 : 1;
    for (int i = 0; i < count; ++i)
        injectPunch(QString::fromStdString(data_.users[pick(eventRng_)].userId.value_or("0")));
}

} // namespace vantrel::sim
