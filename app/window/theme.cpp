/*
 * Gives every widget the same look through Qt's Fusion style, a light palette with blue-grey
 * accents and a fixed font size.
 */
#include "app/window/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace rollmere::window {

void applyTheme(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf8, 0xf9, 0xfa));
    palette.setColor(QPalette::WindowText, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
    // Shares one dark blue-grey with Highlight below, so both need white text.
    palette.setColor(QPalette::Button, QColor(0x45, 0x5a, 0x64));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x45, 0x5a, 0x64));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(palette);
    // Starts from the current font, so the family stays and only the size changes.
    QFont font = app.font();
    font.setPointSizeF(10.5);
    app.setFont(font);
}

} // namespace rollmere::window
