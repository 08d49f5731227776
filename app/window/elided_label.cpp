/*
 * Paints one line of text shortened to the width the widget has, while QLabel keeps the whole
 * string. showText stores the parts of a text and sets them joined; shownText works out the
 * shortened form afresh from the current width, so no cut text is ever stored. Painting and the
 * tooltip both ask it, and a resize therefore has only the tooltip to renew.
 */
#include "app/window/elided_label.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>

namespace rollmere::window {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Ignored lets a layout make the label narrower than its size hint, so a long text cannot push
    // its neighbours aside.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setWordWrap(false);
}

void ElidedLabel::showText(const QString &text, const QString &keptTail, const QString &detail)
{
    // Comparing text() too catches a direct setText made since the last call, which leaves the
    // three fields as they were.
    if (text == head_ && keptTail == keptTail_ && detail == detail_ && this->text() == text + keptTail)
        return;
    head_ = text;
    keptTail_ = keptTail;
    detail_ = detail;
    setText(text + keptTail);
    setAccessibleName(this->text());
    updateTip();
}

QString ElidedLabel::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    // text() may have been set directly, without a tail.
    const QString whole = text();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    if (keptTail_.isEmpty() || whole != head_ + keptTail_)
        return metrics.elidedText(whole, Qt::ElideRight, width);
    // The space between the head and the tail stays, also when the head is shortened: "key.… Trying
    // again", not "key.…Trying again".
    qsizetype words = head_.size();
    while (words > 0 && head_.at(words - 1).isSpace())
        --words;
    const QString separator = head_.mid(words);
    // With a width of 200 and 80 for separator and tail, the head gets 120. Once that is less than
    // "…" itself needs, the tail is given up and the whole text is cut at its end.
    const int headWidth = width - metrics.horizontalAdvance(separator + keptTail_);
    const int ellipsis = metrics.horizontalAdvance(QStringLiteral("…"));
    if (headWidth < ellipsis)
        return metrics.elidedText(whole, Qt::ElideRight, width);
    const QString head = metrics.elidedText(head_.left(words), Qt::ElideRight, headWidth);
    // elidedText gives "" when not even "…" fits; it does here, as measured above.
    return head + separator + keptTail_;
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int line = fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin();
    return {fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin(),
            std::max(line, QLabel::sizeHint().height())};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateTip();
}

void ElidedLabel::updateTip()
{
    const QString whole = text();
    // A detail shows in the tooltip even when nothing is cut.
    if (!detail_.isEmpty())
        setToolTip(whole.isEmpty() ? detail_ : whole + QLatin1Char('\n') + detail_);
    else
        setToolTip(shownText() == whole ? QString() : whole);
}

} // namespace rollmere::window
