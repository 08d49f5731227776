#include "app/window/snack_bar.h"

#include <QHBoxLayout>

#include "app/window/window_colors.h"

namespace rollmere::window {

namespace {

QColor backgroundColor(SnackBarBackground background)
{
    switch (background) {
    case SnackBarBackground::Green:
        return snackGreenColor;
    case SnackBarBackground::Red:
        return snackRedColor;
    case SnackBarBackground::Default:
        break;
    }
    return snackDefaultColor;
}

} // namespace

SnackBar::SnackBar(QWidget *parent, std::chrono::milliseconds duration)
    : QWidget(parent), label_(new QLabel(this))
{
    setObjectName(QStringLiteral("snackBar"));
    // A plain QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    label_->setObjectName(QStringLiteral("snackBarText"));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 14, 24, 14);
    layout->addWidget(label_);
    timer_.setSingleShot(true);
    timer_.setInterval(duration);
    connect(&timer_, &QTimer::timeout, this, &SnackBar::showNext);
    hide();
}

void SnackBar::enqueue(const QString &text, SnackBarBackground background, const QString &terminalId)
{
    if (!terminalId.isEmpty())
        std::erase_if(queue_, [&](const Message &m) { return m.terminalId == terminalId; });
    queue_.push_back({text, background, terminalId});
    if (!showing_)
        showNext();
}

void SnackBar::withdraw(const QString &terminalId)
{
    if (terminalId.isEmpty())
        return;
    std::erase_if(queue_, [&](const Message &m) { return m.terminalId == terminalId; });
    if (showing_ && currentTerminal_ == terminalId) {
        timer_.stop();
        showNext();
    }
}

void SnackBar::showNext()
{
    if (queue_.empty()) {
        showing_ = false;
        currentTerminal_.clear();
        hide();
        return;
    }
    const Message message = std::move(queue_.front());
    queue_.pop_front();
    current_ = message.background;
    currentTerminal_ = message.terminalId;
    showing_ = true;
    label_->setText(message.text);
    setStyleSheet(QStringLiteral("#snackBar { background: %1; border-radius: 6px; }"
                                 "#snackBarText { color: white; font-size: 14px; }")
                      .arg(backgroundColor(message.background).name()));
    place();
    show();
    raise();
    timer_.start();
}

void SnackBar::place()
{
    const QWidget *host = parentWidget();
    if (!host)
        return;
    const int margin = 12;
    const int width = host->width() - 2 * margin;
    // heightForWidth is negative when the height does not depend on the width; the size hint then
    // serves. In a host 1280 wide the bar is 1256 wide, with 12 left free at the sides and below.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry(margin, host->height() - height - margin, width, height);
}

} // namespace rollmere::window
