#pragma once

#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "vantrel/vantrel.h"

namespace vantrel {

// Answers whether an address is reachable before a session opens a socket to it.
class Pinger
{
public:
    virtual ~Pinger() = default;
    // True when `ip` answers; throws TerminalNetworkError for an address it can't ping.
    virtual QCoro::Task<bool> ping(QString ip) = 0;
};
using PingerPtr = std::shared_ptr<Pinger>;

// Runs the system's ping program (Util::testPing).
class SystemPinger : public Pinger
{
public:
    QCoro::Task<bool> ping(QString ip) override;
};

} // namespace vantrel

// Operations of the Util group that talk to a terminal or the system.
namespace vantrel::Util {

// True when the address answers one echo request. Only a dotted IPv4 address is accepted; anything
// else throws TerminalNetworkError before a process is started.
QCoro::Task<bool> testPing(QString ip);

// The terminal's memory counters, or nothing when the reply is too short to hold them. Throws
// SessionLostError when the terminal answers 2005: it no longer knows this session.
QCoro::Task<std::optional<MemoryReader>> readSizes(SessionPtr session);

// Size announced by the last reply when it was a prepare-data reply.
std::optional<std::uint32_t> getSize(const TerminalSession &session);

// True for a dotted IPv4 address such as 192.168.0.5 (four decimal parts 0-255).
bool isDottedIPv4(const QString &ip);

} // namespace vantrel::Util
