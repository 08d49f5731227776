#include "tools/rollmere-sync/settings/config_file.h"

#include <string_view>
#include <sys/stat.h>

#include <QFile>

namespace rollmere::sync {

namespace {

constexpr qint64 maxConfigBytes = 1024 * 1024;

} // namespace

std::optional<SyncConfig> readSyncConfigFile(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read the config file \"%1\": %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // The mode of what was opened, not of what the name may point to a moment later.
    struct stat status = {};
    if (::fstat(file.handle(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = QStringLiteral("Cannot read the config file \"%1\": not a regular file").arg(path);
        return std::nullopt;
    }
    const QByteArray text = file.read(maxConfigBytes + 1);
    if (file.error() != QFileDevice::NoError || text.size() > maxConfigBytes) {
        error = QStringLiteral("Cannot read the config file \"%1\": %2")
                    .arg(path, text.size() > maxConfigBytes ? QStringLiteral("larger than 1 MiB")
                                                            : file.errorString());
        return std::nullopt;
    }
    auto parsed = parseSyncConfig(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (const ConfigError *wrong = std::get_if<ConfigError>(&parsed)) {
        error = wrong->message(path);
        return std::nullopt;
    }
    SyncConfig config = std::get<SyncConfig>(std::move(parsed));
    if (config.holdsSecrets() && (status.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0) {
        error = QStringLiteral("Refusing the config file \"%1\": it holds a comm key or names a key file, "
                               "and its group or others may read or change it (mode %2); "
                               "make it private with: chmod 600 %1")
                    .arg(path, QString::number(status.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
        return std::nullopt;
    }
    return config;
}

} // namespace rollmere::sync
