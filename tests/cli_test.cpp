/*
 * Runs the vantrel command-line tool as a child process against a simulated terminal and checks
 * its exit code, standard output and standard error. A SimProcess starts the simulator and learns
 * its port, the test passes that port to runCli, and the result is compared with literal text or
 * with the JSON data the simulator holds. The test for signals keeps the terminal in its own
 * process instead, so that it can inspect the packets received, and drives everything from an
 * event loop. Exit code 0 means success, 1 a failure in talking to the terminal and 2 a usage
 * error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "rollmere_version.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/codec/codes.h"

using nlohmann::ordered_json;

namespace {

// vantrel-sim as a child process on a system-chosen loopback port.
class SimProcess
{
public:
    // Returns only after the simulator has printed its ready line, so a test can connect at once.
    // Failure to start throws, which GoogleTest reports as a failed test.
    explicit SimProcess(QStringList args)
    {
        testing_support::ensureApp();
        m_process.setProgram(QStringLiteral(VANTREL_SIM_PATH));
        // Port 0 lets the system pick a free port, so simulators running at the same time don't
        // collide.
        m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            throw std::runtime_error("vantrel-sim did not start");
        // Output can arrive in pieces, so this waits until a whole line is buffered. The ten
        // seconds apply to each wait, not to the loop as a whole.
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000))
                throw std::runtime_error("vantrel-sim printed no ready line: " +
                                         m_process.readAllStandardError().toStdString());
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        // The port is whatever follows the last colon: a line ending in ":40123" gives 40123,
        // whatever other colons come before it.
        m_port = line.section(QLatin1Char(':'), -1).toInt();
    }
    ~SimProcess()
    {
        m_process.kill();
        // Waiting after the kill lets the child be reaped before the QProcess member is destroyed.
        m_process.waitForFinished(5000);
    }
    QString port() const { return QString::number(m_port); }

private:
    QProcess m_process;
    int m_port = 0;
};

struct CliResult
{
    // No test expects -1, so a run that crashed can't be mistaken for one of the tool's own exit
    // codes.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// With killAfterLines at 0 the tool runs to its own end. With a positive number, its output is
// read until that many line breaks have come, then it gets SIGINT and the rest of its output is
// added.
CliResult runCli(const QStringList &args, int killAfterLines = 0)
{
    QProcess cli;
    cli.start(QStringLiteral(VANTREL_CLI_PATH), args);
    if (killAfterLines > 0) {
        // Each read empties the process buffer, so the output from before the signal has to be
        // collected here or it would be missing from the result.
        QByteArray seen;
        while (seen.count('\n') < killAfterLines && cli.waitForReadyRead(10000))
            seen += cli.readAllStandardOutput();
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        cli.waitForFinished(20000);
        seen += cli.readAllStandardOutput();
        return {cli.exitCode(), seen.toStdString(), cli.readAllStandardError().toStdString()};
    }
    cli.waitForFinished(60000);
    // After a crash the exit code has no meaning of its own, so -1 replaces it.
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            cli.readAllStandardOutput().toStdString(), cli.readAllStandardError().toStdString()};
}

// The ordered type keeps object members in file order and compares them in that order, so the
// tables checked against this must also have their fields in the same sequence.
ordered_json readJson(const QString &path)
{
    std::ifstream in(path.toStdString());
    return ordered_json::parse(in);
}

// The simulator's punches as `vantrel logs` prints them: timestamps to the second.
ordered_json printedLogs(const ordered_json &dump)
{
    ordered_json logs = dump["attendances"];
    // 19 is the length of a text such as "2024-03-15 08:30:45"; anything after the seconds is cut
    // off.
    for (auto &log : logs)
        log["timestamp"] = log["timestamp"].get<std::string>().substr(0, 19);
    return logs;
}

} // namespace

TEST(CliTest, SizesOverBothTransportsAndCommKeys)
{
    SimProcess sim({QStringLiteral("--users"), QStringLiteral("12"), QStringLiteral("--punches"),
                    QStringLiteral("34"), QStringLiteral("--comm-key"), QStringLiteral("5")});
    // The port option is always passed, so "--port" merely marks the TCP round here; only "--udp"
    // adds an argument.
    for (const QString &transport : {QStringLiteral("--port"), QStringLiteral("--udp")}) {
        QStringList args{QStringLiteral("--port"), sim.port(), QStringLiteral("--comm-key"),
                         QStringLiteral("5")};
        if (transport == QStringLiteral("--udp"))
            args << QStringLiteral("--udp");
        const CliResult ok = runCli(args + QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("sizes")});
        ASSERT_EQ(ok.exitCode, 0) << ok.err;
        const ordered_json sizes = ordered_json::parse(ok.out);
        EXPECT_EQ(sizes["users"], 12);
        EXPECT_EQ(sizes["records"], 34);
        // This checks the printed order of the keys, which a plain json object would lose by
        // sorting them.
        EXPECT_EQ(sizes.begin().key(), "users");
    }
    // The simulator expects key 5. A wrong key and a missing key both fail with exit code 1, but
    // each must give its own message, and standard output must stay empty for the wrong one so
    // that a script never reads a partial result.
    const QStringList base{QStringLiteral("--port"), sim.port()};
    const CliResult wrongKey =
        runCli(base + QStringList{QStringLiteral("--comm-key"), QStringLiteral("6"),
                                  QStringLiteral("127.0.0.1"), QStringLiteral("sizes")});
    EXPECT_EQ(wrongKey.exitCode, 1);
    EXPECT_NE(wrongKey.err.find("TerminalConnectionError: Unauthenticated"), std::string::npos)
        << wrongKey.err;
    EXPECT_TRUE(wrongKey.out.empty());
    const CliResult noKey = runCli(base + QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("sizes")});
    EXPECT_EQ(noKey.exitCode, 1);
    EXPECT_NE(noKey.err.find("Password is empty"), std::string::npos) << noKey.err;
}

// No simulator is started, so every case has to be refused on the strength of its arguments and
// the key file alone.
TEST(CliTest, UsageErrorsExitWithTwo)
{
    QTemporaryDir dir;
    const QString emptyKeyFile = dir.filePath(QStringLiteral("empty-key"));
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, leaving it with zero bytes.
    QFile(emptyKeyFile).open(QIODevice::WriteOnly);
    const QString missing = dir.filePath(QStringLiteral("missing-key"));
    const QStringList sizes{QStringLiteral("127.0.0.1"), QStringLiteral("sizes")};
    // Each refusal is one line on stderr that names what was wrong.
    const struct
    {
        QStringList args;
        std::string said;
    } cases[] = {
        {{}, "HOST and COMMAND"},
        {{QStringLiteral("127.0.0.1")}, "HOST and COMMAND"},
        {{QStringLiteral("127.0.0.1"), QStringLiteral("format-disk")}, "format-disk"},
        {QStringList{QStringLiteral("--port"), QStringLiteral("abc")} + sizes, "--port"},
        {{QStringLiteral("--format"), QStringLiteral("xml"), QStringLiteral("127.0.0.1"),
          QStringLiteral("logs")},
         "--format"},
        {QStringList{QStringLiteral("--bogus")} + sizes, "bogus"},
        {QStringList{QStringLiteral("-x")} + sizes, "x"},
        {QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("sizes"), QStringLiteral("--port")},
         "--port"},
        {QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("sizes"), QStringLiteral("--comm-key-file")},
         "--comm-key-file"},
        {QStringList{QStringLiteral("--comm-key-file"), missing} + sizes,
         "--comm-key-file: cannot read \"" + missing.toStdString() + "\": "},
        {QStringList{QStringLiteral("--comm-key-file"), dir.path()} + sizes, dir.path().toStdString()},
        {QStringList{QStringLiteral("--comm-key-file"), emptyKeyFile} + sizes, "is empty"},
        {QStringList{QStringLiteral("--comm-key"), QStringLiteral("5"), QStringLiteral("--comm-key-file"),
                     emptyKeyFile} +
             sizes,
         "not both"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliResult r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Exactly one line break means that neither a usage text nor a debug line may accompany
        // the message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    const CliResult help = runCli({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *word : {"--udp", "--port", "--comm-key", "--comm-key-file", "--timeout", "--format",
                             "--count", "--no-debug-log", "--version", "live"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const CliResult helpAll = runCli({QStringLiteral("--help-all")});
    EXPECT_EQ(helpAll.exitCode, 0);
    // Qt's command-line parser can list additional Qt options under --help-all; here both options
    // must print the same text.
    EXPECT_EQ(helpAll.out, help.out);
    const CliResult version = runCli({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // The version macro must expand to a string literal, because it is joined with its neighbours
    // at compile time.
    EXPECT_EQ(version.out, "vantrel " ROLLMERE_VERSION "\n");
    EXPECT_TRUE(version.err.empty()) << version.err;
}

TEST(CliTest, PrintsExactlyTheTerminalsTables)
{
    struct Case
    {
        QStringList simArgs;
        bool udp;
    };
    // Together the cases cover three attendance layouts, two user layouts and both transports. The
    // first also splits the TCP stream and the second drops a few UDP packets, neither of which
    // may change the printed tables.
    const std::vector<Case> cases = {
        {{QStringLiteral("--attendance-layout"), QStringLiteral("40"), QStringLiteral("--user-layout"),
          QStringLiteral("72"), QStringLiteral("--split-tcp")},
         false},
        {{QStringLiteral("--attendance-layout"), QStringLiteral("16"), QStringLiteral("--user-layout"),
          QStringLiteral("28"), QStringLiteral("--udp-drop"), QStringLiteral("0.002")},
         true},
        {{QStringLiteral("--attendance-layout"), QStringLiteral("8"), QStringLiteral("--user-layout"),
          QStringLiteral("72")},
         true},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("data.json"));
        // The simulator writes the data it serves to the dump file, and that file is what the
        // tool's output is measured against. It is read only after the constructor has seen the
        // ready line.
        SimProcess sim(c.simArgs + QStringList{QStringLiteral("--users"), QStringLiteral("300"),
                                               QStringLiteral("--punches"), QStringLiteral("5000"),
                                               QStringLiteral("--dump-data"), dump});
        QStringList args{QStringLiteral("--port"), sim.port()};
        if (c.udp)
            args << QStringLiteral("--udp");
        const ordered_json expected = readJson(dump);

        const CliResult users =
            runCli(args + QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("users")});
        ASSERT_EQ(users.exitCode, 0) << users.err;
        ordered_json expectedUsers = expected["users"];
        // The dump holds passwords in clear while the tool masks them, so the expectation is
        // masked the same way. Null and empty passwords are left alone, since the tool must not
        // pretend that one is set.
        for (auto &user : expectedUsers)
            if (user["password"].is_string() && !user["password"].get<std::string>().empty())
                user["password"] = "****";
        EXPECT_EQ(ordered_json::parse(users.out), expectedUsers)
            << c.simArgs.join(QLatin1Char(' ')).toStdString();

        const CliResult logs =
            runCli(args + QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("logs")});
        ASSERT_EQ(logs.exitCode, 0) << logs.err;
        const ordered_json expectedLogs = printedLogs(expected);
        const ordered_json printed = ordered_json::parse(logs.out);
        // Comparing the sizes first gives a short message when records are missing or doubled.
        ASSERT_EQ(printed.size(), expectedLogs.size());
        // EXPECT_TRUE on the comparison keeps two tables of 5000 records out of the failure
        // message, which EXPECT_EQ would print in full.
        EXPECT_TRUE(printed == expectedLogs) << c.simArgs.join(QLatin1Char(' ')).toStdString();

        const CliResult csv = runCli(args + QStringList{QStringLiteral("--format"), QStringLiteral("csv"),
                                                        QStringLiteral("127.0.0.1"), QStringLiteral("logs")});
        ASSERT_EQ(csv.exitCode, 0) << csv.err;
        EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "uid,id,state,timestamp,type");
        // 5000 punches and the header make 5001 lines, provided that the last one also ends in a
        // line break.
        EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 5001);
    }
}

TEST(CliTest, LiveStopsCleanlyAfterCountOrSignal)
{
    // A punch every 30 ms lets the live runs below reach their line counts quickly. The same
    // simulator serves the TCP round and then the UDP round, so the first session has to leave it
    // usable for the next.
    SimProcess sim({QStringLiteral("--live-interval"), QStringLiteral("30")});
    for (const bool udp : {false, true}) {
        QStringList args{QStringLiteral("--port"), sim.port()};
        if (udp)
            args << QStringLiteral("--udp");
        const CliResult counted =
            runCli(args + QStringList{QStringLiteral("--count"), QStringLiteral("3"),
                                      QStringLiteral("127.0.0.1"), QStringLiteral("live")});
        EXPECT_EQ(counted.exitCode, 0) << counted.err;
        EXPECT_EQ(std::count(counted.out.begin(), counted.out.end(), '\n'), 3) << counted.out;
        // Live output is one JSON object per line, so the whole output isn't a single document and
        // only its first line is parsed.
        const ordered_json first = ordered_json::parse(counted.out.substr(0, counted.out.find('\n')));
        EXPECT_EQ(first.begin().key(), "uid");
        EXPECT_EQ(first["timestamp"].get<std::string>().size(), 19u);

        // Without --count the tool would go on for ever; runCli interrupts it after two lines, and
        // that must still count as success.
        const CliResult interrupted =
            runCli(args + QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("live")}, 2);
        EXPECT_EQ(interrupted.exitCode, 0) << interrupted.err;
        // More punches may be printed between the second line and the moment the signal takes
        // effect, so the count is only a lower bound.
        EXPECT_GE(std::count(interrupted.out.begin(), interrupted.out.end(), '\n'), 2);
    }
}

TEST(CliTest, LiveSignalsStopTheTerminalsCapture)
{
    // The terminal runs in this process, so it can tell what the tool said to it after the signal.
    struct Case
    {
        int signal;
        bool udp;
    };
    for (const Case c :
         {Case{SIGTERM, false}, Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGINT, true}}) {
        SCOPED_TRACE(std::string(c.signal == SIGTERM ? "SIGTERM" : "SIGINT") + (c.udp ? " udp" : " tcp"));
        testing_support::ensureApp();
        vantrel::sim::SimulatorOptions options;
        // As with the child simulator, 0 asks for a free port; the real number is known only after
        // listen has succeeded.
        options.port = 0;
        options.liveIntervalMs = 30;
        vantrel::sim::TerminalSimulator terminal(options);
        QString error;
        ASSERT_TRUE(terminal.listen(&error)) << error.toStdString();
        QStringList args{QStringLiteral("--port"), QString::number(terminal.port()),
                         QStringLiteral("127.0.0.1"), QStringLiteral("live")};
        if (c.udp)
            args.prepend(QStringLiteral("--udp"));

        QProcess cli;
        // The terminal, the tool's output and the timer are all served from this loop. A blocking
        // wait as in runCli would not leave this thread free to do that.
        QEventLoop loop;
        QByteArray out;
        // Output can arrive again after the signal was sent; this flag makes sure that only one
        // signal goes out and that the packet list isn't cleared a second time.
        bool signalled = false;
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, &loop, [&] {
            out += cli.readAllStandardOutput();
            if (!signalled && out.count('\n') >= 2) {
                signalled = true;
                // Clearing just before the signal removes the packets that connected and started
                // the capture, so the checks below see the shutdown and not the setup.
                terminal.clearReceived();
                ::kill(static_cast<pid_t>(cli.processId()), c.signal);
            }
        });
        QObject::connect(&cli, &QProcess::finished, &loop, &QEventLoop::quit);
        // If the tool never finishes, the timer ends the loop so that the state check below can
        // fail instead of the test hanging.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        cli.start(QStringLiteral(VANTREL_CLI_PATH), args);
        loop.exec();
        ASSERT_EQ(cli.state(), QProcess::NotRunning) << "still running 30 s after the signal";
        EXPECT_TRUE(signalled);
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

        // In this order: cancel the capture, unregister the events, disconnect.
        int unregistered = 0;
        // Becomes true only when a cancel arrives while nothing has been unregistered yet. Cancel
        // followed by unregister gives true and a count of 1; the opposite order leaves it false.
        bool cancelledFirst = false;
        for (const auto &packet : terminal.received()) {
            if (packet.command == vantrel::cmdCancelLiveCapture && unregistered == 0)
                cancelledFirst = true;
            // The same command also registers events, so only a four-byte little-endian payload of
            // 0 counts as unregistering. The size is tested first because the conversion reads
            // four bytes.
            if (packet.command == vantrel::cmdRegEvent && packet.payload.size() == 4 &&
                qFromLittleEndian<quint32>(packet.payload.constData()) == 0)
                ++unregistered;
        }
        EXPECT_TRUE(cancelledFirst);
        EXPECT_EQ(unregistered, 1);
        EXPECT_EQ(terminal.requestCount(vantrel::cmdDisconnect), 1);
        // This has to be an ASSERT, because calling back() on an empty list is undefined.
        ASSERT_FALSE(terminal.received().isEmpty());
        EXPECT_EQ(terminal.received().back().command, vantrel::cmdDisconnect);
        // Looks at the terminal's own state as well as at the packets: no peer may remain
        // registered for events.
        EXPECT_EQ(terminal.peersWithEvents(), 0);
    }
}

// The third name is written as two adjacent literals because a hex escape takes as many digits as
// follow: \x9b directly before "1m" would be read as one longer escape. Members left out of a
// record, such as role or cardno, test the defaults that appear in the expected rows.
TEST(CliTest, CsvFieldsCannotRunAsFormulas)
{
    // Texts a terminal may hold: formulas, separators and quotes, control bytes (ESC, DEL, the
    // one-byte CSI 0x9B), and line breaks.
    const ordered_json data = {
        {"users",
         {{{"uid", 1}, {"userid", "1"}, {"name", "=1+2"}, {"group_id", "@SUM(A1)"}},
          {{"uid", 2}, {"userid", "-2"}, {"name", "a,\"b\""}, {"role", 14}, {"cardno", 7}},
          {{"uid", 3},
           {"userid", "3"},
           {"name", "x\x1b[2Jy\xc2\x9b"
                    "1m\x7f"},
           {"group_id", "+g"}}}},
        {"attendances",
         {{{"uid", 1}, {"id", "=HYPERLINK(\"h\")"}, {"timestamp", "2024-03-15 08:30:45"}, {"state", 1}},
          {{"uid", 2}, {"id", "\tx\r\ny"}, {"timestamp", "2024-03-15 09:00:00"}, {"type", 1}},
          {{"uid", 3}, {"id", "plain"}, {"timestamp", "2024-03-15 10:00:00"}}}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.json"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the simulator opens it.
    std::ofstream(path.toStdString()) << data.dump();
    SimProcess sim({QStringLiteral("--data"), path, QStringLiteral("--user-layout"), QStringLiteral("72"),
                    QStringLiteral("--attendance-layout"), QStringLiteral("40")});
    const QStringList args{QStringLiteral("--port"), sim.port(), QStringLiteral("--format"),
                           QStringLiteral("csv"), QStringLiteral("127.0.0.1")};

    const CliResult users = runCli(args + QStringList{QStringLiteral("users")});
    ASSERT_EQ(users.exitCode, 0) << users.err;
    // A field beginning with =, @, - or + gets a leading apostrophe and is quoted, so =1+2 becomes
    // "'=1+2", and even the plain user id -2 is treated so. The name a,"b" starts harmlessly and
    // is only quoted, with its inner quotes doubled. ESC, 0x9B and DEL each turn into U+FFFD,
    // while the printable characters after them stay.
    EXPECT_EQ(users.out, "uid,userid,name,role,group_id,password,cardno\n"
                         "1,1,\"'=1+2\",0,\"'@SUM(A1)\",,0\n"
                         "2,\"'-2\",\"a,\"\"b\"\"\",14,1,,7\n"
                         "3,3,x\uFFFD[2Jy\uFFFD"
                         "1m\uFFFD,0,\"'+g\",,0\n");

    const CliResult logs = runCli(args + QStringList{QStringLiteral("logs")});
    ASSERT_EQ(logs.exitCode, 0) << logs.err;
    // A leading tab is treated like a formula character. The line break inside the second id is
    // kept within the quotes, so that one record covers two lines of output.
    EXPECT_EQ(logs.out, "uid,id,state,timestamp,type\n"
                        "1,\"'=HYPERLINK(\"\"h\"\")\",1,2024-03-15 08:30:45,0\n"
                        "2,\"'\tx\r\ny\",0,2024-03-15 09:00:00,1\n"
                        "3,plain,0,2024-03-15 10:00:00,0\n");
}

TEST(CliTest, KeypadPasswordsAreMasked)
{
    const ordered_json data = {
        {"users",
         {{{"uid", 1}, {"userid", "1"}, {"name", "Ann"}, {"password", "4711"}},
          {{"uid", 2}, {"userid", "2"}, {"name", "Bob"}}}},
        {"attendances", ordered_json::array()},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.json"));
    std::ofstream(path.toStdString()) << data.dump();
    // Both user layouts keep the password in a field of their own width.
    for (const QString &layout : {QStringLiteral("28"), QStringLiteral("72")}) {
        SimProcess sim({QStringLiteral("--data"), path, QStringLiteral("--user-layout"), layout});
        const QStringList args{QStringLiteral("--port"), sim.port()};
        const QStringList users{QStringLiteral("127.0.0.1"), QStringLiteral("users")};

        const CliResult json = runCli(args + users);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const ordered_json printed = ordered_json::parse(json.out);
        ASSERT_EQ(printed.size(), 2u);
        EXPECT_EQ(printed[0]["password"], "****");
        // An empty password stays empty, so the output still shows which users have one.
        EXPECT_EQ(printed[1]["password"], "");

        const CliResult csv =
            runCli(args + QStringList{QStringLiteral("--format"), QStringLiteral("csv")} + users);
        ASSERT_EQ(csv.exitCode, 0) << csv.err;
        // The leading line break ties the match to the start of a row, and the two rows must
        // follow each other directly.
        EXPECT_NE(csv.out.find("\n1,1,Ann,0,1,****,0\n2,2,Bob,0,1,,0\n"), std::string::npos) << csv.out;

        // Standard error is searched as well, since the debug log goes there and could carry the
        // password.
        for (const CliResult *r : {&json, &csv}) {
            EXPECT_EQ(r->out.find("4711"), std::string::npos) << r->out;
            EXPECT_EQ(r->err.find("4711"), std::string::npos) << r->err;
        }
    }
}

TEST(CliTest, CommKeyIsNeverPrinted)
{
    // The simulator accepts only this key; it is also the last of the cases, which shows that the
    // right key isn't echoed on success either.
    SimProcess sim({QStringLiteral("--comm-key"), QStringLiteral("73519")});
    QTemporaryDir dir;
    struct Case
    {
        const char *key;
        int exitCode;
        const char *said;
    };
    // 918273645 fits into 32 bits, so the tool accepts it as a key and it is the terminal that
    // refuses it, hence exit code 1 where the malformed keys give 2.
    const std::vector<Case> cases = {
        // Refused as a usage error, before anything is sent; 2^32 + 73519 is not taken for 73519.
        {"s3cret-Key", 2, "Invalid comm key: it is not a decimal number"},
        {"4295040815", 2, "Invalid comm key: it is larger than 4294967295"},
        {"-73519", 2, "Invalid comm key: it is not a decimal number"},
        {"918273645", 1, "TerminalConnectionError: Unauthenticated"},
        {"73519", 0, "\"users\""},
    };
    // Each key is tried over both transports and from both sources, with the same expectations, so
    // the option and the key file must be parsed alike: 20 runs in all.
    for (const bool udp : {false, true})
        for (const bool fromFile : {false, true})
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.key) + (udp ? " udp" : " tcp") + (fromFile ? " file" : ""));
                QStringList args{QStringLiteral("--port"), sim.port()};
                if (fromFile) {
                    // The key's line as an editor leaves it, surrounded by white space.
                    const QString keyFile = dir.filePath(QStringLiteral("comm-key"));
                    QFile file(keyFile);
                    // Opening for writing truncates the file, so no text of the previous, possibly
                    // longer, key remains.
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    // The expected results match those of the bare option, so the blank, the
                    // carriage return and the second line must not become part of the key.
                    file.write(QByteArray(" ") + c.key + "\r\n# the terminal at the door\n");
                    file.close();
                    args << QStringLiteral("--comm-key-file") << keyFile;
                } else {
                    // "-73519" starts like an option, yet it must be taken as the value of
                    // --comm-key and rejected as a number.
                    args << QStringLiteral("--comm-key") << QString::fromLatin1(c.key);
                }
                args << QStringLiteral("127.0.0.1") << QStringLiteral("sizes");
                if (udp)
                    args.prepend(QStringLiteral("--udp"));
                const CliResult r = runCli(args);
                EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
                // Both streams are searched because the success text is on standard output while
                // the errors are on standard error.
                EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
                EXPECT_EQ(r.out.find(c.key), std::string::npos) << r.out;
                EXPECT_EQ(r.err.find(c.key), std::string::npos) << r.err;
            }
}

TEST(CliTest, RecordCountNoLayoutFitsFailsInsteadOfPrinting)
{
    // Ten 8-byte punches, counted as 80: records of one byte, overlapping.
    SimProcess sim({QStringLiteral("--attendance-layout"), QStringLiteral("8"), QStringLiteral("--punches"),
                    QStringLiteral("10"), QStringLiteral("--counter"), QStringLiteral("records=80")});
    const QStringList args{QStringLiteral("--port"), sim.port(), QStringLiteral("127.0.0.1"),
                           QStringLiteral("logs")};
    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 1);
    // Nothing may be printed before the records are known to be valid, or a script could take a
    // partial table for a real one.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("TerminalNetworkError: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("80 records gives records of 1 bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\u274C Error retrieving attendances: "), std::string::npos) << r.err;

    // Without the debug log the same failure says the same, minus the developer's lines.
    const CliResult quiet = runCli(QStringList{QStringLiteral("--no-debug-log")} + args);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_TRUE(quiet.out.empty()) << quiet.out;
    EXPECT_EQ(quiet.err.find("Error retrieving attendances"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("at Attendance.get"), std::string::npos) << quiet.err;
    // Rebuilds the expected quiet output by dropping the debug lines from the first run's standard
    // error. Comparing it in full shows that --no-debug-log removes those lines and changes
    // nothing else.
    std::string withoutLog;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Error retrieving attendances") == std::string::npos &&
            line.find("at Attendance.get") == std::string::npos)
            withoutLog += line + "\n";
    EXPECT_EQ(quiet.err, withoutLog);
}

TEST(CliTest, LateAnswersAndLossStillPrintExactlyTheLog)
{
    struct Case
    {
        QStringList simArgs;
        bool udp;
    };
    // A terminal that answers some chunk requests after --timeout, and a lossy UDP network.
    const std::vector<Case> cases = {
        {{QStringLiteral("--attendance-layout"), QStringLiteral("40"), QStringLiteral("--late-every"),
          QStringLiteral("7"), QStringLiteral("--late-ms"), QStringLiteral("1350")},
         false},
        {{QStringLiteral("--attendance-layout"), QStringLiteral("16"), QStringLiteral("--udp-drop"),
          QStringLiteral("0.05"), QStringLiteral("--udp-duplicate"), QStringLiteral("0.05"),
          QStringLiteral("--udp-same-id")},
         true},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("data.json"));
        // 50000 punches of 16 bytes are 800000 bytes, and of 40 bytes 2000000, so the transfer is
        // long enough to meet the simulated faults many times.
        SimProcess sim(c.simArgs + QStringList{QStringLiteral("--punches"), QStringLiteral("50000"),
                                               QStringLiteral("--dump-data"), dump});
        QStringList args{QStringLiteral("--port"), sim.port(), QStringLiteral("--timeout"),
                         QStringLiteral("1")};
        if (c.udp)
            args << QStringLiteral("--udp");
        const ordered_json expected = printedLogs(readJson(dump));
        const CliResult logs =
            runCli(args + QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("logs")});
        ASSERT_EQ(logs.exitCode, 0) << logs.err;
        const ordered_json printed = ordered_json::parse(logs.out);
        // A late or duplicated answer that was taken for a fresh one could add, repeat or shift
        // records; the size check catches the first two briefly, and the full comparison below
        // catches the rest.
        ASSERT_EQ(printed.size(), expected.size());
        EXPECT_TRUE(printed == expected) << c.simArgs.join(QLatin1Char(' ')).toStdString();
    }
}
