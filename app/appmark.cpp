/*
 * Paints the mark from shapes computed out of the item's current size, so it stays sharp at any
 * scale. geometryChange() asks for a repaint when the size changes, not on a mere move, and
 * paint() lays the white bolt over the gradient square.
 */
#include "appmark.h"

#include "ui.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

#include <array>

AppMark::AppMark(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(34, 34);
    setAntialiasing(true);
}

void AppMark::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void AppMark::paint(QPainter *p)
{
    const qreal w = width(), h = height();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);

    QLinearGradient fill(0, 0, w, h);
    fill.setColorAt(0, Ui::indigo());
    fill.setColorAt(1, Ui::blue());
    p->setBrush(fill);
    // The corner radius is 9 at the implicit size of 34 and grows in proportion: 18 at 68.
    p->drawRoundedRect(QRectF(0, 0, w, h), 9 * w / 34, 9 * h / 34);

    // The bolt in a box of 46 % x 64 % of the square, centred.
    const qreal bw = w * 0.46, bh = h * 0.64;
    const qreal x0 = (w - bw) / 2, y0 = (h - bh) / 2;
    // Corners as fractions of the bolt's box, in drawing order.
    static constexpr std::array<QPointF, 6> outline = {
        QPointF(0.70, 0.00), QPointF(0.04, 0.58), QPointF(0.46, 0.58),
        QPointF(0.30, 1.00), QPointF(0.96, 0.40), QPointF(0.54, 0.40)};
    QPolygonF bolt;
    for (const QPointF &pt : outline)
        bolt << QPointF(x0 + pt.x() * bw, y0 + pt.y() * bh);
    p->setBrush(Qt::white);
    p->drawPolygon(bolt);
}
