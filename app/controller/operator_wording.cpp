#include "app/controller/operator_wording.h"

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

} // namespace

QString requestFailureText(const RequestFailure &failure)
{
    if (failure.end == RequestEnd::OtherStatus) {
        // Servers speaking HTTP/2 send no reason phrase; the operator still needs to see what failed.
        if (!failure.reasonPhrase.isEmpty())
            return failure.reasonPhrase;
        return QStringLiteral("HTTP ") + QString::number(failure.status);
    }
    if (failure.end == RequestEnd::Unreadable && failure.status != 0)
        return QStringLiteral("Unreadable answer (HTTP ") + QString::number(failure.status) +
               QStringLiteral("): ") + failure.detail;
    return failure.detail;
}

OperatorMessage baseUrlCheckMessage(const UsersReply &check)
{
    if (baseUrlAccepted(check))
        return {QStringLiteral("Base url is correct"), SnackBarBackground::Green};
    // The address is right: the server is there and refuses the token it got, or wants one.
    if (check.end == RequestEnd::OtherStatus && (check.status == 401 || check.status == 403))
        return {QStringLiteral("The attendance server refused the API token (HTTP %1%2)")
                    .arg(check.status)
                    .arg(check.reasonPhrase.isEmpty() ? QString() : QLatin1Char(' ') + check.reasonPhrase),
                SnackBarBackground::Red};
    if (check.end == RequestEnd::OtherStatus || check.end == RequestEnd::Unreadable)
        return {QStringLiteral("Wrong base URL inserted."), SnackBarBackground::Red};
    return {requestFailureText(check.failure()), SnackBarBackground::Default};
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
        return QStringLiteral("Connection failed: ") + detail;
    case AttemptEnd::RefusedKey:
        return detail.isEmpty() ? QStringLiteral("the terminal refused the connection") : detail;
    case AttemptEnd::NoAnswer:
    case AttemptEnd::SessionLost:
    case AttemptEnd::CaptureStopped:
        return QStringLiteral("Live capture failed: ") + detail;
    case AttemptEnd::TerminalReadFailed:
        if (outcome.step == AttemptStep::ReadingUsers)
            return QStringLiteral("Error getting user data: ") + detail;
        return QStringLiteral("Something went wrong: ") + detail;
    case AttemptEnd::ServerProblem:
        break;
    }
    switch (outcome.step) {
    case AttemptStep::UsersRequest:
        return QStringLiteral("Error getting user data: the attendance server's users request failed: ") +
               detail;
    case AttemptStep::SettingsRequest:
        return QStringLiteral("Error getting attendance settings: ") + detail;
    case AttemptStep::Posting:
        return QStringLiteral("Something went wrong: the attendance server did not store ") +
               QString::number(outcome.counts.recordsWaiting) +
               (outcome.counts.recordsWaiting == 1 ? QStringLiteral(" record") : QStringLiteral(" records")) +
               QStringLiteral(" (posted again later): ") + detail;
    default:
        return QStringLiteral("Something went wrong: ") + detail;
    }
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
    return parts.join(QStringLiteral("; "));
}

} // namespace rollmere
