#pragma once

#include <optional>

#include <QString>

namespace rollmere::sync {

// Where a file named in the config or an option is: an absolute name as it is; a relative one of a
// secret in `credentialsDirectory` when that is set (systemd's LoadCredential=), else in
// `baseDirectory` (the config file's folder, or the working directory for an option).
QString resolveFileName(const QString &name, const QString &baseDirectory,
                        const QString &credentialsDirectory = {});

// The comm key on the first line of the file at `path`. Nothing, with `error` naming the file and
// the reason, when it cannot be read, is not a regular file, its group or others may read or change
// it, or it holds no key; the error never quotes the content.
std::optional<QString> readCommKeyFile(const QString &path, QString &error);

} // namespace rollmere::sync
