#include "app/controller/server_address.h"

#include <QPointer>

namespace rollmere {

ServerAddress::ServerAddress(LocalStorage storage, ServerCalls calls, QObject *parent)
    : QObject(parent), storage_(std::move(storage)), calls_(std::move(calls))
{}

QCoro::Task<QString> ServerAddress::loadStored()
{
    QPointer<ServerAddress> self(this);
    const QString stored = co_await storage_.getBaseURLData();
    if (self)
        baseUrl_ = stored;
    co_return stored;
}

QCoro::Task<bool> ServerAddress::checkAndStore(QString text)
{
    QPointer<ServerAddress> self(this);
    const int ok = co_await calls_.api().checkBaseURLIsOkOrNot(text);
    if (!self || ok != 1)
        co_return false;
    // A store that could not write has said so in the debug log; the address serves this run all the same.
    co_await storage_.saveBaseURLData(text);
    if (!self)
        co_return false;
    const QString previous = std::exchange(baseUrl_, text);
    Q_EMIT adopted(previous);
    co_return true;
}

} // namespace rollmere
