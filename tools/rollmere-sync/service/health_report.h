#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "app/controller/server_health.h"
#include "app/controller/terminal_snapshot.h"

namespace rollmere::sync {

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
    // The endpoints name each terminal, its state and reason as codes, and its counters, never its
    // address or an error's free text.
    std::vector<TerminalSnapshot> terminals;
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

// The summary line of a terminal's latest attempt, with what that attempt alone read, stored and
// held back: "front-door synced users=10 punches=300 ... unknown_users=0", and `reason="..."` when
// it failed. Empty before its first attempt has ended.
QString summaryLine(const TerminalSnapshot &terminal);

// "opening", "connected", "reconnecting", "disconnected"
QString stateName(ConnectionStatus status);
// "none", "unreachable", "no_answer", "refused", ...
QString reasonName(ConnectionReason reason);

} // namespace rollmere::sync
