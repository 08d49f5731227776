#pragma once

#include <memory>
#include <string>

#include <QString>

#include <qcoro/qcorotask.h>

#include "vantrel/codec/terminal_errors.h"

namespace vantrel {

// How one echo request to a terminal ended.
struct PingResult
{
    bool answered = false;
    // Why not, for a person: "no answer", or why the ping could not be made (the program is
    // missing, or it may not open its socket here).
    std::string failure;
};

// Asks whether an address answers before a session opens a socket to it.
class Pinger
{
public:
    virtual ~Pinger() = default;
    // Throws TerminalNetworkError for an address it can't ping.
    virtual QCoro::Task<PingResult> ping(QString ip) = 0;
};
using PingerPtr = std::shared_ptr<Pinger>;

// Runs the system's ping program (Util::testPing).
class SystemPinger : public Pinger
{
public:
    QCoro::Task<PingResult> ping(QString ip) override;
};

} // namespace vantrel

// The ping of the Util group: the system's ping program.
namespace vantrel::Util {

// True when the address answers one echo request (ping -c 1 -W 2, ended after 5 s at most). Only a
// dotted IPv4 address is accepted; anything else throws TerminalNetworkError before a process is
// started.
QCoro::Task<bool> testPing(QString ip);
// The same, with why it did not answer.
QCoro::Task<PingResult> pingOnce(QString ip);

// True for a dotted IPv4 address such as 192.168.0.5 (four decimal parts 0-255).
bool isDottedIPv4(const QString &ip);

} // namespace vantrel::Util
