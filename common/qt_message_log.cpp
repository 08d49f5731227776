/*
 * Passes Qt's messages to the log writer: the installed handler maps each type to a priority, has
 * Qt format the text and writes it to stderr.
 */
#include "common/qt_message_log.h"

#include <QString>
#include <QtGlobal>

#include "common/debug_log.h"

namespace rollmere {

namespace {

LogPriority priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogPriority::Debug;
    case QtInfoMsg:
        return LogPriority::Info;
    case QtWarningMsg:
        return LogPriority::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return LogPriority::Error;
}

void writeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt ends the program after a fatal message has been handled.
    writeLogLine(stderr, priorityOf(type), qFormatLogMessage(type, context, message).toStdString());
}

} // namespace

void routeQtMessagesToLog()
{
    // The handler is process-wide and calls writeLogLine directly, so debugLog's switch and sink
    // do not affect it.
    qInstallMessageHandler(writeQtMessage);
}

} // namespace rollmere
