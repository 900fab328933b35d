// The application's mark in the window's header: a white lightning bolt on a
// rounded square that runs from indigo (top left) to blue (bottom right).
#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class AppMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AppMark(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
};
