#include "app/controller/server_address.h"

#include <QPointer>

namespace rollmere {

ServerAddress::ServerAddress(BaseUrlStore store, ServerCalls calls, QObject *parent)
    : QObject(parent), baseUrlStore_(std::move(store)), calls_(std::move(calls))
{}

QCoro::Task<QString> ServerAddress::loadStored()
{
    QPointer<ServerAddress> self(this);
    const QString stored = co_await baseUrlStore_.load();
    if (self)
        baseUrl_ = stored;
    co_return stored;
}

QCoro::Task<UsersReply> ServerAddress::checkAndStore(QString text)
{
    QPointer<ServerAddress> self(this);
    UsersReply check = co_await calls_.client().checkBaseUrl(text);
    if (!self || !baseUrlAccepted(check))
        co_return check;
    // A store that could not write has said so in the debug log; the address serves this run all the same.
    co_await baseUrlStore_.save(text);
    if (!self)
        co_return check;
    const QString previous = std::exchange(baseUrl_, text);
    Q_EMIT adopted(previous, check);
    co_return check;
}

} // namespace rollmere
