#include "tools/rollmere-sync/settings/secret_files.h"

#include <algorithm>

#include <QDir>
#include <QFile>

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read the comm key file \"%1\": %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // A key is a line; a larger file (or a device that never ends) is not what was meant.
    const QByteArray data = file.read(4096);
    const qsizetype end = data.indexOf('\n');
    const QByteArray key = (end < 0 ? data : data.left(end)).trimmed();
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
