/*
 * Runs simulators, agents and one server as child processes, kills and restarts them at random
 * while sending punches, then compares the server's rows with those worked out from the terminals'
 * own state files. run() is the main path: start, a loop over due times, settle, report, stop.
 * Restarts and polls are coroutines beside that loop and meet it through shared members: busy_
 * marks a process not to be touched, faultsInFlight_ tells how many restarts to wait for, and
 * harnessError_ ends the run. The random choices made here draw from rng_, seeded by the options.
 */
#include "soak/pipeline_soak.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <regex>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include "soak/attendance_rows.h"
#include "soak/server_faults.h"
#include "soak/server_rows.h"
#include "soak/sleep_for.h"
#include "soak/terminal_history.h"
#include "tools/vantrel-sim/data_file.h"

namespace rollmere::soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// These texts are both the keys of faults_ and the labels printTable() looks up, so counting and
// printing have to use the same constants.
const std::string simulatorKilled = "simulator killed and started again";
const std::string simulatorPowerCut = "simulator restarted from stdin (power cut)";
const std::string agentKilled = "agent killed and started again";
const std::string serverKilled = "server killed and started again";

constexpr auto startLimit = 15s;
constexpr auto pageLimit = 10s;
// The agents number the users of their terminals from here.
constexpr int tcpFirstUserId = 1001;
// The two ranges start 1000 ids apart, so usersPerAgent must stay within 1000 for a user to belong
// to one agent only.
constexpr int udpFirstUserId = 2001;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

