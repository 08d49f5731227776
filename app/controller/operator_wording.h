#pragma once

#include <chrono>
#include <string>

#include <QString>
#include <QStringList>

#include "app/controller/attempt_outcome.h"
#include "app/controller/server_health.h"
#include "app/controller/snack_bar_background.h"
#include "app/services/attendance_server_client.h"

namespace rollmere {

// One message for the operator: the window's snack bar, the agent's standard error.
struct OperatorMessage
{
    QString text;
    SnackBarBackground background = SnackBarBackground::Default;

    bool operator==(const OperatorMessage &) const = default;
};

// A failed server request in words: the reason phrase of an answer with another status, else
// what the client saw (its text with the URL, the time-out, why the body could not be read).
QString requestFailureText(const RequestFailure &failure);

// The result of a base-URL check: "Base url is correct" on green when it was accepted, "Wrong base
// URL inserted." on red when the server answered with another status, else why it could not ask.
OperatorMessage baseUrlCheckMessage(const UsersReply &check);

// An attempt's result in the words the window shows and the agent prints: "Connection failed: …",
// "Live capture failed: …", "Error getting user data: …", "Something went wrong: …".
QString attemptText(const AttemptOutcome &outcome);

// The step of an attempt for a debug line: "reading the terminal's punches".
std::string attemptStepText(AttemptStep step);

// Why the server does not hold what the terminals brought, in one line: empty when nothing is
// wrong by `limit`. Unknown users are said whenever there are any.
QString serverHealthText(const ServerHealth &health, std::chrono::milliseconds limit);

} // namespace rollmere
