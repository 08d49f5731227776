/*
 * Runs the terminals of one sync process on the Qt event loop. The coroutine run() registers the
 * terminals, asks the attendance server until its base URL is accepted or asking again is
 * pointless, and then starts an attempt for each terminal side by side. What the connections
 * signal comes back through watch(); report() keeps the flags in terminals_ that decide the exit
 * code of a once run. A run ends through finish(), which sets stopping_, and run() looks at that
 * flag when its waits are over. reload() swaps options_ and replaces the terminals whose settings
 * differ.
 */
#include "tools/rollmere-sync/agent/sync_agent.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include "app/controller/default_comm_key.h"
#include "app/controller/operator_wording.h"
#include "app/services/http_exchange.h"
#include "common/debug_log.h"
#include "tools/rollmere-sync/service/health_report.h"

namespace rollmere::sync {

namespace {

void line(std::FILE *file, LogPriority priority, const QString &text)
{
    writeLogLine(file, priority, text.toStdString());
}

constexpr std::chrono::milliseconds checkRetryFirst{std::chrono::seconds(5)};
constexpr std::chrono::milliseconds checkRetryMax{std::chrono::minutes(5)};

} // namespace

// sync is held by reference and has to outlive the agent; the options are the agent's own copy,
// which reload() replaces.
SyncAgent::SyncAgent(AttendanceSync &sync, SyncOptions options, std::FILE *out)
    : sync_(sync), options_(std::move(options)), out_(out)
{
    connect(&sync_.browser(), &ServerBrowser::requestFailed, this,
            [this](ServerRequest request, const RequestFailure &failure, std::chrono::milliseconds retryIn) {
                // Once stopping, what fails is only what the stop itself ended.
                if (!stopping_)
                    line(stderr, LogPriority::Warning, serverRequestFailureText(request, failure, retryIn));
            });
}

void SyncAgent::start()
{
    // QCoro tasks start at once, so run() has listed the terminals by the time start() returns.
    // Dropping the returned task does not end the coroutine.
    run();
}

TerminalSettings SyncAgent::settingsOf(const SyncTerminal &terminal) const
{
    TerminalSettings settings;
    settings.name = terminal.name;
    settings.host = terminal.host;
    settings.port = terminal.port;
    // run() loads defaultKey_ before its first add(); without that order a terminal that names no
    // key would get an empty one.
    settings.commKey = terminal.commKey.value_or(defaultKey_);
    settings.useTcp = !terminal.udp;
    return settings;
}

ConnectionPolicy SyncAgent::policy() const
{
    ConnectionPolicy policy = options_.terminalPolicy;
    // A once run makes a single try and reports it; a long run has the connection retry from the
    // first attempt on and watch over itself.
    policy.retryFirstAttempt = !options_.once;
    policy.supervise = !options_.once;
    return policy;
}

TerminalConnection *SyncAgent::add(const SyncTerminal &terminal)
{
    TerminalConnection *connection = sync_.addTerminal(settingsOf(terminal), policy());
    if (!connection)
        return nullptr;
    // A fresh entry has both flags false, so a terminal counts as not attempted and not synced
    // from the moment it is listed. reload() erases entries by host, which relies on the
    // connection's id being that host.
    terminals_[connection->id()] = Terminal{terminal.name};
    watch(connection, terminal.name);
    return connection;
}

QCoro::Task<> SyncAgent::run()
{
    // The agent may be destroyed while the coroutine waits. After a wait, self is tested before
    // any member, stopping_ included, is read.
    QPointer<SyncAgent> self(this);
    try {
        // Without a preferences file they are kept in memory, so nothing is left behind whatever ends
        // the program.
        defaultKey_ = storedDefaultCommKey(options_.sync.preferences);
        // Every terminal is listed from the start, so the status shows those not yet connected.
        std::vector<TerminalConnection *> connections;
        for (const SyncTerminal &terminal : options_.terminals)
            if (TerminalConnection *connection = add(terminal))
                connections.push_back(connection);

        // A long run outlives a proxy's 502 or a server that restarts: what may pass is asked again
        // after growing pauses. A run that stops after one sync, and an answer that will not change
        // by asking again (a wrong address, a refused token), end it.
        UsersReply check;
        // The pauses run 5, 10, 20, 40, 80 and 160 s; the next would be 320 s and is capped at 300
        // s, where it stays.
        for (std::chrono::milliseconds pause = checkRetryFirst;; pause = std::min(pause * 2, checkRetryMax)) {
            check = co_await sync_.address().checkAndStore(options_.baseUrl);
            if (!self || stopping_)
                co_return;
            const OperatorMessage checked = baseUrlCheckMessage(
                check, options_.baseUrl, options_.sync.server.timeouts.users, CheckReader::Agent);
            line(stderr, checked.kind == MessageKind::Error ? LogPriority::Warning : LogPriority::Info,
                 checked.text);
            // Three ways out: accepted, a single run, or a failure that asking again cannot
            // change. The reply outlives the loop because the test below it tells success from the
            // other two.
            if (baseUrlAccepted(check) || options_.once || !baseUrlCheckMayPass(check))
                break;
            line(stderr, LogPriority::Warning,
                 QStringLiteral("rollmere-sync: the attendance server at %1 is asked again in %2 s")
                     .arg(printableUrl(options_.baseUrl))
                     .arg(pause.count() / 1000));
            co_await QCoro::sleepFor(pause);
            if (!self || stopping_)
                co_return;
        }
        if (!baseUrlAccepted(check)) {
            line(stderr, LogPriority::Error,
                 QStringLiteral("rollmere-sync: the attendance server at %1 was not accepted")
                     .arg(printableUrl(options_.baseUrl)));
            finish(1);
            co_return;
        }
        // All at once: a terminal that does not answer holds up no other, nor the start.
        std::vector<QCoro::Task<>> attempts;
        // Each call runs to its first wait before the next one is made, so the attempts are all
        // under way before the loop below awaits the first. The total wait is about that of the
        // slowest terminal, not the sum.
        for (TerminalConnection *connection : connections)
            attempts.push_back(attempt(connection));
        for (QCoro::Task<> &running : attempts)
            co_await std::move(running);
        if (!self || stopping_)
            co_return;
        // A long run leaves the coroutine here with the agent still alive: the supervised
        // connections carry on until stop() is called.
        if (options_.once)
            finish(everyTerminalSynced() ? 0 : 1);
    } catch (const std::exception &e) {
        // The message needs no member and goes out even if the agent is gone; finish() does need
        // the agent.
        line(stderr, LogPriority::Error,
             QStringLiteral("rollmere-sync: %1").arg(QString::fromUtf8(e.what())));
        if (self)
            finish(1);
    }
}

QCoro::Task<> SyncAgent::attempt(QPointer<TerminalConnection> connection)
{
    // Caught here because reload() drops the task, so nobody would see the exception, and because
    // in run() it would break off the loop that awaits the other attempts.
    try {
        if (connection)
            co_await connection->connectAndSync();
    } catch (const std::exception &e) {
        line(stderr, LogPriority::Error,
             QStringLiteral("rollmere-sync: %1").arg(QString::fromUtf8(e.what())));
    }
}

QString SyncAgent::refusal(const SyncOptions &next) const
{
    if (options_.once)
        return QStringLiteral("a --once run keeps the configuration it started with");
    QStringList fixed;
    if (next.baseUrl != options_.baseUrl)
        fixed << QStringLiteral("the base URL");
    const ServerAccess &access = options_.sync.server.access;
    if (next.sync.server.access.apiToken != access.apiToken)
        fixed << QStringLiteral("the API token");
    if (next.sync.server.access.extraCaCertificates != access.extraCaCertificates)
        fixed << QStringLiteral("the CA file");
    // Both sides are compared as text, with an unset address giving an empty string, so switching
    // the status server on or off counts as a change too.
    const auto listen = [](const std::optional<ListenAddress> &a) {
        return a ? a->address.toString() + QLatin1Char(':') + QString::number(a->port) : QString();
    };
    if (listen(next.statusListen) != listen(options_.statusListen))
        fixed << QStringLiteral("the status address");
    if (fixed.isEmpty())
        return {};
    return fixed.join(QStringLiteral(", ")) + QStringLiteral(" changed: that takes a restart");
}

bool SyncAgent::reload(const QStringList &arguments, const QString &credentialsDirectory)
{
    if (stopping_)
        return false;
    SyncOptions next;
    QString error;
    // One string carries both kinds of refusal, a parse error or a setting that is fixed for the
    // run. Up to the check below only locals have been written, so a refusal leaves the agent as
    // it was.
    if (parseSyncOptions(arguments, next, &error, credentialsDirectory))
        error = refusal(next);
    if (!error.isEmpty()) {
        line(stderr, LogPriority::Warning,
             QStringLiteral("rollmere-sync: reload refused, the running configuration stays: ") + error);
        return false;
    }
    // This refers into options_, so the comparison has to come before options_ is overwritten
    // further down.
    const ConnectionPolicy &running = options_.terminalPolicy;
    const bool policyChanged = next.terminalPolicy.terminalTimeout != running.terminalTimeout ||
                               next.terminalPolicy.retryMax != running.retryMax ||
                               next.terminalPolicy.reconcileEvery != running.reconcileEvery;
    const auto sameSettings = [](const TerminalSettings &a, const TerminalSettings &b) {
        return a.name == b.name && a.host == b.host && a.port == b.port && a.commKey == b.commKey &&
               a.useTcp == b.useTcp;
    };
    // The old list is taken out first, since the assignment below replaces it and the loop needs
    // it to tell kept terminals from changed ones.
    const std::vector<SyncTerminal> before = std::exchange(options_.terminals, {});
    options_ = std::move(next);
    int removed = 0;
    int kept = 0;
    for (const SyncTerminal &old : before) {
        const auto now = std::find_if(options_.terminals.begin(), options_.terminals.end(),
                                      [&](const SyncTerminal &t) { return t.host == old.host; });
        // The resolved settings are compared, so a terminal that now spells out the default key
        // counts as unchanged. A changed policy replaces every terminal, because a connection gets
        // its policy when it is added.
        if (now != options_.terminals.end() && !policyChanged &&
            sameSettings(settingsOf(*now), settingsOf(old))) {
            ++kept;
            continue;
        }
        // Its last words (a capture cancelled, an attempt stopped) are no news.
        if (TerminalConnection *connection = sync_.terminal(old.host))
            connection->disconnect(this);
        sync_.removeTerminal(old.host);
        terminals_.erase(old.host);
        ++removed;
    }
    int started = 0;
    // Changed terminals were removed above and now look like new ones. With A, B and C running and
    // a new list of A, B on another port and D, one is kept, two are removed (B, C) and two are
    // started (B, D).
    for (const SyncTerminal &terminal : options_.terminals) {
        if (sync_.terminal(terminal.host))
            continue;
        if (TerminalConnection *connection = add(terminal)) {
            attempt(connection);
            ++started;
        }
    }
    line(stderr, LogPriority::Info,
         QStringLiteral("rollmere-sync: configuration reloaded: %1 terminals unchanged, %2 removed "
                        "or changed, %3 connecting")
             .arg(kept)
             .arg(removed)
             .arg(started));
    return true;
}

void SyncAgent::watch(TerminalConnection *connection, const QString &label)
{
    // The raw pointer is the sender itself, which exists while its own signal is delivered.
    connect(connection, &TerminalConnection::attemptFinished, this,
            [this, connection](const AttemptOutcome &attempt) { report(*connection, attempt); });
    connect(connection, &TerminalConnection::captureLost, this,
            [this, label](ConnectionReason, const QString &why) {
                if (!stopping_)
                    line(stderr, LogPriority::Warning,
                         QStringLiteral("rollmere-sync: %1: live capture ended (%2)").arg(label, why));
            });
    connect(connection, &TerminalConnection::attemptScheduled, this,
            [this, label](std::chrono::milliseconds pause) {
                if (!stopping_)
                    line(stderr, LogPriority::Info,
                         QStringLiteral("rollmere-sync: %1: connecting again in %2 s")
                             .arg(label, QString::number(pause.count() / 1000.0)));
            });
    // Unlike the two handlers above, this one does not look at stopping_, so recovered punches are
    // still logged during a stop.
    connect(connection, &TerminalConnection::punchesRecovered, this, [label](std::size_t count) {
        line(stderr, LogPriority::Info,
             QStringLiteral("rollmere-sync: %1: %2 punches whose events were lost read from the terminal")
                 .arg(label)
                 .arg(count));
    });
    // Said once the run that carried the punch ended: "posted" only when the server stored it.
    connect(connection, &TerminalConnection::livePunchSubmitted, this,
            [this, label](const vantrel::AttendanceLog &punch, const SubmissionOutcome &outcome) {
                line(stderr, outcome.stored ? LogPriority::Info : LogPriority::Warning,
                     QStringLiteral("rollmere-sync: %1: ").arg(label) + livePunchText(punch.id, outcome));
            });
}

void SyncAgent::report(const TerminalConnection &connection, const AttemptOutcome &attempt)
{
    // A stopped attempt says nothing about the terminal, so its flags keep their earlier values.
    if (stopping_ || attempt.end == AttemptEnd::Stopped)
        return;
    Terminal &terminal = terminals_[connection.id()];
    terminal.attempted = true;
    terminal.synced = attempt.synced();
    // A summary line is news; a failed one is a warning.
    line(out_, terminal.synced ? LogPriority::Info : LogPriority::Warning,
         summaryLine(connection.snapshot()));
    // everyAttempted_ latches, so the signal goes out at most once; a terminal that a reload adds
    // later does not raise it again.
    if (!everyAttempted_ &&
        std::all_of(terminals_.begin(), terminals_.end(), [](const auto &t) { return t.second.attempted; })) {
        everyAttempted_ = true;
        Q_EMIT everyTerminalAttempted();
    }
}

bool SyncAgent::everyTerminalSynced() const
{
    // The flag follows the latest attempt, so a failure after a success clears it. An empty map
    // gives true.
    return std::all_of(terminals_.begin(), terminals_.end(), [](const auto &t) { return t.second.synced; });
}

void SyncAgent::stop()
{
    if (stopping_)
        return;
    line(stderr, LogPriority::Info, QStringLiteral("rollmere-sync: stopping"));
    // A --once run cut short has not synced everything.
    finish(options_.once && !everyTerminalSynced() ? 1 : 0);
}

void SyncAgent::finish(int code)
{
    if (stopping_)
        return;
    // Set before the terminals are stopped, so that the failures and lost captures the stop causes
    // are not logged as news. The first caller decides the exit code; later calls return above.
    stopping_ = true;
    exitCode_ = code;
    sync_.stopTerminals();
    Q_EMIT finished(code);
}

} // namespace rollmere::sync
