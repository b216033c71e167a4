#include "cursorarea.h"

#include "sceneutils.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQmlContext>
#include <QQuickWindow>

#include <algorithm>
#include <memory>

namespace {

Qt::CursorShape shapeOf(CursorArea::Cursor cursor)
{
    switch (cursor) {
    case CursorArea::ArrowCursor:
        return Qt::ArrowCursor;
    case CursorArea::SizeHorCursor:
        return Qt::SizeHorCursor;
    case CursorArea::SizeVerCursor:
        return Qt::SizeVerCursor;
    case CursorArea::SizeAllCursor:
        return Qt::SizeAllCursor;
    case CursorArea::SplitHCursor:
        return Qt::SplitHCursor;
    case CursorArea::SplitVCursor:
        return Qt::SplitVCursor;
    case CursorArea::WaitCursor:
        return Qt::WaitCursor;
    case CursorArea::PointingHandCursor:
        return Qt::PointingHandCursor;
    case CursorArea::DefaultCursor:
        break;
    }
    return Qt::ArrowCursor;
}

// A window's picture with a transparent background. Not every scene graph
// backend renders alpha into a window, so the scene is rendered once on black
// and once on white: where the two differ, the background showed through.
QImage grabWithTransparency(QQuickWindow *window)
{
    window->setColor(Qt::black);
    const QImage onBlack = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    window->setColor(Qt::white);
    const QImage onWhite = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    if (onBlack.isNull() || onBlack.size() != onWhite.size())
        return QImage();

    QImage result(onBlack.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(onBlack.devicePixelRatio());
    for (int y = 0; y < result.height(); ++y) {
        const QRgb *black = reinterpret_cast<const QRgb *>(onBlack.constScanLine(y));
        const QRgb *white = reinterpret_cast<const QRgb *>(onWhite.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int seenThrough =
                    std::max({ qRed(white[x]) - qRed(black[x]), qGreen(white[x]) - qGreen(black[x]),
                               qBlue(white[x]) - qBlue(black[x]) });
            const int alpha = std::clamp(255 - seenThrough, 0, 255);
            // On black the picture is already premultiplied by its alpha.
            out[x] = qRgba(std::min(qRed(black[x]), alpha), std::min(qGreen(black[x]), alpha),
                           std::min(qBlue(black[x]), alpha), alpha);
        }
    }
    return result;
}

} // namespace

CursorArea::CursorArea(QQuickItem *parent) : QQuickItem(parent) { }

void CursorArea::setCursor(Cursor cursor)
{
    if (cursor == cursor_)
        return;
    if (cursor < DefaultCursor || cursor > PointingHandCursor)
        return;

    // The default is a cursor of its own on the item, not the lack of one:
    // it hides the cursor of any item below.
    if (cursor == DefaultCursor)
        QQuickItem::setCursor(QCursor());
    else
        QQuickItem::setCursor(QCursor(shapeOf(cursor)));
    cursor_ = cursor;
    emit cursorChanged();
}

void CursorArea::setDelegate(QQmlComponent *delegate)
{
    if (delegate_ == delegate)
        return;
    delegate_ = delegate;
    emit delegateChanged();
}

void CursorArea::setHotX(int hotX)
{
    if (hotX_ == hotX)
        return;
    hotX_ = hotX;
    emit hotXChanged();
}

void CursorArea::setHotY(int hotY)
{
    if (hotY_ == hotY)
        return;
    hotY_ = hotY;
    emit hotYChanged();
}

void CursorArea::setOnDesktop()
{
    QGuiApplication::setOverrideCursor(cursorFromDelegate());
}

void CursorArea::restoreOnDesktop()
{
    QGuiApplication::restoreOverrideCursor();
}

QCursor CursorArea::cursorFromDelegate()
{
    if (!delegate_)
        return QQuickItem::cursor();

    std::unique_ptr<QObject> instance(delegate_->create(delegate_->creationContext()));
    auto *item = qobject_cast<QQuickItem *>(instance.get());
    if (!item) {
        // Only an item can be drawn. What is not one is of no use here and is
        // dropped at once; the cursor is then that of an empty picture, the
        // plain arrow.
        return QCursor();
    }

    // A private, never shown window is the scene the instance is drawn in.
    QQuickWindow scene;
    QQuickItem origin;
    origin.setParentItem(scene.contentItem());
    item->setParentItem(&origin);

    // The picture encloses the instance and all it holds, wherever they lie.
    const QRectF bounds = SceneUtils::sceneItemsBoundingRect(item);
    const QSize size(int(bounds.width()), int(bounds.height()));
    QImage picture;
    if (!size.isEmpty()) {
        origin.setPosition(-bounds.topLeft());
        scene.resize(size);
        picture = grabWithTransparency(&scene);
    }

    item->setParentItem(nullptr);
    instance.reset();

    if (picture.isNull())
        return QCursor();
    return QCursor(QPixmap::fromImage(picture), hotX_, hotY_);
}
