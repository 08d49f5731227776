// Table transfers against terminals and networks that misbehave: late answers, lost and duplicated
// datagrams, numbering the client did not choose, trickling and oversized answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include "scripted_terminal.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/codec/memory_counters.h"
#include "vantrel/codec/packet.h"
#include "vantrel/codec/reply_checksum.h"
#include "vantrel/operations/attendance.h"
#include "vantrel/operations/connect.h"
#include "vantrel/operations/device.h"
#include "vantrel/operations/live_capture.h"
#include "vantrel/session/finger_bridge.h"

using namespace vantrel;
using namespace std::chrono_literals;
using testing_support::errorText;
using testing_support::runTask;
using testing_support::ScriptedTerminal;
using vantrel::sim::SimulatorOptions;
using vantrel::sim::TerminalSimulator;

namespace {

// Opens a session to a terminal on loopback and returns it connected. A refusal becomes an
// exception, so callers need not check the result; in a test it shows as a failure, and inside
// errorText() as text.
SessionPtr connectTo(quint16 port, bool tcp, std::chrono::milliseconds timeout)
{
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, port, tcp, timeout);
    const Connect::ConnectResult opened = runTask(Connect::connect(session));
    if (!opened)
        throw std::runtime_error("connect failed: " + opened.refusal());
    return session;
}

// One simulator setup and the client timeout to meet it with. The test fills in the port and seed
// itself, so values set for those here would be replaced.
struct SimCase
{
    std::string name;
    bool tcp;
    SimulatorOptions options;
    std::chrono::milliseconds timeout;
};

std::vector<SimCase> simCases()
{
    std::vector<SimCase> cases;
    // The defaults go in before `set` runs, so a case can override them: those that write
    // o.punches = 8000 replace the 20000 given here.
    auto add = [&](std::string name, bool tcp, std::chrono::milliseconds timeout, auto set) {
        SimulatorOptions o;
        o.attendanceLayout = 16;
        o.punches = 20000;
        set(o);
        cases.push_back({std::move(name), tcp, o, timeout});
    };
    // Every third chunk is answered after the client gave up on it and asked again.
    for (const bool tcp : {true, false})
        add(std::string("late answers ") + (tcp ? "tcp" : "udp"), tcp, 300ms, [](SimulatorOptions &o) {
            // With the client's timeout at 300 ms, an answer held back for 450 ms lands about 150
            // ms after the client gave up on it, while the repeated request may be under way.
            o.lateEvery = 3;
            o.lateMs = 450;
        });
    add("udp 10% of data lost, counted ids", false, 500ms, [](SimulatorOptions &o) { o.udpDrop = 0.1; });
    add("udp 10% of data lost, repeated ids", false, 500ms, [](SimulatorOptions &o) {
        o.udpDrop = 0.1;
        o.udpSameId = true;
    });
    add("udp 10% duplicated, counted ids", false, 500ms, [](SimulatorOptions &o) { o.udpDuplicate = 0.1; });
    add("udp 10% duplicated, repeated ids", false, 500ms, [](SimulatorOptions &o) {
        o.udpDuplicate = 0.1;
        o.udpSameId = true;
    });
    add("udp 5% of every datagram lost and 5% duplicated, repeated ids", false, 150ms,
        [](SimulatorOptions &o) {
            o.punches = 8000;
            o.udpDrop = 0.05;
            o.udpDropAll = true;
            o.udpDuplicate = 0.05;
            o.udpSameId = true;
        });
    for (const bool tcp : {true, false})
        add(std::string("2% of packets damaged ") + (tcp ? "tcp" : "udp"), tcp, 200ms,
            [](SimulatorOptions &o) {
                o.punches = 8000;
                o.corruptRate = 0.02;
            });
    add("udp late answers with loss, repeated ids", false, 200ms, [](SimulatorOptions &o) {
        o.punches = 8000;
        // The same overlap as in the first cases, 300 ms against a timeout of 200 ms, but now with
        // lost data, so a late answer can meet a retry that is itself incomplete.
        o.lateEvery = 4;
        o.lateMs = 300;
        o.udpDrop = 0.05;
        o.udpSameId = true;
    });
    return cases;
}

} // namespace

