#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/controller/home_state.h"

namespace rollmere::window {

// One terminal: its name, address and port, whether it is connected or reconnecting and why, the
// download progress while its tables come in, and its Disconnect button.
class DeviceCard : public QFrame
{
    Q_OBJECT

public:
    explicit DeviceCard(const QString &deviceId, QWidget *parent = nullptr);

    const QString &deviceId() const { return deviceId_; }
    void render(const TerminalCard &device, bool isDisconnecting);

Q_SIGNALS:
    void disconnectClicked(const QString &deviceId);

private:
    QString deviceId_;
    QLabel *title_;
    QLabel *address_;
    QLabel *status_;
    QLabel *progress_;
    QPushButton *disconnect_;
};

} // namespace rollmere::window
