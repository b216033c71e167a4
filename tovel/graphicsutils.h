#pragma once

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

// Scaling of sizes and rectangles for scripts. Stateless; GUI thread only.
class GraphicsUtils : public QObject
{
    Q_OBJECT

public:
    explicit GraphicsUtils(QObject *parent = nullptr);

    // srcSize scaled to dstSize by Qt's rule for the aspect mode
    // (0 ignore, 1 keep, 2 keep by expanding).
    Q_INVOKABLE QSize scaledSize(const QSize &srcSize, const QSize &dstSize, int aspectMode = 1);
    Q_INVOKABLE QSizeF scaledSize(const QSizeF &srcSize, const QSizeF &dstSize, int aspectMode = 1);
    // Width and height multiplied by scale, rounded to the nearest integer.
    Q_INVOKABLE QSize scaleSize(const QSize &srcSize, qreal scale);
    Q_INVOKABLE QSizeF scaleSize(const QSizeF &srcSize, qreal scale);
    // Left, top, width and height multiplied by scale, each cut toward zero
    // to a whole number.
    Q_INVOKABLE QRect scaleRect(const QRect &srcRect, qreal scale);
    Q_INVOKABLE QRectF scaleRect(const QRectF &srcRect, qreal scale);
};
