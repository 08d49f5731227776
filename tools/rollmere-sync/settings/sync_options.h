#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/services/server_access.h"
#include "tools/rollmere-sync/settings/sync_values.h"

namespace rollmere::sync {

struct SyncTerminal
{
    // How summary lines and the status endpoint name the terminal.
    QString name;
    // An IPv4 address as its dotted quad, or a host name, looked up at every connect.
    QString host;
    int port = 4370;
    bool udp = false;
    // Empty: the stored default comm key.
    std::optional<QString> commKey;
};

struct SyncOptions
{
    bool once = false;
    // Limit for every wait on a terminal.
    std::chrono::milliseconds timeout{std::chrono::seconds(5)};
    QString baseUrl;
    std::vector<SyncTerminal> terminals;
    // Empty: a private file that is gone when the program ends.
    QString preferencesFile;
    // Pause before the first new attempt on a lost terminal; it doubles up to retryMax.
    std::chrono::milliseconds retryFirst{std::chrono::seconds(1)};
    std::chrono::milliseconds retryMax{std::chrono::seconds(30)};
    // How often a connected terminal's record counter is compared with the punches seen.
    std::chrono::milliseconds checkEvery{std::chrono::seconds(20)};
    // A punch not stored this long makes the agent unhealthy.
    std::chrono::milliseconds storedWithin{std::chrono::seconds(60)};
    // The developer debug log on stderr; operator messages and summary lines stay either way. Off
    // unless asked for: it holds personal data (names, card numbers, request bodies).
    bool debugLog = false;
    // Where /metrics and /healthz are served; none by default.
    std::optional<ListenAddress> statusListen;
    // The API token and extra CAs for the attendance server, read from their files.
    ServerAccess serverAccess;
};

// The options of the command line and of the config file it names (the command line wins), with
// every key, token and CA file read. False with a message in `error` for bad arguments or a bad
// file. --help and --version print and exit. `credentialsDirectory` is systemd's
// $CREDENTIALS_DIRECTORY, where relative names of secret files are looked up.
bool parseSyncOptions(const QStringList &arguments, SyncOptions &out, QString *error,
                      const QString &credentialsDirectory = {});

} // namespace rollmere::sync
