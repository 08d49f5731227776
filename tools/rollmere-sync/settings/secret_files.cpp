#include "tools/rollmere-sync/settings/secret_files.h"

#include <algorithm>

#include <QDir>

#include "app/services/file_reading.h"

namespace rollmere::sync {

QString resolveFileName(const QString &name, const QString &baseDirectory,
                        const QString &credentialsDirectory)
{
    if (QDir::isAbsolutePath(name))
        return name;
    const QString folder = credentialsDirectory.isEmpty() ? baseDirectory : credentialsDirectory;
    return QDir::cleanPath(QDir(folder).absoluteFilePath(name));
}

std::optional<QString> readCommKeyFile(const QString &path, QString &error)
{
    QString reason;
    // A key is a line; a larger file is not what was meant.
    const std::optional<QByteArray> data = readRegularFile(path, 4096, FileAccess::OwnerOnly, reason);
    if (!data) {
        error = QStringLiteral("Cannot read the comm key file \"%1\": %2").arg(path, reason);
        return std::nullopt;
    }
    const QByteArray key = firstLineOf(*data);
    const bool digits = !key.isEmpty() && key.size() <= 10 &&
                        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || key.toULongLong() > 0xffffffffull) {
        error = QStringLiteral("No comm key in \"%1\": its first line must be a number from 0 to 4294967295")
                    .arg(path);
        return std::nullopt;
    }
    return QString::fromLatin1(key);
}

} // namespace rollmere::sync
