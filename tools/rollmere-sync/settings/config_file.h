#pragma once

#include <optional>

#include <QString>

#include "tools/rollmere-sync/settings/sync_config.h"

namespace rollmere::sync {

// The config file at `path`. Nothing, with `error` naming the file (and the line and key where the
// text is wrong), when it cannot be read, is not a regular file (a FIFO is refused, not waited on),
// is not a valid config, or holds a secret while its group or others may read or change it.
std::optional<SyncConfig> readSyncConfigFile(const QString &path, QString &error);

} // namespace rollmere::sync
