#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "common/regular_file.h"

// The regular-file reader of common/ for the Qt side: names and reasons as QString, content as
// QByteArray.
namespace rollmere {

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, FileAccess access,
                                          QString &reason, unsigned *mode = nullptr);

std::optional<QString> accessProblem(unsigned mode, FileAccess access, const QString &path);

QByteArray firstLineOf(const QByteArray &content);

} // namespace rollmere
