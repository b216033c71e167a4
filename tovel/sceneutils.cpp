#include "sceneutils.h"

#include "rawmousearea.h"

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace {

// Items this transparent are left out of point queries together with their
// children, which cannot be more opaque than they are.
constexpr qreal transparentOpacity = 0.001;

QVariant itemToVariant(QQuickItem *item)
{
    return QVariant::fromValue(static_cast<QObject *>(item));
}

// Appends the items of item's subtree that are at scenePoint, topmost first,
// in the order the window stacks and paints them: children with a z of 0 or
// more above the item, children with a negative z below it. Hidden and fully
// transparent subtrees do not count, nor do the children of a clipping item
// outside its shape.
void collectItemsAt(QQuickItem *item, const QPointF &scenePoint, qreal parentOpacity,
                    QList<QQuickItem *> &result)
{
    if (!item->isVisible())
        return;
    const qreal opacity = parentOpacity * item->opacity();
    if (opacity < transparentOpacity)
        return;

    const bool atPoint = item->contains(item->mapFromScene(scenePoint));
    if (!atPoint && item->clip())
        return;

    const QList<QQuickItem *> children = SceneUtils::paintOrderedItems(item, false, nullptr);
    qsizetype i = children.size() - 1;
    for (; i >= 0 && children.at(i)->z() >= 0; --i)
        collectItemsAt(children.at(i), scenePoint, opacity, result);
    if (atPoint)
        result.append(item);
    for (; i >= 0; --i)
        collectItemsAt(children.at(i), scenePoint, opacity, result);
}

// The items of the window's scene at scenePoint, topmost first.
QList<QQuickItem *> sceneItemsAt(QQuickWindow *window, const QPointF &scenePoint)
{
    QList<QQuickItem *> result;
    QQuickItem *root = window->contentItem();
    collectItemsAt(root, scenePoint, 1.0, result);
    // The content item stands for the scene itself, not for one of its items.
    result.removeAll(root);
    return result;
}

void uniteBoundingRects(QQuickItem *item, QRectF &rect)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        rect |= child->mapRectToScene(child->boundingRect());
        uniteBoundingRects(child, rect);
    }
}

QVariantList toVariantList(const QList<QQuickItem *> &items)
{
    QVariantList result;
    result.reserve(items.size());
    for (QQuickItem *item : items)
        result.append(itemToVariant(item));
    return result;
}

} // namespace

bool PaintOrderFilter::accept(QQuickItem *)
{
    return false;
}

bool PaintOrderFilter::descend(QQuickItem *)
{
    return false;
}

ItemPositionPaintOrderFilter::ItemPositionPaintOrderFilter(QQuickItem *referenceItem,
                                                           const QPointF &point)
    : referenceItem_(referenceItem), point_(point)
{
}

bool ItemPositionPaintOrderFilter::accept(QQuickItem *item)
{
    return item->contains(referenceItem_->mapToItem(item, point_));
}

bool ItemPositionPaintOrderFilter::descend(QQuickItem *)
{
    return true;
}

SceneUtils::SceneUtils(QObject *parent) : QObject(parent) { }

QVariantList SceneUtils::getAllItemsInScene(QQuickItem *item, qreal itemX, qreal itemY)
{
    if (!item || !item->window())
        return QVariantList();
    return toVariantList(sceneItemsAt(item->window(), item->mapToScene(QPointF(itemX, itemY))));
}

QVariantList SceneUtils::getItemsBelow(QQuickItem *item, qreal itemX, qreal itemY)
{
    if (!item || !item->window())
        return QVariantList();
    const QList<QQuickItem *> items =
            sceneItemsAt(item->window(), item->mapToScene(QPointF(itemX, itemY)));
    const qsizetype index = items.indexOf(item);
    if (index < 0)
        return QVariantList();
    return toVariantList(items.mid(index + 1));
}

void SceneUtils::takeItemFromScene(QQuickItem *item)
{
    // Whether in a window or not, the item leaves its parent item; outside a
    // parent it belongs to no window any more.
    if (item)
        item->setParentItem(nullptr);
}

void SceneUtils::reparentItem(QQuickItem *item, QQuickItem *newParent)
{
    if (item)
        item->setParentItem(newParent);
}

