#include "app/controller/operator_wording.h"

#include <QUrl>

#include "app/services/http_exchange.h"

namespace rollmere {

namespace {

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) +
           QStringLiteral(" s");
}

// Whole seconds as seconds, anything else in milliseconds: a test's 300 ms limit is not "0 s".
QString limitText(std::chrono::milliseconds limit)
{
    return limit.count() % 1000 == 0 ? seconds(limit)
                                     : QString::number(limit.count()) + QStringLiteral(" ms");
}

// What records held back for the server's word wait for: "users and settings arrive".
QString awaitedText(bool settingsMissing, bool usersMissing)
{
    if (settingsMissing && usersMissing)
        return QStringLiteral("users and settings arrive");
    return usersMissing ? QStringLiteral("users arrive") : QStringLiteral("settings arrive");
}

QString recordsText(std::size_t records)
{
    return QString::number(records) + (records == 1 ? QStringLiteral(" record") : QStringLiteral(" records"));
}

} // namespace

QString requestFailureText(const RequestFailure &failure)
{
    if (failure.end == RequestEnd::OtherStatus) {
        // Servers speaking HTTP/2 send no reason phrase; the status alone still says what failed.
        const QString status = QStringLiteral("HTTP ") + QString::number(failure.status);
        return failure.reasonPhrase.isEmpty() ? status : status + QLatin1Char(' ') + failure.reasonPhrase;
    }
    if (failure.end == RequestEnd::Unreadable && failure.status != 0)
        return QStringLiteral("Unreadable answer (HTTP ") + QString::number(failure.status) +
               QStringLiteral("): ") + failure.detail;
    return failure.detail;
}

QString serverRequestFailureText(ServerRequest request, const RequestFailure &failure,
                                 std::chrono::milliseconds retryIn)
{
    const QString name =
        request == ServerRequest::Users ? QStringLiteral("users") : QStringLiteral("settings");
    return QStringLiteral("The attendance server's ") + name + QStringLiteral(" request failed (") +
           requestFailureText(failure) + QStringLiteral("); it is asked again in ") + limitText(retryIn) +
           QLatin1Char('.');
}

