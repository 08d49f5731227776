#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <QString>

#include "tools/rollmere-sync/settings/sync_values.h"

namespace rollmere::sync {

// One [[terminal]] table.
struct ConfigTerminal
{
    // Empty: "HOST:PORT".
    QString name;
    // An IPv4 address (its dotted quad, whatever form the file gives) or a host name.
    QString host;
    int port = 4370;
    bool udp = false;
    std::optional<QString> commKey;
    // As written: a relative name is resolved later (credentials directory or the file's folder).
    QString commKeyFile;
    int line = 0;
};

// What a config file says; what it leaves out is empty here and comes from the command line or the
// defaults.
struct SyncConfig
{
    std::optional<QString> baseUrl;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> retryMax;
    std::optional<std::chrono::milliseconds> checkEvery;
    std::optional<ListenAddress> statusListen;
    std::optional<QString> apiTokenFile;
    std::optional<QString> caFile;
    std::optional<bool> debugLog;
    std::vector<ConfigTerminal> terminals;
    // The line of every key the file gives, by the name a ConfigError gives it ("ca_file",
    // "terminal[2].comm_key_file"): what is found wrong with a value later, such as a file it
    // names, is said at its line too.
    std::map<QString, int> keyLines;

    // A comm key, or the name of a key or token file: the file must be private to its owner.
    bool holdsSecrets() const;
    // The line of `key`; 0 when the file does not give it.
    int lineOf(const QString &key) const;
};

struct ConfigError
{
    int line = 0;
    // The key as a reader finds it, e.g. "timeout" or "terminal[2].port"; empty for a syntax error.
    QString key;
    QString reason;

    // "FILE:LINE: KEY: REASON"
    QString message(const QString &file) const;
};

// The TOML text of a config file: its values, or the first thing wrong with it. Unknown keys are
// errors, so a misspelt one is not silently ignored.
std::variant<SyncConfig, ConfigError> parseSyncConfig(std::string_view text);

} // namespace rollmere::sync
