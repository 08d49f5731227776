#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/controller/server_calls.h"
#include "app/services/locat_storage.h"

namespace rollmere {

// The attendance server in use: its base URL, checked against the server before it is stored and
// adopted, and loaded again at the next start.
class ServerAddress : public QObject
{
    Q_OBJECT

public:
    ServerAddress(LocalStorage storage, ServerCalls calls, QObject *parent = nullptr);

    // Empty while none is saved.
    const QString &baseUrl() const { return baseUrl_; }

    // Adopts the stored base URL ("" when none is stored) and returns it.
    QCoro::Task<QString> loadStored();

    // Asks the server at `text` for its users; on status 200 stores `text` exactly as given and
    // adopts it. False when the server did not accept it.
    QCoro::Task<bool> checkAndStore(QString text);

Q_SIGNALS:
    // A checked base URL was adopted; `previous` is the one in use before (possibly the same).
    void adopted(const QString &previous);

private:
    LocalStorage storage_;
    ServerCalls calls_;
    QString baseUrl_;
};

} // namespace rollmere
