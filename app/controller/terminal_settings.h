#pragma once

#include <chrono>

#include <QString>

#include "vantrel/operations/pinger.h"

namespace rollmere {

// The terminal named by an operator or a configuration.
struct TerminalSettings
{
    QString name;
    // An IPv4 address, or a host name looked up again at every attempt; also the terminal's identity
    // among the others.
    QString host;
    int port = 4370;
    QString commKey;
    bool useTcp = true;
};

struct ConnectionPolicy
{
    // A first attempt that fails is tried again (an unattended agent); otherwise the operator who
    // asked sees why and decides.
    bool retryFirstAttempt = false;
    // A terminal that was connected and is lost is connected again, and while connected its record
    // counter is compared with the punches seen.
    bool supervise = true;
    // Pauses between attempts: the first, doubling up to the longest.
    std::chrono::milliseconds retryFirst{std::chrono::seconds(1)};
    std::chrono::milliseconds retryMax{std::chrono::seconds(30)};
    std::chrono::milliseconds reconcileEvery{std::chrono::seconds(20)};
    // Limit for every wait on the terminal.
    std::chrono::milliseconds terminalTimeout{std::chrono::seconds(5)};
    // A live capture without events this long asks the terminal whether it is still there.
    std::chrono::milliseconds liveSilence{std::chrono::seconds(60)};
    // Stands in for the system's ping program; null runs it.
    vantrel::PingerPtr pinger;
};

} // namespace rollmere