// Downloads the whole attendance table from a fresh simulator for each case and compares it with
// the simulator's own records, so a lost, doubled or misplaced record shows.
TEST(TransferFaults, DownloadsAreExactUnderLateAnswersLossAndDuplicates)
{
    for (SimCase &c : simCases()) {
        testing_support::ensureApp();
        // Port 0 leaves the choice of port to listen(); simulator.port() gives the one to connect
        // to.
        c.options.port = 0;
        c.options.seed = 5;
        TerminalSimulator simulator(c.options);
        QString error;
        ASSERT_TRUE(simulator.listen(&error)) << error.toStdString();
        auto session = connectTo(simulator.port(), c.tcp, c.timeout);
        runTask(Device::enable(session));
        // Longer than runTask's default of 60 s, because its watchdog aborts the whole test
        // program and not just this case, and retries make these downloads slow.
        const auto logs = runTask(Attendance::get(session), 120s);
        // A wrong count ends the test here, so the later cases do not run.
        ASSERT_EQ(logs.size(), simulator.data().attendances.size()) << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would try to print
        // both lists of thousands of records.
        EXPECT_TRUE(logs == simulator.data().attendances) << c.name << ": records differ";
    }
}

// ---- Terminals played by a script ----

namespace {

// Record size used to size the scripted tables: 1000 punches make 40000 bytes, which is two full
// chunks of 16384 and one of 7232.
constexpr int punchBytes = 40;

// A table of `size` bytes whose every byte tells its offset, so a shifted chunk shows.
QByteArray patternTable(int size)
{
    QByteArray table(size, '\0');
    // i * 7 alone repeats every 256 bytes, so a shift by a whole datagram would go unseen. The i /
    // 251 term breaks that: offsets 0, 1024 and 16384 hold 0, 4 and 65.
    for (int i = 0; i < size; ++i)
        table[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return table;
}

// The usual answers: connect, a prepared table of `table`, chunks through `chunk`.
ScriptedTerminal::Script tableScript(
    QByteArray table,
    std::function<void(ScriptedTerminal &, const ScriptedTerminal::Request &, const QByteArray &)> chunk)
{
    // Both are captured by value because the script is called long after this function has
    // returned. What the `chunk` callback itself refers to must outlive the terminal.
    return [table, chunk](ScriptedTerminal &t, const ScriptedTerminal::Request &r) {
        switch (r.command) {
        case cmdReadWithBuffer:
            // The payload is five bytes: a zero byte, then the table's size as a 32-bit number.
            t.send(replyPrepareData, r.replyId, QByteArray(1, '\0') + ScriptedTerminal::u32(table.size()));
            return;
        case cmdReadChunk: {
            // The request carries the start offset in its first four bytes and the size in the
            // next four. mid() clips at the table's end, so asking a 40000-byte table for 16384
            // bytes at 32768 gives 7232.
            const quint32 start = ScriptedTerminal::readU32(r.payload, 0);
            const quint32 size = ScriptedTerminal::readU32(r.payload, 4);
            chunk(t, r, table.mid(static_cast<int>(start), static_cast<int>(size)));
            return;
        }
        // Everything else, the connect request included, is simply acknowledged, so a test scripts
        // only how chunks are answered.
        default:
            t.send(replyAckOk, r.replyId);
        }
    };
}

// Reads the table over UDP on a session of its own. A failed read comes out as an exception, which
// the tests of failures turn into text with errorText().
ReadBufferResult readTable(const ScriptedTerminal &terminal, std::chrono::milliseconds timeout)
{
    auto session = connectTo(terminal.port(), false, timeout);
    return runTask(FingerBridge::readWithBuffer(session, dataSetAttendance), 120s);
}

// Copies the bytes so that results can be compared directly with the QByteArray tables of the
// scripts.
QByteArray toQByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

TEST(TransferFaults, TerminalWithItsOwnNumberingAndALateAnswer)
{
    // This terminal numbers every packet from its own counter, so ids can't tell a late answer
    // from the current one; the second chunk's first answer comes after the client gave up.
    testing_support::ensureApp();
    const QByteArray table = patternTable(40000);
    int chunkRequests = 0;
    ScriptedTerminal terminal(tableScript(
        table, [&](ScriptedTerminal &t, const ScriptedTerminal::Request &, const QByteArray &chunk) {
            // The whole second answer is held back by the same 350 ms, so it stays complete but
            // starts about 100 ms after the client's 250 ms timeout, when a new request may be
            // waiting.
            const int delay = ++chunkRequests == 2 ? 350 : 0;
            t.send(replyPrepareData, 0, ScriptedTerminal::u32(chunk.size()), delay);
            for (int at = 0; at < chunk.size(); at += 1024)
                t.send(replyData, 0, chunk.mid(at, 1024), delay);
            t.send(replyAckOk, 0, {}, delay);
        }));
    // Must come before the read: it is what makes the terminal number its packets itself, in place
    // of the ids passed to send().
    terminal.useOwnNumbering(5000);
    const ReadBufferResult result = readTable(terminal, 250ms);
    EXPECT_EQ(toQByteArray(result.data), table);
    // 40000 bytes take three chunks of up to 16384, so a fourth request proves that the late one
    // was asked for again.
    EXPECT_GE(chunkRequests, 4);
}

TEST(TransferFaults, LossShrinksTheRequestedPiecesAndSuccessGrowsThemAgain)
{
    // A burst of loss at the start of every 16 KiB chunk: its first four answers each lose their
    // first datagram on the way.
    testing_support::ensureApp();
    // 40960 bytes reach into three 16 KiB chunks, the last of them half full; the size check on
    // `answered` below relies on this.
    const QByteArray table = patternTable(40 * 1024);
    // Requests answered so far, keyed by 16 KiB chunk and not by exact start, so smaller pieces
    // count towards the chunk they lie in: a start of 17408 belongs to chunk 1.
    std::map<quint32, int> answered;
    std::vector<std::pair<quint32, quint32>> requested; // start and size
    ScriptedTerminal terminal(tableScript(
        table, [&](ScriptedTerminal &t, const ScriptedTerminal::Request &r, const QByteArray &chunk) {
            const quint32 start = ScriptedTerminal::readU32(r.payload, 0);
            requested.emplace_back(start, ScriptedTerminal::readU32(r.payload, 4));
            // The count is compared before it is raised, so a chunk's requests 1 to 4 see 0 to 3
            // and lose data, and the fifth is answered whole.
            const bool lossy = answered[start / 16384]++ < 4;
            t.send(replyPrepareData, r.replyId, ScriptedTerminal::u32(chunk.size()));
            // Starting at 1024 leaves out the first datagram, though the full size was announced.
            // A request for only 1024 bytes then gets no data at all, just the announcement and
            // the closing packet.
            for (int at = lossy ? 1024 : 0; at < chunk.size(); at += 1024)
                t.send(replyData, r.replyId, chunk.mid(at, 1024));
            t.send(replyAckOk, r.replyId);
        }));
    const ReadBufferResult result = readTable(terminal, 500ms);
    EXPECT_EQ(toQByteArray(result.data), table);
    ASSERT_EQ(answered.size(), 3u);
    for (const auto &[chunk, count] : answered) {
        SCOPED_TRACE(chunk);
        std::vector<quint32> sizes;
        // Keeps the order of the requests, which the checks on the first size and on what follows
        // the smallest depend on.
        for (const auto &[start, size] : requested)
            if (start / 16384 == chunk)
                sizes.push_back(size);
        // min_element returns the first of equal minima, so the search from `smallest` onwards
        // below covers everything asked after the size first reached its lowest.
        const auto smallest = std::min_element(sizes.begin(), sizes.end());
        EXPECT_EQ(*smallest, 1024u) << "down to one datagram, never below";
        // Every chunk has to open with more than one datagram, so the size cut down by the
        // previous chunk's losses must have grown again before this one starts.
        EXPECT_GT(sizes.front(), 1024u);
        EXPECT_TRUE(std::any_of(smallest, sizes.end(), [](quint32 size) { return size > 1024; }))
            << "larger again after a success";
    }
}

TEST(TransferFaults, AnswersThatCantBeTakenFailClearly)
{
    // A way of answering chunk requests that must fail, with the error text, the number of chunk
    // requests and the time that the failure may take.
    struct Case
    {
        std::string name;
        std::function<void(ScriptedTerminal &, const ScriptedTerminal::Request &, const QByteArray &)> chunk;
        std::string error;
        int chunkRequests; // exactly, or at most where `atMost`
        std::chrono::milliseconds within;
        // A second error that is as good, where the machine's load decides which limit is hit first.
        std::string otherError = {};
        bool atMost = false;
        std::string alsoSaid = {};
    };
    const std::vector<Case> cases = {
        {"announces a chunk of 0 bytes",
         [](ScriptedTerminal &t, const ScriptedTerminal::Request &r, const QByteArray &) {
             // Nothing follows the announcement. The read has to fail on this first request,
             // without a retry, hence the count of 1.
             t.send(replyPrepareData, r.replyId, ScriptedTerminal::u32(0));
         },
         "TerminalNetworkError: Could not get size", 1, 2s},
        {"announces 4 GB for a chunk",
         [](ScriptedTerminal &t, const ScriptedTerminal::Request &r, const QByteArray &) {
             // The size is 4294967280, just short of 4 GiB, and no data comes. Twelve waits of 500
             // ms would take 6 s, so the 5 s limit also shows that the attempts do not each sit
             // out the full timeout.
             t.send(replyPrepareData, r.replyId, ScriptedTerminal::u32(0xFFFFFFF0u));
             t.send(replyAckOk, r.replyId);
         },
         "TerminalConnectionError: Can't read chunk 0:[16384]", 12, 5s},
        {"sends more than it announced, repeating the request's id",
         [](ScriptedTerminal &t, const ScriptedTerminal::Request &r, const QByteArray &chunk) {
             // Announces 8192 bytes for a request of 16384 and then sends all 16384, under ids
             // that match the request.
             t.send(replyPrepareData, r.replyId, ScriptedTerminal::u32(chunk.size() / 2));
             for (int at = 0; at < chunk.size(); at += 1024)
                 t.send(replyData, r.replyId, chunk.mid(at, 1024));
             t.send(replyAckOk, r.replyId);
         },
         "TerminalConnectionError: Can't read chunk 0:[16384]", 12, 5s},
        {"trickles its data",
         [](ScriptedTerminal &t, const ScriptedTerminal::Request &r, const QByteArray &chunk) {
             t.send(replyPrepareData, r.replyId, ScriptedTerminal::u32(chunk.size()));
             int delay = 0;
             // A 16384-byte chunk makes 64 pieces 150 ms apart, 9.6 s in all. Every gap is well
             // below the 500 ms timeout, so a limit on silence alone would not end this; a limit
             // on the total time must.
             for (int at = 0; at < chunk.size(); at += 256)
                 t.send(replyData, r.replyId, chunk.mid(at, 256), delay += 150);
             t.send(replyAckOk, r.replyId, {}, delay);
         },
         "took longer than the table allows", 1000, 15s,
         // Under load the pieces' timers slip past an attempt's deadline before the table's runs out.
         "Can't read chunk 0:[16384]", true},
        {"stops answering",
         [](ScriptedTerminal &, const ScriptedTerminal::Request &, const QByteArray &) {},
         "Timed out after 500 ms waiting for a reply from 127.0.0.1",
         3,
         5s,
         {},
         false,
         "3 times in a row"},
    };
    testing_support::ensureApp();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new terminal for each case, so its count of requests starts at zero.
        ScriptedTerminal terminal(tableScript(patternTable(punchBytes * 1000), c.chunk));
        QElapsedTimer clock;
        clock.start();
        // A read that wrongly succeeds gives "no error", which contains none of the expected texts
        // and so fails the check below.
        const std::string error = errorText([&] { readTable(terminal, 500ms); });
        const bool expected = error.find(c.error) != std::string::npos ||
                              (!c.otherError.empty() && error.find(c.otherError) != std::string::npos);
        EXPECT_TRUE(expected) << c.name << ": " << error;
        // An empty alsoSaid is found at position 0 of any text, so cases that leave it out pass
        // this check.
        EXPECT_NE(error.find(c.alsoSaid), std::string::npos) << c.name << ": " << error;
        if (c.atMost)
            EXPECT_LE(terminal.requests(cmdReadChunk), c.chunkRequests) << c.name;
        else
            EXPECT_EQ(terminal.requests(cmdReadChunk), c.chunkRequests) << c.name;
        // The clock also covers connecting. For the silent terminal, three timeouts of 500 ms make
        // about 1.5 s of its 5 s.
        EXPECT_LT(clock.elapsed(), c.within.count()) << c.name;
    }
}

TEST(TransferFaults, ATerminalThatNeverClosesAChunkIsBounded)
{
    // Its own numbering, so the client has to wait for a closing packet that never comes.
    testing_support::ensureApp();
    ScriptedTerminal terminal(
        tableScript(patternTable(punchBytes * 1000),
                    [](ScriptedTerminal &t, const ScriptedTerminal::Request &, const QByteArray &chunk) {
                        t.send(replyPrepareData, 0, ScriptedTerminal::u32(chunk.size()));
                        // Forty pieces 20 ms apart keep data coming for 780 ms, so the 300 ms
                        // timeout never sees a silence that long. The offset wraps: for a
                        // 16384-byte chunk, piece 16 starts at 0 again, so more is sent than was
                        // announced.
                        for (int i = 0; i < 40; ++i)
                            t.send(replyData, 0, chunk.mid((i * 1024) % chunk.size(), 1024), i * 20);
                    }));
    // Without this the packets would go out under the id passed to send(), and the case would not
    // test a client that cannot match answers by id.
    terminal.useOwnNumbering(100);
    QElapsedTimer clock;
    clock.start();
    const std::string error = errorText([&] { readTable(terminal, 300ms); });
    // Twelve unclosed attempts take about as long as the table's budget, so either bound may end it.
    EXPECT_TRUE(error.find("took longer than the table allows") != std::string::npos ||
                error.find("Can't read chunk 0:") != std::string::npos)
        << error;
    // Whichever bound ends the read, it has to do so within five seconds.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(ReplyChecksum, AcceptsExactlyThePacketAsSent)
{
    // Even and odd lengths, since an odd packet leaves a last byte without a partner: the bare
    // 8-byte header, one byte more, and the 1032 bytes of a header with 1024 bytes of data.
    for (const std::size_t size : {8u, 9u, 16u, 1032u, 1033u}) {
        Bytes packet(size);
        for (std::size_t i = 0; i < size; ++i)
            packet[i] = static_cast<std::uint8_t>(i * 37 + 11);
        // Bytes 2 and 3 hold the checksum. They must be zero while it is computed, and only then
        // receive the result.
        packet[2] = packet[3] = 0;
        const Bytes sum = Util::createChkSum(packet);
        packet[2] = sum[0];
        packet[3] = sum[1];
        EXPECT_TRUE(Util::replyChecksumValid(packet.data(), packet.size())) << size;
        // Damages the first byte, the checksum itself, the reply id and the last byte in turn,
        // each time on a fresh copy.
        for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{6}, size - 1}) {
            Bytes damaged = packet;
            // Flipping one bit always changes the byte, whatever its value was.
            damaged[at] ^= 0x10;
            EXPECT_FALSE(Util::replyChecksumValid(damaged.data(), damaged.size())) << size << " at " << at;
        }
    }
}

