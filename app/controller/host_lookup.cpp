#include "app/controller/host_lookup.h"

#include <memory>

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QTimer>

#include "app/controller/completion.h"

namespace rollmere {

namespace {

bool isIPv4Address(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

QCoro::Task<HostLookup> lookUpTerminalHost(QString host, std::chrono::milliseconds timeout)
{
    if (isIPv4Address(host))
        co_return HostLookup{host, {}};
    struct Pending
    {
        Completion done;
        HostLookup result;
        int id = -1;
        // Owns the lookup's and the timer's callbacks: both end with it.
        QObject context;
    };
    auto pending = std::make_unique<Pending>();
    Pending *state = pending.get();
    state->id = QHostInfo::lookupHost(host, &state->context, [state](const QHostInfo &info) {
        if (state->done.done())
            return;
        for (const QHostAddress &address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                state->result.address = address.toString();
                break;
            }
        if (state->result.address.isEmpty())
            state->result.error = info.error() == QHostInfo::NoError ? std::string("it has no IPv4 address")
                                                                     : info.errorString().toStdString();
        state->done.finish();
    });
    QTimer::singleShot(timeout, &state->context, [state, timeout] {
        if (state->done.done())
            return;
        QHostInfo::abortHostLookup(state->id);
        state->result.error = "no answer within " + std::to_string(timeout.count()) + " ms";
        state->done.finish();
    });
    Completion::Awaiter done = state->done.wait();
    co_await done;
    if (!state->result.found())
        state->result.error =
            "Cannot look up the host name " + host.toStdString() + ": " + state->result.error;
    co_return std::move(state->result);
}

} // namespace rollmere
