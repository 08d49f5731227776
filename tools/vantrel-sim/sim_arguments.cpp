#include "tools/vantrel-sim/sim_arguments.h"

#include <algorithm>
#include <climits>

#include <QCommandLineParser>
#include <QHostAddress>

#include "tools/vantrel-sim/table_contents.h"
#include "vantrel/codec/comm_key.h"

namespace vantrel::sim {
namespace {

using Opt = QCommandLineOption;

// Both limits are inclusive. On failure out keeps its old value and error, which must not be null,
// receives the message; callers that add a message of their own first look whether one was left
// here.
bool toInt(const QString &text, int min, int max, const QString &name, int &out, QString *error)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max) {
        *error = QStringLiteral("--%1: expected an integer from %2 to %3, got \"%4\"")
                     .arg(name)
                     .arg(min)
                     .arg(max)
                     .arg(text);
        return false;
    }
    out = v;
    return true;
}

// The counterpart of toInt for shares: 0 and 1 are both accepted, and out changes on success only.
bool toRate(const QString &text, const QString &name, double &out, QString *error)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || v < 0 || v > 1) {
        *error = QStringLiteral("--%1: expected a rate from 0 to 1, got \"%2\"").arg(name, text);
        return false;
    }
    out = v;
    return true;
}

bool oneOf(int value, std::initializer_list<int> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

} // namespace

