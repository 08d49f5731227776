#include "vantrel/operations/pinger.h"

#include <chrono>
#include <string>

#include <QProcess>
#include <QStringList>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

namespace vantrel {

QCoro::Task<PingResult> SystemPinger::ping(QString ip)
{
    co_return co_await Util::pingOnce(std::move(ip));
}

} // namespace vantrel

namespace vantrel::Util {

bool isDottedIPv4(const QString &ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

QCoro::Task<bool> testPing(QString ip)
{
    co_return (co_await pingOnce(std::move(ip))).answered;
}

QCoro::Task<PingResult> pingOnce(QString ip)
{
    if (!isDottedIPv4(ip))
        throw TerminalNetworkError("Can't ping \"" + ip.toStdString() + "\": not a dotted IPv4 address");
    QProcess process;
    // One echo request, two seconds to answer; arguments go to ping directly, never through a shell.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("1"),  QStringLiteral("-W"),
                           QStringLiteral("2"),  QStringLiteral("-q"), ip};
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ping"), args, QIODevice::ReadOnly);
    // A program that could not be started (missing, or not permitted to run here) goes from Starting
    // straight to NotRunning without finished(); one that started always ends with finished().
    // stateChanged() is not awaited: its private-signal tag arrives as a null reference.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto left = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now());
    };
    while (process.state() == QProcess::Starting && left().count() > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (process.state() == QProcess::Running && left().count() > 0)
        co_await qCoro(process).waitForFinished(left());
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        co_await qCoro(process).waitForFinished(std::chrono::seconds(1));
        co_return PingResult{false, "ping did not end within 5 s"};
    }
    if (process.error() == QProcess::FailedToStart)
        co_return PingResult{false, "ping could not be started: " + process.errorString().toStdString()};
    if (process.exitStatus() != QProcess::NormalExit)
        co_return PingResult{false, "ping crashed"};
    if (process.exitCode() == 0)
        co_return PingResult{true, {}};
    // 1 is ping's own "sent, but nothing came back"; anything else means it could not ping at all,
    // and its own words say why (a socket it may not open, for one).
    if (process.exitCode() == 1)
        co_return PingResult{false, "no answer"};
    const QString said = QString::fromLocal8Bit(process.readAll()).simplified().left(200);
    co_return PingResult{false, "ping failed with exit status " + std::to_string(process.exitCode()) +
                                    (said.isEmpty() ? std::string() : ": " + said.toStdString())};
}

} // namespace vantrel::Util