TEST(SessionState, ListenersFollowConnectTransfersCaptureAndDisconnect)
{
    testing_support::ensureApp();
    SimulatorOptions options;
    options.port = 0;
    options.punches = 5000;
    TerminalSimulator simulator(options);
    QString error;
    ASSERT_TRUE(simulator.listen(&error)) << error.toStdString();
    auto session = TerminalSession::create(QStringLiteral("127.0.0.1"), {}, simulator.port(), true, 2s);
    // Both listeners append to this one list, so it shows the order of the changes across the two
    // signals and also any change reported twice.
    std::vector<std::string> seen;
    // Connected before the session is opened, or the first change would be missed.
    QObject::connect(session.get(), &TerminalSession::connectedChanged,
                     [&](bool on) { seen.push_back(on ? "connected" : "disconnected"); });
    QObject::connect(session.get(), &TerminalSession::liveCaptureChanged,
                     [&](bool on) { seen.push_back(on ? "capturing" : "not capturing"); });
    // Each report overwrites the last, so after the download this holds the final one.
    std::pair<quint32, quint32> progress;
    QObject::connect(session.get(), &TerminalSession::transferProgressed, [&](quint32 done, quint32 total) {
        progress = {done, total};
    });

    ASSERT_TRUE(runTask(Connect::connect(session)));
    runTask(Device::enable(session));
    EXPECT_EQ(runTask(Attendance::get(session)).size(), 5000u);
    EXPECT_EQ(progress.first, progress.second);
    // 4 + 5000 * 40 = 200004 bytes.
    EXPECT_EQ(progress.second, 4u + 5000u * 40u) << "the total and the 40-byte records";
    // A command sent directly after the download, which also shows that the transfer left the
    // session ready for ordinary requests.
    const CommandReply sizes = runTask(session->command(cmdReadSizes));
    Bytes rest;
    const auto counters = Util::decodeMemoryCounters(sizes.payload, rest);
    ASSERT_TRUE(counters) << "the reply's payload comes back as a value";
    EXPECT_EQ(counters->records, 5000);

    auto capture = Attendance::LiveCapture::start(session, {});
    // The capture starts through the event loop, so the loop has to run here; a plain sleep would
    // block it.
    while (!session->capturing())
        testing_support::spinFor(10ms);
    capture->stop();
    runTask(Connect::disconnect(session));
    EXPECT_FALSE(session->connected());
    // The whole list is compared, so an extra, missing or swapped notification fails as well.
    EXPECT_EQ(seen, (std::vector<std::string>{"connected", "capturing", "not capturing", "disconnected"}));
}

