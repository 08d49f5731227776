#pragma once

#include <chrono>
#include <string>

#include <QString>
#include <QStringList>

#include "app/controller/attempt_outcome.h"
#include "app/controller/home_message.h"
#include "app/controller/server_health.h"
#include "app/controller/server_request.h"
#include "app/controller/submission_queue.h"
#include "app/controller/terminal_snapshot.h"
#include "app/services/attendance_server_client.h"

namespace rollmere {

// One message for the operator: the window's message bar, the agent's standard error.
struct OperatorMessage
{
    MessageKind kind = MessageKind::Info;
    QString text;

    bool operator==(const OperatorMessage &) const = default;
};

// A failed server request in words: the status and its reason phrase for an answer with another
// status ("HTTP 502 Bad Gateway"), else what the client saw (its text with the URL, the time-out,
// why the body could not be read).
QString requestFailureText(const RequestFailure &failure);

// A users or settings request that failed, naming the request and how it failed, and when it is
// asked again: "The attendance server's users request failed (HTTP 502 Bad Gateway); it is asked
// again in 5 s."
QString serverRequestFailureText(ServerRequest request, const RequestFailure &failure,
                                 std::chrono::milliseconds retryIn);

// Who reads the result of a base-URL check: the window's operator, who presses Save again, or the
// agent's log, whose program asks again by itself or ends.
enum class CheckReader {
    Window,
    Agent,
};

// The result of the check of `typed`, in the one wording of both programs: "Base url is correct"
// when it was accepted; "Wrong base URL inserted." for another answer, which the window says of
// every other status while the agent says of a status that may pass by itself (5xx, 408, 429) that
// the server is not ready; else that nothing answered within `timeout`, that `typed` is not the
// address of a server, or that nothing could be reached there. The window's words add what to
// press; the agent's add the client's own detail. Empty for a check the program's end cancelled.
OperatorMessage baseUrlCheckMessage(const UsersReply &check, const QString &typed,
                                    std::chrono::milliseconds timeout, CheckReader reader);

// An attempt's result in the words the window's message bar shows and the agent's summary line
// prints, with the failure's printed form: "Connection failed: …", "Live capture failed: …", "Error
// getting user data: …", "Something went wrong: …"; a refusal is the terminal's own words.
QString attemptText(const AttemptOutcome &outcome);

// A connected terminal's live capture that ended or could not start: "Live capture failed: …".
QString captureLostText(const QString &detail);

// A live punch's submission that could not be made: "Something went wrong: …" with why the records
// could not be grouped; empty when it could.
QString liveSubmissionFailureText(const SubmissionOutcome &outcome);

// What became of a live punch once the run that carried it ended, from the outcome of its own
// record: "live punch of user 1002 posted" only when the server stored it, else that it is held back
// (for a user the server does not know, or until the server's users and settings have come), not
// stored, or not known to be stored (no answer came), and posted again later.
QString livePunchText(const std::string &userId, const SubmissionOutcome &outcome);

// A terminal's state as its card says it, for an office: what happened, what Rollmere does next,
// what the operator can do. The protocol's words stay out (they are the snapshot's detail).
struct TerminalStateWords
{
    // The whole reason, the next step last: "The terminal does not answer. Check … Trying again at
    // 10:42:05". Empty while connected and nothing is wrong.
    QString reason;
    // What Rollmere does next, alone: "trying again at 10:42:05", "trying again now"; empty when it
    // does nothing by itself.
    QString nextStep;
};
// `serverTrouble`: why the server does not hold this terminal's punches yet (serverHealthText),
// said for a connected terminal.
TerminalStateWords terminalStateWords(const TerminalSnapshot &terminal, const QString &serverTrouble);

// The step of an attempt for a debug line: "reading the terminal's punches".
std::string attemptStepText(AttemptStep step);

// Why the server does not hold what the terminals brought, in one line: empty when nothing is
// wrong by `limit`. Unknown users are said whenever there are any.
QString serverHealthText(const ServerHealth &health, std::chrono::milliseconds limit);

} // namespace rollmere
