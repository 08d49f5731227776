/*
 * Loads a config in three steps, reading the file, parsing its text and judging its access mode;
 * the first step that fails puts its reason in `error`. The mode comes last because the parsed
 * values decide whether the file must be private.
 */
#include "tools/rollmere-sync/settings/config_file.h"

#include <string_view>

#include "app/services/file_reading.h"

namespace rollmere::sync {

namespace {

constexpr qint64 maxConfigBytes = 1024 * 1024;

} // namespace

std::optional<SyncConfig> readSyncConfigFile(const QString &path, QString &error)
{
    QString reason;
    unsigned mode = 0;
    // Anyone, since a config without secrets may be open to others; `mode` is kept for the check
    // after parsing.
    const std::optional<QByteArray> text =
        readRegularFile(path, maxConfigBytes, FileAccess::Anyone, reason, &mode);
    if (!text) {
        error = QStringLiteral("Cannot read the config file \"%1\": %2").arg(path, reason);
        return std::nullopt;
    }
    auto parsed =
        parseSyncConfig(std::string_view(text->constData(), static_cast<std::size_t>(text->size())));
    if (const ConfigError *wrong = std::get_if<ConfigError>(&parsed)) {
        error = wrong->message(path);
        return std::nullopt;
    }
    SyncConfig config = std::get<SyncConfig>(std::move(parsed));
    if (!config.holdsSecrets())
        return config;
    if (const std::optional<QString> problem = accessProblem(mode, FileAccess::OwnerOnly, path)) {
        error = QStringLiteral("Refusing the config file \"%1\": it holds a comm key or names a key or token "
                               "file, and ")
                    .arg(path) +
                *problem;
        return std::nullopt;
    }
    return config;
}

} // namespace rollmere::sync
