/*
 * Paints a single line cut to the label's width while text() keeps the whole. showText() and
 * resizeEvent() both refresh the tooltip, as either can change whether the text fits.
 */
#include "app/window/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace rollmere::window {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Ignored makes layouts disregard the text's natural width, so a long text cannot push its
    // neighbours.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setWordWrap(false);
}

void ElidedLabel::showText(const QString &text)
{
    // Redraws often pass the same text, which then costs no new layout.
    if (text == this->text())
        return;
    setText(text);
    setAccessibleName(text);
    updateTip();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    // QLabel's own painting is not called, as it would draw the uncut text.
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
    setToolTip(shownText() == text() ? QString() : text());
}

} // namespace rollmere::window
