#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace rollmere::sync {

// Tells systemd how the service is (sd_notify): ready once, a status line when it changes, and the
// watchdog's keep-alive from the event loop. Does nothing when not started by systemd.
class SystemdNotifier : public QObject
{
    Q_OBJECT

public:
    explicit SystemdNotifier(QObject *parent = nullptr);

    // NOTIFY_SOCKET is set and stopping() was not called.
    bool active() const { return active_; }
    // READY=1, the first time only.
    void ready();
    // RELOADING=1 while a new configuration is read; reloaded() says READY=1 again once it is in
    // use or refused. Nothing before the first ready(): the start's READY=1 comes after it.
    void reloading();
    void reloaded();
    // STATUS=..., when it differs from the last one sent.
    void setStatus(const QString &status);
    // STOPPING=1, and nothing after it.
    void stopping();

private:
    void send(const QByteArray &message);

    enum class Phase {
        Starting,
        Ready,
        Reloading,
    };

    bool active_ = false;
    Phase phase_ = Phase::Starting;
    QString status_;
    QTimer watchdog_;
};

} // namespace rollmere::sync
