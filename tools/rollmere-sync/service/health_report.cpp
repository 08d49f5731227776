/*
 * Renders a HealthReport as Prometheus metrics, as a JSON document and as short lines for the log
 * and the service status. The functions only read the report, so texts made from the same one
 * agree with each other. problems() gives the verdict: the JSON calls the service healthy exactly
 * when that list is empty. The words from stateName() are both label values and JSON values, so
 * changing one changes what monitoring matches on.
 */
#include "tools/rollmere-sync/service/health_report.h"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "app/controller/operator_wording.h"

namespace rollmere::sync {

namespace {

// metricsText() writes a sample for each entry. A state missing here would leave a terminal in
// that state with 0 in all its samples.
constexpr ConnectionStatus allStates[] = {ConnectionStatus::Opening, ConnectionStatus::Connected,
                                          ConnectionStatus::Reconnecting, ConnectionStatus::Disconnected};

// A label value: backslash, double quote and line feed escaped.
QByteArray label(const QString &value)
{
    QByteArray text;
    // Working on single bytes is enough: in UTF-8 no byte of a multi-byte character equals one of
    // these three. The name Gate "A" becomes Gate \"A\".
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '"')
            text += "\\\"";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    return text;
}

QString quoted(QString text)
{
    // Backslashes go first. The other way round, the backslash put before a quote would itself be
    // doubled and the quote would end the text early.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QByteArray seconds(const QDateTime &at)
{
    // An invalid time gives 0, which the metrics use for "none yet". The fixed format with three
    // decimals turns 1500 ms into 1.500 and keeps present-day times out of the exponent form that
    // the default format would give.
    return at.isValid() ? QByteArray::number(at.toMSecsSinceEpoch() / 1000.0, 'f', 3) : QByteArray("0");
}

std::string isoTime(const QDateTime &at)
{
    // An invalid time becomes an empty string, so the JSON fields keep their type whether or not
    // there is a time.
    return at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs).toStdString() : std::string();
}

// Collects the exposition text in call order. The format wants a family's samples together under
// its header, so call family() once and then sample() for that name before starting another
// family.
class Metrics
{
public:
    // The help text is written as it is, so it must hold no line feed or backslash.
    void family(const char *name, const char *type, const char *help)
    {
        text_ += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    // Labels arrive joined and already escaped by label(). Without any, the braces are left out,
    // as in "rollmere_sync_unknown_users 3".
    void sample(const char *name, const QByteArray &labels, const QByteArray &value)
    {
        text_ += name;
        if (!labels.isEmpty())
            text_ += '{' + labels + '}';
        text_ += ' ' + value + '\n';
    }
    QByteArray text() const { return text_; }

private:
    QByteArray text_;
};

} // namespace

int HealthReport::connectedTerminals() const
{
    return static_cast<int>(std::count_if(terminals.begin(), terminals.end(),
                                          [](const TerminalSnapshot &t) { return t.connected(); }));
}

std::vector<QString> HealthReport::problems() const
{
    std::vector<QString> found;
    // The empty list needs its own test: 0 connected of 0 would otherwise pass as healthy.
    if (terminals.empty() || connectedTerminals() != static_cast<int>(terminals.size()))
        found.push_back(QStringLiteral("terminal_not_connected"));
    // The comparison is strict: with a limit of 60 s, a wait of 60000 ms is still fine and 60001
    // ms is a problem. No waiting punch means no age and no problem.
    if (server.oldestWaiting && *server.oldestWaiting > storedWithin)
        found.push_back(QStringLiteral("punch_waiting"));
    if (server.usersFailure)
        found.push_back(QStringLiteral("users_request_failing"));
    if (server.settingsFailure)
        found.push_back(QStringLiteral("settings_request_failing"));
    return found;
}

namespace {

double secondsOf(const std::optional<std::chrono::milliseconds> &age)
{
    // No age reads as 0, the same as an age of zero; 1500 ms gives 1.5.
    return age ? static_cast<double>(age->count()) / 1000.0 : 0.0;
}

} // namespace

QString stateName(ConnectionStatus status)
{
    // There is no default case, so compilers that check enum switches can point out a new state
    // left unhandled. The last state leaves the switch and shares the return below with values
    // outside the enum.
    switch (status) {
    case ConnectionStatus::Opening:
        return QStringLiteral("opening");
    case ConnectionStatus::Connected:
        return QStringLiteral("connected");
    case ConnectionStatus::Reconnecting:
        return QStringLiteral("reconnecting");
    case ConnectionStatus::Disconnected:
        break;
    }
    return QStringLiteral("disconnected");
}

QString reasonName(ConnectionReason reason)
{
    // Built like stateName(): Stopped, and a value outside the enum, end at the return below.
    switch (reason) {
    case ConnectionReason::None:
        return QStringLiteral("none");
    case ConnectionReason::Unreachable:
        return QStringLiteral("unreachable");
    case ConnectionReason::NoAnswer:
        return QStringLiteral("no_answer");
    case ConnectionReason::Refused:
        return QStringLiteral("refused");
    case ConnectionReason::SessionRefused:
        return QStringLiteral("session_refused");
    case ConnectionReason::SessionLost:
        return QStringLiteral("session_lost");
    case ConnectionReason::LinkLost:
        return QStringLiteral("link_lost");
    case ConnectionReason::CaptureStopped:
        return QStringLiteral("capture_stopped");
    case ConnectionReason::ServerProblem:
        return QStringLiteral("server_problem");
    case ConnectionReason::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

QString summaryLine(const TerminalSnapshot &terminal)
{
    // Before the first attempt there is nothing to sum up, and the line is empty.
    if (!terminal.lastAttempt)
        return {};
    const AttemptOutcome &attempt = *terminal.lastAttempt;
    const AttemptCounts &counts = attempt.counts;
    // The arg() calls apply to the last literal alone, so a percent sign in the terminal's name is
    // not taken for a placeholder. records_held_back adds two counts that the metrics list apart:
    // 3 held for unknown users and 2 awaiting the server give 5.
    QString text = terminal.name +
                   (attempt.synced() ? QStringLiteral(" synced") : QStringLiteral(" failed")) +
                   QStringLiteral(" users=%1 punches=%2 daily_records=%3 groups_posted=%4 records_stored=%5 "
                                  "records_held_back=%6 unknown_users=%7")
                       .arg(counts.users)
                       .arg(counts.punches)
                       .arg(counts.dailyRecords)
                       .arg(counts.groupsPosted)
                       .arg(counts.recordsStored)
                       .arg(counts.recordsHeldBack + counts.recordsAwaitingServer)
                       .arg(counts.unknownUsers);
    // The reason is free text; quoting it keeps it a single value for whoever splits the line at
    // spaces.
    if (!attempt.synced())
        text += QStringLiteral(" reason=") + quoted(attemptText(attempt));
    return text;
}

QByteArray metricsText(const HealthReport &report)
{
    Metrics m;
    // Writes the header once and then a sample per terminal, with value turning a snapshot into
    // the number. Without terminals the header stands alone.
    const auto perTerminal = [&](const char *name, const char *type, const char *help, auto value) {
        m.family(name, type, help);
        for (const TerminalSnapshot &t : report.terminals)
            m.sample(name, "terminal=\"" + label(t.name) + '"', value(t));
    };
    perTerminal("rollmere_sync_terminal_connected", "gauge",
                "1 while the terminal's session is open, else 0.",
                [](const TerminalSnapshot &t) { return QByteArray(t.connected() ? "1" : "0"); });
    m.family(
        "rollmere_sync_terminal_state", "gauge",
        "1 for the state the terminal's connection is in: opening, connected, reconnecting, disconnected.");
    // This family carries a second label, so it cannot go through perTerminal(). Two terminals
    // give eight samples, with a 1 at the state each terminal is in and 0 at its other three.
    for (const TerminalSnapshot &t : report.terminals)
        for (const ConnectionStatus state : allStates)
            m.sample("rollmere_sync_terminal_state",
                     "terminal=\"" + label(t.name) + "\",state=\"" + stateName(state).toUtf8() + '"',
                     t.status == state ? "1" : "0");
    perTerminal("rollmere_sync_terminal_punches_received_total", "counter",
                "Live punches received from the terminal that were new.",
                [](const TerminalSnapshot &t) { return QByteArray::number(t.punchesReceived); });
    perTerminal("rollmere_sync_terminal_reconnects_total", "counter",
                "Times the terminal was connected again after it had been connected and was lost.",
                [](const TerminalSnapshot &t) { return QByteArray::number(t.reconnects); });
    perTerminal("rollmere_sync_terminal_reconciliations_total", "counter",
                "Times the terminal's log was read again because it held punches whose events were lost.",
                [](const TerminalSnapshot &t) { return QByteArray::number(t.reconciliations); });
    perTerminal("rollmere_sync_terminal_last_punch_timestamp_seconds", "gauge",
                "Unix time of the terminal's latest live punch; 0 while none came.",
                [](const TerminalSnapshot &t) { return seconds(t.lastPunchAt); });
    perTerminal(
        "rollmere_sync_terminal_records_held_back", "gauge",
        "Daily records of the terminal's punches held back for users the attendance server does not know.",
        [](const TerminalSnapshot &t) {
            // The cast settles which overload of QByteArray::number is called, whatever unsigned
            // type the count has.
            return QByteArray::number(static_cast<qulonglong>(t.recordsHeldBack));
        });
    perTerminal("rollmere_sync_terminal_unknown_users", "gauge",
                "Users of the terminal's punches whom the attendance server does not know.",
                [](const TerminalSnapshot &t) {
                    return QByteArray::number(static_cast<qulonglong>(t.unknownUsers));
                });
    perTerminal("rollmere_sync_terminal_records_awaiting_server", "gauge",
                "Daily records of the terminal's punches held back until the attendance server's settings "
                "and users have come.",
                [](const TerminalSnapshot &t) {
                    return QByteArray::number(static_cast<qulonglong>(t.recordsAwaitingServer));
                });
    // For values of the whole service: header and one sample without labels. The type is fixed to
    // gauge, so the counters further down call family() and sample() themselves.
    const auto gauge = [&](const char *name, const char *help, const QByteArray &value) {
        m.family(name, "gauge", help);
        m.sample(name, {}, value);
    };
    gauge("rollmere_sync_oldest_waiting_punch_seconds",
          "Seconds the oldest punch not yet stored by the attendance server has waited; 0 while none waits.",
          QByteArray::number(secondsOf(report.server.oldestWaiting), 'f', 3));
    gauge("rollmere_sync_records_held_back",
          "Daily records not posted because the attendance server does not know their user.",
          QByteArray::number(static_cast<qulonglong>(report.server.recordsHeldBack)));
    gauge("rollmere_sync_unknown_users",
          "Terminal users with punches whom the attendance server does not know.",
          QByteArray::number(static_cast<qulonglong>(report.server.unknownUsers)));
    gauge("rollmere_sync_records_awaiting_server",
          "Daily records held back until the attendance server's settings and users have come.",
          QByteArray::number(static_cast<qulonglong>(report.server.recordsAwaitingServer)));
    gauge("rollmere_sync_users_request_failing", "1 while the last users request of the server failed.",
          report.server.usersFailure ? "1" : "0");
    gauge("rollmere_sync_settings_request_failing", "1 while the last settings request of the server failed.",
          report.server.settingsFailure ? "1" : "0");
    m.family(
        "rollmere_sync_records_stored_total", "counter",
        "Daily records in the bodies the attendance server stored (a record posted again counts again).");
    m.sample("rollmere_sync_records_stored_total", {}, QByteArray::number(report.posts.recordsStored));
    m.family("rollmere_sync_posts_accepted_total", "counter",
             "Submissions the attendance server stored completely.");
    m.sample("rollmere_sync_posts_accepted_total", {}, QByteArray::number(report.posts.accepted));
    m.family("rollmere_sync_posts_failed_total", "counter",
             "Submissions the attendance server did not store completely.");
    m.sample("rollmere_sync_posts_failed_total", {}, QByteArray::number(report.posts.failed));
    m.family("rollmere_sync_last_accepted_post_timestamp_seconds", "gauge",
             "Unix time of the latest submission stored completely; 0 while none was.");
    m.sample("rollmere_sync_last_accepted_post_timestamp_seconds", {}, seconds(report.posts.lastAccepted));
    return m.text();
}

QByteArray healthJson(const HealthReport &report)
{
    // Made an array explicitly, because a default json value is null and a report without
    // terminals would then show null instead of []. The problems list below is made the same way.
    nlohmann::json terminals = nlohmann::json::array();
    for (const TerminalSnapshot &t : report.terminals)
        terminals.push_back({
            {"name", t.name.toStdString()},
            {"connected", t.connected()},
            {"state", stateName(t.status).toStdString()},
            {"reason", reasonName(t.reason).toStdString()},
            {"punches_received", t.punchesReceived},
            {"reconnects", t.reconnects},
            {"reconciliations", t.reconciliations},
            {"last_punch", isoTime(t.lastPunchAt)},
            {"unknown_users", t.unknownUsers},
            {"records_held_back", t.recordsHeldBack},
            {"records_awaiting_server", t.recordsAwaitingServer},
        });
    nlohmann::json problems = nlohmann::json::array();
    for (const QString &problem : report.problems())
        problems.push_back(problem.toStdString());
    // Only the presence of a recorded failure counts here; its details stay out of the document.
    const auto requestState = [](const std::optional<RequestFailure> &failure) {
        return failure ? "failing" : "answered";
    };
    // nlohmann turns a braced list of pairs that start with a string into an object. Its default
    // object sorts the keys, so the order written here is not the order in the output.
    const nlohmann::json summary{
        {"healthy", problems.empty()},
        {"problems", problems},
        {"terminals_connected", report.connectedTerminals()},
        {"terminals", std::move(terminals)},
        {"server",
         {{"users_request", requestState(report.server.usersFailure)},
          {"settings_request", requestState(report.server.settingsFailure)},
          {"oldest_waiting_punch_seconds", secondsOf(report.server.oldestWaiting)},
          {"stored_within_seconds", static_cast<double>(report.storedWithin.count()) / 1000.0},
          {"records_held_back", report.server.recordsHeldBack},
          {"unknown_users", report.server.unknownUsers},
          {"records_awaiting_server", report.server.recordsAwaitingServer}}},
        {"posts",
         {{"accepted", report.posts.accepted},
          {"failed", report.posts.failed},
          {"records_stored", report.posts.recordsStored},
          {"last_accepted", isoTime(report.posts.lastAccepted)},
          {"last_failed", report.posts.lastFailed}}},
    };
    // The indent of -1 keeps the document on one line. The replace handler puts a replacement
    // character where a string is not valid UTF-8; the default handler would throw, and one odd
    // name would cost the whole answer.
    return QByteArray::fromStdString(summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           '\n';
}

QString statusLine(const HealthReport &report)
{
    QString line = QStringLiteral("%1 of %2 terminals connected")
                       .arg(report.connectedTerminals())
                       .arg(report.terminals.size());
    // The last accepted post and the failure of the latest one are independent, so both can
    // appear: "2 of 3 terminals connected, last post 08:15:00, the latest post failed". The time
    // is not converted to UTC, unlike in the JSON.
    if (report.posts.lastAccepted.isValid())
        line +=
            QStringLiteral(", last post ") + report.posts.lastAccepted.toString(QStringLiteral("HH:mm:ss"));
    else
        line += QStringLiteral(", no post yet");
    if (report.posts.lastFailed)
        line += QStringLiteral(", the latest post failed");
    // The server part and its separator are added only when there is something to say.
    const QString server = serverHealthText(report.server, report.storedWithin);
    if (!server.isEmpty())
        line += QStringLiteral("; ") + server;
    return line;
}

} // namespace rollmere::sync
