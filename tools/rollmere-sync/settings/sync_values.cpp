#include "tools/rollmere-sync/settings/sync_values.h"

#include <algorithm>
#include <cmath>

namespace rollmere::sync {

std::optional<std::chrono::milliseconds> secondsWithin(double seconds, SecondsRange range)
{
    if (!std::isfinite(seconds) || seconds < range.min || seconds > range.max)
        return std::nullopt;
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

QString secondsExpected(SecondsRange range)
{
    return QStringLiteral("expected seconds from %1 to %2").arg(range.min).arg(range.max);
}

std::optional<ListenAddress> parseListenAddress(const QString &text)
{
    QString host;
    QString port = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        else if (host.contains(QLatin1Char(':')))
            return std::nullopt;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535)
        return std::nullopt;
    ListenAddress listen;
    listen.port = static_cast<quint16>(number);
    if (host.isEmpty() || host == QStringLiteral("localhost"))
        listen.address = QHostAddress(QHostAddress::LocalHost);
    else if (!listen.address.setAddress(host))
        return std::nullopt;
    return listen;
}

bool isTerminalName(const QString &name)
{
    return !name.isEmpty() && name.size() <= maxTerminalNameLength &&
           std::none_of(name.begin(), name.end(), [](QChar c) { return c.isSpace() || !c.isPrint(); });
}

} // namespace rollmere::sync
