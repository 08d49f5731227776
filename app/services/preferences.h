#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace rollmere {

// The preferences of a program, kept in an INI file, in the platform's preferences of an
// organisation and application, or only in memory for a run that must leave nothing behind. Every
// preference is read and written through this object, which alone knows how the store is opened
// and how a list of records is laid out in it. Copies share one store. A file is read again at
// every call, so what an administrator or another program changed meanwhile is seen.
class Preferences
{
public:
    static Preferences iniFile(QString path);
    static Preferences platform(QString organization, QString application);
    static Preferences inMemory();

    // Where the preferences are kept; empty in memory.
    QString fileName() const;
    // Why the preferences cannot be kept in their file: it is there and is not a regular file (a
    // FIFO would hold every reader until something writes to it), as "\"FILE\": why". Empty when
    // they can. While there
    // is one, nothing is read from the file or written to it: every value is its fallback, and every
    // write says the problem.
    QString problem() const;
    // A file named by a preference: a relative name is taken from the preferences' folder (the
    // working directory in memory); empty stays empty.
    QString resolveFileName(const QString &name) const;

    bool contains(const QString &key) const;
    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    // The value; `fallback`, written first, when the key is missing, so an administrator finds the
    // preference to change.
    QVariant valueWrittenWhenMissing(const QString &key, const QVariant &fallback) const;
    // Writes the value through to the store; returns why it could not, empty when it was written.
    QString setValue(const QString &key, const QVariant &value) const;

    // A list of records in their order (in a file: KEY/1/FIELD = …, KEY/size = N).
    std::vector<QVariantMap> records(const QString &key) const;
    // Replaces the list; returns why it could not be written, empty when it was.
    QString setRecords(const QString &key, const std::vector<QVariantMap> &records) const;

private:
    struct Location
    {
        QString file;
        QString organization;
        QString application;
    };
    class Session;

    Preferences() = default;
    // The files the store reads, looked at without opening them.
    QStringList filesRead() const;

    Location location_;
    // Set for preferences kept in memory.
    std::shared_ptr<QVariantMap> memory_;
};

} // namespace rollmere
