#include "tools/rollmere-sync/settings/sync_values.h"

#include <algorithm>
#include <cmath>

#include <QStringList>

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

namespace {

std::optional<QHostAddress> ipv4AddressOf(const QString &host)
{
    // QHostAddress forgives spaces around an address; a host here has none, nor anything else that
    // no form of an IPv4 address holds.
    const bool plain = std::all_of(host.begin(), host.end(), [](QChar c) {
        return c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('x') || c == QLatin1Char('X') ||
               (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
    QHostAddress address;
    if (!plain || !address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address;
}

QString withoutTrailingDot(const QString &name)
{
    return name.endsWith(QLatin1Char('.')) ? name.chopped(1) : name;
}

} // namespace

bool isTerminalHost(const QString &host)
{
    if (ipv4AddressOf(host))
        return true;
    const QString name = withoutTrailingDot(host);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    const bool wellFormed = std::all_of(labels.begin(), labels.end(), [](const QString &label) {
        return !label.isEmpty() && label.size() <= 63 && !label.startsWith(QLatin1Char('-')) &&
               std::all_of(label.begin(), label.end(), [](QChar c) {
                   return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
               });
    });
    // "127.0.0.256" or "10.1.2.3.4" is a mistyped address, not a name.
    const QString &last = labels.last();
    const bool numeric = std::all_of(last.begin(), last.end(), [](QChar c) { return c.isDigit(); });
    return wellFormed && !numeric;
}

QString terminalHostOf(const QString &host)
{
    if (const std::optional<QHostAddress> address = ipv4AddressOf(host))
        return address->toString();
    return host;
}

QString terminalAddressKey(const QString &host)
{
    if (const std::optional<QHostAddress> address = ipv4AddressOf(host))
        return address->toString();
    return withoutTrailingDot(host).toLower();
}

bool isTerminalName(const QString &name)
{
    return !name.isEmpty() && name.size() <= maxTerminalNameLength &&
           std::none_of(name.begin(), name.end(), [](QChar c) { return c.isSpace() || !c.isPrint(); });
}

} // namespace rollmere::sync
