/*
 * Builds the options of one run from the command line and an optional config file.
 * parseSyncOptions takes the config's values first and lays the given options over them, so an
 * option wins over the file and the file over the defaults already in `out`. The list of terminals
 * must be complete before readKeys runs, because it gives each entry its key; readServerAccess
 * then loads the token and the CA certificates. A step that fails writes `error` and returns
 * false, leaving `out` partly filled, while help and version end the process.
 */
#include "tools/rollmere-sync/settings/sync_options.h"

#include <algorithm>

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "app/services/http_exchange.h"
#include "tools/rollmere-sync/settings/config_file.h"
#include "tools/rollmere-sync/settings/secret_files.h"
#include "vantrel/codec/comm_key.h"

namespace rollmere::sync {

namespace {

// Writes `out` only on success, so a refused option leaves the earlier value alone.
bool parseSeconds(const QString &text, const QString &name, SecondsRange range,
                  std::chrono::milliseconds &out, QString *error)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    const std::optional<std::chrono::milliseconds> value = ok ? secondsWithin(seconds, range) : std::nullopt;
    if (!value) {
        *error = QStringLiteral("--%1: %2, got \"%3\"").arg(name, secondsExpected(range), text);
        return false;
    }
    out = *value;
    return true;
}

// An argument as it may be printed: a control character, such as a NUL, would cut or garble the
// message.
QString printable(QString text)
{
    // Replaces one for one, so the reader still sees how many characters were wrong and where.
    for (QChar &c : text)
        if (!c.isPrint())
            c = QChar::ReplacementCharacter;
    return text;
}

// Expects a `terminal` that still holds its default port, which stays when the argument names
// none.
bool parseTerminal(const QString &arg, SyncTerminal &terminal, QString *error)
{
    const qsizetype colon = arg.lastIndexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? arg : arg.left(colon);
    bool ok = true;
    if (colon >= 0)
        terminal.port = arg.mid(colon + 1).toInt(&ok);
    if (!isTerminalHost(host) || !ok || terminal.port < 1 || terminal.port > 65535) {
        *error = QStringLiteral("\"%1\": expected HOST or HOST:PORT, HOST an IPv4 address or a host name and "
                                "PORT from 1 to 65535")
                     .arg(printable(arg));
        return false;
    }
    terminal.host = terminalHostOf(host);
    terminal.name = terminal.host + QLatin1Char(':') + QString::number(terminal.port);
    return true;
}

// The option names are looked up as text by the functions below, so a name changed here must
// change there too.
void addOptions(QCommandLineParser &p)
{
    p.setApplicationDescription(QStringLiteral(
        "Connects every terminal, posts its attendance log to the attendance server, then keeps\n"
        "posting live punches and reconnects a lost terminal. Operator messages (and the debug\n"
        "log, when asked for) go to stderr; stdout gets one line per terminal and attempt, with\n"
        "what that attempt alone read, stored and held back:\n"
        "  NAME synced|failed users=N punches=N daily_records=N groups_posted=N records_stored=N "
        "records_held_back=N unknown_users=N [reason=\"...\"]\n"
        "NAME is the terminal's name in the config file, else HOST:PORT. records_stored counts the\n"
        "records in bodies the server answered 2xx; records_held_back those not posted, of users the\n"
        "server does not know (unknown_users) or waiting for its users or settings.\n"
        "With --once it stops after each terminal's first attempt: exit status 0 when every terminal\n"
        "synced (its records of users the server knows all stored), 1 otherwise. Without it, it runs\n"
        "until SIGINT or SIGTERM. Relative names of key, token and CA files are looked up in\n"
        "$CREDENTIALS_DIRECTORY when it is set."));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("terminal"),
                            QStringLiteral("HOST or HOST:PORT (port 4370 by default); replaces the config "
                                           "file's terminals."),
                            QStringLiteral("[HOST[:PORT]...]"));
    using Opt = QCommandLineOption;
    // An option with a third argument takes a value; those without one, such as once and udp, are
    // plain flags.
    p.addOptions({
        Opt(QStringLiteral("config"),
            QStringLiteral("Read the settings and terminals from this TOML file; options given here win."),
            QStringLiteral("file")),
        Opt(QStringLiteral("once"), QStringLiteral("Stop after the first submission of every terminal.")),
        Opt(QStringLiteral("comm-key"),
            QStringLiteral("Every terminal's comm key (default: the config's, else 0). Visible to every "
                           "local user: prefer --comm-key-file."),
            QStringLiteral("K")),
        Opt(QStringLiteral("comm-key-file"),
            QStringLiteral("Every terminal's comm key, from the first line of this file."),
            QStringLiteral("file")),
        Opt(QStringLiteral("udp"), QStringLiteral("Talk to every terminal over UDP instead of TCP.")),
        Opt(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for a terminal's reply (default 5)."),
            QStringLiteral("S")),
        Opt(QStringLiteral("base-url"), QStringLiteral("The attendance server, e.g. http://127.0.0.1:8000."),
            QStringLiteral("URL")),
        Opt(QStringLiteral("api-token-file"),
            QStringLiteral("Send the token on this file's first line to the attendance server."),
            QStringLiteral("file")),
        Opt(QStringLiteral("ca-file"),
            QStringLiteral("Trust the CA certificates in this PEM file for the attendance server, besides "
                           "the system's."),
            QStringLiteral("file")),
        Opt(QStringLiteral("status-listen"),
            QStringLiteral("Serve GET /metrics and /healthz on ADDRESS:PORT (a bare PORT is loopback; "
                           "default: not at all)."),
            QStringLiteral("ADDRESS:PORT")),
        Opt(QStringLiteral("preferences"),
            QStringLiteral("Keep the base URL and the default comm key in this INI file (default: "
                           "nothing is kept)."),
            QStringLiteral("file")),
        Opt(QStringLiteral("retry-max"),
            QStringLiteral("Longest pause between attempts on a lost terminal, seconds (default 30)."),
            QStringLiteral("S")),
        Opt(QStringLiteral("check-every"),
            QStringLiteral("Seconds between reads of a connected terminal's record counter, which find "
                           "punches whose events were lost and a terminal that restarted (default 20, "
                           "at most 30)."),
            QStringLiteral("S")),
        Opt(QStringLiteral("stored-within"),
            QStringLiteral("Seconds a punch may wait to be stored before /healthz and the status say so "
                           "(default 60)."),
            QStringLiteral("S")),
        Opt(QStringLiteral("debug-log"),
            QStringLiteral("Write the developer debug log to stderr. It holds users' names, card numbers and "
                           "every request body: off by default.")),
        Opt(QStringLiteral("no-debug-log"),
            QStringLiteral("Write no debug log, also when the config file asks for it.")),
    });
}