bool writeText(const QString &file, const std::string &text)
{
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

// A file that can't be opened gives no lines, which printEvidence() relies on for users without an
// agent.
std::vector<std::string> linesOf(const QString &file)
{
    std::vector<std::string> lines;
    std::ifstream in(file.toStdString());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// rng_ is built from options_.seed, after the parameter has been moved from, so the class must
// declare options_ before rng_.
PipelineSoak::PipelineSoak(PipelineOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), rng_(options_.seed)
{
    // run() removes the folder itself, and only after a pass, so a failed run keeps its logs.
    dir_.setAutoRemove(false);
    // The same seed goes to the server as a file and to expectedRows(), so both sides rate punches
    // by one set of settings and users.
    seed_ = makeServerSeed({tcpFirstUserId, udpFirstUserId}, options_.usersPerAgent);
}

PipelineSoak::~PipelineSoak()
{
    // SoakProcess kills what still runs; the folder goes unless it holds evidence or was asked for.
}

// Whole milliseconds with both ends included: a mean of 400 gives 200 to 600. Each call moves rng_
// on, so the order of calls decides the later draws.
std::chrono::milliseconds PipelineSoak::around(std::chrono::milliseconds mean)
{
    std::uniform_int_distribution<long long> pick(mean.count() / 2, mean.count() * 3 / 2);
    return std::chrono::milliseconds(pick(rng_));
}

// Gives 0 when the rows match and no program exited on its own, 1 when the run failed or was
// interrupted, 2 when it could not be set up.
QCoro::Task<int> PipelineSoak::run()
{
    if (!dir_.isValid()) {
        std::fprintf(stderr, "pipeline soak: can't make a temporary folder: %s\n",
                     qPrintable(dir_.errorString()));
        co_return 2;
    }
    std::fprintf(stderr, "pipeline soak: files in %s\n", qPrintable(dir_.path()));
    const bool started = co_await startEverything();
    if (!started) {
        std::fprintf(stderr, "pipeline soak: %s\n", harnessError_.c_str());
        co_await stopEverything();
        co_return 2;
    }

    const auto began = Clock::now();
    const auto end = began + options_.duration;
    auto nextPunch = began + around(options_.punchEvery);
    auto nextFault = began + around(options_.faultEvery);
    auto nextPoll = began + 2s;
    auto nextProgress = began + 60s;
    while (Clock::now() < end && !interrupted_ && harnessError_.empty()) {
        // The wait hands control to the event loop; child processes, restarts and polls move on
        // only then. As the pace of the loop it also limits punches to one per 20 ms, however
        // small --punch-ms is.
        co_await sleepFor(20ms);
        const auto now = Clock::now();
        if (now >= nextPunch) {
            punch();
            // Counted from now and not from the missed due time, so a stall isn't followed by a
            // burst of punches.
            nextPunch = now + around(options_.punchEvery);
        }
        if (now >= nextFault) {
            fault();
            nextFault = now + around(options_.faultEvery);
        }
        // pollServer() sets polling_ before it first waits, so a slow read makes the next poll
        // late but never doubled.
        if (now >= nextPoll && !polling_) {
            pollServer();
            nextPoll = now + 2s;
        }
        if (now >= nextProgress) {
            int faults = 0;
            for (const auto &[kind, count] : faults_)
                faults += count;
            std::fprintf(stderr, "pipeline soak: %.0f min, %zu punches, %d faults\n",
                         seconds(now - began) / 60, punchesSent_, faults);
            nextProgress = now + 60s;
        }
    }
    const auto ran = Clock::now() - began;

    // Stays empty after an error or an interrupt; passed then fails on its first two tests and
    // doesn't rest on the empty comparison.
    Settled settled;
    if (harnessError_.empty() && !interrupted_)
        settled = co_await settle();
    printTable(settled, ran);
    // harnessError_ is read again because settle() may have set it. An unexpected exit fails the
    // run even if the rows match.
    const bool passed =
        harnessError_.empty() && !interrupted_ && settled.comparison.allMatched() && unexpectedExits_.empty();
    if (!passed)
        printEvidence(settled);
    co_await stopEverything();
    // Only after stopEverything(), as the programs keep their state files, database and logs in
    // this folder.
    if (passed && !options_.keepFiles)
        dir_.remove();
    else
        std::fprintf(stderr, "pipeline soak: state files, database and logs kept in %s\n",
                     qPrintable(dir_.path()));
    co_return passed ? 0 : 1;
}

// Starts the server first, then the terminals, then the agents, because an agent's arguments need
// the server's URL and its terminals' addresses. Ends at the first failure with harnessError_ set.
QCoro::Task<bool> PipelineSoak::startEverything()
{
    const QString seedFile = path(QStringLiteral("seed.json"));
    if (!writeText(seedFile, seed_.toJson().dump(2))) {
        harnessError_ = "can't write the server's seed " + seedFile.toStdString();
        co_return false;
    }
    server_ = new SoakProcess(QStringLiteral("rollmere-server"), options_.serverProgram,
                              path(QStringLiteral("server.log")), this);
    server_->setReadyLine(QRegularExpression(QStringLiteral("^rollmere-server ready on (http://\\S+)$")));
    // Port 0 the first time; the port it got is kept for every later start.
    QStringList serverArguments = {QStringLiteral("--db"),       path(QStringLiteral("attendance.sqlite")),
                                   QStringLiteral("--seed"),     seedFile,
                                   QStringLiteral("--per-page"), QStringLiteral("1000")};
    if (options_.serverFaults > 0)
        serverArguments << QStringLiteral("--random-faults") << QString::number(options_.serverFaults)
                        << QStringLiteral("--fault-seed") << QString::number(options_.seed);
    server_->setArguments(serverArguments +
                          QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    const auto serverReady = co_await server_->start(startLimit);
    if (!serverReady) {
        harnessError_ = "rollmere-server did not start (see " + server_->logFile().toStdString() + ")";
        co_return false;
    }
    baseUrl_ = QUrl(serverReady->captured(1));
    // The agents get baseUrl_ once, in their arguments, so a restarted server has to come back on
    // the same port.
    server_->setArguments(serverArguments + QStringList{QStringLiteral("--listen"),
                                                        QStringLiteral("127.0.0.1:%1").arg(baseUrl_.port())});

    // Sized before the first start: startTerminal() holds a reference to its element across waits,
    // which a growing vector would leave dangling.
    terminals_.resize(static_cast<std::size_t>(options_.terminals));
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
        const bool started = co_await startTerminal(i);
        if (!started)
            co_return false;
    }

    for (const bool udp : {false, true}) {
        Agent agent;
        agent.firstUserId = udp ? udpFirstUserId : tcpFirstUserId;
        const QString name = udp ? QStringLiteral("agent-udp") : QStringLiteral("agent-tcp");
        agent.process = new SoakProcess(
            QStringLiteral("rollmere-sync (%1)").arg(udp ? QStringLiteral("UDP") : QStringLiteral("TCP")),
            options_.agentProgram, path(name + QStringLiteral(".log")), this);
        QStringList arguments = {QStringLiteral("--base-url"), baseUrl_.toString(),
                                 QStringLiteral("--preferences"), path(name + QStringLiteral(".ini"))};
        if (udp)
            arguments << QStringLiteral("--udp");
        for (const Terminal &terminal : terminals_)
            if (terminal.tcp != udp)
                arguments << terminal.address;
        agent.process->setArguments(arguments);
        const auto started = co_await agent.process->start(startLimit);
        if (!started) {
            harnessError_ = agent.process->name().toStdString() + " did not start (see " +
                            agent.process->logFile().toStdString() + ")";
            co_return false;
        }
        agents_.push_back(agent);
    }

    // Connected only once the programs are up; a start that fails before that is reported through
    // harnessError_. The child list covers server, terminals and agents alike, as they were
    // created with this object as parent.
    for (SoakProcess *process : findChildren<SoakProcess *>())
        connect(process, &SoakProcess::exitedUnexpectedly, this, [this, process](const QString &why) {
            std::fprintf(stderr, "pipeline soak: %s\n", qPrintable(why));
            unexpectedExits_.push_back(why);
            // The exit is noted in either case, but there is no restart while the run is ending or
            // another coroutine has the process in hand.
            if (!stopping_ && !interrupted_ && !busy_.contains(process))
                restartAfterExit(process);
        });
    co_return true;
}

// Even indexes are TCP: index 0 becomes terminal 1 with a host ending in 11, index 1 terminal 2
// over UDP with 12. Port 0 lets the system choose at the first start; the chosen port then
// replaces it, since the agents are told the address only once.
QCoro::Task<bool> PipelineSoak::startTerminal(std::size_t index)
{
    Terminal &terminal = terminals_[index];
    const int number = static_cast<int>(index) + 1;
    terminal.tcp = index % 2 == 0;
    terminal.firstUserId = terminal.tcp ? tcpFirstUserId : udpFirstUserId;
    // One address each: an agent takes one terminal per host.
    const QString host = QStringLiteral("127.0.0.%1").arg(10 + number);
    terminal.stateFile = path(QStringLiteral("terminal-%1.json").arg(number));
    // The history ends yesterday, which leaves today's rows to the punches made during the run.
    const QString endDate = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    // Gives the terminals different seeds that still follow from the one option: seed 1 makes 101,
    // 102 and so on, seed 2 starts at 201. The ranges stay apart for up to 100 terminals.
    const auto seed = options_.seed * 100 + static_cast<std::uint64_t>(number);
    QStringList arguments = {QStringLiteral("--bind"),       host,
                             QStringLiteral("--state-file"), terminal.stateFile,
                             QStringLiteral("--event-drop"), QString::number(options_.eventDrop),
                             QStringLiteral("--seed"),       QString::number(seed)};
    // The simulator's own numbering already starts at tcpFirstUserId, so a TCP terminal can
    // generate its history itself.
    if (terminal.firstUserId == tcpFirstUserId) {
        arguments << QStringLiteral("--users") << QString::number(options_.usersPerAgent)
                  << QStringLiteral("--punches") << QString::number(options_.historyPunches)
                  << QStringLiteral("--end-date") << endDate;
    } else {
        // The simulator numbers every terminal's users alike; these get ids of their own.
        const QString history = path(QStringLiteral("terminal-%1-history.json").arg(number));
        std::string why;
        if (!vantrel::sim::writeDataFile(terminalHistory(options_.usersPerAgent, options_.historyPunches,
                                                         seed, QDate::currentDate().addDays(-1),
                                                         terminal.firstUserId),
                                         history.toStdString(), &why)) {
            harnessError_ = why;
            co_return false;
        }
        arguments << QStringLiteral("--data") << history;
    }
    terminal.process =
        new SoakProcess(QStringLiteral("vantrel-sim %1 (%2)")
                            .arg(number)
                            .arg(terminal.tcp ? QStringLiteral("TCP") : QStringLiteral("UDP")),
                        options_.simulatorProgram, path(QStringLiteral("terminal-%1.log").arg(number)), this);
    terminal.process->setReadyLine(QRegularExpression(QStringLiteral("^vantrel-sim ready on \\S+:(\\d+)$")));
    terminal.process->setQuitCommand("quit\n");
    terminal.process->setArguments(arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
    const auto ready = co_await terminal.process->start(startLimit);
    if (!ready) {
        harnessError_ = terminal.process->name().toStdString() + " did not start (see " +
                        terminal.process->logFile().toStdString() + ")";
        co_return false;
    }
    terminal.process->setArguments(arguments + QStringList{QStringLiteral("--port"), ready->captured(1)});
    terminal.address = host + QLatin1Char(':') + ready->captured(1);
    std::string why;
    const auto history = vantrel::sim::loadDataFile(terminal.stateFile.toStdString(), &why);
    if (!history) {
        harnessError_ =
            "the state file of " + terminal.process->name().toStdString() + " can't be read: " + why;
        co_return false;
    }
    // The size before the first punch of the run; readTerminalLogs() subtracts it to count what
    // was added.
    terminal.historySize = history->attendances.size();
    co_return true;
}

// If each of the five starts used up its 15 s, tries and pauses would take 5 × 16 = 80 s, within
// the 120 s settle() waits for restarts. Giving up sets harnessError_, which ends the loop in
// run().
QCoro::Task<bool> PipelineSoak::startAgain(SoakProcess *process)
{
    // A port that was just freed may be taken again only after a moment.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto started = co_await process->start(startLimit);
        if (started)
            co_return true;
        co_await sleepFor(1s);
    }
    harnessError_ = process->name().toStdString() + " could not be started again (see " +
                    process->logFile().toStdString() + ")";
    co_return false;
}

// fault() doesn't wait for this coroutine. It runs at once up to the kill, so the process is in
// busy_ before the next draw, and it catches its exceptions because no caller would see them.
// busy_ and faultsInFlight_ are put back after the catch, so a failure can't leave settle() or
// stopEverything() waiting.
QCoro::Task<> PipelineSoak::killAndRestart(SoakProcess *process, std::chrono::milliseconds pause,
                                           std::string kind)
{
    busy_.insert(process);
    ++faultsInFlight_;
    try {
        co_await process->kill();
        ++faults_[kind];
        co_await sleepFor(pause);
        co_await startAgain(process);
    } catch (const std::exception &e) {
        harnessError_ = "restarting " + process->name().toStdString() + ": " + e.what();
    }
    busy_.erase(process);
    --faultsInFlight_;
}

// Keeps the same books as killAndRestart() but adds nothing to faults_, as the exit is already in
// unexpectedExits_. The pause keeps a program that exits at once from being restarted in a tight
// loop.
QCoro::Task<> PipelineSoak::restartAfterExit(SoakProcess *process)
{
    busy_.insert(process);
    ++faultsInFlight_;
    try {
        co_await sleepFor(1s);
        co_await startAgain(process);
    } catch (const std::exception &e) {
        harnessError_ = "restarting " + process->name().toStdString() + ": " + e.what();
    }
    busy_.erase(process);
    --faultsInFlight_;
}

// Picks among the terminals that are running and not under a restart; with none up the punch is
// dropped, not put off. punchesSent_ counts the commands written, while the terminals' logs tell
// what was stored.
void PipelineSoak::punch()
{
    std::vector<const Terminal *> up;
    for (const Terminal &terminal : terminals_)
        if (terminal.process->running() && !busy_.contains(terminal.process))
            up.push_back(&terminal);
    if (up.empty())
        return;
    const Terminal &terminal = *up[std::uniform_int_distribution<std::size_t>(0, up.size() - 1)(rng_)];
    const int user =
        terminal.firstUserId + std::uniform_int_distribution<int>(0, options_.usersPerAgent - 1)(rng_);
    const QDateTime now = QDateTime::currentDateTime();
    terminal.process->write("punch " + QByteArray::number(user) + '\n');
    ++punchesSent_;
    latency_.punched({user, now.date().toString(Qt::ISODate).toStdString()},
                     now.time().toString(QStringLiteral("HH:mm")).toStdString(), Clock::now());
}

// The four kinds are equally likely, so half of the draws go for a simulator: 0 kills it, 1 sends
// it a restart command, 2 kills an agent, 3 the server. The kind is drawn before the candidates
// are gathered, and a draw with no idle target is let go without another try.
void PipelineSoak::fault()
{
    std::vector<SoakProcess *> candidates;
    const auto idle = [this](SoakProcess *p) { return p->running() && !busy_.contains(p); };
    const int kind = std::uniform_int_distribution<int>(0, 3)(rng_);
    if (kind <= 1) {
        for (const Terminal &terminal : terminals_)
            if (idle(terminal.process))
                candidates.push_back(terminal.process);
    } else if (kind == 2) {
        for (const Agent &agent : agents_)
            if (idle(agent.process))
                candidates.push_back(agent.process);
    } else if (idle(server_)) {
        candidates.push_back(server_);
    }
    if (candidates.empty())
        return;
    SoakProcess *target =
        candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(rng_)];
    switch (kind) {
    case 0:
        killAndRestart(target, around(2s), simulatorKilled);
        break;
    case 1:
        // Only a line on stdin with a time in milliseconds, 1500 to 4500. No process is killed, so
        // busy_ and faultsInFlight_ don't take part.
        target->write("restart " + QByteArray::number(around(3s).count()) + '\n');
        ++faults_[simulatorPowerCut];
        break;
    case 2:
        killAndRestart(target, around(2s), agentKilled);
        break;
    default:
        killAndRestart(target, around(3s), serverKilled);
        break;
    }
}

// Serves the latency figures only; the verdict comes from settle(). run() doesn't wait for it, so
// exceptions end here. A read without rows is passed over, as the server may be down just then.
QCoro::Task<> PipelineSoak::pollServer()
{
    polling_ = true;
    try {
        const auto rows = co_await fetchServerRows(baseUrl_, pageLimit);
        if (rows)
            latency_.observe(*rows, Clock::now());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pipeline soak: reading the server's rows: %s\n", e.what());
    }
    polling_ = false;
}

// Collects the whole logs, history included, as the server must hold those days too; stored counts
// only what came after the start.
bool PipelineSoak::readTerminalLogs(std::vector<vantrel::AttendanceLog> &punches, std::size_t &stored)
{
    punches.clear();
    stored = 0;
    for (const Terminal &terminal : terminals_) {
        std::string why;
        const auto data = vantrel::sim::loadDataFile(terminal.stateFile.toStdString(), &why);
        if (!data) {
            harnessError_ =
                "the final log of " + terminal.process->name().toStdString() + " can't be read: " + why;
            return false;
        }
        punches.insert(punches.end(), data->attendances.begin(), data->attendances.end());
        // std::min keeps the unsigned difference from wrapping: 130 records with a history of 120
        // add 10, but 100 records add 0.
        stored += data->attendances.size() - std::min(data->attendances.size(), terminal.historySize);
    }
    return true;
}

// Waits for restarts and an open poll first, then reads the logs, since the expected rows are
// worked out from them just once. The settle limit and the time reported include these waits.
QCoro::Task<PipelineSoak::Settled> PipelineSoak::settle()
{
    Settled settled;
    const auto from = Clock::now();
    // Faults under way end with their program started again; then nothing else is touched.
    while (faultsInFlight_ > 0 && Clock::now() - from < 120s)
        co_await sleepFor(100ms);
    while (polling_)
        co_await sleepFor(100ms);
    if (!readTerminalLogs(settled.punches, settled.storedPunches))
        co_return settled;
    const AttendanceRows expected = expectedRows(settled.punches, seed_.settings, seed_.users);
    std::fprintf(stderr, "pipeline soak: punches and faults stopped; waiting up to %lld s for %zu rows\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::seconds>(options_.settleLimit).count()),
                 expected.size());
    // Stands as the result if no read succeeds: each expected row is missing.
    settled.comparison = compareRows(expected, {});
    // A failed read leaves the last comparison in place. The limit is tested after a read, so
    // unless interrupted the server is asked at least once, even when the waits above used up the
    // time.
    while (!interrupted_) {
        const auto rows = co_await fetchServerRows(baseUrl_, pageLimit);
        if (rows) {
            latency_.observe(*rows, Clock::now());
            settled.comparison = compareRows(expected, *rows);
            if (settled.comparison.allMatched()) {
                settled.took = Clock::now() - from;
                break;
            }
        }
        if (Clock::now() - from > options_.settleLimit)
            break;
        co_await sleepFor(2s);
    }
    co_return settled;
}

// stopping_ comes first so that an exit from now on isn't answered with a restart; restarts
// already under way must end too, or they would bring a program back. Agents go before the
// terminals and the server they talk to.
QCoro::Task<> PipelineSoak::stopEverything()
{
    stopping_ = true;
    while (faultsInFlight_ > 0)
        co_await sleepFor(100ms);
    for (const Agent &agent : agents_)
        co_await agent.process->stop(5s);
    // terminals_ is sized up front, so after a failed start some elements may have no process;
    // server_ is null likewise if the seed file could not be written.
    for (const Terminal &terminal : terminals_)
        if (terminal.process)
            co_await terminal.process->stop(5s);
    if (server_)
        co_await server_->stop(5s);
}

// Adds up the numbers the agents logged: a line with ": 3 punches whose events were lost read from
// the terminal" counts 3. The regex is compiled once, at the first call.
std::size_t PipelineSoak::recoveredPunches() const
{
    static const std::regex recovered(R"(: (\d+) punches whose events were lost read from the terminal)");
    std::size_t count = 0;
    for (const Agent &agent : agents_)
        for (const std::string &line : linesOf(agent.process->logFile())) {
            std::smatch match;
            // The debug log makes these files large: a plain search first.
            if (line.find("whose events were lost") != std::string::npos &&
                std::regex_search(line, match, recovered))
                count += std::stoul(match[1]);
        }
    return count;
}

void PipelineSoak::printTable(const Settled &settled, Clock::duration ran) const
{
    const RowComparison &c = settled.comparison;
    int tcp = 0;
    for (const Terminal &terminal : terminals_)
        tcp += terminal.tcp ? 1 : 0;
    std::printf("| What | Count |\n|---|---|\n");
    std::printf("| Punches and faults for | %.1f min |\n", seconds(ran) / 60);
    std::printf("| Terminals (TCP / UDP), agents | %d / %d, 2 |\n", tcp,
                static_cast<int>(terminals_.size()) - tcp);
    std::printf("| Punches made (sent / in the terminals' logs) | %zu / %zu |\n", punchesSent_,
                settled.storedPunches);
    // Goes by the fixed names, not by faults_, so a kind that never came up is shown with 0.
    for (const std::string &kind : {simulatorKilled, simulatorPowerCut, agentKilled, serverKilled}) {
        const auto found = faults_.find(kind);
        std::printf("| Faults: %s | %d |\n", kind.c_str(), found == faults_.end() ? 0 : found->second);
    }
    if (options_.serverFaults > 0)
        printServerFaults();
    std::printf(
        "| Events lost | %.0f%% of event packets dropped by the simulators; %zu punches recovered from "
        "the logs by the agents |\n",
        options_.eventDrop * 100, recoveredPunches());
    std::printf("| Rows expected | %zu |\n", c.expected);
    std::printf("| Rows matched | %zu |\n", c.matched);
    std::printf("| Rows missing | %zu |\n", c.missing.size());
    std::printf("| Rows wrong | %zu |\n", c.wrong.size());
    std::printf("| Rows extra | %zu |\n", c.extra.size());
    if (settled.took)
        std::printf("| Time to settle | %.1f s |\n", seconds(*settled.took));
    else
        std::printf("| Time to settle | not settled |\n");
    if (latency_.longest())
        std::printf("| Longest punch to server (of %zu seen) | %.1f s |\n", latency_.shown(),
                    seconds(*latency_.longest()));
    std::printf("| Programs that exited on their own | %zu |\n", unexpectedExits_.size());
    std::fflush(stdout);
}

void PipelineSoak::printServerFaults() const
{
    // The soak's own reads of the rows meet them too.
    const std::map<std::string, std::size_t> met = countServerFaults(linesOf(server_->logFile()));
    // Fixes the order and wording of the lines; the keys are those of countServerFaults(), which
    // puts delays of different lengths under one "delay".
    const std::pair<const char *, const char *> kinds[] = {
        {"500", "500 with a JSON message"},
        {"503", "503 with an HTML page"},
        {"502", "502 with no body"},
        {"delay", "answer 2 to 6 s late"},
        {"close", "closed after the work, no answer"},
    };
    std::size_t total = 0;
    for (const auto &[kind, count] : met)
        total += count;
    std::printf("| Server faults met (%.0f%% of requests, seed %llu) | %zu |\n", options_.serverFaults * 100,
                static_cast<unsigned long long>(options_.seed), total);
    for (const auto &[kind, label] : kinds) {
        const auto found = met.find(kind);
        std::printf("| Server faults: %s | %zu |\n", label, found == met.end() ? 0 : found->second);
    }
}

// Explains a failed run from the files on disk: for a row that differs, the punches behind it and
// the agent's last lines that contain the user's id.
void PipelineSoak::printEvidence(const Settled &settled) const
{
    if (interrupted_)
        std::fprintf(stderr, "pipeline soak: interrupted\n");
    if (!harnessError_.empty())
        std::fprintf(stderr, "pipeline soak: %s\n", harnessError_.c_str());
    for (const QString &why : unexpectedExits_)
        std::fprintf(stderr, "pipeline soak: %s\n", qPrintable(why));
    const RowComparison &c = settled.comparison;
    // The upper end is excluded: with 8 users, 1001 to 1008 lead to the TCP agent. A user of
    // neither agent gives an empty path and thus no lines.
    const auto agentLog = [this](std::int64_t user) {
        for (const Agent &agent : agents_)
            if (user >= agent.firstUserId && user < agent.firstUserId + options_.usersPerAgent)
                return agent.process->logFile();
        return QString();
    };
    const auto show = [&](const RowKey &key, const std::string &what) {
        std::fprintf(stderr, "%s: %s\n", describeKey(key).c_str(), what.c_str());
        for (const vantrel::AttendanceLog &punch : settled.punches)
            if (punch.id == std::to_string(key.first) && punch.timestamp.toString().starts_with(key.second))
                std::fprintf(stderr, "  punch in a terminal's log: %s\n", punch.timestamp.toString().c_str());
        // The agent's last lines about this user.
        const std::string id = std::to_string(key.first);
        std::vector<std::string> about;
        for (const std::string &line : linesOf(agentLog(key.first)))
            if (line.find(id) != std::string::npos)
                about.push_back(line);
        // Starts 8 from the end: of 20 lines at index 12, of 5 at index 0. The test is needed
        // because 5 - 8 would wrap in an unsigned type.
        for (std::size_t i = about.size() > 8 ? about.size() - 8 : 0; i < about.size(); ++i)
            std::fprintf(stderr, "  agent: %s\n", about[i].substr(0, 300).c_str());
    };
    // One counter runs through the three lists with rising limits and also counts rows it leaves
    // out. After 4 missing rows up to 16 wrong ones are shown; after 15 missing, of which 10 are
    // shown, up to 5.
    std::size_t shown = 0;
    for (const RowKey &key : c.missing)
        if (shown++ < 10)
            show(key, "missing on the server");
    for (const auto &wrong : c.wrong)
        if (shown++ < 20)
            show(wrong.key,
                 "expected " + describeRow(wrong.expected) + ", the server held " + describeRow(wrong.held));
    for (const auto &[key, row] : c.extra)
        if (shown++ < 30)
            show(key, "held by the server without any punch: " + describeRow(row));
}

} // namespace rollmere::soak
