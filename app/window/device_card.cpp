/*
 * Shows one terminal as a card with a column of labels and a button beside it. The constructor
 * builds the widgets once and leaves the labels empty; render fills them from a TerminalCard and
 * can be called again for each new state, as it sets every text anew. The card does not disconnect
 * anything itself: a click only emits a signal with its device id.
 */
#include "app/window/device_card.h"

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
    // A total of 0 leaves out the count, so the text does not read "0 of 0".
    if (progress.total == 0)
        return QStringLiteral("Downloading %1…").arg(what);
    return QStringLiteral("Downloading %1: %2 of %3")
        .arg(what, QString::number(progress.done), QString::number(progress.total));
}

// A status not named here reads as disconnected. statusColor chooses by the same cases, so the two
// must change together.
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
    // An invalid time reads as an attempt under way. An end reason comes first, as in "timed out;
    // next attempt at 14:05:30".
    const QString next =
        device.nextAttempt.isValid()
            ? QStringLiteral("next attempt at ") + device.nextAttempt.toString(QStringLiteral("HH:mm:ss"))
            : QStringLiteral("connecting now");
    return device.endReason.isEmpty() ? next : device.endReason + QStringLiteral("; ") + next;
}

} // namespace

DeviceCard::DeviceCard(const QString &deviceId, QWidget *parent)
    : QFrame(parent), deviceId_(deviceId), title_(new QLabel(this)), address_(new QLabel(this)),
      status_(new QLabel(this)), progress_(new QLabel(this)), disconnect_(new QPushButton(this))
{
    setObjectName(QStringLiteral("deviceCard"));
    title_->setObjectName(QStringLiteral("deviceTitle"));
    address_->setObjectName(QStringLiteral("deviceAddress"));
    status_->setObjectName(QStringLiteral("deviceStatus"));
    progress_->setObjectName(QStringLiteral("deviceProgress"));
    disconnect_->setObjectName(QStringLiteral("disconnectButton"));
    disconnect_->setFixedSize(150, 35);

    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(title_);
    text->addWidget(address_);
    text->addWidget(status_);
    text->addWidget(progress_);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    // The labels take the spare width; the button keeps its fixed size, centred in height.
    layout->addLayout(text, 1);
    layout->addWidget(disconnect_, 0, Qt::AlignVCenter);

    // `this` as the context object ends the connection when the card is destroyed.
    connect(disconnect_, &QPushButton::clicked, this, [this] { Q_EMIT disconnectClicked(deviceId_); });
}

void DeviceCard::render(const TerminalCard &device, bool isDisconnecting)
{
    title_->setText(device.name);
    address_->setText(QStringLiteral("Ip Address: ") + device.ip + QStringLiteral("      Port: ") +
                      QString::number(device.port));
    status_->setText(statusText(device));
    const QColor color = statusColor(device);
    QPalette palette = status_->palette();
    // The palette and the style sheet below carry the same colour, so change both together.
    // color.name() writes it as #RRGGBB, without alpha.
    palette.setColor(QPalette::WindowText, color);
    status_->setPalette(palette);
    status_->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(color.name()));
    const QString progress = progressText(device.progress);
    const QString why = device.isConnected ? QString() : reasonText(device);
    // One label serves two purposes: a running download takes precedence over the reason the
    // terminal is not connected. With neither to show, the label is hidden and takes no room in
    // the column.
    progress_->setText(progress.isEmpty() ? why : progress);
    progress_->setVisible(!progress_->text().isEmpty());
    disconnect_->setText(isDisconnecting ? QStringLiteral("Processing..") : QStringLiteral("Disconnect"));
}

} // namespace rollmere::window
