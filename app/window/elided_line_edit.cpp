/*
 * Paints the field here only while it has no focus and its text is too wide; otherwise QLineEdit
 * does it. shownText tests the same two conditions as paintEvent, and cut measures against the
 * very rectangle the text is drawn in, so these must change together.
 */
#include "app/window/elided_line_edit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace rollmere::window {

namespace {

// QLineEdit keeps this much room between its contents rectangle and the text.
constexpr int textHorizontalMargin = 2;

} // namespace

ElidedLineEdit::ElidedLineEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &ElidedLineEdit::updateTip);
}

QRect ElidedLineEdit::textSpace() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    return contents.adjusted(textHorizontalMargin, 0, -textHorizontalMargin, 0);
}

bool ElidedLineEdit::cut() const
{
    return fontMetrics().horizontalAdvance(displayText()) > textSpace().width();
}

QString ElidedLineEdit::shownText() const
{
    if (hasFocus() || !cut())
        return displayText();
    return fontMetrics().elidedText(displayText(), Qt::ElideRight, textSpace().width());
}

void ElidedLineEdit::paintEvent(QPaintEvent *event)
{
    if (hasFocus() || !cut()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // The style draws only the frame and background here; the shortened text goes on top with its
    // own pen.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textSpace(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void ElidedLineEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    updateTip();
}

void ElidedLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Focus decides which of the two ways of painting applies, so the whole field is painted
    // again.
    update();
}

void ElidedLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The cursor stays where it was, for the operator who comes back to the field.
    update();
}

void ElidedLineEdit::updateTip()
{
    // cut measures displayText(), which is masked in password mode, but the tooltip would take the
    // real text(); hence the test for Normal.
    setToolTip(echoMode() == QLineEdit::Normal && cut() ? text() : QString());
}

} // namespace rollmere::window
