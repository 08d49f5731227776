#pragma once

#include <QString>

#include "app/services/preferences.h"

namespace rollmere {

// The comm key a new terminal starts with, a preference of its own ("0" until changed). The value
// is written when missing, so an administrator finds it to change.
QString storedDefaultCommKey(const Preferences &preferences);

inline const QString defaultCommKeyPreference = QStringLiteral("defaultCommKey");
// What that preference holds until it is changed.
inline const QString factoryDefaultCommKey = QStringLiteral("0");

} // namespace rollmere
