/*
 * Serves each call either from a shared in-memory map or from a QSettings object that lives only
 * for that call. Methods that touch values test memory_ first; otherwise they make a Session,
 * which asks problem() before opening and stays closed when a file is unusable. Readers then give
 * their fallback or an empty result, while setValue() and setRecords() return the text of
 * written(), empty on success.
 */
#include "app/services/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "app/services/file_reading.h"

namespace rollmere {

namespace {

QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return QStringLiteral("access error");
    case QSettings::FormatError:
        return QStringLiteral("format error");
    }
    return QStringLiteral("unknown error");
}

} // namespace

// The store opened for one call: QSettings reads the file when made and writes it when synced.
// The store opened for one call: QSettings reads the file when made and writes it when synced. A
// store whose file cannot be used is not opened: QSettings would block on a FIFO.
class Preferences::Session
{
public:
    // A problem leaves settings_ null, so open() must be checked before * or -> is used.
    explicit Session(const Preferences &preferences) : problem_(preferences.problem())
    {
        if (!problem_.isEmpty())
            return;
        const Location &location = preferences.location_;
        settings_ = location.file.isEmpty()
                        ? std::make_unique<QSettings>(location.organization, location.application)
                        : std::make_unique<QSettings>(location.file, QSettings::IniFormat);
    }

    bool open() const { return static_cast<bool>(settings_); }
    QSettings &operator*() const { return *settings_; }
    QSettings *operator->() const { return settings_.get(); }

    QString written() const
    {
        if (!settings_)
            return problem_;
        // QSettings holds changes in memory, so the status says nothing about writing them until
        // sync() has tried.
        settings_->sync();
        return statusText(settings_->status());
    }

private:
    QString problem_;
    std::unique_ptr<QSettings> settings_;
};

// The path must not be empty: Session and filesRead() take an empty file name to mean the
// platform's store.
Preferences Preferences::iniFile(QString path)
{
    Preferences preferences;
    preferences.location_.file = std::move(path);
    return preferences;
}

Preferences Preferences::platform(QString organization, QString application)
{
    Preferences preferences;
    preferences.location_.organization = std::move(organization);
    preferences.location_.application = std::move(application);
    return preferences;
}

Preferences Preferences::inMemory()
{
    Preferences preferences;
    // A set memory_ is what marks this mode; through the shared pointer, copies and the const
    // setters change the same map.
    preferences.memory_ = std::make_shared<QVariantMap>();
    return preferences;
}

QStringList Preferences::filesRead() const
{
    if (!location_.file.isEmpty())
        return {location_.file};
    // Where QSettings looks for an organisation's and an application's preferences on this platform.
    QStringList files;
    // In each folder the application's file comes before the organisation's: FOLDER/Org/App.conf,
    // then FOLDER/Org.conf. fileName() relies on this order, as it reports the first entry.
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files << folder + QLatin1Char('/') + location_.organization + QLatin1Char('/') +
                     location_.application + QStringLiteral(".conf")
              << folder + QLatin1Char('/') + location_.organization + QStringLiteral(".conf");
    return files;
}

QString Preferences::fileName() const
{
    if (memory_)
        return {};
    return location_.file.isEmpty() ? filesRead().value(0) : location_.file;
}

QString Preferences::problem() const
{
    if (memory_)
        return {};
    // Every candidate is checked, not just the first, since QSettings also falls back to the later
    // ones when reading. A missing file passes, so a first run can create it.
    for (const QString &file : filesRead())
        if (const std::optional<QString> problem = nonRegularFileProblem(file))
            return QLatin1Char('"') + file + QStringLiteral("\": ") + *problem;
    return {};
}

QString Preferences::resolveFileName(const QString &name) const
{
    if (name.isEmpty())
        return name;
    const QDir folder = memory_ ? QDir::current() : QFileInfo(fileName()).absoluteDir();
    // An absolute name comes back unchanged; with preferences in /etc/app/main.ini, "ca.pem"
    // becomes /etc/app/ca.pem.
    return folder.absoluteFilePath(name);
}

bool Preferences::contains(const QString &key) const
{
    if (memory_)
        return memory_->contains(key);
    const Session session(*this);
    return session.open() && session->contains(key);
}

QVariant Preferences::value(const QString &key, const QVariant &fallback) const
{
    if (memory_)
        return memory_->value(key, fallback);
    const Session session(*this);
    // An INI file keeps numbers as text, so this may give a string where the in-memory map gives
    // the original type.
    return session.open() ? session->value(key, fallback) : fallback;
}

QVariant Preferences::valueWrittenWhenMissing(const QString &key, const QVariant &fallback) const
{
    if (memory_) {
        if (!memory_->contains(key))
            memory_->insert(key, fallback);
        return memory_->value(key);
    }
    const Session session(*this);
    if (!session.open())
        return fallback;
    // The new key reaches the file when the Session ends, as QSettings syncs on destruction; the
    // caller gets the fallback whether or not that write succeeds.
    if (!session->contains(key))
        session->setValue(key, fallback);
    return session->value(key, fallback);
}

QString Preferences::setValue(const QString &key, const QVariant &value) const
{
    if (memory_) {
        memory_->insert(key, value);
        return {};
    }
    const Session session(*this);
    if (session.open())
        session->setValue(key, value);
    return session.written();
}

std::vector<QVariantMap> Preferences::records(const QString &key) const
{
    std::vector<QVariantMap> records;
    if (memory_) {
        for (const QVariant &record : memory_->value(key).toList())
            records.push_back(record.toMap());
        return records;
    }
    const Session session(*this);
    if (!session.open())
        return records;
    // A missing array counts 0. childKeys() sees only the current index, so setArrayIndex() must
    // come first.
    const int count = session->beginReadArray(key);
    for (int i = 0; i < count; ++i) {
        session->setArrayIndex(i);
        QVariantMap record;
        for (const QString &field : session->childKeys())
            record.insert(field, session->value(field));
        records.push_back(std::move(record));
    }
    session->endArray();
    return records;
}

QString Preferences::setRecords(const QString &key, const std::vector<QVariantMap> &records) const
{
    if (memory_) {
        QVariantList list;
        for (const QVariantMap &record : records)
            list.push_back(record);
        memory_->insert(key, list);
        return {};
    }
    const Session session(*this);
    if (!session.open())
        return session.written();
    // Without this, replacing three records by one would leave the fields of KEY/2 and KEY/3 in
    // the file.
    session->remove(key);
    // Passing the size stores it even for an empty list, as 0. Indexes count from 0 here but from
    // 1 in the file: i = 0 lands in KEY/1.
    session->beginWriteArray(key, static_cast<int>(records.size()));
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
        session->setArrayIndex(i);
        const QVariantMap &record = records[static_cast<std::size_t>(i)];
        for (auto field = record.begin(); field != record.end(); ++field)
            session->setValue(field.key(), field.value());
    }
    session->endArray();
    return session.written();
}

} // namespace rollmere
