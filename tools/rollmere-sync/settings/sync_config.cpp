/*
 * Turns the TOML text of a config into a SyncConfig or a single ConfigError. parseSyncConfig runs
 * three stages whose order matters: shapeProblem bounds the nesting and the key names, toml::parse
 * then builds the tree, and configOf walks that tree, handing each terminal table to terminalOf.
 * Within the walk a helper that dislikes a value throws a Refusal, which ends the walk and is
 * caught in parseSyncConfig. The line of each key is noted on the way, so that later stages of the
 * program can still point into the file.
 */
#include "tools/rollmere-sync/settings/sync_config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include <QHostAddress>

#include <toml++/toml.h>

#include "vantrel/codec/comm_key.h"

namespace rollmere::sync {

namespace {

// Positions of parsed nodes count from 1, which leaves 0 free to mean "not in the file" in
// SyncConfig::lineOf.
int lineOf(const toml::node &node)
{
    return static_cast<int>(node.source().begin.line);
}

// Thrown inside the parser only; parseSyncConfig turns it into a ConfigError.
struct Refusal
{
    int line;
    QString key;
    QString reason;
};

// Does not return, so a caller may use a value right after the check that refuses it: stringOf
// reads through its pointer with no else branch.
[[noreturn]] void refuse(const toml::node &node, const QString &key, const QString &reason)
{
    throw Refusal{lineOf(node), key, reason};
}

QString typeName(const toml::node &node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return QStringLiteral("a string");
    case toml::node_type::integer:
        return QStringLiteral("an integer");
    case toml::node_type::floating_point:
        return QStringLiteral("a number");
    case toml::node_type::boolean:
        return QStringLiteral("true or false");
    case toml::node_type::table:
        return QStringLiteral("a table");
    case toml::node_type::array:
        return QStringLiteral("an array");
    default:
        return QStringLiteral("a date or time");
    }
}

// Converts nothing: `name = 5` is refused, not read as "5". commKeyOf handles integers itself for
// that reason.
QString stringOf(const toml::node &node, const QString &key)
{
    const toml::value<std::string> *value = node.as_string();
    if (!value)
        refuse(node, key, QStringLiteral("expected a string, got ") + typeName(node));
    return QString::fromStdString(value->get());
}

// Trims for the check only and returns the text as written. Callers for which outer blanks mean
// nothing (base_url, host) trim the result themselves; file names keep theirs.
QString nonEmptyStringOf(const toml::node &node, const QString &key)
{
    QString text = stringOf(node, key);
    if (text.trimmed().isEmpty())
        refuse(node, key, QStringLiteral("must not be empty"));
    return text;
}

// Takes 5 as well as 5.0, since TOML gives them different types. A wrong type and a number out of
// range get the same opening, but the first ends with the type's name and the second with the
// number.
std::chrono::milliseconds secondsOf(const toml::node &node, const QString &key, SecondsRange range)
{
    std::optional<double> seconds;
    if (const auto *integer = node.as_integer())
        seconds = static_cast<double>(integer->get());
    else if (const auto *number = node.as_floating_point())
        seconds = number->get();
    if (!seconds)
        refuse(node, key, secondsExpected(range) + QStringLiteral(", got ") + typeName(node));
    const std::optional<std::chrono::milliseconds> value = secondsWithin(*seconds, range);
    if (!value)
        refuse(node, key, secondsExpected(range) + QStringLiteral(", got ") + QString::number(*seconds));
    return *value;
}

// The key is a secret: the reason never quotes it.
QString commKeyOf(const toml::node &node, const QString &key)
{
    QString text;
    // An integer goes back to decimal digits, so 0x10 is checked and kept as "16" and 1_000 as
    // "1000". From here on both spellings of a key are plain text.
    if (const auto *integer = node.as_integer())
        text = QString::number(integer->get());
    else if (node.is_string())
        text = stringOf(node, key);
    else
        refuse(node, key, QStringLiteral("expected a number or a string of digits, got ") + typeName(node));
    if (const auto problem = vantrel::Util::commKeyProblem(text.toStdString()))
        refuse(node, key, QString::fromStdString(*problem));
    return text;
}

// `index` counts from 1 and is part of each key's name, as in "terminal[2].port". The same names
// go into `keyLines`, where readKeys later finds the line of a key file that cannot be used. Rules
// that involve two keys wait until the loop is over, because the keys come in the table's order,
// not in one that suits the checks.
ConfigTerminal terminalOf(const toml::table &table, int index, std::map<QString, int> &keyLines)
{
    const QString prefix = QStringLiteral("terminal[%1].").arg(index);
    ConfigTerminal terminal;
    terminal.line = lineOf(table);
    bool hasHost = false;
    // Kept so that giving both forms of the key is reported at the line of comm_key_file and not
    // at the table's header.
    const toml::node *keyFileNode = nullptr;
    for (const auto &[name, node] : table) {
        const QString key = prefix + QString::fromStdString(std::string(name.str()));
        const std::string_view field = name.str();
        keyLines[key] = lineOf(node);
        if (field == "name") {
            terminal.name = stringOf(node, key);
            if (!isTerminalName(terminal.name))
                refuse(
                    node, key,
                    QStringLiteral("expected 1 to %1 characters without spaces").arg(maxTerminalNameLength));
        } else if (field == "host") {
            const QString host = nonEmptyStringOf(node, key).trimmed();
            if (!isTerminalHost(host))
                refuse(node, key,
                       QStringLiteral("expected an IPv4 address or a host name (no port: that is port)"));
            // Only this form is kept, so the default name and the search for duplicate hosts work
            // on it and not on the file's spelling.
            terminal.host = terminalHostOf(host);
            hasHost = true;
        } else if (field == "port") {
            const auto *port = node.as_integer();
            // A quoted port such as "4370" is no integer and is refused too. The range is checked
            // on the 64-bit value, before the cast to int could cut it.
            if (!port || port->get() < 1 || port->get() > 65535)
                refuse(node, key, QStringLiteral("expected a port from 1 to 65535"));
            terminal.port = static_cast<int>(port->get());
        } else if (field == "transport") {
            const QString transport = stringOf(node, key);
            if (transport != QStringLiteral("tcp") && transport != QStringLiteral("udp"))
                refuse(node, key, QStringLiteral("expected \"tcp\" or \"udp\", got \"%1\"").arg(transport));
            terminal.udp = transport == QStringLiteral("udp");
        } else if (field == "comm_key") {
            terminal.commKey = commKeyOf(node, key);
        } else if (field == "comm_key_file") {
            terminal.commKeyFile = nonEmptyStringOf(node, key);
            keyFileNode = &node;
        } else {
            refuse(node, key,
                   QStringLiteral("unknown key; a terminal takes name, host, port, transport, comm_key "
                                  "or comm_key_file"));
        }
    }
    // A missing key has no node of its own, so the error takes the line of the table.
    if (!hasHost)
        refuse(table, prefix + QStringLiteral("host"), QStringLiteral("every terminal needs a host"));
    if (terminal.commKey && keyFileNode)
        refuse(*keyFileNode, prefix + QStringLiteral("comm_key_file"),
               QStringLiteral("give comm_key or comm_key_file, not both"));
    if (terminal.name.isEmpty())
        terminal.name = terminal.host + QLatin1Char(':') + QString::number(terminal.port);
    return terminal;
}

// Reads the top-level keys in one pass, then compares the terminals with each other, which needs
// the whole list.
SyncConfig configOf(const toml::table &root)
{
    SyncConfig config;
    // toml++ keeps a table's keys sorted, so with several wrong values the one reported is the
    // first by key name, which need not be the first in the file.
    for (const auto &[name, node] : root) {
        const QString key = QString::fromStdString(std::string(name.str()));
        const std::string_view field = name.str();
        config.keyLines[key] = lineOf(node);
        if (field == "base_url") {
            config.baseUrl = nonEmptyStringOf(node, key).trimmed();
        } else if (field == "timeout") {
            config.timeout = secondsOf(node, key, timeoutRange);
        } else if (field == "retry_max") {
            config.retryMax = secondsOf(node, key, retryMaxRange);
        } else if (field == "check_every") {
            config.checkEvery = secondsOf(node, key, checkEveryRange);
        } else if (field == "status_listen") {
            const QString text = stringOf(node, key);
            config.statusListen = parseListenAddress(text);
            if (!config.statusListen)
                refuse(
                    node, key,
                    QStringLiteral("expected ADDRESS:PORT, e.g. \"127.0.0.1:9101\", got \"%1\"").arg(text));
        } else if (field == "api_token_file") {
            config.apiTokenFile = nonEmptyStringOf(node, key);
        } else if (field == "ca_file") {
            config.caFile = nonEmptyStringOf(node, key);
        } else if (field == "debug_log") {
            const toml::value<bool> *on = node.as_boolean();
            if (!on)
                refuse(node, key, QStringLiteral("expected true or false, got ") + typeName(node));
            config.debugLog = on->get();
        } else if (field == "terminal") {
            const toml::array *tables = node.as_array();
            // A table in single brackets, [terminal], is not an array and is refused here. An
            // inline array of tables passes, as it gives the same tree as [[terminal]].
            if (!tables || !tables->is_array_of_tables())
                refuse(node, key, QStringLiteral("expected [[terminal]] tables"));
            int index = 0;
            for (const toml::node &table : *tables)
                config.terminals.push_back(terminalOf(*table.as_table(), ++index, config.keyLines));
        } else {
            refuse(node, key,
                   QStringLiteral("unknown key; known are base_url, timeout, retry_max, check_every, "
                                  "status_listen, api_token_file, ca_file, debug_log and [[terminal]]"));
        }
    }
    // The agent keeps one terminal per address and names each line by the terminal's name.
    std::set<QString> names;
    std::set<QString> hosts;
    // Of two equal terminals the later one is reported, at the line of its table. The nodes are
    // out of reach here, hence the saved line and a Refusal thrown directly.
    int index = 0;
    for (const ConfigTerminal &terminal : config.terminals) {
        ++index;
        if (!names.insert(terminal.name).second)
            throw Refusal{terminal.line, QStringLiteral("terminal[%1].name").arg(index),
                          QStringLiteral("\"%1\" names two terminals").arg(terminal.name)};
        if (!hosts.insert(terminalAddressKey(terminal.host)).second)
            throw Refusal{terminal.line, QStringLiteral("terminal[%1].host").arg(index),
                          QStringLiteral("%1 is the host of two terminals: one terminal per address")
                              .arg(terminal.host)};
    }
    return config;
}

// The key written at the start of line `line` (1-based), if any.
QString keyOnLine(std::string_view text, int line)
{
    std::size_t start = 0;
    for (int at = 1; at < line && start != std::string_view::npos; ++at) {
        start = text.find('\n', start);
        if (start != std::string_view::npos)
            ++start;
    }
    if (start == std::string_view::npos)
        return {};
    // On a last line without a newline the count is huge, and substr cuts it to what is left.
    const std::string_view rest = text.substr(start, text.find('\n', start) - start);
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // Takes bare keys only: `  timeout = 5x` gives "timeout", while a quoted key or a [[terminal]]
    // header stops at its first character and gives nothing.
    std::size_t end = first;
    while (end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_' ||
                                 rest[end] == '-' || rest[end] == '.'))
        ++end;
    // Without a '=' further on, the word is part of a value, such as an array's element on its own
    // line, and not a key.
    if (end == first || rest.find('=', end) == std::string_view::npos)
        return {};
    return QString::fromUtf8(rest.data() + first, static_cast<qsizetype>(end - first));
}

