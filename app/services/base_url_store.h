#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/services/preferences.h"

namespace rollmere {

// The stored base URL of the attendance server, a preference of its own.
class BaseUrlStore
{
public:
    static inline const QString baseUrlKey = QStringLiteral("schoolAttendanceBaseURLSharedPreferencesKey");

    explicit BaseUrlStore(Preferences preferences);

    // The stored base URL exactly as it was saved, or "" when nothing is stored.
    QCoro::Task<QString> load() const;

    // Replaces the stored base URL and completes once the store has written it. Returns false
    // (with a debug line) when the store could not write it.
    QCoro::Task<bool> save(QString value) const;

private:
    Preferences preferences_;
};

} // namespace rollmere
