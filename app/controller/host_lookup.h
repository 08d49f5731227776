#pragma once

#include <chrono>
#include <string>

#include <QString>

#include <qcoro/qcorotask.h>

namespace rollmere {

// Where a terminal named by an operator or a configuration is: its IPv4 address, or why none was
// found.
struct HostLookup
{
    // Empty when none was found.
    QString address;
    // "Cannot look up the host name gate.example: ..." when none was found.
    std::string error;

    bool found() const { return !address.isEmpty(); }
};

// The IPv4 address of `host`: an IPv4 address as it is written, a host name as the system's
// resolver gives it now (a terminal on DHCP may have moved since the last attempt), its first IPv4
// address, within `timeout`.
QCoro::Task<HostLookup> lookUpTerminalHost(QString host, std::chrono::milliseconds timeout);

} // namespace rollmere