// Fixed bounds on the shape of a config file, checked before the TOML library reads it: the
// library descends once per part of a dotted key or table name and once per nested value, and
// a long enough chain ends the program on a full stack. A config needs two parts and two levels.
constexpr int maxKeyParts = 8;
// Counts the bytes of a whole dotted name, without the blanks between its parts.
constexpr std::size_t maxKeyBytes = 256;
// Counts open brackets and braces of values; those of table headers are left out.
constexpr int maxNesting = 16;

// The first place where `text` exceeds a bound, as a ConfigError; nothing when it keeps to them. A
// cheap scan that knows strings and comments, not the whole grammar: what it passes the library
// checks.
std::optional<ConfigError> shapeProblem(std::string_view text)
{
    int line = 1;
    // Also decides what a '[' at the start of a line is: a header at 0, an array's element above
    // it.
    int nesting = 0;
    // True until the first character of a line that is neither blank nor inside an open value.
    // Only there can '[' open a table header.
    bool atLineStart = true;
    bool inHeader = false;
    // The run of text since the last '=', ',', bracket or brace: a key when '=' or a header's
    // ']' ends it.
    int dots = 0;
    std::size_t bytes = 0;
    const auto tooLong = [&] {
        return ConfigError{line, QString(),
                           QStringLiteral("a key or table name longer than %1 bytes").arg(maxKeyBytes)};
    };
    const auto startRun = [&] {
        dots = 0;
        bytes = 0;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Takes the flag and clears it in one step; the branch for blanks puts it back, so an
        // indented header is still recognised.
        const bool lineStart = std::exchange(atLineStart, false);
        if (c == '\n') {
            ++line;
            // Inside an open array a new line starts no statement: a line `[1, 2],` there is a
            // nested array and must count towards the nesting.
            atLineStart = nesting == 0;
            startRun();
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            atLineStart = lineStart;
            continue;
        }
        if (c == '#') {
            at = text.find('\n', at);
            if (at == std::string_view::npos)
                break;
            // One step back, so the loop's own increment lands on the newline and its branch
            // counts the line. Quotes and brackets in the comment are skipped.
            --at;
            continue;
        }
        if (c == '"' || c == '\'') {
            // Three quotes open a multi-line string. An empty one-line string has only two, so it
            // is taken as opened by the first and closed by the second.
            const bool multiLine = text.substr(at, 3) == std::string_view(c == '"' ? "\"\"\"" : "\'\'\'");
            const std::size_t start = at;
            at += multiLine ? 3 : 1;
            while (at < text.size()) {
                // Only double quotes know escapes; in single quotes a backslash is an ordinary
                // character and must not hide the closing quote.
                if (c == '"' && text[at] == '\\') {
                    // A backslash at the end of a line of a multi-line string joins the next; a
                    // one-line string ends there, broken.
                    if (at + 1 < text.size() && text[at + 1] == '\n') {
                        if (!multiLine) {
                            ++at;
                            break;
                        }
                        ++line;
                    }
                    // Steps over the escaped character too, so `\"` does not close the string.
                    // This may pass the end of the text, which the std::min below allows for.
                    at += 2;
                    continue;
                }
                if (text[at] == '\n') {
                    if (!multiLine)
                        break;
                    ++line;
                }
                if (text[at] == c && (!multiLine || text.substr(at, 3) == text.substr(start, 3)))
                    break;
                ++at;
            }
            // `at` is on the first of the three closing quotes; this moves it to the last, and the
            // loop's increment goes past it.
            if (multiLine && at < text.size())
                at += 2;
            // A quoted part belongs to the key's length: "abc" adds 4, its opening quote and three
            // letters. For a value the sum does no harm, as a newline or comma drops it
            // unmeasured.
            bytes += std::min(at, text.size()) - start;
            // The string was never closed. Nothing is left to scan, and the refusal is the
            // library's.
            if (at >= text.size())
                break;
            // A one-line string broken by a newline: step back so that the main loop sees the
            // newline and counts the line.
            if (text[at] == '\n')
                --at;
            continue;
        }
        if (lineStart && nesting == 0 && c == '[') {
            inHeader = true;
            startRun();
            continue;
        }
        // For [[terminal]] the second '[' starts the run again, the first ']' measures "terminal"
        // and ends the header, and the second ']' falls through to the closing brackets below.
        if (inHeader && (c == '[' || c == ']')) {
            if (c == ']' && bytes > maxKeyBytes)
                return tooLong();
            if (c == ']')
                inHeader = false;
            startRun();
            continue;
        }
        if (c == '=') {
            if (bytes > maxKeyBytes)
                return tooLong();
            startRun();
            continue;
        }
        if (c == '[' || c == '{') {
            // 16 open levels pass; the seventeenth is refused before the library could descend
            // into it.
            if (++nesting > maxNesting)
                return ConfigError{line, QString(),
                                   QStringLiteral("values nested more than %1 deep").arg(maxNesting)};
            startRun();
            continue;
        }
        if (c == ']' || c == '}' || c == ',') {
            // Stays at 0 for the second ']' of a [[terminal]] header, whose opening brackets were
            // not counted.
            if (c != ',' && nesting > 0)
                --nesting;
            startRun();
            continue;
        }
        ++bytes;
        // Seven dots make eight parts and pass; the eighth dot would begin a ninth part and is
        // refused.
        if (c == '.' && ++dots >= maxKeyParts)
            return ConfigError{
                line, QString(),
                QStringLiteral("a key or table name of more than %1 dotted parts").arg(maxKeyParts)};
    }
    return std::nullopt;
}