TEST(TransferFaults, AFloodOfUnaskedPacketsIsBounded)
{
    // Over TCP, so that nothing is lost on the way: events while no capture runs and replies nobody
    // asked for are kept up to the queue bounds only.
    testing_support::ensureApp();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    QByteArray inbox;
    // Builds a TCP frame: an 8-byte prefix with the length at offset 4, then the packet with its
    // code at 8 and reply id at 14. The length excludes the prefix, so a payload of 60000 gives
    // 60008 in a frame of 60016 bytes. Bytes 10 to 13 stay zero.
    auto frame = [](int code, int replyId, const QByteArray &payload) {
        QByteArray packet(16, '\0');
        qToLittleEndian<quint16>(0x5050, packet.data());
        qToLittleEndian<quint16>(0x7D82, packet.data() + 2);
        qToLittleEndian<quint32>(static_cast<quint32>(8 + payload.size()), packet.data() + 4);
        qToLittleEndian<quint16>(static_cast<quint16>(code), packet.data() + 8);
        qToLittleEndian<quint16>(static_cast<quint16>(replyId), packet.data() + 14);
        packet.append(payload);
        return packet;
    };
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            inbox += peer->readAll();
            // TCP keeps no packet borders: one read may bring half a frame or several. Only
            // complete frames are taken, and the rest waits in `inbox` for the next readyRead.
            while (inbox.size() >= 16) {
                const int length = static_cast<int>(qFromLittleEndian<quint32>(inbox.constData() + 4));
                if (inbox.size() < 8 + length)
                    break;
                // The fields are read before the frame is removed, since removal moves the next
                // bytes to the front.
                const int command = qFromLittleEndian<quint16>(inbox.constData() + 8);
                const int replyId = qFromLittleEndian<quint16>(inbox.constData() + 14);
                inbox.remove(0, 8 + length);
                // The request's own answer goes out ahead of the flood, so the enable call can
                // finish without reading through it.
                peer->write(frame(replyAckOk, replyId, {}));
                // Even turns send replies and odd turns send events, 600 of each, with ids from
                // 9000 to 10199 that are far from those in use.
                if (command == cmdEnable)
                    for (int i = 0; i < 1200; ++i)
                        peer->write(
                            frame(i % 2 ? cmdRegEvent : replyAckOk, 9000 + i, QByteArray(60000, 'x')));
            }
        });
    });
    auto session = connectTo(server.serverPort(), true, 2s);
    runTask(Device::enable(session));
    // Taken as the base, so the checks below count only what is dropped from here on.
    const int before = session->droppedPackets();
    // 600 of each at 60 KB, 36 MB: past the 16 MiB bound of each queue, so the oldest went.
    const int expected = 2 * (600 - static_cast<int>(TerminalSession::maxQueuedBytes / 60016));
    QElapsedTimer clock;
    clock.start();
    // 16 MiB hold 279 frames of 60016 bytes, so 321 of each kind must go, 642 in all. Server and
    // client share this thread, so the packets move only while the event loop spins; after 20 s
    // the loop gives up and the check below reports the shortfall.
    while (session->droppedPackets() - before < expected && clock.elapsed() < 20000)
        testing_support::spinFor(50ms);
    EXPECT_GE(session->droppedPackets() - before, expected);
    // The disconnect has to find its own answer although replies that nobody asked for are still
    // queued.
    EXPECT_NO_THROW(runTask(Connect::disconnect(session))) << "the session still works";
}
