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

QString statusText(const TerminalCardState &terminal)
{
    switch (terminal.status) {
    case ConnectionStatus::Connected:
        return QStringLiteral("Connected");
    case ConnectionStatus::Reconnecting:
        return QStringLiteral("Reconnecting");
    default:
        return QStringLiteral("Disconnected");
    }
}

QColor statusColor(const TerminalCardState &terminal)
{
    switch (terminal.status) {
    case ConnectionStatus::Connected:
        return connectedColor;
    case ConnectionStatus::Reconnecting:
        return reconnectingColor;
    default:
        return disconnectedColor;
    }
}

} // namespace

TerminalCard::TerminalCard(const QString &terminalId, QWidget *parent)
    : QFrame(parent), terminalId_(terminalId), title_(new ElidedLabel(this)), address_(new ElidedLabel(this)),
      status_(new QLabel(this)), progress_(new ElidedLabel(this)),
      commKey_(new LabeledField(QStringLiteral("Comm key"), QStringLiteral("commKey"), this)),
      reconnect_(new QPushButton(QStringLiteral("Reconnect"), this)), disconnect_(new QPushButton(this))
{
    setObjectName(QStringLiteral("terminalCard"));
    // The focus ring marks the card as well as its control that has the focus.
    setProperty("focusGroup", true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    title_->setObjectName(QStringLiteral("terminalTitle"));
    address_->setObjectName(QStringLiteral("terminalAddress"));
    status_->setObjectName(QStringLiteral("terminalStatus"));
    progress_->setObjectName(QStringLiteral("terminalProgress"));
    commKey_->edit()->setEchoMode(QLineEdit::Password);
    commKey_->setFixedWidth(200);
    commKey_->hide();
    reconnect_->setObjectName(QStringLiteral("reconnectButton"));
    reconnect_->setFixedSize(150, 35);
    reconnect_->setCursor(Qt::PointingHandCursor);
    disconnect_->setObjectName(QStringLiteral("disconnectButton"));
    disconnect_->setFixedSize(150, 35);
    disconnect_->setCursor(Qt::PointingHandCursor);

    // Four lines, each there in every state; the field, lower than the first three, beside the
    // buttons. The reason's line runs under the buttons too: the card's whole width is its room.
    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(title_);
    text->addWidget(address_);
    text->addWidget(status_);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addLayout(text, 1);
    top->addWidget(commKey_, 0, Qt::AlignVCenter);
    top->addWidget(reconnect_, 0, Qt::AlignVCenter);
    top->addWidget(disconnect_, 0, Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(progress_);

    const auto reconnect = [this] { Q_EMIT reconnectClicked(terminalId_, commKey_->edit()->text()); };
    connect(reconnect_, &QPushButton::clicked, this, reconnect);
    connect(commKey_->edit(), &QLineEdit::returnPressed, this, reconnect);
    connect(disconnect_, &QPushButton::clicked, this, [this] { Q_EMIT disconnectClicked(terminalId_); });
}

QList<QWidget *> TerminalCard::focusChain() const
{
    return {commKey_->edit(), reconnect_, disconnect_};
}

void TerminalCard::render(const TerminalCardState &terminal, bool isDisconnecting)
{
    title_->showText(terminal.name);
    address_->showText(QStringLiteral("Ip Address: ") + terminal.host + QStringLiteral("      Port: ") +
                       QString::number(terminal.port));
    const QString status = statusText(terminal);
    status_->setText(status);
    const QColor color = statusColor(terminal);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, color);
    status_->setPalette(palette);
    status_->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(color.name()));
    const QString progress = progressText(terminal.progress);
    if (!progress.isEmpty()) {
        progress_->showText(progress);
    } else if (const qsizetype next =
                   terminal.nextStepText.isEmpty()
                       ? -1
                       : terminal.reasonText.indexOf(terminal.nextStepText, 0, Qt::CaseInsensitive);
               next > 0) {
        // The next attempt's time and what follows it are never cut: a long reason gives way first.
        progress_->showText(terminal.reasonText.left(next), terminal.reasonText.mid(next), terminal.detail);
    } else {
        progress_->showText(terminal.reasonText, {}, terminal.detail);
    }

    commKey_->setVisible(terminal.needsCommKey);
    if (!terminal.needsCommKey)
        commKey_->edit()->clear();
    reconnect_->setVisible(!terminal.connected());
    disconnect_->setText(isDisconnecting ? QStringLiteral("Processing..") : QStringLiteral("Disconnect"));

    // A screen reader hears the state as words; the colour only repeats it.
    setAccessibleName(terminal.name + QStringLiteral(", ") + status);
    setAccessibleDescription(progress_->text());
    status_->setAccessibleName(status);
    commKey_->edit()->setAccessibleName(QStringLiteral("Comm key of ") + terminal.name);
    reconnect_->setAccessibleName(QStringLiteral("Reconnect ") + terminal.name);
    disconnect_->setAccessibleName(QStringLiteral("Disconnect ") + terminal.name);
}

} // namespace rollmere::window
