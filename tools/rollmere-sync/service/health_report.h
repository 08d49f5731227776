#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "app/controller/terminal_connection.h"

namespace rollmere::sync {

struct TerminalHealth
{
    QString name;
    QString host;
    int port = 0;
    ConnectionStatus status = ConnectionStatus::Opening;
    ConnectionReason reason = ConnectionReason::None;
    QString reasonText;
    std::uint64_t punchesReceived = 0;
    int reconnects = 0;
    int reconciliations = 0;
    // Invalid while none came.
    QDateTime lastPunchAt;

    bool connected() const { return status == ConnectionStatus::Connected; }
};

// The submissions to the attendance server: a post is a run that sent at least one body, or failed.
struct PostHealth
{
    std::uint64_t accepted = 0;
    std::uint64_t failed = 0;
    QDateTime lastAccepted;
    // The latest post failed.
    bool lastFailed = false;
};

// What the agent's health endpoints and its systemd status say, drawn from one picture.
struct HealthReport
{
    std::vector<TerminalHealth> terminals;
    PostHealth posts;

    int connectedTerminals() const;
    // Every terminal connected and the latest post (if any yet) stored.
    bool healthy() const;
};

// The Prometheus text exposition format, version 0.0.4.
QByteArray metricsText(const HealthReport &report);
// {"healthy":..., "terminals":[...], "posts":{...}}
QByteArray healthJson(const HealthReport &report);
// "3 of 3 terminals connected, last post 08:03:04"
QString statusLine(const HealthReport &report);

// "opening", "connected", "reconnecting", "disconnected"
QString stateName(ConnectionStatus status);
// "none", "unreachable", "refused", ...
QString reasonName(ConnectionReason reason);

} // namespace rollmere::sync
