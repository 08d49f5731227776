#include "app/window/terminal_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/window/window_colors.h"

namespace rollmere::window {

namespace {

QString progressText(const DownloadProgress &progress)
{
    if (!progress.active())
        return {};
    const QString what = progress.table == DownloadProgress::Table::Users ? QStringLiteral("users")
                                                                          : QStringLiteral("punches");
    if (progress.total == 0)
        return QStringLiteral("Downloading %1…").arg(what);
    return QStringLiteral("Downloading %1: %2 of %3")
        .arg(what, QString::number(progress.done), QString::number(progress.total));
}

QString statusText(const TerminalCard &device)
{
    switch (device.status) {
    case ConnectionStatus::Connected:
        return QStringLiteral("Connected");
    case ConnectionStatus::Reconnecting:
        return QStringLiteral("Reconnecting");
    default:
        return QStringLiteral("Disconnected");
    }
}

QColor statusColor(const TerminalCard &device)
{
    switch (device.status) {
    case ConnectionStatus::Connected:
        return connectedColor;
    case ConnectionStatus::Reconnecting:
        return reconnectingColor;
    default:
        return disconnectedColor;
    }
}

// Why the terminal is not connected and, while it is reconnecting, when it is tried next.
QString reasonText(const TerminalCard &device)
{
    if (device.status != ConnectionStatus::Reconnecting)
        return device.endReason;
    const QString next =
        device.nextAttempt.isValid()
            ? QStringLiteral("next attempt at ") + device.nextAttempt.toString(QStringLiteral("HH:mm:ss"))
            : QStringLiteral("connecting now");
    return device.endReason.isEmpty() ? next : device.endReason + QStringLiteral("; ") + next;
}

} // namespace

DeviceCard::DeviceCard(const QString &deviceId, QWidget *parent)
    : QFrame(parent), deviceId_(deviceId), title_(new ElidedLabel(this)), address_(new ElidedLabel(this)),
      status_(new QLabel(this)), progress_(new ElidedLabel(this)),
      commKey_(new LabeledField(QStringLiteral("Comm key"), QStringLiteral("commKey"), this)),
      reconnect_(new QPushButton(QStringLiteral("Reconnect"), this)), disconnect_(new QPushButton(this))
{
    setObjectName(QStringLiteral("deviceCard"));
    title_->setObjectName(QStringLiteral("deviceTitle"));
    address_->setObjectName(QStringLiteral("deviceAddress"));
    status_->setObjectName(QStringLiteral("deviceStatus"));
    progress_->setObjectName(QStringLiteral("deviceProgress"));
    commKey_->edit()->setEchoMode(QLineEdit::Password);
    commKey_->setMaximumWidth(260);
    commKey_->hide();
    reconnect_->setObjectName(QStringLiteral("reconnectButton"));
    reconnect_->setFixedSize(150, 35);
    reconnect_->setCursor(Qt::PointingHandCursor);
    disconnect_->setObjectName(QStringLiteral("disconnectButton"));
    disconnect_->setFixedSize(150, 35);
    disconnect_->setCursor(Qt::PointingHandCursor);

    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(title_);
    text->addWidget(address_);
    text->addWidget(status_);
    text->addWidget(progress_);
    // The field keeps its width at the left; the column itself takes the card's free width.
    auto *keyRow = new QHBoxLayout;
    keyRow->addWidget(commKey_);
    keyRow->addStretch(1);
    text->addLayout(keyRow);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    layout->addLayout(text, 1);
    layout->addWidget(reconnect_, 0, Qt::AlignVCenter);
    layout->addWidget(disconnect_, 0, Qt::AlignVCenter);

    const auto reconnect = [this] { Q_EMIT reconnectClicked(deviceId_, commKey_->edit()->text()); };
    connect(reconnect_, &QPushButton::clicked, this, reconnect);
    connect(commKey_->edit(), &QLineEdit::returnPressed, this, reconnect);
    connect(disconnect_, &QPushButton::clicked, this, [this] { Q_EMIT disconnectClicked(deviceId_); });
}

QList<QWidget *> DeviceCard::focusChain() const
{
    return {commKey_->edit(), reconnect_, disconnect_};
}

void DeviceCard::render(const TerminalCard &device, bool isDisconnecting)
{
    title_->showText(device.name);
    address_->showText(QStringLiteral("Ip Address: ") + device.ip + QStringLiteral("      Port: ") +
                       QString::number(device.port));
    const QString status = statusText(device);
    status_->setText(status);
    const QColor color = statusColor(device);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, color);
    status_->setPalette(palette);
    status_->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(color.name()));
    const QString progress = progressText(device.progress);
    // A connected terminal's card says what the server lacks of its punches, if anything.
    const QString why = device.isConnected ? device.attention : reasonText(device);
    progress_->showText(progress.isEmpty() ? why : progress);
    progress_->setVisible(!progress_->text().isEmpty());

    commKey_->setVisible(device.needsCommKey);
    if (!device.needsCommKey)
        commKey_->edit()->clear();
    reconnect_->setVisible(!device.isConnected);
    disconnect_->setText(isDisconnecting ? QStringLiteral("Processing..") : QStringLiteral("Disconnect"));

    // A screen reader hears the state as words; the colour only repeats it.
    setAccessibleName(device.name + QStringLiteral(", ") + status);
    setAccessibleDescription(progress_->text());
    status_->setAccessibleName(status);
    commKey_->edit()->setAccessibleName(QStringLiteral("Comm key of ") + device.name);
    reconnect_->setAccessibleName(QStringLiteral("Reconnect ") + device.name);
    disconnect_->setAccessibleName(QStringLiteral("Disconnect ") + device.name);
}

} // namespace rollmere::window
