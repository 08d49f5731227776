#include "tools/rollmere-sync/service/health_report.h"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

namespace rollmere::sync {

namespace {

constexpr ConnectionStatus allStates[] = {ConnectionStatus::Opening, ConnectionStatus::Connected,
                                          ConnectionStatus::Reconnecting, ConnectionStatus::Disconnected};

// A label value: backslash, double quote and line feed escaped.
QByteArray label(const QString &value)
{
    QByteArray text;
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

QByteArray seconds(const QDateTime &at)
{
    return at.isValid() ? QByteArray::number(at.toMSecsSinceEpoch() / 1000.0, 'f', 3) : QByteArray("0");
}

std::string isoTime(const QDateTime &at)
{
    return at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs).toStdString() : std::string();
}

class Metrics
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        text_ += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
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
                                          [](const TerminalHealth &t) { return t.connected(); }));
}

bool HealthReport::healthy() const
{
    return !terminals.empty() && connectedTerminals() == static_cast<int>(terminals.size()) &&
           !posts.lastFailed;
}

QString stateName(ConnectionStatus status)
{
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
    switch (reason) {
    case ConnectionReason::None:
        return QStringLiteral("none");
    case ConnectionReason::Unreachable:
        return QStringLiteral("unreachable");
    case ConnectionReason::Refused:
        return QStringLiteral("refused");
    case ConnectionReason::CaptureFailed:
        return QStringLiteral("capture_failed");
    case ConnectionReason::SessionLost:
        return QStringLiteral("session_lost");
    case ConnectionReason::LinkLost:
        return QStringLiteral("link_lost");
    case ConnectionReason::CaptureStopped:
        return QStringLiteral("capture_stopped");
    case ConnectionReason::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

QByteArray metricsText(const HealthReport &report)
{
    Metrics m;
    const auto perTerminal = [&](const char *name, const char *type, const char *help, auto value) {
        m.family(name, type, help);
        for (const TerminalHealth &t : report.terminals)
            m.sample(name, "terminal=\"" + label(t.name) + '"', value(t));
    };
    perTerminal("rollmere_sync_terminal_connected", "gauge",
                "1 while the terminal's session is open, else 0.",
                [](const TerminalHealth &t) { return QByteArray(t.connected() ? "1" : "0"); });
    m.family(
        "rollmere_sync_terminal_state", "gauge",
        "1 for the state the terminal's connection is in: opening, connected, reconnecting, disconnected.");
    for (const TerminalHealth &t : report.terminals)
        for (const ConnectionStatus state : allStates)
            m.sample("rollmere_sync_terminal_state",
                     "terminal=\"" + label(t.name) + "\",state=\"" + stateName(state).toUtf8() + '"',
                     t.status == state ? "1" : "0");
    perTerminal("rollmere_sync_terminal_punches_received_total", "counter",
                "Live punches received from the terminal that were new.",
                [](const TerminalHealth &t) { return QByteArray::number(t.punchesReceived); });
    perTerminal("rollmere_sync_terminal_reconnects_total", "counter",
                "Attempts to connect the terminal after the first.",
                [](const TerminalHealth &t) { return QByteArray::number(t.reconnects); });
    perTerminal("rollmere_sync_terminal_reconciliations_total", "counter",
                "Times the terminal's log was read again because it held punches whose events were lost.",
                [](const TerminalHealth &t) { return QByteArray::number(t.reconciliations); });
    perTerminal("rollmere_sync_terminal_last_punch_timestamp_seconds", "gauge",
                "Unix time of the terminal's latest live punch; 0 while none came.",
                [](const TerminalHealth &t) { return seconds(t.lastPunchAt); });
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
    nlohmann::json terminals = nlohmann::json::array();
    for (const TerminalHealth &t : report.terminals)
        terminals.push_back({
            {"name", t.name.toStdString()},
            {"host", t.host.toStdString()},
            {"port", t.port},
            {"connected", t.connected()},
            {"state", stateName(t.status).toStdString()},
            {"reason", reasonName(t.reason).toStdString()},
            {"reason_text", t.reasonText.toStdString()},
            {"punches_received", t.punchesReceived},
            {"reconnects", t.reconnects},
            {"reconciliations", t.reconciliations},
            {"last_punch", isoTime(t.lastPunchAt)},
        });
    const nlohmann::json summary{
        {"healthy", report.healthy()},
        {"terminals_connected", report.connectedTerminals()},
        {"terminals", std::move(terminals)},
        {"posts",
         {{"accepted", report.posts.accepted},
          {"failed", report.posts.failed},
          {"last_accepted", isoTime(report.posts.lastAccepted)},
          {"last_failed", report.posts.lastFailed}}},
    };
    return QByteArray::fromStdString(summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           '\n';
}

QString statusLine(const HealthReport &report)
{
    QString line = QStringLiteral("%1 of %2 terminals connected")
                       .arg(report.connectedTerminals())
                       .arg(report.terminals.size());
    if (report.posts.lastAccepted.isValid())
        line +=
            QStringLiteral(", last post ") + report.posts.lastAccepted.toString(QStringLiteral("HH:mm:ss"));
    else
        line += QStringLiteral(", no post yet");
    if (report.posts.lastFailed)
        line += QStringLiteral(", the latest post failed");
    return line;
}

} // namespace rollmere::sync
