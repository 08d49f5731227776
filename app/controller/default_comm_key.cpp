#include "app/controller/default_comm_key.h"

#include <memory>

#include <QSettings>

namespace rollmere {

QString storedDefaultCommKey(const QString &file, const QString &organization, const QString &application)
{
    const auto preferences = file.isEmpty() ? std::make_unique<QSettings>(organization, application)
                                            : std::make_unique<QSettings>(file, QSettings::IniFormat);
    if (!preferences->contains(defaultCommKeyPreference))
        preferences->setValue(defaultCommKeyPreference, factoryDefaultCommKey);
    return preferences->value(defaultCommKeyPreference, factoryDefaultCommKey).toString();
}

} // namespace rollmere