QVariant SceneUtils::mappedBoundingRect(QQuickItem *targetItem, QQuickItem *sourceItem,
                                        const QRect &rect)
{
    if (!sourceItem) {
        // Without a source the rectangle is taken in scene coordinates, and
        // without a rectangle either there is nothing to map.
        if (rect.isNull())
            return QVariant(QRectF());
        if (!targetItem)
            return QVariant(QRectF(rect));
        return QVariant(targetItem->mapRectFromScene(QRectF(rect)));
    }
    const QRectF sourceRect = rect.isNull() ? sourceItem->boundingRect() : QRectF(rect);
    // A null target maps into scene coordinates.
    return QVariant(sourceItem->mapRectToItem(targetItem, sourceRect));
}

QRectF SceneUtils::sceneItemsBoundingRect(QQuickItem *sceneItem)
{
    QRectF rect(0, 0, 0, 0);
    if (!sceneItem || !sceneItem->window())
        return rect;
    uniteBoundingRects(sceneItem->window()->contentItem(), rect);
    return rect;
}

QVariant SceneUtils::takeImageFromScene(QQuickItem *sceneItem)
{
    if (!sceneItem || !sceneItem->window())
        return QVariant(QImage());
    QQuickWindow *window = sceneItem->window();

    // A window on screen gives its own size; a hidden one the size its items
    // cover, always taken from the scene origin.
    QSize size;
    if (window->isVisible()) {
        size = window->size();
    } else {
        const QRectF itemsRect = sceneItemsBoundingRect(sceneItem);
        size = QSize(qRound(itemsRect.width()), qRound(itemsRect.height()));
    }

    QImage image(size, QImage::Format_ARGB32);
    if (image.isNull())
        return QVariant(image);

    // Cleared, so that what the window does not cover stays transparent
    // rather than keeping whatever the memory held.
    image.fill(Qt::transparent);
    if (!window->size().isEmpty()) {
        const QImage rendered = window->grabWindow();
        if (!rendered.isNull()) {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // The window renders at its device pixel ratio; the picture is in
            // scene units.
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(window->size())), rendered,
                              QRectF(rendered.rect()));
        }
    }
    return QVariant(image);
}

void SceneUtils::forceUpdate(QQuickItem *item)
{
    if (!item)
        return;
    if (item->flags() & QQuickItem::ItemHasContents)
        item->update();
    if (QQuickWindow *window = item->window())
        window->update();
}

void SceneUtils::grabMouse(QQuickItem *item)
{
    if (!item)
        return;
    if (auto *rawMouseArea = qobject_cast<RawMouseArea *>(item))
        rawMouseArea->grabMouse();
    else
        item->grabMouse();
}

void SceneUtils::ungrabMouse(QQuickItem *item)
{
    if (!item)
        return;
    if (auto *rawMouseArea = qobject_cast<RawMouseArea *>(item))
        rawMouseArea->ungrabMouse();
    else
        item->ungrabMouse();
}

QList<QQuickItem *> SceneUtils::paintOrderedItems(QQuickItem *item, PaintOrderFilter *filter)
{
    return paintOrderedItems(item, true, filter);
}

QList<QQuickItem *> SceneUtils::paintOrderedItems(QQuickItem *item, bool recursive,
                                                  PaintOrderFilter *filter)
{
    QList<QQuickItem *> result;
    if (!item)
        return result;

    QList<QQuickItem *> children = item->childItems();
    // Most items keep every child at z 0, where the child order already is
    // the paint order; sort only when it is not.
    const bool stacked = std::any_of(children.cbegin(), children.cend(),
                                     [](QQuickItem *child) { return child->z() != 0; });
    if (stacked)
        std::stable_sort(children.begin(), children.end(), zValueLessThan);

    if (!recursive)
        return children;

    for (QQuickItem *child : qAsConst(children)) {
        if (filter) {
            if (filter->accept(child))
                result.append(child);
            if (filter->descend(child))
                result.append(paintOrderedItems(child, true, filter));
        } else {
            result.append(child);
            result.append(paintOrderedItems(child, true, nullptr));
        }
    }
    return result;
}

QList<QQuickItem *> SceneUtils::paintOrderedItemsAt(QQuickItem *item, const QPointF &point)
{
    ItemPositionPaintOrderFilter filter(item, point);
    return paintOrderedItems(item, &filter);
}

bool SceneUtils::zValueLessThan(QQuickItem *a, QQuickItem *b)
{
    return a->z() < b->z();
}
