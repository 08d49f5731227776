#include "tools/rollmere-sync/sync_options.h"

#include <QCommandLineParser>
#include <QSet>

namespace rollmere::sync {

namespace {

bool parseSeconds(const QString &text, const QString &name, double min, std::chrono::milliseconds &out,
                  QString *error)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds < min || seconds > 86400) {
        *error = QStringLiteral("--%1: expected seconds from %2 to 86400, got \"%3\"")
                     .arg(name, QString::number(min), text);
        return false;
    }
    out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    return true;
}

} // namespace

bool parseSyncOptions(const QStringList &arguments, SyncOptions &out, QString *error)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Connects every terminal, posts its attendance log to the attendance server, then keeps\n"
        "posting live punches and reconnects a lost terminal. Operator messages and the debug log\n"
        "go to stderr; stdout gets one line per terminal and sync:\n"
        "  HOST:PORT synced|failed users=N punches=N daily_records=N groups_posted=N [reason=\"...\"]\n"
        "With --once it stops after the first submission: exit status 0 when every terminal\n"
        "synced, 1 otherwise. Without it, it runs until SIGINT or SIGTERM."));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("terminal"),
                            QStringLiteral("HOST or HOST:PORT (port 4370 by default)."),
                            QStringLiteral("HOST[:PORT]..."));
    using Opt = QCommandLineOption;
    p.addOptions({
        Opt(QStringLiteral("once"), QStringLiteral("Stop after the first submission of every terminal.")),
        Opt(QStringLiteral("comm-key"), QStringLiteral("The terminals' comm key (default 0)."),
            QStringLiteral("K")),
        Opt(QStringLiteral("udp"), QStringLiteral("Talk to the terminals over UDP instead of TCP.")),
        Opt(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for a terminal's reply (default 5)."),
            QStringLiteral("S"), QStringLiteral("5")),
        Opt(QStringLiteral("base-url"), QStringLiteral("The attendance server, e.g. http://127.0.0.1:8000."),
            QStringLiteral("URL")),
        Opt(QStringLiteral("preferences"),
            QStringLiteral("Keep the base URL and the default comm key in this INI file (default: "
                           "nothing is kept)."),
            QStringLiteral("file")),
        Opt(QStringLiteral("retry-max"),
            QStringLiteral("Longest pause between attempts on a lost terminal, seconds (default 30)."),
            QStringLiteral("S"), QStringLiteral("30")),
        Opt(QStringLiteral("check-every"),
            QStringLiteral("Seconds between reads of a connected terminal's record counter, which find "
                           "punches whose events were lost and a terminal that restarted (default 20, "
                           "at most 30)."),
            QStringLiteral("S"), QStringLiteral("20")),
        Opt(QStringLiteral("no-debug-log"),
            QStringLiteral("Write no debug log lines (operator messages and summary lines stay).")),
    });
    if (!p.parse(arguments)) {
        *error = p.errorText();
        return false;
    }
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(0);

    out.once = p.isSet(QStringLiteral("once"));
    out.commKey = p.value(QStringLiteral("comm-key"));
    out.udp = p.isSet(QStringLiteral("udp"));
    out.baseUrl = p.value(QStringLiteral("base-url"));
    out.preferencesFile = p.value(QStringLiteral("preferences"));
    out.debugLog = !p.isSet(QStringLiteral("no-debug-log"));
    if (!parseSeconds(p.value(QStringLiteral("timeout")), QStringLiteral("timeout"), 0.1, out.timeout,
                      error) ||
        !parseSeconds(p.value(QStringLiteral("retry-max")), QStringLiteral("retry-max"), 1, out.retryMax,
                      error) ||
        !parseSeconds(p.value(QStringLiteral("check-every")), QStringLiteral("check-every"), 0.1,
                      out.checkEvery, error))
        return false;
    if (out.checkEvery > std::chrono::seconds(30)) {
        *error = QStringLiteral("--check-every: at most 30 seconds, so a punch whose event was lost "
                                "reaches the server within a minute");
        return false;
    }
    if (out.baseUrl.isEmpty()) {
        *error = QStringLiteral("--base-url is required");
        return false;
    }
    if (p.positionalArguments().isEmpty()) {
        *error = QStringLiteral("name at least one terminal: HOST[:PORT]");
        return false;
    }
    // The screen keeps one terminal per address.
    QSet<QString> hosts;
    for (const QString &arg : p.positionalArguments()) {
        SyncTerminal terminal;
        const qsizetype colon = arg.lastIndexOf(QLatin1Char(':'));
        terminal.host = colon < 0 ? arg : arg.left(colon);
        if (colon >= 0)
            terminal.port = arg.mid(colon + 1);
        bool ok = false;
        const int port = terminal.port.toInt(&ok);
        if (terminal.host.isEmpty() || !ok || port < 1 || port > 65535) {
            *error =
                QStringLiteral("\"%1\": expected HOST or HOST:PORT with a port from 1 to 65535").arg(arg);
            return false;
        }
        if (hosts.contains(terminal.host)) {
            *error = QStringLiteral("%1 is named twice: one terminal per address").arg(terminal.host);
            return false;
        }
        hosts.insert(terminal.host);
        out.terminals.push_back(terminal);
    }
    return true;
}

} // namespace rollmere::sync
