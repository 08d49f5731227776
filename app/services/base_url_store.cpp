#include "app/services/base_url_store.h"

#include <string>
#include <utility>

#include "common/debug_log.h"

namespace rollmere {

BaseUrlStore::BaseUrlStore(Preferences preferences) : preferences_(std::move(preferences)) {}

// Both operations finish before their first suspension point, so `this` is only used while the
// caller's call expression is still running.
QCoro::Task<QString> BaseUrlStore::load() const
{
    co_return preferences_.value(baseUrlKey, QString()).toString();
}

QCoro::Task<bool> BaseUrlStore::save(QString value) const
{
    const QString error = preferences_.setValue(baseUrlKey, value);
    if (!error.isEmpty()) {
        debugLog("saveBaseURLData ❌ Could not store the base URL in " +
                 preferences_.fileName().toStdString() + ": " + error.toStdString());
        co_return false;
    }
    co_return true;
}

} // namespace rollmere
