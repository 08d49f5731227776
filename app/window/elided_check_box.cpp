/*
 * Draws a check box whose label wraps to a second line and is cut with an ellipsis when space runs
 * out. shownText works out the visible text from the current width; painting uses it without
 * changing text(), and resizing uses it to decide whether a tool tip with the whole label is
 * needed.
 */
#include "app/window/elided_check_box.h"

#include <algorithm>

#include <QStyleOptionButton>
#include <QStylePainter>

namespace rollmere::window {

ElidedCheckBox::ElidedCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    setAccessibleName(text);
}

int ElidedCheckBox::textSpace() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
}

QString ElidedCheckBox::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = textSpace();
    const QString whole = text();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    // The first line takes as many words as fit; the second the rest, shortened if it must be.
    const QStringList words = whole.split(QLatin1Char(' '));
    // If "Show absent" fits but "Show absent students" does not, `taken` ends at 2 and "students"
    // starts the second line.
    qsizetype taken = 0;
    QString first;
    while (taken < words.size()) {
        const QString longer = first.isEmpty() ? words[taken] : first + QLatin1Char(' ') + words[taken];
        if (metrics.horizontalAdvance(longer) > width)
            break;
        first = longer;
        ++taken;
    }
    if (taken == 0)
        return metrics.elidedText(whole, Qt::ElideRight, width);
    const QString rest = words.mid(taken).join(QLatin1Char(' '));
    return first + QLatin1Char('\n') + metrics.elidedText(rest, Qt::ElideRight, width);
}

QSize ElidedCheckBox::sizeHint() const
{
    const QSize line = QCheckBox::sizeHint();
    // Room for two lines is asked for even when one is enough, so wrapping needs no new height.
    return {line.width(), std::max(line.height(), 2 * fontMetrics().lineSpacing())};
}

QSize ElidedCheckBox::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    // Leaves room for the box and three ellipsis characters, so a layout may make the check box
    // narrower than its label.
    return {indicator + fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, sizeHint().height()};
}

void ElidedCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_CheckBox, option);
}

void ElidedCheckBox::resizeEvent(QResizeEvent *event)
{
    QCheckBox::resizeEvent(event);
    // With the line break turned back into a space, the shown text equals text() when nothing was
    // cut.
    setToolTip(QString(shownText()).replace(QLatin1Char('\n'), QLatin1Char(' ')) == text() ? QString()
                                                                                           : text());
}

} // namespace rollmere::window
