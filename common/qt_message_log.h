#pragma once

namespace rollmere {

// Sends every message of Qt's logging (Qt's own warnings, qDebug lines of its categories) to
// standard error through writeLogLine, formatted as Qt would (QT_MESSAGE_PATTERN), so that under
// the journal each carries its priority like the program's own lines. For a program's main().
void routeQtMessagesToLog();

} // namespace rollmere
