/*
 * Turns readable standard input into one signal per non-empty line, keeping the unfinished tail of
 * a read in `pending_` until its newline arrives.
 */
#include "tools/vantrel-sim/stdin_commands.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::sim {

StdinCommands::StdinCommands(QObject *parent)
    : QObject(parent), notifier_(STDIN_FILENO, QSocketNotifier::Read)
{
    struct stat info
    {
    };
    interactive_ = ::fstat(STDIN_FILENO, &info) == 0 &&
                   (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || ::isatty(STDIN_FILENO));
    connect(&notifier_, &QSocketNotifier::activated, this, &StdinCommands::readAvailable);
}

void StdinCommands::readAvailable()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // At its end the input stays readable, so an enabled notifier would fire again and again.
        notifier_.setEnabled(false);
        if (interactive_)
            Q_EMIT closed();
        return;
    }
    pending_.append(buffer, n);
    qsizetype end = 0;
    // One read may hold several lines or part of one: "pun" followed by "ch 1001\n" gives a single
    // line of two words.
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QString text = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, end + 1);
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            Q_EMIT line(words);
    }
}

} // namespace vantrel::sim
