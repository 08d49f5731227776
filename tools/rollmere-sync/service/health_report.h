#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "app/controller/server_health.h"
#include "app/controller/terminal_connection.h"

namespace rollmere::sync {

// What the health endpoints say of a terminal: its name, state and a reason code, never its
// address or an error's free text.
struct TerminalHealth
{
    QString name;
    ConnectionStatus status = ConnectionStatus::Opening;
    ConnectionReason reason = ConnectionReason::None;
    std::uint64_t punchesReceived = 0;
    int reconnects = 0;
    int reconciliations = 0;
    // Invalid while none came.
    QDateTime lastPunchAt;

    bool connected() const { return status == ConnectionStatus::Connected; }
};

// The submissions to the attendance server: a post is a run that sent at least one body. It is
// accepted when the server stored every body it sent, failed otherwise.
struct PostHealth
{
    std::uint64_t accepted = 0;
    std::uint64_t failed = 0;
    // Records in the bodies the server stored.
    std::uint64_t recordsStored = 0;
    QDateTime lastAccepted;
    // The latest post failed.
    bool lastFailed = false;
};

// What the agent's health endpoints and its systemd status say, drawn from one picture.
struct HealthReport
{
    std::vector<TerminalHealth> terminals;
    PostHealth posts;
    ServerHealth server;
    // A punch not stored this long makes the agent unhealthy.
    std::chrono::milliseconds storedWithin{std::chrono::seconds(60)};

    int connectedTerminals() const;
    // Why the agent is not healthy, as codes: "terminal_not_connected", "punch_waiting",
    // "users_request_failing", "settings_request_failing"; none when it is.
    std::vector<QString> problems() const;
    // Every terminal connected, no punch waiting longer than storedWithin, and the last users and
    // settings requests answered.
    bool healthy() const { return problems().empty(); }
};

// The Prometheus text exposition format, version 0.0.4.
QByteArray metricsText(const HealthReport &report);
// {"healthy":..., "problems":[...], "terminals":[...], "server":{...}, "posts":{...}}
QByteArray healthJson(const HealthReport &report);
// "3 of 3 terminals connected, last post 08:03:04", and why the server lacks punches when it does
QString statusLine(const HealthReport &report);

// "opening", "connected", "reconnecting", "disconnected"
QString stateName(ConnectionStatus status);
// "none", "unreachable", "refused", ...
QString reasonName(ConnectionReason reason);

} // namespace rollmere::sync
