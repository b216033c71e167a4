#include "sceneutils.h"

#include "rawmousearea.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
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

// Renders the window's scene from the origin into image, which may be larger
// than the window: the content item is moved under the window one window-sized
// tile at a time, so that items outside the window's area are drawn too. A
// window without a size is given the image's size while it renders.
void renderSceneInto(QQuickWindow *window, QImage &image)
{
    const QSize windowSize = window->size();
    if (windowSize.isEmpty())
        window->resize(image.size());
    const QSize tile = window->size();
    if (tile.isEmpty())
        return;

    QQuickItem *content = window->contentItem();
    const QPointF contentPosition = content->position();
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int y = 0; y < image.height(); y += tile.height()) {
        for (int x = 0; x < image.width(); x += tile.width()) {
            content->setPosition(contentPosition - QPointF(x, y));
            const QImage rendered = window->grabWindow();
            if (rendered.isNull())
                continue;
            // The window renders at its device pixel ratio; the picture is in
            // scene units.
            painter.drawImage(QRectF(QPointF(x, y), QSizeF(tile)), rendered,
                              QRectF(rendered.rect()));
        }
    }
    painter.end();
    content->setPosition(contentPosition);
    if (windowSize.isEmpty())
        window->resize(windowSize);
}

// The window's own mouse grab can only be taken while the window delivers a
// mouse event to an item. Outside event delivery an ordinary item gets the
// same kind of grab a RawMouseArea takes: a filter on the window hands it
// every mouse event of the window, in its own coordinates, until it lets go,
// is hidden or disabled, leaves the window or dies. One item per window; the
// filter object stays with the window (a handler may let go while the filter
// delivers to it, so it is never deleted under its own feet).
class ItemMouseGrab : public QObject
{
public:
    static ItemMouseGrab *of(QQuickWindow *window)
    {
        for (QObject *child : window->children()) {
            if (auto *grab = dynamic_cast<ItemMouseGrab *>(child))
                return grab;
        }
        return nullptr;
    }

    static void grab(QQuickItem *item)
    {
        QQuickWindow *window = item->window();
        if (ItemMouseGrab *current = of(window))
            current->item_ = item;
        else
            new ItemMouseGrab(window, item);
    }

    static void release(QQuickItem *item)
    {
        if (!item->window())
            return;
        ItemMouseGrab *current = of(item->window());
        if (current && current->item_ == item)
            current->item_ = nullptr;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            break;
        default:
            return QObject::eventFilter(watched, event);
        }
        if (!item_)
            return QObject::eventFilter(watched, event);
        if (item_->window() != watched || !item_->isVisible() || !item_->isEnabled()) {
            item_ = nullptr;
            return QObject::eventFilter(watched, event);
        }
        const auto *mouse = static_cast<QMouseEvent *>(event);
        QMouseEvent local(mouse->type(), item_->mapFromScene(mouse->scenePosition()),
                          mouse->scenePosition(), mouse->globalPosition(), mouse->button(),
                          mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
        local.setTimestamp(mouse->timestamp());
        QCoreApplication::sendEvent(item_, &local);
        return true;
    }

private:
    ItemMouseGrab(QQuickWindow *window, QQuickItem *item) : QObject(window), item_(item)
    {
        window->installEventFilter(this);
    }

    QPointer<QQuickItem> item_;
};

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

    // Cleared, so that what the scene does not paint stays transparent rather
    // than keeping whatever the memory held.
    image.fill(Qt::transparent);
    renderSceneInto(window, image);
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
    if (auto *rawMouseArea = qobject_cast<RawMouseArea *>(item)) {
        rawMouseArea->grabMouse();
        return;
    }
    QQuickWindow *window = item->window();
    if (!window)
        return;
    // While the window delivers an event its own grab holds; otherwise it is
    // ignored and the item needs the filter.
    item->grabMouse();
    if (window->mouseGrabberItem() != item && item->isVisible() && item->isEnabled())
        ItemMouseGrab::grab(item);
}

void SceneUtils::ungrabMouse(QQuickItem *item)
{
    if (!item)
        return;
    if (auto *rawMouseArea = qobject_cast<RawMouseArea *>(item)) {
        rawMouseArea->ungrabMouse();
        return;
    }
    ItemMouseGrab::release(item);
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
