#include "app/services/base_url_store.h"

#include <memory>
#include <string>
#include <utility>

#include <QSettings>

#include "common/debug_log.h"

namespace rollmere {

namespace {

std::unique_ptr<QSettings> openSettings(const QString &filePath, const QString &organization,
                                        const QString &application)
{
    if (!filePath.isEmpty())
        return std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    return std::make_unique<QSettings>(organization, application);
}

std::string statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return "no error";
    case QSettings::AccessError:
        return "access error";
    case QSettings::FormatError:
        return "format error";
    }
    return "unknown error";
}

} // namespace

BaseUrlStore::BaseUrlStore(QString filePath) : filePath_(std::move(filePath)) {}

BaseUrlStore::BaseUrlStore(QString organization, QString application)
    : organization_(std::move(organization)), application_(std::move(application))
{}

BaseUrlStore BaseUrlStore::inMemory()
{
    BaseUrlStore storage{QString()};
    storage.memory_ = std::make_shared<QString>();
    return storage;
}

// Both operations finish before their first suspension point, so `this` is only used while the
// caller's call expression is still running.
QCoro::Task<QString> BaseUrlStore::load() const
{
    if (memory_)
        co_return *memory_;
    const auto settings = openSettings(filePath_, organization_, application_);
    co_return settings->value(baseUrlKey, QString()).toString();
}

QCoro::Task<bool> BaseUrlStore::save(QString value) const
{
    if (memory_) {
        *memory_ = std::move(value);
        co_return true;
    }
    const auto settings = openSettings(filePath_, organization_, application_);
    settings->setValue(baseUrlKey, value);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        debugLog("saveBaseURLData ❌ Could not store the base URL in " + settings->fileName().toStdString() +
                 ": " + statusText(settings->status()));
        co_return false;
    }
    co_return true;
}

} // namespace rollmere
