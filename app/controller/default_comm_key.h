#pragma once

#include <QString>

namespace rollmere {

// The comm key a new terminal starts with, a preference of its own ("0" until changed). `file` is
// an INI file, or empty for the platform's preferences of this organisation and application. The
// value is written when missing, so an administrator finds it to change.
QString storedDefaultCommKey(const QString &file, const QString &organization, const QString &application);

inline const QString defaultCommKeyPreference = QStringLiteral("defaultCommKey");
// What that preference holds until it is changed.
inline const QString factoryDefaultCommKey = QStringLiteral("0");

} // namespace rollmere
