/*
 * Checks an address, pings it through the system's program and reads counters over an open
 * session. SystemPinger hands its work to testPing, which lets isDottedIPv4 judge the address
 * before a process starts. readSizes and getSize depend on the reply state that the last exchange
 * left in the session.
 */
#include "vantrel/src/util/util_ops.h"

#include <QProcess>
#include <QStringList>

#include <qcoro/qcoroprocess.h>

#include "vantrel/src/util/memory_counters.h"

namespace vantrel {

QCoro::Task<bool> SystemPinger::ping(QString ip)
{
    co_return co_await Util::testPing(std::move(ip));
}

} // namespace vantrel

namespace vantrel::Util {

bool isDottedIPv4(const QString &ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        // The length limit comes first, so toInt sees three digits at most; leading zeros, as in
        // 010, pass.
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
    // Digits and dots are all that get through, so ping can't take the argument for an option.
    if (!isDottedIPv4(ip))
        throw TerminalNetworkError("Can't ping \"" + ip.toStdString() + "\": not a dotted IPv4 address");
    QProcess process;
    // One echo request, two seconds to answer; arguments go to ping directly, never through a shell.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("1"),  QStringLiteral("-W"),
                           QStringLiteral("2"),  QStringLiteral("-q"), ip};
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!co_await qCoro(process).start(QStringLiteral("ping"), args, QIODevice::ReadOnly,
                                       std::chrono::seconds(3)))
        co_return false;
    if (!co_await qCoro(process).waitForFinished(std::chrono::seconds(5))) {
        process.kill();
        // kill doesn't wait for the process to end. This wait lets it finish before the QProcess
        // is destroyed at the end of the coroutine.
        co_await qCoro(process).waitForFinished(std::chrono::seconds(1));
        co_return false;
    }
    co_return process.exitStatus() == QProcess::NormalExit &&process.exitCode() == 0;
}

QCoro::Task<std::optional<MemoryReader>> readSizes(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdReadSizes);
    // Tested before status, because 2005 isn't an accepted code either and would otherwise end in
    // the general error below.
    if (reply.code == replyUnauthorized)
        throw SessionLostError("The terminal at " + session->ip.toStdString() + ":" +
                               std::to_string(session->port) +
                               " no longer knows this session: it answered cmdReadSizes with 2005, "
                               "unauthenticated");
    if (!reply.status)
        throw TerminalNetworkError("Can't read sizes");
    Bytes rest;
    auto counters = decodeMemoryCounters(session->data, rest);
    // A 92-byte reply leaves its last 12 bytes in session->data; one under 80 bytes leaves the
    // payload as it came.
    session->data = std::move(rest);
    co_return counters;
}

std::optional<std::uint32_t> getSize(const TerminalSession &session)
{
    if (session.header[0] != replyPrepareData || session.data.size() < 4)
        return std::nullopt;
    return readU32(session.data.data());
}

} // namespace vantrel::Util
