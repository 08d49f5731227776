#include "app/controller/server_access_preferences.h"

namespace rollmere {

ServerAccessPreferences readServerAccessPreferences(const Preferences &preferences)
{
    const auto path = [&](const QString &key) {
        return preferences.resolveFileName(preferences.value(key).toString().trimmed());
    };

    ServerAccessPreferences result;
    QString error;
    if (const QString tokenFile = path(ServerAccessPreferences::apiTokenFileKey); !tokenFile.isEmpty()) {
        if (const auto token = readApiTokenFile(tokenFile, error))
            result.access.apiToken = *token;
        else
            result.problems << QStringLiteral("No API token sent to the server: ") + error;
    }
    if (const QString caFile = path(ServerAccessPreferences::caFileKey); !caFile.isEmpty()) {
        if (const auto certificates = readCaFile(caFile, error))
            result.access.extraCaCertificates = *certificates;
        else
            result.problems << QStringLiteral("No extra CA trusted for the server: ") + error;
    }
    return result;
}

} // namespace rollmere
