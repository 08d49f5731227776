/*
 * Wraps the std::string functions of the same names for Qt callers: each path goes out through
 * QFile::encodeName as file-system bytes, and problem texts come back from the local 8-bit
 * encoding.
 */
#include "app/services/file_reading.h"

#include <string>
#include <string_view>

#include <QFile>

namespace rollmere {

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, FileAccess access,
                                          QString &reason, unsigned *mode)
{
    std::string why;
    // The std::string path selects the other overload, so this is no recursion. maxBytes must not
    // be negative: the cast would turn -1 into the largest std::size_t.
    const std::optional<std::string> content = readRegularFile(
        QFile::encodeName(path).toStdString(), static_cast<std::size_t>(maxBytes), access, why, mode);
    if (!content) {
        reason = QString::fromLocal8Bit(why);
        return std::nullopt;
    }
    return QByteArray::fromStdString(*content);
}

std::optional<QString> nonRegularFileProblem(const QString &path)
{
    const std::optional<std::string> problem = nonRegularFileProblem(QFile::encodeName(path).toStdString());
    if (!problem)
        return std::nullopt;
    return QString::fromLocal8Bit(*problem);
}

std::optional<QString> accessProblem(unsigned mode, FileAccess access, const QString &path)
{
    const std::optional<std::string> problem =
        accessProblem(mode, access, QFile::encodeName(path).toStdString());
    if (!problem)
        return std::nullopt;
    return QString::fromLocal8Bit(*problem);
}

QByteArray firstLineOf(const QByteArray &content)
{
    // The explicit size keeps bytes after an embedded zero in view.
    return QByteArray::fromStdString(
        firstLineOf(std::string_view(content.constData(), static_cast<std::size_t>(content.size()))));
}

} // namespace rollmere
