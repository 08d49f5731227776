#pragma once

#include <chrono>
#include <memory>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

namespace rollmere::testing {

// vantrel-sim as a process on a loopback port; its standard input stays open for "punch" lines.
class SimProcess
{
public:
    ~SimProcess() { stop(); }

    bool start(QStringList args, quint16 port = 0)
    {
        process_ = std::make_unique<QProcess>();
        process_->setProgram(qEnvironmentVariable("VANTREL_SIM"));
        args << QStringLiteral("--port") << QString::number(port);
        process_->setArguments(args);
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start();
        if (!process_->waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!process_->canReadLine()) {
            if (process_->state() != QProcess::Running || deadline.hasExpired())
                return false;
            process_->waitForReadyRead(100);
        }
        const QByteArray line = process_->readLine().trimmed();
        port_ = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
        return port_ != 0;
    }

    void punch(const QString &userId) { process_->write("punch " + userId.toLatin1() + "\n"); }
    // A command on the simulator's standard input ("restart 500", "clear-log").
    void tell(const QByteArray &line) { process_->write(line + "\n"); }

    // As a terminal that loses power: its connections end without a goodbye.
    void stop()
    {
        if (!process_)
            return;
        process_->kill();
        process_->waitForFinished(5000);
        process_.reset();
    }

    quint16 port() const { return port_; }

private:
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};

} // namespace rollmere::testing
