/*
 * Runs a server program as a child process for tests and finds out the port it took. start
 * launches it on port 0 with a seed, waits for the first line on its standard output and takes the
 * port from that line, which baseUrl then uses. A failed start leaves its reason in errorText_,
 * and stop, also called by the destructor and before each new start, ends the child.
 */
#include "server_process.h"

#include <algorithm>

#include <QDeadlineTimer>

namespace rollmere::testing {

namespace {

// The ready line ends with the address the server took: "... ready on http://127.0.0.1:PORT".
quint16 portOfReadyLine(const QByteArray &line)
{
    // The last colon is the one before the port, as "http:" has one too. Trailing text, a missing
    // colon or a number outside 1 to 65535 gives 0, which start treats as failure.
    const qsizetype colon = line.lastIndexOf(':');
    bool ok = false;
    const uint port = colon < 0 ? 0 : line.mid(colon + 1).toUInt(&ok);
    return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
}

} // namespace

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const QString &program, const QString &seed, std::chrono::milliseconds timeout,
                          const QStringList &more)
{
    stop();
    port_ = 0;
    process_ = std::make_unique<QProcess>();
    process_->setProgram(program);
    process_->setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                       QStringLiteral("--seed"), seed} +
                           more);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start();
    if (!process_->waitForStarted(static_cast<int>(timeout.count()))) {
        errorText_ =
            QStringLiteral("could not start ") + program + QStringLiteral(": ") + process_->errorString();
        return false;
    }

    QDeadlineTimer deadline(timeout);
    // The line is looked for before the state, so one printed just before an exit still counts.
    // This wait has its own deadline, separate from the one for launching.
    while (!process_->canReadLine()) {
        if (process_->state() != QProcess::Running) {
            errorText_ = program + QStringLiteral(" exited before it was ready");
            return false;
        }
        if (deadline.hasExpired()) {
            errorText_ = program + QStringLiteral(" printed no ready line within ") +
                         QString::number(timeout.count()) + QStringLiteral(" ms");
            return false;
        }
        process_->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    readyLine_ = process_->readLine().trimmed();
    port_ = portOfReadyLine(readyLine_);
    if (port_ == 0) {
        errorText_ = QStringLiteral("no port in the ready line: ") + QString::fromUtf8(readyLine_);
        return false;
    }
    return true;
}

QString ServerProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port_);
}

void ServerProcess::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        // Asks politely first and kills only after 3 s without an exit.
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
}

} // namespace rollmere::testing