// "FILE:LINE: KEY: " of a key of the config file, as its parser's errors begin.
QString configPlace(const SyncConfig &config, const QString &configFile, const QString &key)
{
    return ConfigError{config.lineOf(key), key, {}}.message(configFile);
}

// The comm key of every terminal: the command line's for all, else each terminal's own.
bool readKeys(const QCommandLineParser &p, const SyncConfig &config, const QString &configFile,
              const QString &credentials, SyncOptions &out, QString *error)
{
    const QString option = QStringLiteral("comm-key");
    const QString fileOption = QStringLiteral("comm-key-file");
    if (p.isSet(option) && p.isSet(fileOption)) {
        *error = QStringLiteral("give --comm-key or --comm-key-file, not both");
        return false;
    }
    // Set means that the command line decides for every terminal, even when the key itself is
    // empty.
    std::optional<QString> commonKey;
    if (p.isSet(option)) {
        // An empty value skips the check but still counts as given: it replaces the keys in the
        // config instead of falling back to them.
        commonKey = p.value(option);
        // Empty: no key.
        const auto problem =
            commonKey->isEmpty() ? std::nullopt : vantrel::Util::commKeyProblem(commonKey->toStdString());
        if (problem) {
            *error = QStringLiteral("--comm-key: ") + QString::fromStdString(*problem);
            return false;
        }
    }
    if (p.isSet(fileOption)) {
        // Relative to the working directory, as the name was typed there; a credentials directory
        // still goes first.
        commonKey =
            readCommKeyFile(resolveFileName(p.value(fileOption), QDir::currentPath(), credentials), *error);
        if (!commonKey) {
            *error = QStringLiteral("--comm-key-file: ") + *error;
            return false;
        }
    }
    for (SyncTerminal &terminal : out.terminals) {
        // With a common key the config's key files are not opened at all, so a missing one does
        // not stop the run.
        if (commonKey) {
            terminal.commKey = commonKey;
            continue;
        }
        // Names are unique within the config, so there is at most one match. A terminal from the
        // command line that the config does not know by this name gets no key here.
        const auto own = std::find_if(config.terminals.begin(), config.terminals.end(),
                                      [&](const ConfigTerminal &t) { return t.name == terminal.name; });
        if (own == config.terminals.end())
            continue;
        // Unset when the table gives a key file instead. terminalOf refuses a table with both, so
        // the assignment from the file below does not replace a key.
        terminal.commKey = own->commKey;
        if (own->commKeyFile.isEmpty())
            continue;
        terminal.commKey = readCommKeyFile(
            resolveFileName(own->commKeyFile, QFileInfo(configFile).absolutePath(), credentials), *error);
        if (!terminal.commKey) {
            // Rebuilds the name under which terminalOf noted the line: the second table is at
            // offset 1 and gives "terminal[2].comm_key_file".
            const QString key =
                QStringLiteral("terminal[%1].comm_key_file").arg(own - config.terminals.begin() + 1);
            *error = configPlace(config, configFile, key) + *error;
            return false;
        }
    }
    return true;
}