// The parser's description without the text of the file it may quote: a comm key may be written
// in many ways (quoted, in an inline table, as something that looks like a time), and the parser
// quotes whatever it stumbled on ("saw '7'", "'73519735197351' is not representable"). A quoted
// fragment with a letter, a digit or a byte beyond ASCII, and a number after "saw", become "…";
// quoted punctuation ("expected '='") stays.
QString withoutSourceText(std::string_view description)
{
    // First pass: copies the description up to each quote and decides for each quoted fragment.
    // "expected '=', saw 'a'" becomes "expected '=', saw '…'", since '=' holds no letter or digit
    // and 'a' does.
    std::string text;
    for (std::size_t at = 0; at < description.size();) {
        const std::size_t open = description.find('\'', at);
        if (open == std::string_view::npos) {
            text.append(description.substr(at));
            break;
        }
        text.append(description.substr(at, open + 1 - at));
        const std::size_t close = description.find('\'', open + 1);
        // A quote without a partner may open text of the file that holds a quote itself, so the
        // rest is dropped.
        if (close == std::string_view::npos) {
            text.append("…");
            break;
        }
        const std::string_view quoted = description.substr(open + 1, close - open - 1);
        const bool fromTheFile = std::any_of(quoted.begin(), quoted.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x80 || std::isalnum(byte);
        });
        text.append(fromTheFile ? std::string_view("…") : quoted);
        text.push_back('\'');
        at = close + 1;
    }
    static constexpr std::string_view saw = "saw ";
    // Second pass, for numbers that stand unquoted: "saw 42" becomes "saw …". The search goes on
    // behind the current match, so each "saw " is looked at once.
    for (std::size_t at = text.find(saw); at != std::string::npos; at = text.find(saw, at + 1)) {
        const std::size_t digits = at + saw.size();
        std::size_t end = digits;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > digits)
            text.replace(digits, end - digits, "…");
    }
    return QString::fromStdString(text);
}

} // namespace

