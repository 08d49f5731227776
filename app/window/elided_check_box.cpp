/*
 * Paints a check box with its title cut to the width at hand while text() keeps the full title.
 * shownText() computes the cut title, and both painting and the tooltip test rely on it.
 */
#include "app/window/elided_check_box.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace rollmere::window {

ElidedCheckBox::ElidedCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    setAccessibleName(text);
}

QString ElidedCheckBox::shownText() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style reports the area beside the indicator, so the cut follows the platform's own
    // spacing.
    const QRect textArea = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    return fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width());
}

QSize ElidedCheckBox::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // Asks for the indicator, its gap and three ellipsis widths, so that a layout may squeeze the
    // box below its full title.
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    return {indicator + fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3,
            QCheckBox::minimumSizeHint().height()};
}

void ElidedCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Changes the painting option only; setting the widget's text here would lose the full title.
    option.text = shownText();
    painter.drawControl(QStyle::CE_CheckBox, option);
}

void ElidedCheckBox::resizeEvent(QResizeEvent *event)
{
    QCheckBox::resizeEvent(event);
    // A new width can change whether the title fits; an empty tooltip shows nothing.
    setToolTip(shownText() == text() ? QString() : text());
}

} // namespace rollmere::window