OperatorMessage baseUrlCheckMessage(const UsersReply &check, const QString &typed,
                                    std::chrono::milliseconds timeout, CheckReader reader)
{
    const bool window = reader == CheckReader::Window;
    if (baseUrlAccepted(check))
        return {MessageKind::Success, QStringLiteral("Base url is correct")};
    const QString address = printableUrl(typed.trimmed());
    const QString detail = QStringLiteral(" (") + requestFailureText(check.failure()) + QLatin1Char(')');
    QString text;
    switch (check.end) {
    case RequestEnd::Cancelled:
        return {MessageKind::Info, {}};
    case RequestEnd::OtherStatus:
        // The address is right: the server is there and refuses the token it got, or wants one.
        if (check.status == 401 || check.status == 403)
            return {
                MessageKind::Error,
                QStringLiteral("The attendance server refused the API token (HTTP %1%2)")
                    .arg(check.status)
                    .arg(check.reasonPhrase.isEmpty() ? QString() : QLatin1Char(' ') + check.reasonPhrase)};
        // The window's operator reads the screen's own words for every other status; the agent, which
        // asks again by itself for a status that may pass, must not call such an address wrong.
        if (!window && baseUrlCheckMayPass(check))
            return {MessageKind::Error, QStringLiteral("The attendance server at ") + address +
                                            QStringLiteral(" is not ready: it answered ") +
                                            requestFailureText(check.failure()) + QLatin1Char('.')};
        [[fallthrough]];
    case RequestEnd::Answered:
    case RequestEnd::Unreadable:
        // The address answers, but not as the attendance server's users request does.
        return {MessageKind::Error, window ? QStringLiteral("Wrong base URL inserted.")
                                           : QStringLiteral("Wrong base URL inserted.") + detail};
    case RequestEnd::TimedOut:
        text = QStringLiteral("The attendance server at ") + address +
               QStringLiteral(" did not answer within ") + limitText(timeout) + QLatin1Char('.');
        if (window)
            text += QStringLiteral(" Check that it is running, then press Save again.");
        return {MessageKind::Error, text};
    case RequestEnd::Unreachable:
        break;
    }
    const QUrl url(typed.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
        text = QStringLiteral("\"") + address + QStringLiteral("\" is not the address of a server. ") +
               (window ? QStringLiteral("Type it as http://server:8000, then press Save.")
                       : QStringLiteral("Give it as http://server:8000."));
    else
        text = QStringLiteral("No attendance server could be reached at ") + address +
               (window ? QStringLiteral(". Check the address and the network, then press Save again.")
                       : detail + QLatin1Char('.'));
    return {MessageKind::Error, text};
}

QString attemptText(const AttemptOutcome &outcome)
{
    const QString detail = fromStd(outcome.detail);
    switch (outcome.end) {
    case AttemptEnd::Synced:
        return QStringLiteral("synced");
    case AttemptEnd::Stopped:
        return QStringLiteral("stopped");
    case AttemptEnd::Unreachable:
    case AttemptEnd::NoAnswer:
        return QStringLiteral("Connection failed: ") + detail;
    case AttemptEnd::RefusedKey:
    case AttemptEnd::SessionRefused:
        return detail.isEmpty() ? QStringLiteral("the terminal refused the connection") : detail;
    case AttemptEnd::SessionLost:
    case AttemptEnd::LinkLost:
    case AttemptEnd::CaptureStopped:
        return captureLostText(detail);
    case AttemptEnd::TerminalReadFailed:
        if (outcome.step == AttemptStep::ReadingUsers)
            return QStringLiteral("Error getting user data: ") + detail;
        return QStringLiteral("Something went wrong: ") + detail;
    case AttemptEnd::ServerProblem:
        break;
    }
    const AttemptCounts &counts = outcome.counts;
    // Records that wait for what the server has not said yet, after the failure that said why.
    QString awaiting;
    if (counts.recordsAwaitingServer > 0)
        awaiting = QStringLiteral("; ") + recordsText(counts.recordsAwaitingServer) +
                   QStringLiteral(" held back until its ") +
                   awaitedText(outcome.settingsMissing, outcome.usersMissing);
    switch (outcome.step) {
    case AttemptStep::UsersRequest:
        return QStringLiteral("Error getting user data: the attendance server's users request failed: ") +
               detail + awaiting;
    case AttemptStep::SettingsRequest:
        return QStringLiteral("Error getting attendance settings: the attendance server's settings request "
                              "failed: ") +
               detail + awaiting;
    case AttemptStep::Posting:
        break;
    default:
        return QStringLiteral("Something went wrong: ") + detail;
    }
    // "Not stored" only on the server's word: a post whose answer never came may have been stored.
    const QString records = recordsText(counts.recordsWaiting);
    const RequestEnd how = outcome.serverFailure ? outcome.serverFailure->end : RequestEnd::OtherStatus;
    QString what;
    if (how == RequestEnd::OtherStatus)
        what = QStringLiteral("the attendance server did not store ") + records;
    else if (how == RequestEnd::Unreadable)
        what = QStringLiteral("the attendance server's answer to a post of ") + records +
               QStringLiteral(" could not be read");
    else
        what = QStringLiteral("no answer came from the attendance server to a post of ") + records;
    return QStringLiteral("Something went wrong: ") + what + QStringLiteral(" (posted again later): ") +
           detail;
}

QString captureLostText(const QString &detail)
{
    return QStringLiteral("Live capture failed: ") + detail;
}

QString liveSubmissionFailureText(const SubmissionOutcome &outcome)
{
    if (!outcome.groupingFailure)
        return {};
    return QStringLiteral("Something went wrong: ") + fromStd(*outcome.groupingFailure);
}

QString livePunchText(const std::string &userId, const SubmissionOutcome &outcome)
{
    const QString user = fromStd(userId);
    QString what;
    if (outcome.recordsHeldBack > 0)
        what = QStringLiteral("held back: the attendance server does not know user ") + user;
    else if (outcome.recordsAwaitingServer > 0)
        what = QStringLiteral("held back until the attendance server's users and settings have come");
    else if (outcome.stored)
        what = QStringLiteral("posted");
    else if (outcome.groupingFailure)
        what = QStringLiteral("not stored, posted again once the settings can rate it: ") +
               fromStd(*outcome.groupingFailure);
    else if (const RequestFailure failure = outcome.failure.value_or(RequestFailure{});
             failure.end == RequestEnd::OtherStatus)
        what = QStringLiteral("not stored, posted again later: ") + requestFailureText(failure);
    else
        what = QStringLiteral("not known to be stored (no answer came), posted again later: ") +
               requestFailureText(failure);
    return QStringLiteral("live punch of user ") + user + QLatin1Char(' ') + what;
}

namespace {

// What happened, in a few words.
QString whatHappened(ConnectionReason reason)
{
    switch (reason) {
    case ConnectionReason::None:
        break;
    case ConnectionReason::Unreachable:
        return QStringLiteral("The terminal cannot be reached");
    case ConnectionReason::NoAnswer:
        return QStringLiteral("The terminal does not answer");
    case ConnectionReason::Refused:
        return QStringLiteral("The terminal refused the comm key");
    case ConnectionReason::SessionRefused:
        return QStringLiteral("The terminal refused the connection");
    case ConnectionReason::SessionLost:
        return QStringLiteral("The terminal restarted and forgot the connection");
    case ConnectionReason::LinkLost:
        return QStringLiteral("The connection to the terminal was lost");
    case ConnectionReason::CaptureStopped:
        return QStringLiteral("The terminal does not send its live punches");
    case ConnectionReason::ServerProblem:
        return QStringLiteral("The attendance server does not have all of its punches yet");
    case ConnectionReason::Stopped:
        return QStringLiteral("Stopped");
    }
    return {};
}

// What the operator can do about it.
QString whatToDo(ConnectionReason reason, bool triedAgain)
{
    QString todo;
    switch (reason) {
    case ConnectionReason::None:
    case ConnectionReason::Stopped:
        break;
    case ConnectionReason::Unreachable:
        todo = QStringLiteral("Check its address, the network, and that it is switched on.");
        break;
    case ConnectionReason::NoAnswer:
        todo = QStringLiteral("Check that it is switched on and that the port and the transport (TCP or UDP) "
                              "are right.");
        break;
    case ConnectionReason::Refused:
        return QStringLiteral("Type its comm key and press Reconnect.");
    case ConnectionReason::SessionRefused:
        todo = QStringLiteral("Check that no other program is connected to it.");
        break;
    case ConnectionReason::SessionLost:
        todo = QStringLiteral("Its punches are read again once it is back.");
        break;
    case ConnectionReason::LinkLost:
        todo = QStringLiteral("If it stays so, check the terminal and the network.");
        break;
    case ConnectionReason::CaptureStopped:
        todo = QStringLiteral("If it stays so, restart the terminal.");
        break;
    case ConnectionReason::ServerProblem:
        return QStringLiteral("Rollmere keeps posting them; if it stays so, check the attendance server.");
    }
    if (!triedAgain)
        todo += (todo.isEmpty() ? QString() : QStringLiteral(" ")) +
                QStringLiteral("Press Reconnect to try again.");
    return todo;
}

} // namespace

TerminalStateWords terminalStateWords(const TerminalSnapshot &terminal, const QString &serverTrouble)
{
    TerminalStateWords words;
    if (terminal.connected()) {
        if (serverTrouble.isEmpty())
            return words;
        words.reason = whatHappened(ConnectionReason::ServerProblem) + QStringLiteral(" (") + serverTrouble +
                       QStringLiteral("). ") + whatToDo(ConnectionReason::ServerProblem, true);
        return words;
    }
    const bool triedAgain = terminal.status == ConnectionStatus::Reconnecting;
    if (triedAgain)
        words.nextStep = terminal.nextAttempt.isValid()
                             ? QStringLiteral("trying again at ") +
                                   terminal.nextAttempt.toString(QStringLiteral("HH:mm:ss"))
                             : QStringLiteral("trying again now");
    // The next step ends the line: a card too narrow for it all shortens what happened, never when.
    QStringList sentences;
    if (const QString happened = whatHappened(terminal.reason); !happened.isEmpty())
        sentences << happened + QLatin1Char('.');
    if (const QString todo = whatToDo(terminal.reason, triedAgain); !todo.isEmpty())
        sentences << todo;
    if (!words.nextStep.isEmpty())
        sentences << words.nextStep;
    words.reason = sentences.join(QLatin1Char(' '));
    for (const QString &sentence : sentences)
        words.reason[words.reason.indexOf(sentence)] = sentence[0].toUpper();
    return words;
}

std::string attemptStepText(AttemptStep step)
{
    switch (step) {
    case AttemptStep::Connecting:
        return "connecting";
    case AttemptStep::Enabling:
        return "enabling the terminal";
    case AttemptStep::Capturing:
        return "capturing live punches";
    case AttemptStep::ReadingUsers:
        return "reading the terminal's users";
    case AttemptStep::ReadingPunches:
        return "reading the terminal's punches";
    case AttemptStep::Condensing:
        return "condensing the punches";
    case AttemptStep::UsersRequest:
        return "asking the server for its users";
    case AttemptStep::SettingsRequest:
        return "asking the server for its settings";
    case AttemptStep::Grouping:
        return "grouping the attendance";
    case AttemptStep::Posting:
        break;
    }
    return "submitting the attendance";
}

QString serverHealthText(const ServerHealth &health, std::chrono::milliseconds limit)
{
    QStringList parts;
    if (health.oldestWaiting && *health.oldestWaiting > limit)
        parts << QStringLiteral("a punch has waited ") + seconds(*health.oldestWaiting) +
                     QStringLiteral(" to be stored");
    if (health.usersFailure)
        parts << QStringLiteral("the users request fails (") + requestFailureText(*health.usersFailure) +
                     QLatin1Char(')');
    if (health.settingsFailure)
        parts << QStringLiteral("the settings request fails (") +
                     requestFailureText(*health.settingsFailure) + QLatin1Char(')');
    if (health.unknownUsers > 0) {
        const QString users = QString::number(health.unknownUsers) +
                              (health.unknownUsers == 1 ? QStringLiteral(" user") : QStringLiteral(" users"));
        const QString held = health.recordsHeldBack > 0 ? QString::number(health.recordsHeldBack) +
                                                              QStringLiteral(" daily records of ")
                                                        : QStringLiteral("punches of ");
        parts << held + users + QStringLiteral(" the server does not know held back");
    }
    if (health.recordsAwaitingServer > 0)
        parts << QString::number(health.recordsAwaitingServer) +
                     QStringLiteral(" daily records held back until the server's ") +
                     awaitedText(!health.settingsReceived, !health.usersReceived);
    return parts.join(QStringLiteral("; "));
}

} // namespace rollmere
