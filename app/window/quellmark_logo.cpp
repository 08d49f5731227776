/*
 * Paints the mark with one routine that serves both the widget's repaint and a pixmap of a
 * requested size. The routine changes the painter's scale, clip and pen without restoring them, so
 * each caller hands it a painter of its own.
 */
#include "app/window/quellmark_logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace rollmere::window {

namespace {

// Drawn on a 100-unit square: a teal disc, a white ring with a tail and a tick inside the ring.
void paintMark(QPainter &p, qreal size)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 100.0, size / 100.0);

    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, 100, 100));
    p.setClipPath(circle);

    QLinearGradient fill(0, 0, 100, 100);
    fill.setColorAt(0, QColor(0x26, 0xa6, 0x9a));
    fill.setColorAt(1, QColor(0x00, 0x4d, 0x40));
    p.fillPath(circle, fill);

    QPen ring(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so this is the full circle, centred on (48,
    // 48) with radius 28.
    p.drawArc(QRectF(20, 20, 56, 56), 0, 360 * 16);
    p.drawLine(QPointF(62, 62), QPointF(80, 80));

    QPen tick(QColor(0xff, 0xd5, 0x4f), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    QPainterPath check;
    check.moveTo(36, 49);
    check.lineTo(45, 58);
    check.lineTo(61, 39);
    p.drawPath(check);
}

} // namespace

QuellmarkLogo::QuellmarkLogo(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("logo"));
    setFixedSize(50, 50);
}

QPixmap QuellmarkLogo::picture(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap starts with undefined pixels, and the clipped mark never reaches the corners.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintMark(p, size);
    return pixmap;
}

void QuellmarkLogo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal side = qMin(width(), height());
    // Centres the square along the longer side; this comes before the scaling in paintMark, so the
    // offset is in widget units.
    p.translate((width() - side) / 2, (height() - side) / 2);
    paintMark(p, side);
}

} // namespace rollmere::window
