#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/controller/attendance_sync.h"
#include "app/controller/terminal_connection.h"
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
    QString baseUrl;
    std::vector<SyncTerminal> terminals;
    // The parts' own options, filled from the command line and the config file: the sync's
    // preferences (--preferences; in memory without it, so nothing is written), the server's token
    // and CAs, and the punch wait limit (--stored-within) after which the agent is unhealthy...
    AttendanceSyncOptions sync;
    // ... and every terminal's time-out (--timeout), pauses (--retry-max) and record counter reads
    // (--check-every).
    ConnectionPolicy terminalPolicy;
    // The developer debug log on stderr; operator messages and summary lines stay either way. Off
    // unless asked for: it holds personal data (names, card numbers, request bodies).
    bool debugLog = false;
    // Where /metrics and /healthz are served; none by default.
    std::optional<ListenAddress> statusListen;
};

// The options of the command line and of the config file it names (the command line wins), with
// every key, token and CA file read. False with a message in `error` for bad arguments or a bad
// file. --help and --version print and exit. `credentialsDirectory` is systemd's
// $CREDENTIALS_DIRECTORY, where relative names of secret files are looked up.
bool parseSyncOptions(const QStringList &arguments, SyncOptions &out, QString *error,
                      const QString &credentialsDirectory = {});

} // namespace rollmere::sync
