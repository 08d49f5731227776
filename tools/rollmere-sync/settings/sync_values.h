#pragma once

#include <chrono>
#include <optional>

#include <QHostAddress>
#include <QString>

namespace rollmere::sync {

// The bounds a value has wherever it is given, on the command line or in a config file.
struct SecondsRange
{
    double min;
    double max;
};
inline constexpr SecondsRange timeoutRange{0.1, 86400};
inline constexpr SecondsRange retryMaxRange{1, 86400};
// A punch whose event was lost reaches the server within a minute.
inline constexpr SecondsRange checkEveryRange{0.1, 30};

// `seconds` as milliseconds when within `range`.
std::optional<std::chrono::milliseconds> secondsWithin(double seconds, SecondsRange range);
// "expected seconds from MIN to MAX"
QString secondsExpected(SecondsRange range);

struct ListenAddress
{
    QHostAddress address;
    // 0: a free port of the system's choosing.
    quint16 port = 0;
};

// "ADDRESS:PORT", "[IPv6]:PORT" or a bare "PORT" (loopback); "localhost" is loopback.
std::optional<ListenAddress> parseListenAddress(const QString &text);

// An IPv4 address (any form the terminal link reads as one, such as "127.1") or a host name:
// labels of letters, digits and '-', 1 to 63 characters, none starting with '-', at most 253
// characters, and a last label that is not all digits. Nothing else reaches a lookup or the ping
// program's arguments: no port, no IPv6 address, no option such as "-c", no space or NUL.
bool isTerminalHost(const QString &host);

// The host as the agent keeps it: an IPv4 address in any form as its dotted quad ("127.1" is
// "127.0.0.1"), which the ping and the socket both take and every line names; a host name as given.
QString terminalHostOf(const QString &host);

// What makes two terminals the same: the address for an IPv4 address ("127.1" is "127.0.0.1"), the
// name without case and a trailing dot for a host name.
QString terminalAddressKey(const QString &host);

// A terminal's name goes into summary lines that are split at spaces, and into metric labels.
bool isTerminalName(const QString &name);
inline constexpr int maxTerminalNameLength = 64;

} // namespace rollmere::sync
