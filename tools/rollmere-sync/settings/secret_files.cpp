/*
 * Turns a configured file name into a path, and reads a comm key from a path that is already
 * resolved.
 */
#include "tools/rollmere-sync/settings/secret_files.h"

#include <algorithm>

#include <QDir>

#include "app/services/file_reading.h"
#include "vantrel/codec/comm_key.h"

namespace rollmere::sync {

QString resolveFileName(const QString &name, const QString &baseDirectory,
                        const QString &credentialsDirectory)
{
    if (QDir::isAbsolutePath(name))
        return name;
    const QString folder = credentialsDirectory.isEmpty() ? baseDirectory : credentialsDirectory;
    // cleanPath folds the dots: "../a.key" with the folder "/etc/rollmere" gives "/etc/a.key".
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
    // Only the first line counts, and it is checked before it is converted: a file whose first
    // line is no key fails here, whatever follows it.
    const QByteArray key = firstLineOf(*data);
    if (const auto problem = vantrel::Util::commKeyProblem(key.toStdString())) {
        error = QStringLiteral("No comm key in \"%1\": ").arg(path) + QString::fromStdString(*problem);
        return std::nullopt;
    }
    return QString::fromLatin1(key);
}

} // namespace rollmere::sync
