// Many terminals: one rollmere-sync holding a few hundred simulated terminals with live capture,
// a steady stream of punches spread over them. Every punch must reach the server, no terminal may
// be dropped, and the agent must stay under half a core and 300 MB. A meter in front of the server
// counts the agent's requests: a live punch costs at most its post, never a page of the list.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "bench/app_bench_support.h"
#include "bench/live_bench_meter.h"

namespace {

using namespace std::chrono_literals;
using appbench::Child;

// The size of one run. main() starts from these defaults, lets --quick shrink them and then
// applies the single options.
struct Plan
{
    int terminals = 200;
    int seconds = 60;
    // Punches per second over all terminals together: 20 per second on 200 terminals is one punch
    // per terminal every ten seconds.
    double rate = 20;
    int users = 50;
    int history = 500; // punches per terminal before the run
    bool debugLog = false;
};

// What the bench itself sent for one user, timed by its own clock just as the command is queued.
// The server's row is later held against it.
struct UserPunches
{
    QDateTime first;
    QDateTime last;
    int count = 0;
};

// "HH:mm" of a send time, or of a moment just after it: the terminal stamps a punch a few
// milliseconds after the request to make it, so a minute may have turned meanwhile.
bool sameMinute(const std::string &shown, const QDateTime &sent)
{
    // Keeps hours and minutes only, so "08:15:42" compares as "08:15".
    const QString text = QString::fromStdString(shown).left(5);
    // A punch sent at 08:14:59 and stamped 08:15:00 matches through the second comparison.
    return text == sent.toString(QStringLiteral("HH:mm")) ||
           text == sent.addSecs(2).toString(QStringLiteral("HH:mm"));
}

// Whether a row holds a user's first and last punch. The check-out reads "00:00" when it is the
// check-in's minute.
bool shows(const nlohmann::json &row, const UserPunches &punches)
{
    // A missing time reads as "", which equals no minute, so such a row counts as not up to date.
    const std::string in = row.value("check_in", "");
    const std::string out = row.value("check_out", "");
    if (!sameMinute(in, punches.first))
        return false;
    // With a single punch at 09:30 the row reads in 09:30, out 00:00, and the last punch is then
    // looked for in the check-in. With a second punch at 09:31 the check-out has to show 09:31.
    return out.substr(0, 5) == "00:00" ? sameMinute(in, punches.last) : sameMinute(out, punches.last);
}

// Today's rows on the server by user id.
std::map<long long, nlohmann::json> todaysRows(const QString &baseUrl)
{
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    std::map<long long, nlohmann::json> rows;
    // The page bound only keeps the loop finite; it normally ends at an older row or at the last
    // page.
    for (int page = 1; page < 10000; ++page) {
        const nlohmann::json answer =
            appbench::getJson(baseUrl + QStringLiteral("/api/attendance-list?page=") + QString::number(page));
        // A request that failed or timed out gives a value that is no object, so the rows gathered
        // so far are returned.
        if (!answer.is_object() || !answer["data"].is_object() || !answer["data"]["data"].is_array())
            break;
        bool older = false;
        for (const nlohmann::json &row : answer["data"]["data"]) {
            // Relies on the newest dates coming first: the first row of another day ends the
            // search, which keeps a long history from being read on every poll.
            if (row.value("date", "") != today) {
                older = true;
                break;
            }
            rows[row.value("user_id", 0LL)] = row;
        }
        // An answer without last_page counts as a single page.
        if (older || page >= answer["data"].value("last_page", 1))
            break;
    }
    return rows;
}

// Users whose row does not show their first and last punch yet.
int rowsBehind(const QString &baseUrl, const std::map<long long, UserPunches> &sent, bool print = false)
{
    // Fetches the rows afresh on each call, so a caller can poll this until it returns 0.
    const auto rows = todaysRows(baseUrl);
    int behind = 0;
    for (const auto &[user, punches] : sent) {
        const auto row = rows.find(user);
        // A user without any row today is behind as well.
        if (row == rows.end() || !shows(row->second, punches)) {
            ++behind;
            if (print)
                std::printf("  user %lld: first %s, last %s, %d punches; server row %s\n", user,
                            qPrintable(punches.first.toString(Qt::ISODate)),
                            qPrintable(punches.last.toString(Qt::ISODate)), punches.count,
                            row == rows.end() ? "none" : row->second.dump().c_str());
        }
    }
    return behind;
}

int run(const Plan &plan, const appbench::Rows &rows)
{
    QTemporaryDir dir;
    const QString seedFile = dir.filePath(QStringLiteral("seed.json"));
    {
        QFile file(seedFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray::fromStdString(appbench::serverSeed(plan.users).dump()));
    }
    appbench::Server server;
    if (!server.start(QStringLiteral(APP_BENCH_SERVER), seedFile)) {
        std::fprintf(stderr, "agent_bench: the server did not start\n");
        return 1;
    }

    Child sim;
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    if (!sim.start(QStringLiteral(APP_BENCH_SIMULATOR),
                   {QStringLiteral("--terminals"), QString::number(plan.terminals), QStringLiteral("--bind"),
                    QStringLiteral("127.0.1.1"), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--users"), QString::number(plan.users), QStringLiteral("--punches"),
                    QString::number(plan.history), QStringLiteral("--end-date"), yesterday},
                   true)) {
        std::fprintf(stderr, "agent_bench: the simulator did not start\n");
        return 1;
    }
    QStringList terminals;
    for (const QString &line : sim.takeLines(plan.terminals, 120s))
        terminals << line.section(QLatin1Char(' '), -1);
    if (terminals.size() != plan.terminals) {
        std::fprintf(stderr, "agent_bench: the simulator served %lld of %d terminals\n%s\n",
                     static_cast<long long>(terminals.size()), plan.terminals, sim.err.constData());
        return 1;
    }

    const int serverPort = QUrl(server.baseUrl()).port();
    livebench::RequestMeter meter(serverPort);
    QStringList agentArgs{QStringLiteral("--base-url"), QString::fromStdString(meter.baseUrl()),
                          QStringLiteral("--retry-max"), QStringLiteral("5")};
    agentArgs << (plan.debugLog ? QStringLiteral("--debug-log") : QStringLiteral("--no-debug-log"));
    agentArgs << terminals;
    Child agent;
    QElapsedTimer clock;
    clock.start();
    if (!agent.start(QStringLiteral(APP_BENCH_SYNC), agentArgs, true)) {
        std::fprintf(stderr, "agent_bench: rollmere-sync did not start\n");
        return 1;
    }
    const QStringList summaries =
        agent.takeLines(plan.terminals, std::chrono::seconds(60 + 10 * plan.terminals));
    const double connectSeconds = clock.elapsed() / 1000.0;
    const auto synced = std::count_if(summaries.begin(), summaries.end(), [](const QString &line) {
        return line.contains(QStringLiteral(" synced "));
    });
    std::printf("%lld of %d terminals synced in %.1f s; agent %.1f MB, %.2f s CPU so far\n",
                static_cast<long long>(synced), plan.terminals, connectSeconds, appbench::rssMb(agent.pid()),
                appbench::cpuSeconds(agent.pid()));
    if (synced != plan.terminals) {
        for (const QString &line : summaries)
            if (!line.contains(QStringLiteral(" synced ")))
                std::printf("  %s\n", qPrintable(line));
    }
    appbench::pump(2s);

    // The punches: k-th at k / rate seconds, on terminal k mod N, by user k mod users, so no user
    // punches twice within a second.
    const qint64 agentPid = agent.pid();
    const double cpuBefore = appbench::cpuSeconds(agentPid);
    const qsizetype capturesEndedBefore = agent.err.count("live capture ended");
    const std::size_t requestsBefore = meter.count();
    std::map<long long, UserPunches> sent;
    const long long total = static_cast<long long>(plan.rate * plan.seconds);
    long long next = 0;
    QElapsedTimer phase;
    phase.start();
    while (phase.elapsed() < plan.seconds * 1000LL) {
        const long long due =
            std::min(total, static_cast<long long>(phase.elapsed() / 1000.0 * plan.rate) + 1);
        QByteArray commands;
        for (; next < due; ++next) {
            const int terminal = static_cast<int>(next % plan.terminals);
            const long long user = 1001 + next % plan.users;
            commands += "punch-at " + QByteArray::number(terminal) + ' ' + QByteArray::number(user) + '\n';
            UserPunches &punches = sent[user];
            const QDateTime now = QDateTime::currentDateTime();
            if (punches.count++ == 0)
                punches.first = now;
            punches.last = now;
        }
        if (!commands.isEmpty())
            sim.write(commands);
        appbench::pump(5ms);
    }
    const double phaseSeconds = phase.elapsed() / 1000.0;
    const double cores = (appbench::cpuSeconds(agentPid) - cpuBefore) / phaseSeconds;
    const double rssAfterMinute = appbench::rssMb(agentPid);

    // Every punch is reported by the agent once it is added and its submission started; the server
    // has stored it when each user's row shows the user's first and last punch of the day.
    QElapsedTimer drain;
    drain.start();
    const bool allReceived =
        appbench::pumpUntil([&] { return agent.err.count("live punch of user") >= next; }, 120s);
    const long long received = agent.err.count("live punch of user");
    int behind = static_cast<int>(sent.size());
    appbench::pumpUntil(
        [&] {
            behind = rowsBehind(server.baseUrl(), sent);
            return behind == 0;
        },
        60s);
    const double drainSeconds = drain.elapsed() / 1000.0;
    if (behind > 0)
        rowsBehind(server.baseUrl(), sent, true);
    const double peak = appbench::peakRssMb(agentPid);
    long long posts = 0;
    long long otherRequests = 0;
    for (const livebench::MeteredRequest &request : meter.requests(requestsBefore))
        ++(request.isPost() ? posts : otherRequests);
    const double perPunch =
        next > 0 ? static_cast<double>(posts + otherRequests) / static_cast<double>(next) : 0;
    const qsizetype capturesEnded = agent.err.count("live capture ended") - capturesEndedBefore;
    const bool agentAlive = agent.running();
    agent.stop();
    sim.write("quit\n");
    sim.stop();

    std::printf("punches sent %lld, reported by the agent %lld (all: %s), users behind on the server %d, "
                "drained %.2f s after the last\n",
                next, received, allReceived ? "yes" : "no", behind, drainSeconds);
    std::printf("requests to the server while punching: %lld posts, %lld others; %.3f per punch\n", posts,
                otherRequests, perPunch);
    std::printf(
        "agent: %.3f cores over %.1f s, RSS %.1f MB after the run, peak %.1f MB; captures ended %lld; "
        "alive %s\n",
        cores, phaseSeconds, rssAfterMinute, peak, static_cast<long long>(capturesEnded),
        agentAlive ? "yes" : "no");

    const QString load = QStringLiteral("%1 terminals, %2 punches/s for %3 s")
                             .arg(plan.terminals)
                             .arg(plan.rate)
                             .arg(plan.seconds);
    const bool stored = allReceived && behind == 0;
    rows.add(QStringLiteral("agent"), load + QStringLiteral(": punches stored"),
             QStringLiteral("%1 of %2").arg(stored ? next : received).arg(next), QStringLiteral("-"),
             QStringLiteral("-"), QStringLiteral("all"), appbench::verdict(stored));
    const long long dropped = (plan.terminals - synced) + capturesEnded + (agentAlive ? 0 : plan.terminals);
    rows.add(QStringLiteral("agent"), load + QStringLiteral(": terminals dropped"), QString::number(dropped),
             QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("0"), appbench::verdict(dropped == 0));
    rows.add(QStringLiteral("agent"), load + QStringLiteral(": agent CPU"),
             QString::number(cores, 'f', 3) + QStringLiteral(" cores"), QStringLiteral("-"),
             QStringLiteral("-"), QStringLiteral("<= 0.5 cores"), appbench::verdict(cores <= 0.5));
    rows.add(QStringLiteral("agent"), load + QStringLiteral(": agent peak memory"),
             QString::number(peak, 'f', 1) + QStringLiteral(" MB"), QStringLiteral("-"), QStringLiteral("-"),
             QStringLiteral("<= 300 MB"), appbench::verdict(peak <= 300));
    // Punches that come together are folded into one post; none asks for a page.
    rows.add(QStringLiteral("agent"), load + QStringLiteral(": requests to the server per live punch"),
             QString::number(perPunch, 'f', 3) +
                 QStringLiteral(" (%1 posts, %2 others)").arg(posts).arg(otherRequests),
             QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("<= 1, no page"),
             appbench::verdict(perPunch <= 1.0 && otherRequests == 0));
    rows.add(QStringLiteral("agent"),
             QStringLiteral("%1 terminals: start to every terminal synced").arg(plan.terminals),
             appbench::seconds(connectSeconds), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
             QStringLiteral("info"));
    rows.add(QStringLiteral("agent"), load + QStringLiteral(": last punch to server up to date"),
             appbench::seconds(drainSeconds), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
             QStringLiteral("info"));
    return stored && dropped == 0 && perPunch <= 1.0 && otherRequests == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "One rollmere-sync with many simulated terminals under a steady stream of live punches."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("rows"), QStringLiteral("Append the table rows to FILE."), QStringLiteral("FILE")},
        {QStringLiteral("quick"), QStringLiteral("20 terminals for 15 s instead of 200 for 60 s.")},
        {QStringLiteral("terminals"), QStringLiteral("Terminals (default 200)."), QStringLiteral("N")},
        {QStringLiteral("seconds"), QStringLiteral("Length of the punch stream (default 60)."),
         QStringLiteral("S")},
        {QStringLiteral("rate"), QStringLiteral("Punches per second in total (default 20)."),
         QStringLiteral("R")},
        {QStringLiteral("history"), QStringLiteral("Punches per terminal before the run (default 500)."),
         QStringLiteral("N")},
        {QStringLiteral("debug-log"), QStringLiteral("Leave the agent's debug log on.")},
    });
    // Exits by itself on --help or an unknown option.
    parser.process(app);
    Plan plan;
    // Applied before the single options so that they win: "--quick --terminals 50" runs 50
    // terminals for 15 s.
    if (parser.isSet(QStringLiteral("quick"))) {
        plan.terminals = 20;
        plan.seconds = 15;
    }
    // Text that is not a number converts to 0 and is raised to the minimum, here 1 terminal.
    if (parser.isSet(QStringLiteral("terminals")))
        plan.terminals = std::clamp(parser.value(QStringLiteral("terminals")).toInt(), 1, 250);
    if (parser.isSet(QStringLiteral("seconds")))
        plan.seconds = std::max(1, parser.value(QStringLiteral("seconds")).toInt());
    // Kept above zero so that the stream always moves.
    if (parser.isSet(QStringLiteral("rate")))
        plan.rate = std::max(0.1, parser.value(QStringLiteral("rate")).toDouble());
    if (parser.isSet(QStringLiteral("history")))
        plan.history = std::max(0, parser.value(QStringLiteral("history")).toInt());
    plan.debugLog = parser.isSet(QStringLiteral("debug-log"));
    return run(plan, appbench::Rows(parser.value(QStringLiteral("rows"))));
}
