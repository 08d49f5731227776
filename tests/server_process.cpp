#include "server_process.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>

namespace rollmere::testing {

namespace {

// There is a short window in which another program could take the port; on loopback in a test
// run that is acceptable.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

} // namespace

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const QString &program, const QString &seed, std::chrono::milliseconds timeout)
{
    stop();
    port_ = freeLoopbackPort();
    if (port_ == 0) {
        errorText_ = QStringLiteral("no free loopback port");
        return false;
    }

    process_ = std::make_unique<QProcess>();
    process_->setProgram(program);
    process_->setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:") + QString::number(port_),
                            QStringLiteral("--seed"), seed});
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start();
    if (!process_->waitForStarted(static_cast<int>(timeout.count()))) {
        errorText_ =
            QStringLiteral("could not start ") + program + QStringLiteral(": ") + process_->errorString();
        return false;
    }

    QDeadlineTimer deadline(timeout);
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
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
}

} // namespace rollmere::testing
