/*
 * Scales sizes and rectangles by a factor or to fit a target size for scripts, keeping no state
 * between calls; integer and floating overloads share each rule.
 */
#include "graphicsutils.h"

#include <cmath>

GraphicsUtils::GraphicsUtils(QObject *parent) : QObject(parent) { }

QSize GraphicsUtils::scaledSize(const QSize &srcSize, const QSize &dstSize, int aspectMode)
{
    return srcSize.scaled(dstSize, Qt::AspectRatioMode(aspectMode));
}

QSizeF GraphicsUtils::scaledSize(const QSizeF &srcSize, const QSizeF &dstSize, int aspectMode)
{
    return srcSize.scaled(dstSize, Qt::AspectRatioMode(aspectMode));
}

QSize GraphicsUtils::scaleSize(const QSize &srcSize, qreal scale)
{
    // qRound rounds half away from zero, so a 3x5 size scaled by 0.5 becomes 2x3.
    return QSize(qRound(srcSize.width() * scale), qRound(srcSize.height() * scale));
}

QSizeF GraphicsUtils::scaleSize(const QSizeF &srcSize, qreal scale)
{
    return QSizeF(srcSize.width() * scale, srcSize.height() * scale);
}

QRect GraphicsUtils::scaleRect(const QRect &srcRect, qreal scale)
{
    // The int casts cut toward zero, unlike scaleSize: a 3x5 rectangle at 0.5 becomes 1x2, and a
    // left of -3 becomes -1.
    return QRect(int(srcRect.left() * scale), int(srcRect.top() * scale),
                 int(srcRect.width() * scale), int(srcRect.height() * scale));
}

QRectF GraphicsUtils::scaleRect(const QRectF &srcRect, qreal scale)
{
    return QRectF(std::trunc(srcRect.x() * scale), std::trunc(srcRect.y() * scale),
                  std::trunc(srcRect.width() * scale), std::trunc(srcRect.height() * scale));
}
