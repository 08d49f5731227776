#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/controller/server_calls.h"
#include "app/services/base_url_store.h"

namespace rollmere {

// The attendance server in use: its base URL, checked against the server before it is stored and
// adopted, and loaded again at the next start.
class ServerAddress : public QObject
{
    Q_OBJECT

public:
    ServerAddress(BaseUrlStore store, ServerCalls calls, QObject *parent = nullptr);

    // Empty while none is saved.
    const QString &baseUrl() const { return baseUrl_; }

    // Adopts the stored base URL ("" when none is stored) and returns it.
    QCoro::Task<QString> loadStored();

    // Asks the server at `text` for its users; when it accepts (baseUrlAccepted) stores `text`
    // exactly as given and adopts it. Returns how the check ended.
    QCoro::Task<UsersReply> checkAndStore(QString text);

Q_SIGNALS:
    // A checked base URL was adopted; `previous` is the one in use before (possibly the same), and
    // `check` the users answer that accepted it.
    void adopted(const QString &previous, const rollmere::UsersReply &check);

private:
    BaseUrlStore baseUrlStore_;
    ServerCalls calls_;
    QString baseUrl_;
};

} // namespace rollmere
