#pragma once

#include <chrono>
#include <vector>

#include <QString>
#include <QStringList>

namespace rollmere::sync {

struct SyncTerminal
{
    QString host;
    QString port = QStringLiteral("4370");
    // "HOST:PORT", how lines name the terminal.
    QString label() const { return host + QLatin1Char(':') + port; }
};

struct SyncOptions
{
    bool once = false;
    // Empty: the stored default comm key.
    QString commKey;
    bool udp = false;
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
    // The developer debug log on stderr; operator messages and summary lines stay either way.
    bool debugLog = true;
};

// False with a message in `error` for bad arguments. --help prints the usage and exits.
bool parseSyncOptions(const QStringList &arguments, SyncOptions &out, QString *error);

} // namespace rollmere::sync