bool readServerAccess(const QCommandLineParser &p, const SyncConfig &config, const QString &configFile,
                      const QString &credentials, SyncOptions &out, QString *error)
{
    // A file named on the command line is relative to the working directory, one in the config to
    // the config's folder; an error says where it was named.
    const auto fileOf = [&](const QString &option, const QString &key,
                            const std::optional<QString> &configured, QString &source) -> QString {
        // Sets the path and `source` together, so an error names the place the file name came
        // from. The option hides the config's entry, which is then not looked at.
        if (p.isSet(option)) {
            source = QStringLiteral("--") + option + QStringLiteral(": ");
            return resolveFileName(p.value(option), QDir::currentPath(), credentials);
        }
        if (configured) {
            source = configPlace(config, configFile, key);
            // The folder of the config file: for /etc/rollmere/sync.toml the name "token" means
            // /etc/rollmere/token, unless a credentials directory is given.
            return resolveFileName(*configured, QFileInfo(configFile).absolutePath(), credentials);
        }
        // Empty means that neither place names a file, and the caller skips the reading. `source`
        // may then still hold the previous file's place, which is not used.
        return {};
    };
    QString source;
    const QString tokenFile = fileOf(QStringLiteral("api-token-file"), QStringLiteral("api_token_file"),
                                     config.apiTokenFile, source);
    if (!tokenFile.isEmpty()) {
        const std::optional<QByteArray> token = readApiTokenFile(tokenFile, *error);
        if (!token) {
            *error = source + *error;
            return false;
        }
        // Already stored when the CA file below fails, one of the cases where a false result comes
        // with a partly filled `out`.
        out.sync.server.access.apiToken = *token;
    }
    const QString caFile =
        fileOf(QStringLiteral("ca-file"), QStringLiteral("ca_file"), config.caFile, source);
    if (!caFile.isEmpty()) {
        const std::optional<QList<QSslCertificate>> certificates = readCaFile(caFile, *error);
        if (!certificates) {
            *error = source + *error;
            return false;
        }
        out.sync.server.access.extraCaCertificates = *certificates;
    }
    return true;
}

} // namespace

