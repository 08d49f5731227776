#include "tools/rollmere-sync/settings/sync_values.h"

#include <algorithm>
#include <cmath>

#include "common/listen_address.h"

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
    const auto parsed = rollmere::ListenAddress::parse(text.toStdString(), {.hostOptional = true});
    if (!parsed)
        return std::nullopt;
    ListenAddress listen;
    listen.port = static_cast<quint16>(parsed->port);
    const QString host = QString::fromStdString(parsed->host);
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
