#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

#include "vantrel/vantrel.h"

namespace rollmere {

class LiveSubscription;

// Which table of a terminal is downloading and how far it got, in records.
struct DownloadProgress
{
    enum class Table {
        None,
        Users,
        Punches,
    };

    Table table = Table::None;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    bool active() const { return table != Table::None; }
};

// What one terminal's Connect brought to the server, for an unattended run's summary line.
struct TerminalSummary
{
    std::size_t users = 0;
    std::size_t punches = 0;
    std::size_t dailyRecords = 0;
    std::size_t groupsPosted = 0;
    // The first submission after this terminal's download has finished (or was not needed).
    bool firstSubmissionDone = false;
    // That submission reached the server and was stored (true too when there was nothing to post).
    bool synced = false;
};

// One terminal on the home screen, from Connect until Disconnect or Edit.
class TerminalDevice
{
public:
    TerminalDevice(QString id, QString ip, int port, QString password, QString name, bool isConnected,
                   vantrel::SessionPtr session,
                   std::shared_ptr<const std::vector<vantrel::AttendanceLog>> attendances = {},
                   std::vector<vantrel::UserInfo> users = {});

    QString id;
    QString ip;
    int port = 0;
    QString password;
    QString name;
    // The card reads "Connected" or "Disconnected" from this.
    bool isConnected = false;
    vantrel::SessionPtr session;
    std::shared_ptr<LiveSubscription> liveSubscription;
    // The punches downloaded from this terminal (shared, never copied per redraw).
    std::shared_ptr<const std::vector<vantrel::AttendanceLog>> attendances;
    std::vector<vantrel::UserInfo> users;

    // While its users or punches download.
    DownloadProgress progress;
    TerminalSummary summary;
    // Why a connected terminal turned "Disconnected" (its live capture ended or failed); empty otherwise.
    QString endReason;
    // The transport of the connection, for a reconnect with the same settings.
    bool useTcp = true;

    // Keys "id", "ip", "port", "password", "name", "users", "liveSubscription", "attendances".
    nlohmann::ordered_json toJson() const;
};

} // namespace rollmere