bool parseSimArguments(const QStringList &arguments, SimArguments &out, QString *error)
{
    error->clear();
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Plays a time-attendance terminal on loopback, TCP and UDP on one port.\n"
        "Prints \"vantrel-sim ready on ADDRESS:PORT\" once it accepts. Standard input takes the lines\n"
        "  punch USERID [USERID...]     a punch now; with events on it is reported live\n"
        "  restart [MS]                 a power cut: connections closed, sessions forgotten, users and\n"
        "                               log kept; nothing is answered for MS milliseconds (default 0)\n"
        "  clear-log                    the attendance log emptied, as by an administrator\n"
        "  punch-at TERMINAL USERID..., restart-at TERMINAL [MS], clear-log-at TERMINAL\n"
        "                               the same on the TERMINAL-th terminal (from 0) of --terminals\n"
        "                               or --ports; without -at they act on the first\n"
        "  quit\n"
        "With several terminals one ready line is printed per terminal. The program also ends when a\n"
        "pipe or terminal on standard input is closed.\n"
        "Every random choice follows --seed, so a run can be repeated."));
    p.addHelpOption();
    p.addVersionOption();
    const QList<Opt> options = {
        Opt(QStringLiteral("port"),
            QStringLiteral("Port for TCP and UDP; 0 lets the system choose (default 4370)."),
            QStringLiteral("port"), QStringLiteral("4370")),
        Opt(QStringLiteral("bind"),
            QStringLiteral("Loopback address to bind (default 127.0.0.1); others are refused."),
            QStringLiteral("address"), QStringLiteral("127.0.0.1")),
        Opt(QStringLiteral("ports"),
            QStringLiteral("Serve one terminal per port from FIRST to LAST, instead of --port."),
            QStringLiteral("FIRST-LAST")),
        Opt(QStringLiteral("terminals"),
            QStringLiteral("Serve N terminals, the i-th (from 0) on the --bind address plus i (127.0.1.1, "
                           "127.0.1.2...), each with --seed plus i. With --ports, N equals their count."),
            QStringLiteral("N")),
        Opt(QStringLiteral("comm-key"),
            QStringLiteral(
                "Demand authentication: connect answers 2005 and the scrambled key K must follow."),
            QStringLiteral("K")),
        Opt(QStringLiteral("refuse"), QStringLiteral("Answer this command code with 2001 (repeatable)."),
            QStringLiteral("code")),
        Opt(QStringLiteral("users"),
            QStringLiteral("Generated users, uids 1..N, ids 1001..1000+N (default 10)."), QStringLiteral("N"),
            QStringLiteral("10")),
        Opt(QStringLiteral("punches"), QStringLiteral("Generated punches (default 100)."),
            QStringLiteral("N"), QStringLiteral("100")),
        Opt(QStringLiteral("seed"), QStringLiteral("Seed of the data and of every fault (default 1)."),
            QStringLiteral("S"), QStringLiteral("1")),
        Opt(QStringLiteral("end-date"),
            QStringLiteral("Last day of generated punches, yyyy-MM-dd (default today)."),
            QStringLiteral("date")),
        Opt(QStringLiteral("data"),
            QStringLiteral("Load users and attendances from this JSON file instead of generating them."),
            QStringLiteral("file")),
        Opt(QStringLiteral("dump-data"),
            QStringLiteral("Write the data as a client will read it to this JSON file at start."),
            QStringLiteral("file")),
        Opt(QStringLiteral("state-file"),
            QStringLiteral("Keep users and log in this file (the --data format) across runs: loaded at "
                           "start when it exists, else made from --data or the seed and written; "
                           "rewritten whole after every punch and clear-log, before the punch is "
                           "reported, so suited to small logs. With several terminals the i-th (from 1) "
                           "uses FILE.i."),
            QStringLiteral("file")),
        Opt(QStringLiteral("user-layout"), QStringLiteral("User record size, 28 or 72 (default 72)."),
            QStringLiteral("size"), QStringLiteral("72")),
        Opt(QStringLiteral("attendance-layout"),
            QStringLiteral("Attendance record size, 8, 16 or 40 (default 40)."), QStringLiteral("size"),
            QStringLiteral("40")),
        Opt(QStringLiteral("no-face-block"),
            QStringLiteral("Send the memory counters without the 12 face bytes.")),
        Opt(QStringLiteral("counter"),
            QStringLiteral("Override a memory counter, e.g. records=0 or fingersCap=500 (repeatable)."),
            QStringLiteral("name=value")),
        Opt(QStringLiteral("inline-limit"),
            QStringLiteral("Tables up to this many bytes come inline, larger ones in chunks (default 1024)."),
            QStringLiteral("bytes"), QStringLiteral("1024")),
        Opt(QStringLiteral("inline-chunks"), QStringLiteral("Answer every chunk inline with 1501.")),
        Opt(QStringLiteral("live-interval"),
            QStringLiteral(
                "A punch of a random user every MS milliseconds while events are on (default 0: off)."),
            QStringLiteral("MS"), QStringLiteral("0")),
        Opt(QStringLiteral("event-size"),
            QStringLiteral("Event record size: 52, 37, 36, 32, 14, 12 or 10 (default 52)."),
            QStringLiteral("size"), QStringLiteral("52")),
        Opt(QStringLiteral("event-drop"),
            QStringLiteral("Lose this share of real-time event packets on their way, TCP and UDP (0..1); "
                           "the punches stay in the log."),
            QStringLiteral("rate"), QStringLiteral("0")),
        Opt(QStringLiteral("event-pairs"),
            QStringLiteral("Sometimes two records in one event packet (sizes 52 and 14 only).")),
        Opt(QStringLiteral("punch-clock"),
            QStringLiteral(
                "Stamp live punches from this time on, yyyy-MM-ddTHH:mm:ss, advancing by seeded steps "
                "(default: the wall clock)."),
            QStringLiteral("time")),
        Opt(QStringLiteral("split-tcp"), QStringLiteral("Write TCP replies in pieces of 1-7 bytes with short "
                                                        "pauses, sometimes two replies at once.")),
        Opt(QStringLiteral("delay"), QStringLiteral("Delay every reply by MS milliseconds."),
            QStringLiteral("MS"), QStringLiteral("0")),
        Opt(QStringLiteral("silent-after"), QStringLiteral("Stop answering a connection after N requests."),
            QStringLiteral("N")),
        Opt(QStringLiteral("close-after"),
            QStringLiteral("Close a connection after answering N requests (UDP: forget the peer's session)."),
            QStringLiteral("N")),
        Opt(QStringLiteral("udp-drop"), QStringLiteral("Drop this share of UDP chunk datagrams (0..1)."),
            QStringLiteral("rate"), QStringLiteral("0")),
        Opt(QStringLiteral("udp-duplicate"),
            QStringLiteral("Send this share of UDP chunk datagrams twice (0..1)."), QStringLiteral("rate"),
            QStringLiteral("0")),
        Opt(QStringLiteral("udp-reorder"),
            QStringLiteral("Swap this share of UDP chunk datagrams with the next one (0..1)."),
            QStringLiteral("rate"), QStringLiteral("0")),
        Opt(QStringLiteral("cut-transfer"),
            QStringLiteral("Close the connection in the middle of the first chunk's data.")),
        Opt(QStringLiteral("corrupt-top"),
            QStringLiteral("Answer the first TCP request with a bad TCP top.")),
        Opt(QStringLiteral("corrupt-rate"),
            QStringLiteral("Flip one byte (after the TCP top) in this share of packets (0..1)."),
            QStringLiteral("rate"), QStringLiteral("0")),
        Opt(QStringLiteral("short-chunk"),
            QStringLiteral("The first N chunk answers announce one byte fewer than they carry."),
            QStringLiteral("N"), QStringLiteral("0")),
        Opt(QStringLiteral("bad-chunk-ack"),
            QStringLiteral("The first N chunk answers end with code 2001 instead of 2000."),
            QStringLiteral("N"), QStringLiteral("0")),
        Opt(QStringLiteral("late-every"),
            QStringLiteral("Answer every N-th chunk request --late-ms later, while answering the "
                           "requests after it at once."),
            QStringLiteral("N"), QStringLiteral("0")),
        Opt(QStringLiteral("late-ms"), QStringLiteral("How late --late-every answers come (default 1500)."),
            QStringLiteral("MS"), QStringLiteral("1500")),
        Opt(QStringLiteral("udp-same-id"),
            QStringLiteral("UDP chunk datagrams all carry the request's reply id instead of counting up.")),
        Opt(QStringLiteral("udp-drop-all"),
            QStringLiteral("--udp-drop applies to every datagram sent, not only to chunk data.")),
    };
    p.addOptions(options);
    if (!p.parse(arguments)) {
        *error = p.errorText();
        return false;
    }
    // --help-all is the help too: no option of Qt's own changes what these programs do.
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all")))
        p.showHelp(0);
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();
    if (!p.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(p.positionalArguments().first());
        return false;
    }

    SimulatorOptions &o = out.options;
    auto intOpt = [&](const char *name, int min, int max, int &field) {
        const QString n = QString::fromLatin1(name);
        return !p.isSet(n) || toInt(p.value(n), min, max, n, field, error);
    };
    auto rateOpt = [&](const char *name, double &field) {
        const QString n = QString::fromLatin1(name);
        return !p.isSet(n) || toRate(p.value(n), n, field, error);
    };

    int port = o.port;
    if (!intOpt("port", 0, 65535, port))
        return false;
    o.port = static_cast<quint16>(port);
    o.bindAddress = p.value(QStringLiteral("bind"));
    QHostAddress bind;
    if (o.bindAddress != QStringLiteral("localhost") &&
        (!bind.setAddress(o.bindAddress) || !bind.isLoopback())) {
        *error = QStringLiteral("--bind: %1 is not a loopback address").arg(o.bindAddress);
        return false;
    }
    if (p.isSet(QStringLiteral("ports"))) {
        const QStringList range = p.value(QStringLiteral("ports")).split(QLatin1Char('-'));
        int first = 0;
        int last = 0;
        if (range.size() != 2 || !toInt(range[0], 1, 65535, QStringLiteral("ports"), first, error) ||
            !toInt(range[1], first, 65535, QStringLiteral("ports"), last, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("--ports: expected FIRST-LAST, got \"%1\"")
                             .arg(p.value(QStringLiteral("ports")));
            return false;
        }
        o.port = static_cast<quint16>(first);
        out.portRange = true;
        out.terminals = last - first + 1;
    }
    if (p.isSet(QStringLiteral("terminals"))) {
        int count = 0;
        if (!toInt(p.value(QStringLiteral("terminals")), 1, 4096, QStringLiteral("terminals"), count, error))
            return false;
        if (out.portRange && count != out.terminals) {
            *error = QStringLiteral("--terminals %1 and --ports with %2 ports disagree")
                         .arg(count)
                         .arg(out.terminals);
            return false;
        }
        const QHostAddress first(o.bindAddress == QStringLiteral("localhost") ? QStringLiteral("127.0.0.1")
                                                                              : o.bindAddress);
        if (first.protocol() != QAbstractSocket::IPv4Protocol ||
            !QHostAddress(first.toIPv4Address() + static_cast<quint32>(count - 1)).isLoopback()) {
            *error = QStringLiteral("--terminals: %1 addresses from %2 leave the loopback range")
                         .arg(count)
                         .arg(o.bindAddress);
            return false;
        }
        out.terminals = count;
        out.addressPerTerminal = true;
    }
    if (out.terminals > 1 && p.isSet(QStringLiteral("dump-data"))) {
        *error = QStringLiteral("--dump-data serves one terminal only");
        return false;
    }
    if (p.isSet(QStringLiteral("comm-key"))) {
        if (const auto problem =
                vantrel::Util::commKeyProblem(p.value(QStringLiteral("comm-key")).toStdString())) {
            *error = QStringLiteral("--comm-key: ") + QString::fromStdString(*problem);
            return false;
        }
        o.commKey = p.value(QStringLiteral("comm-key"));
    }
    for (const QString &code : p.values(QStringLiteral("refuse"))) {
        int c = 0;
        if (!toInt(code, 0, 65535, QStringLiteral("refuse"), c, error))
            return false;
        o.refused.insert(c);
    }
    if (!intOpt("users", 0, 65535, o.users) || !intOpt("punches", 0, 10000000, o.punches))
        return false;
    bool ok = false;
    o.seed = p.value(QStringLiteral("seed")).toULongLong(&ok);
    if (!ok) {
        *error = QStringLiteral("--seed: expected an unsigned integer");
        return false;
    }
    if (p.isSet(QStringLiteral("end-date"))) {
        const QDate d = QDate::fromString(p.value(QStringLiteral("end-date")), QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid() || d.year() < 2000 || d.year() > 2099) {
            *error = QStringLiteral("--end-date: expected yyyy-MM-dd between 2000 and 2099");
            return false;
        }
        o.endDate = d;
    }
    o.dataFile = p.value(QStringLiteral("data"));
    o.stateFile = p.value(QStringLiteral("state-file"));
    out.dumpFile = p.value(QStringLiteral("dump-data"));

    if (!intOpt("user-layout", 0, 1000, o.userLayout) ||
        !intOpt("attendance-layout", 0, 1000, o.attendanceLayout) ||
        !intOpt("event-size", 0, 1000, o.eventSize))
        return false;
    if (!oneOf(o.userLayout, {28, 72}) || !oneOf(o.attendanceLayout, {8, 16, 40}) ||
        !oneOf(o.eventSize, {52, 37, 36, 32, 14, 12, 10})) {
        *error =
            QStringLiteral("--user-layout is 28 or 72, --attendance-layout 8, 16 or 40, --event-size 52, 37, "
                           "36, 32, 14, 12 or 10");
        return false;
    }
    o.faceBlock = !p.isSet(QStringLiteral("no-face-block"));
    for (const QString &entry : p.values(QStringLiteral("counter"))) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        MemoryReader probe;
        const std::string name = entry.left(eq).toStdString();
        int value = 0;
        if (eq < 0 || (!counterField(probe, name) && name != "faces" && name != "facesCap") ||
            !toInt(entry.mid(eq + 1), INT_MIN, INT_MAX, QStringLiteral("counter"), value, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("--counter: expected NAME=VALUE with a counter name, got \"%1\"")
                             .arg(entry);
            return false;
        }
        o.counters[name] = value;
    }
    if (!intOpt("inline-limit", 0, INT_MAX, o.inlineLimit) ||
        !intOpt("live-interval", 0, 86400000, o.liveIntervalMs) || !intOpt("delay", 0, 600000, o.delayMs) ||
        !intOpt("silent-after", 0, INT_MAX, o.silentAfter) ||
        !intOpt("close-after", 1, INT_MAX, o.closeAfter) ||
        !intOpt("short-chunk", 0, INT_MAX, o.shortChunk) ||
        !intOpt("bad-chunk-ack", 0, INT_MAX, o.badChunkAck) ||
        !intOpt("late-every", 0, INT_MAX, o.lateEvery) || !intOpt("late-ms", 0, 600000, o.lateMs))
        return false;
    o.inlineChunks = p.isSet(QStringLiteral("inline-chunks"));
    o.eventPairs = p.isSet(QStringLiteral("event-pairs"));
    if (p.isSet(QStringLiteral("punch-clock"))) {
        const QDateTime t = QDateTime::fromString(p.value(QStringLiteral("punch-clock")), Qt::ISODate);
        if (!t.isValid() || t.date().year() < 2000 || t.date().year() > 2099) {
            *error = QStringLiteral("--punch-clock: expected yyyy-MM-ddTHH:mm:ss between 2000 and 2099");
            return false;
        }
        o.punchClock = t;
    }
    o.splitTcp = p.isSet(QStringLiteral("split-tcp"));
    o.cutTransfer = p.isSet(QStringLiteral("cut-transfer"));
    o.corruptTop = p.isSet(QStringLiteral("corrupt-top"));
    o.udpSameId = p.isSet(QStringLiteral("udp-same-id"));
    o.udpDropAll = p.isSet(QStringLiteral("udp-drop-all"));
    if (!p.isSet(QStringLiteral("late-ms")))
        o.lateMs = 1500;
    return rateOpt("udp-drop", o.udpDrop) && rateOpt("udp-duplicate", o.udpDuplicate) &&
           rateOpt("udp-reorder", o.udpReorder) && rateOpt("corrupt-rate", o.corruptRate) &&
           rateOpt("event-drop", o.eventDrop);
}