bool SyncConfig::holdsSecrets() const
{
    // Whoever may change a file that names the token file may also change base_url, and the token
    // would go to the server of their choosing.
    if (apiTokenFile)
        return true;
    return std::any_of(terminals.begin(), terminals.end(), [](const ConfigTerminal &terminal) {
        // A key counts because it is given, whatever its value. readSyncConfigFile refuses a file
        // for which this is true when others have access to it.
        return terminal.commKey || !terminal.commKeyFile.isEmpty();
    });
}

int SyncConfig::lineOf(const QString &key) const
{
    const auto found = keyLines.find(key);
    return found == keyLines.end() ? 0 : found->second;
}

// With an empty reason the text ends after the key's colon; configPlace uses that as the beginning
// of its own errors.
QString ConfigError::message(const QString &file) const
{
    QString text = file + QLatin1Char(':') + QString::number(line) + QStringLiteral(": ");
    if (!key.isEmpty())
        text += key + QStringLiteral(": ");
    return text + reason;
}

std::variant<SyncConfig, ConfigError> parseSyncConfig(std::string_view text)
{
    // Must stay ahead of toml::parse: the library's descent on a long chain cannot be caught as an
    // exception.
    if (std::optional<ConfigError> problem = shapeProblem(text))
        return *std::move(problem);
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error &e) {
        const int line = static_cast<int>(e.source().begin.line);
        // The parser knows the position but not the key, so the key is read from the line itself.
        // It has no table prefix: a syntax error at a terminal's port is reported as "port".
        return ConfigError{line, keyOnLine(text, line),
                           QStringLiteral("not valid TOML: ") + withoutSourceText(e.description())};
    }
    try {
        return configOf(root);
    } catch (const Refusal &refusal) {
        // Only the walk over the tree throws Refusal, so none leaves this function.
        return ConfigError{refusal.line, refusal.key, refusal.reason};
    }
}

} // namespace rollmere::sync
