#include "cli_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "vantrel/codec/comm_key.h"

namespace {

// The comm key from the first line of a file, so that it never shows in the process list. An error
// names the file and the reason, never the content.
std::optional<QString> readCommKeyFile(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("--comm-key-file: cannot read \"") + path + QStringLiteral("\": ") +
                file.errorString();
        return std::nullopt;
    }
    // A comm key is a short number; a file that never ends (a device) is not read to its end.
    const QByteArray firstLine = file.readLine(4096);
    // A failed read also gives an empty line, so the error state is checked first; otherwise a
    // read failure would be reported as an empty first line.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("--comm-key-file: cannot read \"") + path + QStringLiteral("\": ") +
                file.errorString();
        return std::nullopt;
    }
    // Trimming drops the line end that readLine() keeps, so "1234\r\n" gives "1234". A line of
    // blanks becomes empty and is refused below. Whether the key is a number is not checked here.
    const QString key = QString::fromUtf8(firstLine).trimmed();
    if (key.isEmpty()) {
        error =
            QStringLiteral("--comm-key-file: the first line of \"") + path + QStringLiteral("\" is empty.");
        return std::nullopt;
    }
    return key;
}

} // namespace

CliParse parseCliArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Talks to one time-attendance terminal.\n\n"
        "Commands:\n"
        "  sizes  print the terminal's memory counters as JSON\n"
        "  users  print the terminal's users (keypad passwords masked)\n"
        "  logs   print the terminal's whole attendance log\n"
        "  live   print punches as they happen, one JSON object per line, until --count punches\n"
        "         have arrived or the program is interrupted (SIGINT/SIGTERM)\n\n"
        "Exit status: 0 on success, 1 when the terminal fails or refuses, 2 for a usage error."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("udp"), QStringLiteral("Use UDP instead of TCP.")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Terminal port (default 4370)."),
                      QStringLiteral("N"), QStringLiteral("4370")});
    parser.addOption({QStringLiteral("comm-key"),
                      QStringLiteral("Comm key (a decimal number), used when the terminal asks for one."),
                      QStringLiteral("K")});
    parser.addOption({QStringLiteral("comm-key-file"),
                      QStringLiteral("Read the comm key from the first line of FILE, so that it is not "
                                     "among the program's arguments."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("timeout"),
                      QStringLiteral("Seconds to wait for the connection and for each reply (default 5)."),
                      QStringLiteral("SECONDS"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("format"),
                      QStringLiteral("Output of users and logs: json (default) or csv."),
                      QStringLiteral("json|csv"), QStringLiteral("json")});
    parser.addOption({QStringLiteral("count"), QStringLiteral("live: stop after N punches."),
                      QStringLiteral("N"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("no-debug-log"),
                      QStringLiteral("Write no debug log lines of the terminal link on stderr (errors and "
                                     "the download progress stay).")});
    parser.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("Terminal address, dotted IPv4."));
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("sizes, users, logs or live."));

    CliParse result;
    if (!parser.parse(arguments)) {
        result.output = parser.errorText();
        return result;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        result.output = parser.helpText();
        result.helpShown = true;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.output =
            QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
        result.helpShown = true;
        return result;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) {
        result.output = QStringLiteral("Expected HOST and COMMAND; see --help.");
        return result;
    }
    CliOptions options;
    options.host = positional[0];
    options.command = positional[1];
    static const QStringList commands{QStringLiteral("sizes"), QStringLiteral("users"),
                                      QStringLiteral("logs"), QStringLiteral("live")};
    if (!commands.contains(options.command)) {
        result.output =
            QStringLiteral("Unknown command \"") + options.command + QStringLiteral("\"; see --help.");
        return result;
    }
    bool ok = false;
    options.port = parser.value(QStringLiteral("port")).toInt(&ok);
    if (!ok || options.port < 1 || options.port > 65535) {
        result.output = QStringLiteral("--port must be a number from 1 to 65535.");
        return result;
    }
    const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || seconds <= 0 || seconds > 3600) {
        result.output = QStringLiteral("--timeout must be a number of seconds above 0.");
        return result;
    }
    options.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    options.count = parser.value(QStringLiteral("count")).toInt(&ok);
    if (!ok || options.count < 0) {
        result.output = QStringLiteral("--count must be a number of punches (0 for no limit).");
        return result;
    }
    options.format = parser.value(QStringLiteral("format"));
    if (options.format != QStringLiteral("json") && options.format != QStringLiteral("csv")) {
        result.output = QStringLiteral("--format must be json or csv.");
        return result;
    }
    options.useTcp = !parser.isSet(QStringLiteral("udp"));
    options.debugLog = !parser.isSet(QStringLiteral("no-debug-log"));
    if (parser.isSet(QStringLiteral("comm-key-file"))) {
        if (parser.isSet(QStringLiteral("comm-key"))) {
            result.output = QStringLiteral("Give either --comm-key or --comm-key-file, not both.");
            return result;
        }
        const std::optional<QString> key =
            readCommKeyFile(parser.value(QStringLiteral("comm-key-file")), result.output);
        if (!key)
            return result;
        options.commKey = *key;
    } else {
        options.commKey = parser.value(QStringLiteral("comm-key"));
    }
    // Empty: no key, which a terminal that asks for one refuses.
    if (!options.commKey.isEmpty()) {
        if (const auto problem = vantrel::Util::commKeyProblem(options.commKey.toStdString())) {
            result.output =
                (parser.isSet(QStringLiteral("comm-key-file")) ? QStringLiteral("--comm-key-file: ")
                                                               : QStringLiteral("--comm-key: ")) +
                QString::fromStdString(*problem);
            return result;
        }
    }
    result.options = options;
    return result;
}
