#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/models/terminal_device_model.h"

namespace rollmere::window {

// One connected terminal: its name, address and port, whether it is connected, the download
// progress while its tables come in, and its Disconnect button.
class DeviceCard : public QFrame
{
    Q_OBJECT

public:
    explicit DeviceCard(const QString &deviceId, QWidget *parent = nullptr);

    const QString &deviceId() const { return deviceId_; }
    void render(const TerminalDevice &device, bool isDisconnecting);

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
