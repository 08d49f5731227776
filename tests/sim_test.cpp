/*
 * Drives a simulated attendance terminal over loopback TCP and UDP and compares what it sends,
 * stores and saves with what the vantrel codec produces. Most tests run the simulator inside the
 * test process, where it shares one thread and one Qt event loop with RawClient, so neither side
 * moves unless a wait such as waitUntil turns that loop. The remaining tests start the vantrel-sim
 * program, read its port from the ready line and steer it through standard input. A client has to
 * connect before other commands are accepted, and a table is announced, read in chunks and then
 * freed. Expected tables are encoded from the simulator's own data, so the tests check transport
 * and bookkeeping rather than the table layout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "task_runner.h"
#include "tools/vantrel-sim/data_file.h"
#include "tools/vantrel-sim/reply_packet.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/codes.h"
#include "vantrel/codec/comm_key.h"
#include "vantrel/codec/event_records.h"
#include "vantrel/codec/packet.h"
#include "vantrel/codec/user_table.h"

using namespace vantrel;
using namespace std::chrono_literals;
using vantrel::sim::SimulatorOptions;
using vantrel::sim::TerminalSimulator;

namespace {

// One received packet, split into its eight-byte header fields and the payload behind them. The
// untouched bytes are kept as well, because the checksum can only be recomputed from the packet as
// it arrived.
struct Packet
{
    int code = 0;
    int checksum = 0;
    int sessionId = 0;
    int replyId = 0;
    Bytes payload;
    Bytes wire; // header and payload as received
};

Bytes toBytes(const QByteArray &a)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(a.constData());
    return Bytes(p, p + a.size());
}

QByteArray toQByteArray(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

// Expects at least the eight header bytes and does not check for them, so callers pass whole
// packets. For TCP the eight-byte top must already be cut off; otherwise its bytes would be read
// as the code, checksum, session and reply id.
Packet parse(const Bytes &wire)
{
    Packet p;
    p.code = readU16(wire.data());
    p.checksum = readU16(wire.data() + 2);
    p.sessionId = readU16(wire.data() + 4);
    p.replyId = readU16(wire.data() + 6);
    p.payload.assign(wire.begin() + 8, wire.end());
    p.wire = wire;
    return p;
}

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns without turning
    // the event loop, and one that comes true during the last slice still counts as met.
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        // A short nested loop of about 5 ms lets sockets, timers and the in-process simulator do
        // their work between two looks at the condition. A plain sleep would block the very thread
        // that has to produce the answer.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A bare client that speaks the protocol byte by byte, for checking what the terminal sends.
class RawClient
{
public:
    // Returns with TCP connected, or after five seconds without a connection; that outcome is not
    // reported here. UDP has no handshake, so that branch returns at once. The host can be given
    // because a second terminal of the program listens on 127.0.0.2.
    RawClient(bool tcp, quint16 port, QHostAddress host = QHostAddress(QHostAddress::LocalHost))
        : tcp_(tcp), port_(port), host_(host)
    {
        if (tcp_) {
            // TCP data is only appended here. Where one packet ends and the next begins is worked
            // out later by takeAvailable, since a single read may hold half a packet or several.
            QObject::connect(&tcpSocket_, &QTcpSocket::readyRead,
                             [this] { stream_ += tcpSocket_.readAll(); });
            QObject::connect(&tcpSocket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
            tcpSocket_.connectToHost(host_, port_);
            waitUntil([this] { return tcpSocket_.state() == QAbstractSocket::ConnectedState; });
        } else {
            // Port 0 lets the system choose a free port, so several clients can exist side by
            // side.
            udpSocket_.bind(QHostAddress::LocalHost, 0);
            QObject::connect(&udpSocket_, &QUdpSocket::readyRead, [this] {
                // One readyRead can stand for several datagrams, and Qt does not signal again
                // while one is left pending, so the queue is emptied each time.
                while (udpSocket_.hasPendingDatagrams())
                    datagrams_.push_back(toBytes(udpSocket_.receiveDatagram().data()));
            });
        }
    }

    // Sends without waiting and without changing the counter. createHeader gets the last known
    // reply id and the packet carries its successor, so several sends with no exchange between
    // them all carry the same id.
    void send(int command, const Bytes &payload = {})
    {
        const Bytes packet = Util::createHeader(command, sessionId, replyId, payload);
        // On TCP the packet gets an eight-byte top that lets the receiver find its end. On UDP the
        // datagram itself marks the limits, so the bare packet goes out.
        if (tcp_)
            tcpSocket_.write(toQByteArray(Util::createTcpTop(packet)));
        else
            udpSocket_.writeDatagram(toQByteArray(packet), host_, port_);
    }

    // The next `count` packets; fewer when they do not come in time.
    std::vector<Packet> receive(std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::vector<Packet> out;
        waitUntil(
            [&] {
                // Packets are collected inside the condition, so the wait ends as soon as enough
                // are there. A closed connection ends it too, since nothing more can come. A test
                // that expects silence therefore spends the whole limit unless the terminal closes
                // the connection.
                takeAvailable(out, count);
                return out.size() >= count || closed_;
            },
            limit);
        takeAvailable(out, count);
        return out;
    }

    // One exchange, keeping the session fields as a client does.
    Packet exchange(int command, const Bytes &payload = {})
    {
        // The first packet waiting is taken as the answer, with no check that it belongs to this
        // command. Events and the rest of a chunk transfer must therefore be fetched with receive
        // before the next exchange, or they would be mistaken for its reply.
        send(command, payload);
        const auto replies = receive(1);
        if (replies.empty())
            throw std::runtime_error("no reply to command " + std::to_string(command));
        // Taking over the echoed id keeps the counter running: the next request sends its
        // successor. The session id changes only on a connect, so a client whose session the
        // terminal has dropped goes on using the old one, which the restart tests depend on.
        replyId = replies[0].replyId;
        if (command == cmdConnect)
            sessionId = replies[0].sessionId;
        return replies[0];
    }

    // Everything received over TCP since the connection was made, tops included and packets
    // already taken too, because reading moves an offset instead of removing bytes. It stays empty
    // for a UDP client.
    QByteArray stream() const { return stream_; }
    bool closed() const { return closed_; }

    int sessionId = 0;
    // Chosen so that the first packet carries reply id 0: the counter wraps after 65534. The
    // second request then carries 1, which the session test checks.
    int replyId = 65534;

private:
    // Moves packets that have fully arrived into the result until it holds `count`, and leaves
    // later ones for the next call. Nothing is waited for here.
    void takeAvailable(std::vector<Packet> &out, std::size_t count)
    {
        while (out.size() < count) {
            if (!tcp_) {
                if (datagrams_.empty())
                    return;
                out.push_back(parse(datagrams_.front()));
                datagrams_.erase(datagrams_.begin());
                continue;
            }
            // The pointer is worked out anew on every round and not kept between calls, because
            // appending to the stream may move its storage.
            const auto *data = reinterpret_cast<const std::uint8_t *>(stream_.constData()) + consumed_;
            const auto frame =
                Util::inspectTcpFrame(data, static_cast<std::size_t>(stream_.size() - consumed_));
            // An unfinished frame stays in place until more bytes arrive. A frame with a damaged
            // top also ends the search, so nothing behind it is ever handed out; the corrupt-top
            // case counts zero replies for this reason.
            if (frame.kind != Util::TcpFrame::Kind::packet)
                return;
            // The frame size includes the eight bytes of the top. A reply with 92 payload bytes is
            // a frame of 108: 100 of them go to parse and the offset moves on by 108.
            out.push_back(parse(Bytes(data + 8, data + frame.size)));
            consumed_ += static_cast<qsizetype>(frame.size);
        }
    }

    bool tcp_;
    quint16 port_;
    QHostAddress host_;
    QTcpSocket tcpSocket_;
    QUdpSocket udpSocket_;
    QByteArray stream_;
    qsizetype consumed_ = 0;
    std::vector<Bytes> datagrams_;
    bool closed_ = false;
};

// Takes the options by value and overwrites two of them: port 0 for a free port, which the caller
// reads back with port(), and a fixed end date, so the generated data does not depend on the day
// of the run. A failed listen becomes an exception, which fails the test at once.
std::unique_ptr<TerminalSimulator> startSimulator(SimulatorOptions options)
{
    testing_support::ensureApp();
    options.port = 0;
    options.endDate = QDate(2024, 3, 15);
    auto simulator = std::make_unique<TerminalSimulator>(options);
    QString error;
    if (!simulator->listen(&error))
        throw std::runtime_error(error.toStdString());
    return simulator;
}

// Announces a table and returns the size the terminal gives, 0 when it does not prepare one.
std::uint32_t announceTable(RawClient &client, int dataSet)
{
    const Packet prepared = client.exchange(
        cmdReadWithBuffer, Util::readWithBufferPayload(dataSet, dataSet == dataSetUsers ? 5 : 0));
    // The size sits in the four bytes after the first payload byte, so a shorter answer cannot
    // hold it. A terminal that sends the table directly instead of preparing it gives 0 here too,
    // and readTable then yields empty bytes.
    if (prepared.code != replyPrepareData || prepared.payload.size() < 5)
        return 0;
    return readU32(prepared.payload.data() + 1);
}

// The announced table, read in chunks of one TCP packet or a few datagrams each.
Bytes readAnnounced(RawClient &client, bool tcp, std::uint32_t size)
{
    // The UDP chunk is kept small so that only a few datagrams are under way at a time. A table of
    // 8004 bytes is read as 4096 and 3908 bytes over UDP, and in one chunk over TCP.
    const std::uint32_t limit = tcp ? 65472 : 4096;
    Bytes table;
    for (std::uint32_t start = 0; start < size; start += limit) {
        const std::uint32_t n = std::min(limit, size - start);
        // When a chunk is refused, the bytes read so far are returned, and the caller's comparison
        // with the expected table shows the gap.
        if (client.exchange(cmdReadChunk, Util::readChunkPayload(start, n)).code != replyPrepareData)
            return table;
        // Rounded up to datagrams of 1024 payload bytes: 3908 bytes need (3908 + 1023) / 1024 = 4.
        // One more packet, the closing acknowledgement, is fetched with them and skipped by its
        // code; left unread, it would pass for the answer to the next exchange.
        const std::size_t dataPackets = tcp ? 1 : (n + 1023) / 1024;
        for (const Packet &p : client.receive(dataPackets + 1)) {
            if (p.code == replyData)
                table.insert(table.end(), p.payload.begin(), p.payload.end());
        }
    }
    return table;
}

// The full cycle of announce, read and free. Freeing at the end leaves no prepared table behind
// for the next read on this session.
Bytes readTable(RawClient &client, bool tcp, int dataSet)
{
    const Bytes table = readAnnounced(client, tcp, announceTable(client, dataSet));
    client.exchange(cmdFreeData);
    return table;
}

// The parameter is true for TCP and false for UDP, so each test body runs once per transport.
class SimTransportTest : public ::testing::TestWithParam<bool>
{
};

} // namespace

TEST_P(SimTransportTest, SessionCommandsAnswerAsATerminal)
{
    SimulatorOptions options;
    options.commKey.emplace(QStringLiteral("1234"));
    options.refused = {cmdVerifyAuth};
    auto simulator = startSimulator(options);
    RawClient client(GetParam(), simulator->port());

    // Before a connect there is no session, so even an ordinary command is turned away.
    EXPECT_EQ(client.exchange(cmdEnable).code, replyUnauthorized);
    // With a key configured, the connect is answered as unauthorized yet already hands out a
    // session id. The client needs that id, because the key sent next is scrambled with it.
    const Packet connected = client.exchange(cmdConnect);
    EXPECT_EQ(connected.code, replyUnauthorized);
    ASSERT_NE(connected.sessionId, 0);
    EXPECT_EQ(connected.replyId, 1); // the second request's counter, echoed

    // The wrong key goes first: the attempt must fail without ending the session, so that the
    // right key made from the same session id is still accepted.
    EXPECT_EQ(client.exchange(cmdAuth, Util::makeCommKey("4321", connected.sessionId)).code,
              replyUnauthorized);
    EXPECT_EQ(client.exchange(cmdAuth, Util::makeCommKey("1234", connected.sessionId)).code, replyAckOk);

    struct Case
    {
        int command;
        Bytes payload;
        int code;
        std::size_t payloadSize;
    };
    // The order matters. The disconnect near the end closes the session, and the same cmdEnable
    // that succeeded in the first row must then be refused. Code 2001 answers both the command put
    // on the refusal list and the number 1234.
    const std::vector<Case> cases = {
        {cmdEnable, {}, replyAckOk, 0},
        {cmdReadSizes, {}, replyAckOk, 92},
        {cmdVerifyAuth, {}, 2001, 0},
        {cmdCancelLiveCapture, {}, replyAckOk, 0},
        {cmdRegEvent, {1, 0, 0, 0}, replyAckOk, 0},
        {cmdRegEvent, {0, 0, 0, 0}, replyAckOk, 0},
        {1234, {}, 2001, 0},
        {cmdDisconnect, {}, replyAckOk, 0},
        {cmdEnable, {}, replyUnauthorized, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // Has to be worked out before the exchange, which overwrites the client's counter with the
        // one from the reply.
        const int sentReplyId = Util::nextReplyId(client.replyId);
        const Packet reply = client.exchange(c.command, c.payload);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.payload.size(), c.payloadSize);
        EXPECT_EQ(reply.sessionId, connected.sessionId);
        EXPECT_EQ(reply.replyId, sentReplyId);
        // The checksum is computed over the packet with its own two bytes set to zero, so they are
        // cleared in a copy and the result is compared with the bytes that arrived.
        Bytes zeroed = reply.wire;
        zeroed[2] = zeroed[3] = 0;
        EXPECT_EQ(Util::createChkSum(zeroed), Bytes(reply.wire.begin() + 2, reply.wire.begin() + 4));
    }

    // Acknowledgements are never answered.
    client.send(replyAckOk);
    // The connect proves that the terminal is still listening. Two packets are asked for, so a
    // reply to the acknowledgement would show up as a second one. The acknowledgement still has to
    // appear in the request count.
    client.send(cmdConnect);
    const auto replies = client.receive(2, 500ms);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, replyUnauthorized);
    EXPECT_EQ(simulator->requestCount(replyAckOk), 1);
}

TEST_P(SimTransportTest, ChunkedTransferCarriesTheWholeTable)
{
    SimulatorOptions options;
    options.punches = 3000; // 120004 bytes in the 40-byte layout: two TCP chunks, eight UDP ones
    auto simulator = startSimulator(options);
    // The reference is encoded straight from the simulator's records, 3000 * 40 bytes and four
    // more, so a chunk that is lost, repeated or out of order changes the comparison.
    const Bytes table = encodeAttendanceTable(simulator->data().attendances, 40);
    const bool tcp = GetParam();
    // Over TCP the 120004 bytes split into 65472 and 54532. Over UDP there are seven chunks of
    // 16384, which make 114688, and a last one of 5316, which takes six datagrams.
    const std::uint32_t limit = tcp ? 65472 : 16384;

    RawClient client(tcp, simulator->port());
    client.exchange(cmdConnect);
    const Packet prepared =
        client.exchange(cmdReadWithBuffer, Util::readWithBufferPayload(dataSetAttendance));
    ASSERT_EQ(prepared.code, replyPrepareData);
    ASSERT_GE(prepared.payload.size(), 5u);
    ASSERT_EQ(readU32(prepared.payload.data() + 1), table.size());

    Bytes received;
    for (std::uint32_t start = 0; start < table.size(); start += limit) {
        const std::uint32_t size =
            std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(table.size()) - start);
        // Each chunk is a small conversation of its own: an announcement with the chunk's size in
        // its first four bytes, the data packets, then a bare acknowledgement of eight bytes.
        const Packet announce = client.exchange(cmdReadChunk, Util::readChunkPayload(start, size));
        ASSERT_EQ(announce.code, replyPrepareData);
        ASSERT_EQ(announce.payload.size(), 8u);
        EXPECT_EQ(readU32(announce.payload.data()), size);

        const std::size_t dataPackets = tcp ? 1 : (size + 1023) / 1024;
        const auto rest = client.receive(dataPackets + 1);
        ASSERT_EQ(rest.size(), dataPackets + 1);
        for (std::size_t i = 0; i < dataPackets; ++i) {
            EXPECT_EQ(rest[i].code, replyData);
            // A UDP packet is at most 1024 payload bytes and the eight-byte header. Over TCP the
            // whole chunk may come as one packet.
            EXPECT_LE(rest[i].wire.size(), tcp ? size + 8 : 1032u);
            received.insert(received.end(), rest[i].payload.begin(), rest[i].payload.end());
        }
        EXPECT_EQ(rest.back().code, replyAckOk);
        EXPECT_EQ(rest.back().wire.size(), 8u);
    }
    EXPECT_EQ(received, table);
    EXPECT_EQ(client.exchange(cmdFreeData).code, replyAckOk);
    // Once freed, the table is gone, and a chunk request that would have worked a moment ago is
    // refused.
    EXPECT_EQ(client.exchange(cmdReadChunk, Util::readChunkPayload(0, 10)).code, 2001);
}

TEST_P(SimTransportTest, LivePunchesArriveAsEventPackets)
{
    SimulatorOptions options;
    // Two punches share one event packet, so the two injected after the registration arrive
    // together, with a payload of 2 * 52 = 104 bytes.
    options.eventPairs = true;
    options.punchClock = QDateTime(QDate(2024, 6, 1), QTime(9, 30, 0));
    auto simulator = startSimulator(options);
    const std::size_t before = simulator->data().attendances.size();
    RawClient client(GetParam(), simulator->port());
    client.exchange(cmdConnect);

    simulator->injectPunch(QStringLiteral("1001")); // events off: stored, not sent
    EXPECT_TRUE(client.receive(1, 300ms).empty());

    client.exchange(cmdRegEvent, {1, 0, 0, 0});
    simulator->injectPunch(QStringLiteral("1003"));
    simulator->injectPunch(QStringLiteral("1004"));
    const auto events = client.receive(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, cmdRegEvent);
    // An event answers no request, so its reply id is 0 and not the client's counter. For that
    // reason it is fetched with receive and not with exchange.
    EXPECT_EQ(events[0].replyId, 0);
    ASSERT_EQ(events[0].payload.size(), 104u);
    // The user list is passed along so that the decoder can find the uid for each user id, here 3
    // for user 1003.
    const auto logs = decodeEventPayload(events[0].payload, simulator->data().users);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].id, "1003");
    EXPECT_EQ(logs[0].uid, 3);
    EXPECT_EQ(logs[0].state, 1);
    EXPECT_EQ(logs[0].type, 15);
    EXPECT_EQ(logs[1].id, "1004");
    // The seeded clock starts at 09:30:00 (taken by the first punch) and stamps the stored copy too.
    const auto &stored = simulator->data().attendances;
    // The log also holds the punch made while events were off, hence three new records for two
    // reported ones, and the first event matches the second new record.
    ASSERT_EQ(stored.size(), before + 3);
    EXPECT_EQ(stored[before].timestamp.toString(), "2024-06-01 09:30:00");
    EXPECT_EQ(stored[before + 1].id, "1003");
    EXPECT_EQ(logs[0].timestamp, stored[before + 1].timestamp);
    EXPECT_LT(stored[before].timestamp, logs[0].timestamp);
}

TEST_P(SimTransportTest, TablesFollowPunchesAndNewData)
{
    SimulatorOptions options;
    options.punches = 200; // 8004 bytes: chunked on both transports
    options.punchClock = QDateTime(QDate(2024, 6, 1), QTime(9, 30, 0));
    auto simulator = startSimulator(options);
    const bool tcp = GetParam();
    RawClient client(tcp, simulator->port());
    client.exchange(cmdConnect);
    // Encodes the log as it is at the moment of the call, so the same expression follows later
    // punches and replaced data.
    auto current = [&] { return encodeAttendanceTable(simulator->data().attendances, 40); };
    // Waits until the log has grown by exactly one record. Without this, a table read right after
    // the injection could be compared before the punch is stored.
    const auto punch = [&](const char *userId) {
        const std::size_t before = simulator->data().attendances.size();
        simulator->injectPunch(QString::fromUtf8(userId));
        return waitUntil([&] { return simulator->data().attendances.size() == before + 1; });
    };

    EXPECT_EQ(readTable(client, tcp, dataSetAttendance), current());

    // A transfer already announced keeps its table; the next read shows the punches, including one
    // whose user the terminal does not know.
    const Bytes before = current();
    // The announcement fixes the table's contents. Both punches land between it and the first
    // chunk, and the chunks must still give the old bytes, since the client was told the old size.
    const std::uint32_t size = announceTable(client, dataSetAttendance);
    ASSERT_EQ(size, before.size());
    ASSERT_TRUE(punch("1002"));
    ASSERT_TRUE(punch("777"));
    EXPECT_EQ(readAnnounced(client, tcp, size), before);
    client.exchange(cmdFreeData);
    const Bytes after = readTable(client, tcp, dataSetAttendance);
    // Two punches of 40 bytes each, so the one for the unknown user 777 is stored like the other.
    EXPECT_EQ(after.size(), before.size() + 80);
    EXPECT_EQ(after, current());

    // Replaces log and users under a client that stays connected. The same session must read the
    // new tables, and a later punch must extend the new log and not the old one.
    sim::SimulatorData data = sim::generateData(40, 120, 9, QDate(2024, 3, 15));
    simulator->setData(data);
    EXPECT_EQ(readTable(client, tcp, dataSetAttendance), current());
    EXPECT_EQ(readTable(client, tcp, dataSetUsers), encodeUserTable(simulator->data().users, 72));
    ASSERT_TRUE(punch("1040"));
    EXPECT_EQ(readTable(client, tcp, dataSetAttendance), current());
}

INSTANTIATE_TEST_SUITE_P(Transports, SimTransportTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Tcp" : "Udp"; });

TEST(SimReplyPacket, ChecksumMatchesTheCodec)
{
    // A fixed seed repeats the same bytes on every run, so a mismatch can be reproduced. The
    // generators share this one source, and changing the order of contents or sizes changes the
    // data that follows.
    std::mt19937_64 rng(20240601);
    // Covers every length up to 300, odd ones included, then the edges around 1024 and around
    // 65480, which is a full TCP chunk of 65472 bytes with its eight-byte header.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 300; ++n)
        sizes.push_back(n);
    for (std::size_t n : {1023, 1024, 1025, 1031, 65479, 65480, 65481, 262145})
        sizes.push_back(n);
    // Runs of 0x00 and 0xFF bring the running sum to 0 and 65535, where the fold is easy to get wrong.
    const std::vector<std::pair<const char *, std::function<std::uint8_t()>>> contents = {
        {"random", [&] { return static_cast<std::uint8_t>(rng()); }},
        {"zeros", [] { return std::uint8_t{0}; }},
        {"ones", [] { return std::uint8_t{0xFF}; }},
        {"mostly ones", [&] { return static_cast<std::uint8_t>(rng() % 16 == 0 ? rng() : 0xFF); }},
        {"mostly zeros", [&] { return static_cast<std::uint8_t>(rng() % 16 == 0 ? rng() : 0); }},
    };
    for (const auto &[name, next] : contents) {
        for (std::size_t n : sizes) {
            Bytes data(n);
            for (std::uint8_t &b : data)
                b = next();
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(n) + " bytes");
            // The codec gives the sum as two bytes and the simulator as a number, so the bytes are
            // read back before comparing. The first mismatch ends the test, with content and
            // length in the trace.
            ASSERT_EQ(sim::replyChecksum(data.data(), n), readU16(Util::createChkSum(data).data()));
        }
    }
}

TEST(SimReplyPacket, RepliesAreBuiltAsTheCodecBuildsThem)
{
    std::mt19937_64 rng(7);
    for (std::size_t n : {0, 1, 8, 1024, 65472}) {
        Bytes payload(n);
        for (std::uint8_t &b : payload)
            b = static_cast<std::uint8_t>(rng());
        // Built by hand from the codec's parts. The two checksum bytes at offset 2 are still zero
        // while the sum is taken and are filled in afterwards; the other way round would give a
        // different sum.
        Bytes packet(8 + n);
        writeU16(packet.data(), replyData);
        writeU16(packet.data() + 4, 4321);
        writeU16(packet.data() + 6, 65534);
        std::copy(payload.begin(), payload.end(), packet.begin() + 8);
        const Bytes sum = Util::createChkSum(packet);
        std::copy(sum.begin(), sum.end(), packet.begin() + 2);
        SCOPED_TRACE(n);
        // The first argument selects the transport: false gives the bare packet, true the same
        // packet behind a TCP top.
        EXPECT_EQ(toBytes(sim::buildReply(false, replyData, 4321, 65534, payload)), packet);
        EXPECT_EQ(toBytes(sim::buildReply(true, replyData, 4321, 65534, payload)),
                  Util::createTcpTop(packet));
    }
}

TEST(SimFaults, SplitTcpKeepsTheByteStream)
{
    // The same seed gives the same session ids, so both streams must be equal byte for byte.
    QByteArray streams[2];
    for (bool split : {false, true}) {
        SimulatorOptions options;
        options.splitTcp = split;
        options.punches = 40;
        auto simulator = startSimulator(options);
        RawClient client(true, simulator->port());
        client.exchange(cmdConnect);
        client.exchange(cmdReadSizes);
        client.exchange(cmdReadWithBuffer, Util::readWithBufferPayload(dataSetAttendance));
        // Asks for the whole table in one go: 40 punches of 40 bytes and four more make 1604.
        client.exchange(cmdReadChunk, Util::readChunkPayload(0, 1604));
        // The exchange has consumed only the announcement. Waiting for the data packet and the
        // acknowledgement makes sure that the stream is complete before it is copied.
        ASSERT_EQ(client.receive(2).size(), 2u);
        streams[split] = client.stream();
    }
    // Each 16 is an eight-byte top with an eight-byte header; the other numbers are payloads: 92
    // for the sizes, 9 for the prepared table, 8 for the chunk announcement and 1604 for the data.
    // Checking the length as well rules out two streams that are equal only because both are cut
    // short.
    EXPECT_EQ(streams[0].size(), 16 + 16 + 92 + 16 + 9 + 16 + 8 + 16 + 1604 + 16);
    EXPECT_EQ(streams[0], streams[1]);
}

TEST(SimFaults, ConnectionFaults)
{
    struct Case
    {
        const char *name;
        std::function<void(SimulatorOptions &)> set;
        std::size_t answered; // of three requests
        bool closed;
    };
    // A silent terminal keeps the connection open and goes on counting requests. A closing one
    // answers two and drops the connection, so the third request is not counted. With a corrupt
    // top the replies are sent, but the client cannot recognise them as packets.
    const std::vector<Case> cases = {
        {"silent after 1", [](SimulatorOptions &o) { o.silentAfter = 1; }, 1, false},
        {"close after 2", [](SimulatorOptions &o) { o.closeAfter = 2; }, 2, true},
        {"corrupt top", [](SimulatorOptions &o) { o.corruptTop = true; }, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorOptions options;
        c.set(options);
        auto simulator = startSimulator(options);
        RawClient client(true, simulator->port());
        for (int i = 0; i < 3; ++i)
            client.send(cmdConnect);
        // Fewer than three replies are expected in each case, so the wait runs for the full half
        // second unless the terminal closes the connection first.
        const auto replies = client.receive(3, 500ms);
        EXPECT_EQ(replies.size(), c.answered);
        EXPECT_EQ(client.closed(), c.closed);
        EXPECT_EQ(simulator->requestCount(cmdConnect), c.closed ? 2 : 3);
        if (options.corruptTop) {
            // Since no packet could be cut from the stream, the raw bytes are examined: a top that
            // is not recognised gives 0.
            EXPECT_EQ(Util::testTcpTop(toBytes(client.stream())), 0u);
        }
    }
}

namespace {

// The VANTREL_SIM variable takes precedence; otherwise the program is looked for relative to the
// test binary. The application object has to exist first, because applicationDirPath depends on
// it.
QString simProgram()
{
    testing_support::ensureApp();
    QString program = qEnvironmentVariable("VANTREL_SIM");
    if (program.isEmpty())
        program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/vantrel-sim/vantrel-sim");
    return program;
}

// The port of the program's next ready line for `address`, 0 when it prints none.
quint16 readyPort(QProcess &sim, const QString &address = QStringLiteral("127.0.0.1"))
{
    // Takes one line per call, so with several terminals the calls must follow the order in which
    // the program prints its ready lines.
    if (!waitUntil([&] { return sim.canReadLine(); }, 10s))
        return 0;
    const QString ready = QString::fromUtf8(sim.readLine()).trimmed();
    if (!ready.startsWith(QStringLiteral("vantrel-sim ready on ") + address + QLatin1Char(':')))
        return 0;
    return static_cast<quint16>(ready.section(QLatin1Char(':'), -1).toUInt());
}

// Starts the program and returns the port of its (first) ready line, 0 when it printed none.
quint16 startProgram(QProcess &sim, const QStringList &args)
{
    // Port 0 comes first, so that runs do not compete for a fixed port; the caller's arguments are
    // added behind it.
    sim.start(simProgram(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    return sim.waitForStarted(10000) ? readyPort(sim) : 0;
}

} // namespace

TEST(SimProgram, StartsOnLoopbackAndDumpsItsData)
{
    const QString program = simProgram();
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "no vantrel-sim program at " << program.toStdString();
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("data.json"));

    QProcess refused;
    // An address outside loopback must make the program exit with an error instead of listening
    // there.
    refused.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--bind"),
                            QStringLiteral("10.1.2.3")});
    ASSERT_TRUE(refused.waitForFinished(10000));
    EXPECT_NE(refused.exitCode(), 0);
    EXPECT_TRUE(refused.readAllStandardError().contains("loopback"));

    QProcess sim;
    sim.start(program,
              {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"), QStringLiteral("3"),
               QStringLiteral("--punches"), QStringLiteral("7"), QStringLiteral("--dump-data"), dump});
    ASSERT_TRUE(sim.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return sim.canReadLine(); }, 10s));
    const QString ready = QString::fromUtf8(sim.readLine()).trimmed();
    ASSERT_TRUE(ready.startsWith(QStringLiteral("vantrel-sim ready on 127.0.0.1:"))) << ready.toStdString();
    const auto port = static_cast<quint16>(ready.section(QLatin1Char(':'), -1).toUInt());

    std::string error;
    // Read directly after the ready line, so the dump has to be complete before the program
    // announces itself.
    const auto data = sim::loadDataFile(dump.toStdString(), &error);
    ASSERT_TRUE(data) << error;
    ASSERT_EQ(data->users.size(), 3u);
    EXPECT_EQ(data->users[2].userId, "1003");
    EXPECT_EQ(data->attendances.size(), 7u);

    RawClient client(false, port);
    client.exchange(cmdConnect);
    client.exchange(cmdRegEvent, {1, 0, 0, 0});
    // Commands arrive on standard input, one per line. The punch is sent only after the
    // registration was answered, or its event could be missed.
    sim.write("punch 1002\n");
    const auto events = client.receive(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(decodeEventPayload(events[0].payload, data->users).at(0).id, "1002");

    sim.write("quit\n");
    EXPECT_TRUE(waitUntil([&] { return sim.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(sim.exitCode(), 0);
}

// ---- Restart, lost events, a cleared log, a state file ----

namespace {

// A punch whose stored copy has landed in the log.
bool punch(TerminalSimulator &simulator, const char *userId)
{
    const std::size_t before = simulator.data().attendances.size();
    simulator.injectPunch(QString::fromUtf8(userId));
    return waitUntil([&] { return simulator.data().attendances.size() == before + 1; });
}

// The number of log records the terminal reports, taken from four bytes at offset 32 of the sizes
// reply. A reply too short to hold them gives -1, which cannot be mistaken for a count.
int recordCounter(RawClient &client)
{
    const Packet sizes = client.exchange(cmdReadSizes);
    return sizes.payload.size() >= 36 ? static_cast<int>(readU32(sizes.payload.data() + 32)) : -1;
}

} // namespace

TEST(SimRestart, ClosesConnectionsForgetsSessionsAndKeepsTheLog)
{
    SimulatorOptions options;
    options.punches = 200;
    options.inlineLimit = 0; // every table prepared and read in chunks
    options.lateEvery = 1;
    // The chunk request further down is answered 300 ms late, which leaves time to restart while
    // its answer is held back. The 600 ms wait after the restart is long enough for that answer to
    // appear if it had survived.
    options.lateMs = 300;
    options.punchClock = QDateTime(QDate(2024, 6, 1), QTime(9, 30, 0));
    auto simulator = startSimulator(options);
    RawClient tcp(true, simulator->port());
    RawClient udp(false, simulator->port());
    ASSERT_EQ(tcp.exchange(cmdConnect).code, replyAckOk);
    ASSERT_EQ(udp.exchange(cmdConnect).code, replyAckOk);
    udp.exchange(cmdRegEvent, {1, 0, 0, 0});
    ASSERT_TRUE(punch(*simulator, "1002"));
    // Shows that events did reach this client, which gives the silence after the restart its
    // meaning, and takes the packet out of the way of the next exchange.
    ASSERT_EQ(udp.receive(1).size(), 1u) << "the event before the restart";
    ASSERT_GT(announceTable(udp, dataSetAttendance), 0u);
    // Answered late, after the restart: a terminal that lost power never sends it.
    udp.send(cmdReadChunk, Util::readChunkPayload(0, 1024));
    // The request must have reached the terminal before the restart; otherwise there would be no
    // pending answer to lose.
    ASSERT_TRUE(waitUntil([&] { return simulator->requestCount(cmdReadChunk) == 1; }));
    // A copy, since the simulator's own log goes on growing and is compared with this one later.
    const std::vector<AttendanceLog> log = simulator->data().attendances;

    simulator->restart();
    EXPECT_FALSE(simulator->isDown());
    EXPECT_TRUE(waitUntil([&] { return tcp.closed(); }));
    EXPECT_TRUE(udp.receive(1, 600ms).empty()) << "a held-back answer survived the restart";
    EXPECT_EQ(simulator->peersWithEvents(), 0);
    ASSERT_TRUE(punch(*simulator, "1003"));
    EXPECT_TRUE(udp.receive(1, 300ms).empty()) << "an event for a forgotten registration";

    // The old session is a stranger's: every request, the prepared table's chunks too, gets 2005.
    for (const int command : {cmdVerifyAuth, cmdReadSizes, cmdReadChunk}) {
        SCOPED_TRACE(command);
        const Packet refused =
            udp.exchange(command, command == cmdReadChunk ? Util::readChunkPayload(0, 1024) : Bytes{});
        EXPECT_EQ(refused.code, replyUnauthorized);
    }
    EXPECT_EQ(udp.exchange(cmdConnect).code, replyAckOk);
    // The log from before the restart with the single later punch at its end. Equality shows that
    // the restart neither dropped nor reordered records; the counter of 202 is the 200 generated
    // ones and two punches.
    std::vector<AttendanceLog> expected = log;
    expected.push_back(simulator->data().attendances.back());
    EXPECT_EQ(simulator->data().attendances, expected);
    EXPECT_EQ(readTable(udp, false, dataSetAttendance), encodeAttendanceTable(expected, 40));
    EXPECT_EQ(recordCounter(udp), 202);

    RawClient again(true, simulator->port());
    EXPECT_EQ(again.exchange(cmdConnect).code, replyAckOk);
    EXPECT_EQ(readTable(again, true, dataSetUsers), encodeUserTable(simulator->data().users, 72));
}

TEST(SimRestart, AnswersNothingWhileDownThenServes)
{
    auto simulator = startSimulator({});
    RawClient before(true, simulator->port());
    before.exchange(cmdConnect);
    simulator->restart(800ms);
    EXPECT_TRUE(simulator->isDown());
    EXPECT_TRUE(waitUntil([&] { return before.closed(); }));

    RawClient udp(false, simulator->port());
    RawClient tcp(true, simulator->port());
    udp.send(cmdConnect);
    tcp.send(cmdConnect);
    // The two silent waits take half a second together, which fits within the 800 ms of downtime.
    // The connects sent in that time are dropped and not even counted.
    EXPECT_TRUE(udp.receive(1, 400ms).empty());
    EXPECT_TRUE(tcp.receive(1, 100ms).empty());
    EXPECT_EQ(simulator->requestCount(cmdConnect), 1) << "only the connect before the restart";

    ASSERT_TRUE(waitUntil([&] { return !simulator->isDown(); }, 5s));
    // The connection made while down meets a terminal that never knew it.
    EXPECT_TRUE(waitUntil([&] { return tcp.closed(); }));
    EXPECT_TRUE(tcp.receive(1, 100ms).empty());
    // The connect sent during the downtime is lost and not queued, so the client has to send it
    // again.
    EXPECT_EQ(udp.exchange(cmdConnect).code, replyAckOk);
    RawClient after(true, simulator->port());
    EXPECT_EQ(after.exchange(cmdConnect).code, replyAckOk);
}

TEST(SimEvents, LostEventsLeaveTheirPunchesInTheLog)
{
    struct Case
    {
        bool tcp;
        double drop;
        int least; // events that arrive, of 20
        int most;
    };
    // A drop of 1.0 loses all events and 0 loses none. At 0.5 only the extremes are excluded: with
    // independent draws, losing all 20 or none has a chance of about one in a million each, and
    // the fixed seed keeps the outcome from changing between runs.
    const std::vector<Case> cases = {
        {true, 1.0, 0, 0},  {false, 1.0, 0, 0}, {true, 0, 20, 20},
        {false, 0, 20, 20}, {true, 0.5, 1, 19}, {false, 0.5, 1, 19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tcp ? "tcp" : "udp") + ", drop " + std::to_string(c.drop));
        SimulatorOptions options;
        options.seed = 5;
        auto simulator = startSimulator(options);
        simulator->setEventDrop(c.drop);
        RawClient client(c.tcp, simulator->port());
        client.exchange(cmdConnect);
        client.exchange(cmdRegEvent, {1, 0, 0, 0});
        const std::size_t before = simulator->data().attendances.size();
        for (int i = 0; i < 20; ++i)
            simulator->injectPunch(QStringLiteral("1004"));
        // When all 20 are expected, the wait ends with the last one and can afford a long limit.
        // Otherwise the full half second passes, so that late events are counted too and none is
        // left to be taken for the sizes reply below.
        const auto events = client.receive(20, c.most == 20 ? 5s : 500ms);
        EXPECT_GE(static_cast<int>(events.size()), c.least);
        EXPECT_LE(static_cast<int>(events.size()), c.most);
        for (const Packet &event : events)
            EXPECT_EQ(event.code, cmdRegEvent);
        // Dropping concerns only the notification: log and counter grow by 20 whatever arrived.
        EXPECT_EQ(simulator->data().attendances.size(), before + 20);
        EXPECT_EQ(recordCounter(client), static_cast<int>(before) + 20);
    }
}

TEST(SimLog, ClearLogEmptiesTheLogAndItsCounter)
{
    SimulatorOptions options;
    options.punches = 200;
    options.inlineLimit = 0;
    auto simulator = startSimulator(options);
    RawClient client(false, simulator->port());
    client.exchange(cmdConnect);
    ASSERT_EQ(recordCounter(client), 200);

    simulator->clearLog();
    EXPECT_TRUE(simulator->data().attendances.empty());
    EXPECT_EQ(simulator->data().users.size(), 10u);
    EXPECT_EQ(recordCounter(client), 0);
    // An empty log still has to be announced and read like any other table and match what the
    // codec gives for no records. The inline limit of 0 matters here, because readTable only
    // handles prepared tables.
    EXPECT_EQ(readTable(client, false, dataSetAttendance), encodeAttendanceTable({}, 40));
    EXPECT_EQ(readTable(client, false, dataSetUsers), encodeUserTable(simulator->data().users, 72));

    // Counting starts again from zero after the clearing, and new punches go into the emptied log.
    ASSERT_TRUE(punch(*simulator, "1001"));
    EXPECT_EQ(recordCounter(client), 1);
    EXPECT_EQ(readTable(client, false, dataSetAttendance),
              encodeAttendanceTable(simulator->data().attendances, 40));
}

TEST(SimStateFile, UsersAndLogOutliveTheSimulator)
{
    QTemporaryDir dir;
    SimulatorOptions options;
    options.stateFile = dir.filePath(QStringLiteral("state.json"));
    std::vector<AttendanceLog> log;
    {
        auto first = startSimulator(options);
        ASSERT_TRUE(QFileInfo::exists(options.stateFile)) << "written at start";
        ASSERT_TRUE(punch(*first, "1005"));
        ASSERT_TRUE(punch(*first, "1006"));
        log = first->data().attendances;
        std::string error;
        // Loaded while the simulator is still alive, so the punches must have been saved as they
        // happened and not on shutdown.
        const auto saved = sim::loadDataFile(options.stateFile.toStdString(), &error);
        ASSERT_TRUE(saved) << error;
        EXPECT_EQ(saved->attendances, log) << "written at every punch";
    }
    // Another seed would generate other data: what it serves comes from the file.
    options.seed = 99;
    // The file outranks both options: ten users come back although three are asked for.
    options.users = 3;
    auto second = startSimulator(options);
    EXPECT_EQ(second->data().attendances, log);
    EXPECT_EQ(second->data().users.size(), 10u);
    second->clearLog();
    // The simulator is destroyed before the next one starts on the same file, so the empty log it
    // finds can only have come from there.
    second.reset();
    EXPECT_TRUE(startSimulator(options)->data().attendances.empty());
}

TEST(SimProgram, StdinRestartAndClearLogPerTerminal)
{
    const QString program = simProgram();
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "no vantrel-sim program at " << program.toStdString();
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    QProcess sim;
    const quint16 firstPort =
        startProgram(sim, {QStringLiteral("--terminals"), QStringLiteral("2"), QStringLiteral("--punches"),
                           QStringLiteral("30"), QStringLiteral("--state-file"), state});
    const quint16 secondPort = readyPort(sim, QStringLiteral("127.0.0.2"));
    ASSERT_NE(firstPort, 0);
    ASSERT_NE(secondPort, 0);
    RawClient first(false, firstPort);
    RawClient second(false, secondPort, QHostAddress(QStringLiteral("127.0.0.2")));
    for (RawClient *client : {&first, &second}) {
        ASSERT_EQ(client->exchange(cmdConnect).code, replyAckOk);
        ASSERT_EQ(recordCounter(*client), 30);
    }
    // Gives -1 when the file cannot be loaded, so a missing or damaged file does not look like an
    // empty log.
    const auto savedRecords = [](const QString &file) {
        std::string error;
        const auto data = sim::loadDataFile(file.toStdString(), &error);
        return data ? static_cast<int>(data->attendances.size()) : -1;
    };

    // Terminals are numbered from 0, so 2 does not exist here. The first three lines are faulty
    // and must be reported without effect; the fourth restarts the second terminal. Its refused
    // session then shows that the input was still being read after the errors.
    sim.write("restart-at 2\nrestart 10 20\nclear-log now\nrestart-at 1\n");
    EXPECT_TRUE(waitUntil([&] { return second.exchange(cmdVerifyAuth).code == replyUnauthorized; }));
    EXPECT_EQ(first.exchange(cmdVerifyAuth).code, replyAckOk) << "the restart of another terminal";
    // Without a number, the command goes to the first terminal. The old session being refused is
    // the sign that the restart has happened, so the same request is repeated until then.
    sim.write("restart\n");
    EXPECT_TRUE(waitUntil([&] { return first.exchange(cmdVerifyAuth).code == replyUnauthorized; }));
    for (RawClient *client : {&first, &second}) {
        ASSERT_EQ(client->exchange(cmdConnect).code, replyAckOk);
        // Also shows that the rejected "clear-log now" removed nothing.
        EXPECT_EQ(recordCounter(*client), 30) << "the log survives a restart";
    }

    // Each terminal keeps its own state file: FILE, then FILE.1.
    sim.write("clear-log-at 1\n");
    EXPECT_TRUE(waitUntil([&] { return recordCounter(second) == 0; }));
    // The file is checked as soon as the counter reads 0, so it must be saved no later than the
    // clearing becomes visible to clients. The other terminal's log and file stay at 30.
    EXPECT_EQ(savedRecords(state + QStringLiteral(".1")), 0);
    EXPECT_EQ(recordCounter(first), 30);
    EXPECT_EQ(savedRecords(state), 30);
    sim.write("clear-log\n");
    EXPECT_TRUE(waitUntil([&] { return recordCounter(first) == 0; }));
    EXPECT_EQ(savedRecords(state), 0);

    sim.write("quit\n");
    ASSERT_TRUE(waitUntil([&] { return sim.state() == QProcess::NotRunning; }, 10s));
    const QStringList errors =
        QString::fromUtf8(sim.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly the three faulty lines are reported, in the order they were sent; the valid commands
    // leave nothing on the error output.
    ASSERT_EQ(errors.size(), 3) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(errors[0], QStringLiteral("vantrel-sim: no terminal 2 (0 to 1)"));
    EXPECT_EQ(errors[1],
              QStringLiteral("vantrel-sim: restart: expected a downtime in milliseconds, got \"10 20\""));
    EXPECT_TRUE(errors[2].startsWith(QStringLiteral("vantrel-sim: unknown command \"clear-log now\"")))
        << errors[2].toStdString();
    EXPECT_TRUE(
        errors[2].contains(QStringLiteral("restart-at TERMINAL [MS], clear-log, clear-log-at TERMINAL")))
        << errors[2].toStdString();
}

TEST(SimProgram, StateFileSurvivesAKill)
{
    const QString program = simProgram();
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "no vantrel-sim program at " << program.toStdString();
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QStringList args = {QStringLiteral("--users"),      QStringLiteral("4"),
                              QStringLiteral("--punches"),    QStringLiteral("5"),
                              QStringLiteral("--state-file"), state};

    std::vector<AttendanceLog> reported;
    {
        QProcess sim;
        const quint16 port = startProgram(sim, args);
        ASSERT_NE(port, 0);
        RawClient client(false, port);
        client.exchange(cmdConnect);
        client.exchange(cmdRegEvent, {1, 0, 0, 0});
        // Killed at once after the last event: whatever was reported must be on disk already.
        for (const char *line : {"punch 1001\n", "punch 1002 1003\n", "punch 1004\n"})
            sim.write(line);
        // Three input lines give four events, because the second names two users.
        const auto events = client.receive(4);
        for (const Packet &event : events)
            for (AttendanceLog &log : decodeEventPayload(event.payload, {}))
                reported.push_back(std::move(log));
        sim.kill();
        ASSERT_TRUE(sim.waitForFinished(10000));
        // Confirms that the program was killed and did not end in an orderly way, so no saving on
        // exit can have helped.
        EXPECT_EQ(sim.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_EQ(reported.size(), 4u);

    QProcess sim;
    const QString dump = dir.filePath(QStringLiteral("dump.json"));
    const quint16 port = startProgram(sim, args + QStringList{QStringLiteral("--dump-data"), dump});
    ASSERT_NE(port, 0);
    std::string error;
    const auto data = sim::loadDataFile(dump.toStdString(), &error);
    ASSERT_TRUE(data) << error;
    // Five generated punches and the four reported ones. The second start gets the same options,
    // yet the saved log is used and not generated again.
    ASSERT_EQ(data->attendances.size(), 9u);
    for (std::size_t i = 0; i < reported.size(); ++i) {
        // The generated records come first, so reported punch i is expected at 5 + i: the first at
        // index 5, the last at 8.
        EXPECT_EQ(data->attendances[5 + i].id, reported[i].id);
        EXPECT_EQ(data->attendances[5 + i].timestamp, reported[i].timestamp);
    }
    RawClient client(false, port);
    client.exchange(cmdConnect);
    EXPECT_EQ(recordCounter(client), 9);
    sim.write("quit\n");
    EXPECT_TRUE(waitUntil([&] { return sim.state() == QProcess::NotRunning; }, 10s));
}

TEST(SimProgram, OptionsAreParsedTheQtWay)
{
    const QString program = simProgram();
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "no vantrel-sim program at " << program.toStdString();
    // Runs the program to its end and returns exit code, standard output and error output. It is
    // meant for arguments that make the program exit by itself; one that kept serving would use up
    // the ten seconds.
    const auto run = [&](const QStringList &args) {
        QProcess sim;
        sim.start(program, args);
        sim.waitForFinished(10000);
        return std::tuple(sim.exitCode(), QString::fromUtf8(sim.readAllStandardOutput()),
                          QString::fromUtf8(sim.readAllStandardError()));
    };

    const auto [helpStatus, help, helpErrors] = run({QStringLiteral("--help")});
    EXPECT_EQ(helpStatus, 0);
    // Qt's own help option answers too, instead of starting a terminal.
    const auto [helpAllStatus, helpAll, helpAllErrors] = run({QStringLiteral("--help-all")});
    EXPECT_EQ(helpAllStatus, 0);
    EXPECT_EQ(helpAll, help);
    // Tests, scripts and the soak start the program with these names.
    for (const char *option :
         {"port",          "bind",         "ports",        "terminals",     "comm-key",
          "refuse",        "users",        "punches",      "seed",          "end-date",
          "data",          "dump-data",    "state-file",   "user-layout",   "attendance-layout",
          "no-face-block", "counter",      "inline-limit", "inline-chunks", "live-interval",
          "event-size",    "event-drop",   "event-pairs",  "punch-clock",   "split-tcp",
          "delay",         "silent-after", "close-after",  "udp-drop",      "udp-duplicate",
          "udp-reorder",   "cut-transfer", "corrupt-top",  "corrupt-rate",  "short-chunk",
          "bad-chunk-ack", "late-every",   "late-ms",      "udp-same-id",   "udp-drop-all",
          "version"})
        EXPECT_TRUE(help.contains(QStringLiteral("--") + QString::fromLatin1(option) + QLatin1Char(' ')))
            << option;
    // The help also describes the commands for standard input. In the list above, the space after
    // each name keeps --port from being found in --ports.
    EXPECT_TRUE(help.contains(QStringLiteral("restart-at TERMINAL [MS]")));

    const auto [versionStatus, version, versionErrors] = run({QStringLiteral("--version")});
    EXPECT_EQ(versionStatus, 0);
    EXPECT_TRUE(version.startsWith(QStringLiteral("vantrel-sim "))) << version.toStdString();

    struct Case
    {
        QStringList args;
        const char *named;
    };
    // An unknown option, a missing value alone, a missing value after a valid option, and a value
    // out of range, since 1.5 is no probability.
    const std::vector<Case> cases = {
        {{QStringLiteral("--frobnicate")}, "frobnicate"},
        {{QStringLiteral("--port")}, "port"},
        {{QStringLiteral("--users"), QStringLiteral("3"), QStringLiteral("--state-file")}, "state-file"},
        {{QStringLiteral("--event-drop"), QStringLiteral("1.5")}, "event-drop"},
    };
    for (const Case &c : cases) {
        const auto [status, out, errors] = run(c.args);
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(status, 2);
        EXPECT_TRUE(errors.startsWith(QStringLiteral("vantrel-sim: "))) << errors.toStdString();
        // One line break means one message line, so the error must not be followed by the whole
        // help text. Status 2 is expected for each of these mistakes, and the message has to name
        // the option concerned.
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromLatin1(c.named))) << errors.toStdString();
    }
}
