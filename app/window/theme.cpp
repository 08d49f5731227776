#include "app/window/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>

namespace rollmere::window {

namespace {

// Fusion without its own faint focus frames: the window draws one ring of its own (FocusRing).
class RingedStyle final : public QProxyStyle
{
public:
    RingedStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameFocusRect)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

void applyTheme(QApplication &app)
{
    app.setStyle(new RingedStyle);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf8, 0xf9, 0xfa));
    palette.setColor(QPalette::WindowText, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Button, QColor(0x45, 0x5a, 0x64));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x45, 0x5a, 0x64));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(palette);
    QFont font = app.font();
    font.setPointSizeF(10.5);
    app.setFont(font);
}

} // namespace rollmere::window