// `error` is written without a check and must not be null. `out` should come with its defaults,
// since the intervals that neither the file nor an option gives keep the values it holds.
bool parseSyncOptions(const QStringList &arguments, SyncOptions &out, QString *error,
                      const QString &credentialsDirectory)
{
    QCommandLineParser p;
    addOptions(p);
    // parse() and not process(): it reports a wrong option to the caller instead of ending the
    // program.
    if (!p.parse(arguments)) {
        *error = p.errorText();
        return false;
    }
    // --help-all is the help too: no option of Qt's own changes what these programs do.
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all")))
        p.showHelp(0);
    // Like showHelp, this prints and ends the process, so neither a config nor a terminal is
    // needed to ask for it.
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();

    // Stays empty without --config, and each look-up below then falls through to the option or the
    // default.
    SyncConfig config;
    // An option that is not set has an empty value, so `--config=` is the same as no config.
    const QString configFile = p.value(QStringLiteral("config"));
    if (!configFile.isEmpty()) {
        std::optional<SyncConfig> read = readSyncConfigFile(configFile, *error);
        if (!read)
            return false;
        config = std::move(*read);
    }

    out.once = p.isSet(QStringLiteral("once"));
    // Nothing is kept between runs unless asked for, and nothing is written for it either.
    const QString preferencesFile = p.value(QStringLiteral("preferences"));
    out.sync.preferences =
        preferencesFile.isEmpty() ? Preferences::inMemory() : Preferences::iniFile(preferencesFile);
    if (const QString problem = out.sync.preferences.problem(); !problem.isEmpty()) {
        *error = QStringLiteral("--preferences: Cannot use ") + problem;
        return false;
    }
    // --no-debug-log beats both the config and a --debug-log on the same command line.
    out.debugLog = (p.isSet(QStringLiteral("debug-log")) || config.debugLog.value_or(false)) &&
                   !p.isSet(QStringLiteral("no-debug-log"));
    // An option given with an empty value still hides base_url, and the check for an empty URL
    // below refuses it.
    out.baseUrl = p.isSet(QStringLiteral("base-url")) ? p.value(QStringLiteral("base-url"))
                                                      : config.baseUrl.value_or(QString());
    // The config's values go in first and the options overwrite them in the loop below. With a
    // default of 5 seconds, `timeout = 10` in the file and --timeout 3, the policy ends with 3
    // seconds.
    ConnectionPolicy &policy = out.terminalPolicy;
    policy.terminalTimeout = config.timeout.value_or(policy.terminalTimeout);
    policy.retryMax = config.retryMax.value_or(policy.retryMax);
    policy.reconcileEvery = config.checkEvery.value_or(policy.reconcileEvery);
    const struct
    {
        const char *name;
        SecondsRange range;
        // A reference into `out`, so parseSeconds writes the final place directly. stored-within
        // is the one entry without a key in the config file.
        std::chrono::milliseconds &value;
    } seconds[] = {
        {"timeout", timeoutRange, policy.terminalTimeout},
        {"retry-max", retryMaxRange, policy.retryMax},
        {"check-every", checkEveryRange, policy.reconcileEvery},
        {"stored-within", SecondsRange{0.1, 86400}, out.sync.punchWaitLimit},
    };
    for (const auto &option : seconds) {
        const QString name = QString::fromLatin1(option.name);
        if (p.isSet(name) && !parseSeconds(p.value(name), name, option.range, option.value, error))
            return false;
    }
    // The option replaces the config's address. When it cannot be parsed the run is refused and
    // does not go back to the config's.
    out.statusListen = config.statusListen;
    if (p.isSet(QStringLiteral("status-listen"))) {
        out.statusListen = parseListenAddress(p.value(QStringLiteral("status-listen")));
        if (!out.statusListen) {
            *error = QStringLiteral("--status-listen: expected ADDRESS:PORT or PORT, got \"%1\"")
                         .arg(p.value(QStringLiteral("status-listen")));
            return false;
        }
    }
    // Comes before the check of the URL, so a missing address is reported as missing and not as
    // malformed.
    if (out.baseUrl.isEmpty()) {
        *error = configFile.isEmpty()
                     ? QStringLiteral("--base-url is required")
                     : QStringLiteral("--base-url is required, or base_url in ") + configFile;
        return false;
    }
    // Checks the address wherever it came from; the message begins with the option or with the
    // config's line, so the user knows which to correct.
    if (const std::optional<QString> problem = serverUrlProblem(QUrl(out.baseUrl))) {
        *error = (p.isSet(QStringLiteral("base-url"))
                      ? QStringLiteral("--base-url: ")
                      : configPlace(config, configFile, QStringLiteral("base_url"))) +
                 QStringLiteral("\"%1\" is not the address of an attendance server (%2), e.g. "
                                "http://127.0.0.1:8000")
                     .arg(printable(printableUrl(out.baseUrl)), *problem);
        return false;
    }

    // One terminal on the command line is enough to replace the config's whole list; the two are
    // not merged.
    if (!p.positionalArguments().isEmpty()) {
        // The screen keeps one terminal per address.
        QSet<QString> hosts;
        for (const QString &arg : p.positionalArguments()) {
            SyncTerminal terminal;
            if (!parseTerminal(arg, terminal, error))
                return false;
            if (hosts.contains(terminalAddressKey(terminal.host))) {
                *error = QStringLiteral("%1 is named twice: one terminal per address").arg(terminal.host);
                return false;
            }
            hosts.insert(terminalAddressKey(terminal.host));
            out.terminals.push_back(terminal);
        }
    } else {
        // Names and hosts were compared when the config was parsed. The key is left out here and
        // filled in by readKeys, which knows whether the command line overrides it.
        for (const ConfigTerminal &configured : config.terminals)
            out.terminals.push_back(SyncTerminal{configured.name, configured.host, configured.port,
                                                 configured.udp, std::nullopt});
    }
    // parseSyncConfig accepts a config without terminals, as they may come from the command line,
    // so this is where an empty list is caught.
    if (out.terminals.empty()) {
        *error = QStringLiteral("name at least one terminal: HOST[:PORT]");
        if (!configFile.isEmpty())
            *error += QStringLiteral(", or [[terminal]] in ") + configFile;
        return false;
    }
    // Can only switch to UDP. Without the option each terminal keeps the transport its table
    // gives.
    if (p.isSet(QStringLiteral("udp")))
        for (SyncTerminal &terminal : out.terminals)
            terminal.udp = true;
    // Runs after the list is final, and && stops at the first failure, so a failed key leaves its
    // own message in `error`.
    return readKeys(p, config, configFile, credentialsDirectory, out, error) &&
           readServerAccess(p, config, configFile, credentialsDirectory, out, error);
}

} // namespace rollmere::sync
