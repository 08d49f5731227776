/*
 * Reads two file names from the preferences and loads the API token and the extra CA certificates
 * from those files. The two are independent: a failure of one adds a text to the problems and the
 * other is still tried, while a name that is not set is passed over silently.
 */
#include "app/controller/server_access_preferences.h"

#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace rollmere {

ServerAccessPreferences readServerAccessPreferences(const QString &file, const QString &organization,
                                                    const QString &application)
{
    const auto preferences = file.isEmpty() ? std::make_unique<QSettings>(organization, application)
                                            : std::make_unique<QSettings>(file, QSettings::IniFormat);
    const QDir folder = QFileInfo(preferences->fileName()).absoluteDir();
    const auto path = [&](const QString &key) {
        const QString name = preferences->value(key).toString().trimmed();
        // An empty name is returned as it is, since resolving it would give the folder itself and
        // look like a named file. An absolute name comes through unchanged.
        return name.isEmpty() ? name : folder.absoluteFilePath(name);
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
