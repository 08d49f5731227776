#pragma once

#include <QString>
#include <QStringList>

#include "app/services/preferences.h"
#include "app/services/server_access.h"

namespace rollmere {

// The server access the preferences name: the token from the file of apiTokenFile, the extra CAs
// from the file of caFile (the token itself is never a preference). A relative file name is taken
// from the preferences' folder.
struct ServerAccessPreferences
{
    static inline const QString apiTokenFileKey = QStringLiteral("apiTokenFile");
    static inline const QString caFileKey = QStringLiteral("caFile");

    ServerAccess access;
    // One text per named file that could not be used, with the file and the reason; the access then
    // goes without that part.
    QStringList problems;
};

ServerAccessPreferences readServerAccessPreferences(const Preferences &preferences);

} // namespace rollmere
