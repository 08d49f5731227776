/*
 * Checks one line of words, picks the terminal it is for and calls that terminal's method. A plain
 * command goes to the first terminal, while the "-at" form takes an index from 0 as its second
 * word. The word count is checked before the words are used, so a rejected line changes nothing.
 */
#include "tools/vantrel-sim/terminal_commands.h"

#include <chrono>
#include <optional>

namespace vantrel::sim {
namespace {

const QString usage = QStringLiteral(
    "punch USERID..., punch-at TERMINAL USERID..., restart [MS], restart-at TERMINAL [MS], clear-log, "
    "clear-log-at TERMINAL, quit");

// Reads the optional word at index `at`: no word means 0, a negative number, other text or a
// further word is an error. `error` must not be null.
std::optional<std::chrono::milliseconds> downtime(const QStringList &words, qsizetype at, QString *error)
{
    if (words.size() <= at)
        return std::chrono::milliseconds(0);
    bool ok = false;
    const int ms = words[at].toInt(&ok);
    if (!ok || ms < 0 || words.size() > at + 1) {
        *error = QStringLiteral("%1: expected a downtime in milliseconds, got \"%2\"")
                     .arg(words.first(), words.mid(at).join(QLatin1Char(' ')));
        return std::nullopt;
    }
    return std::chrono::milliseconds(ms);
}

} // namespace

QString runTerminalCommand(const QStringList &words, const std::vector<TerminalSimulator *> &terminals)
{
    const QString command = words.value(0);
    const bool at = command.endsWith(QStringLiteral("-at"));
    // "restart-at" becomes "restart", so both forms share the checks and calls below. In
    // "restart-at 1 500" the downtime is then words[2], in "restart 500" it is words[1].
    const QString action = at ? command.chopped(3) : command;
    const bool known = action == QStringLiteral("punch") || action == QStringLiteral("restart") ||
                       action == QStringLiteral("clear-log");
    const qsizetype first = at ? 2 : 1; // first word after the terminal's number
    if (!known || terminals.empty() || words.size() < first ||
        (action == QStringLiteral("punch") && words.size() <= first) ||
        (action == QStringLiteral("clear-log") && words.size() > first))
        return QStringLiteral("unknown command \"%1\" (%2)").arg(words.join(QLatin1Char(' ')), usage);

    TerminalSimulator *terminal = terminals.front();
    if (at) {
        bool ok = false;
        const int index = words[1].toInt(&ok);
        if (!ok || index < 0 || index >= static_cast<int>(terminals.size()))
            return QStringLiteral("no terminal %1 (0 to %2)").arg(words[1]).arg(terminals.size() - 1);
        terminal = terminals[static_cast<std::size_t>(index)];
    }

    if (action == QStringLiteral("punch")) {
        // Ids are punched in the order given, one punch each, and an id may be repeated.
        for (qsizetype i = first; i < words.size(); ++i)
            terminal->injectPunch(words[i]);
    } else if (action == QStringLiteral("restart")) {
        QString error;
        const auto down = downtime(words, first, &error);
        if (!down)
            return error;
        terminal->restart(*down);
    } else {
        terminal->clearLog();
    }
    return {};
}

} // namespace vantrel::sim
