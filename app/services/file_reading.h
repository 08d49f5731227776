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

// Why what is at `path` (links followed) is not a regular file, looked at without opening it: "it is
// a FIFO, not a regular file", a device, a socket or a folder; nothing for a regular file and for
// nothing at all, which its writer may make.
std::optional<QString> nonRegularFileProblem(const QString &path);

// Why a file of `mode` may not be used for `access` ("its group or others may read or change it
// (mode 0644); make it private with: chmod 600 PATH"), or nothing when it may.
std::optional<QString> accessProblem(unsigned mode, FileAccess access, const QString &path);

QByteArray firstLineOf(const QByteArray &content);

} // namespace rollmere