// Expects an index from 0 up to, but not including, args.terminals. Index 0 gets the options
// unchanged, so a single terminal runs exactly as typed. Called for the same index again, it gives
// the same options, since args is left untouched.
SimulatorOptions terminalOptions(const SimArguments &args, int index)
{
    SimulatorOptions o = args.options;
    if (index == 0)
        return o;
    // Gives terminals with the same options different generated data and faults that can still be
    // repeated: with --seed 7 the third terminal, index 2, uses 9.
    o.seed += static_cast<std::uint64_t>(index);
    // Without a suffix the terminals would write their users and logs over one another in one
    // file.
    if (!o.stateFile.isEmpty())
        o.stateFile += QLatin1Char('.') + QString::number(index);
    // Cannot pass 65535, because the parser took the terminal count from the range: with 5000-5003
    // the highest index is 3 and gives 5003.
    if (args.portRange)
        o.port = static_cast<quint16>(o.port + index);
    if (args.addressPerTerminal) {
        const QHostAddress first(o.bindAddress == QStringLiteral("localhost") ? QStringLiteral("127.0.0.1")
                                                                              : o.bindAddress);
        o.bindAddress = QHostAddress(first.toIPv4Address() + static_cast<quint32>(index)).toString();
    }
    return o;
}

} // namespace vantrel::sim
