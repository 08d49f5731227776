#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace rollmere {

// Who besides its owner may have a file that is read.
enum class FileAccess {
    // Any mode: the file holds nothing secret and nothing trusted.
    Anyone,
    // Others may read it but not change it: what is trusted, not secret (CA certificates).
    OthersRead,
    // Its owner alone may read or change it: a secret.
    OwnerOnly,
};

// The content of the regular file at `path`, links followed, as long as it is at most `maxBytes`
// and its mode allows `access`. A FIFO, a device, a socket or a folder is refused without being
// opened for long, so none can block the event loop. Nothing, with `reason` saying why (never
// quoting the content; `path` only in the chmod advice), otherwise. `mode`, when given, receives
// the permission bits of what was read.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, FileAccess access,
                                          QString &reason, unsigned *mode = nullptr);

// Why what is at `path` (links followed) is not a regular file, looked at without opening it: "it is
// a FIFO, not a regular file", a device, a socket or a folder; nothing for a regular file and for
// nothing at all, which its writer may make.
std::optional<QString> nonRegularFileProblem(const QString &path);

// Why a file of `mode` may not be used for `access` ("its group or others may read or change it
// (mode 0644); make it private with: chmod 600 PATH"), or nothing when it may.
std::optional<QString> accessProblem(unsigned mode, FileAccess access, const QString &path);

// A one-line secret file's value: its first line, without a UTF-8 byte order mark an editor may
// have put before it, trimmed.
QByteArray firstLineOf(const QByteArray &content);

} // namespace rollmere
