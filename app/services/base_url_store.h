#pragma once

#include <memory>

#include <QString>

#include <qcoro/qcorotask.h>

namespace rollmere {

// The stored base URL of the attendance server, the one setting kept between runs.
class BaseUrlStore
{
public:
    static inline const QString baseUrlKey = QStringLiteral("schoolAttendanceBaseURLSharedPreferencesKey");

    // An INI file at `filePath`.
    explicit BaseUrlStore(QString filePath);
    // The platform's native preferences of this organisation and application.
    BaseUrlStore(QString organization, QString application);
    // Nothing written anywhere: the value lives as long as this store and its copies, for a run
    // that must leave nothing behind whatever ends it.
    static BaseUrlStore inMemory();

    // The stored base URL exactly as it was saved, or "" when nothing is stored.
    QCoro::Task<QString> load() const;

    // Replaces the stored base URL and completes once the store has written it. Returns false
    // (with a debug line) when the store could not write it.
    QCoro::Task<bool> save(QString value) const;

private:
    QString filePath_;
    QString organization_;
    QString application_;
    std::shared_ptr<QString> memory_;
};

} // namespace rollmere
