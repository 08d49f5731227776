#include "tools/rollmere-sync/service/systemd_notifier.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include <systemd/sd-daemon.h>

namespace rollmere::sync {

SystemdNotifier::SystemdNotifier(QObject *parent) : QObject(parent)
{
    active_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    if (!active_)
        return;
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Twice per period: one late tick of a busy event loop does not cost a restart.
        watchdog_.setInterval(std::chrono::milliseconds(std::max<std::uint64_t>(usec / 2000, 1)));
        connect(&watchdog_, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        watchdog_.start();
        send("WATCHDOG=1");
    }
}

void SystemdNotifier::ready()
{
    if (phase_ != Phase::Starting)
        return;
    phase_ = Phase::Ready;
    send("READY=1");
}

void SystemdNotifier::reloading()
{
    if (phase_ != Phase::Ready)
        return;
    phase_ = Phase::Reloading;
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The time lets systemd tell this reload from an earlier one.
    const std::uint64_t usec =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    send("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(static_cast<qulonglong>(usec)));
}

void SystemdNotifier::reloaded()
{
    if (phase_ != Phase::Reloading)
        return;
    phase_ = Phase::Ready;
    send("READY=1");
}

void SystemdNotifier::setStatus(const QString &status)
{
    if (status == status_)
        return;
    status_ = status;
    send("STATUS=" + status.toUtf8());
}

void SystemdNotifier::stopping()
{
    watchdog_.stop();
    send("STOPPING=1");
    // The terminals going down on the way out are no news to anyone.
    active_ = false;
}

void SystemdNotifier::send(const QByteArray &message)
{
    if (active_)
        sd_notify(0, message.constData());
}

} // namespace rollmere::sync
