#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QVariant>

class QQuickItem;

// Decides which descendants a paint-order walk of SceneUtils collects and
// which it walks into. The base takes nothing and enters nothing. Filters are
// made on the caller's stack for one walk, hence no virtual destructor.
class PaintOrderFilter
{
public:
    virtual bool accept(QQuickItem *item);
    virtual bool descend(QQuickItem *item);
};

// Takes every item whose shape contains one point, given in the coordinates
// of a reference item, and walks into every item.
class ItemPositionPaintOrderFilter : public PaintOrderFilter
{
public:
    ItemPositionPaintOrderFilter(QQuickItem *referenceItem, const QPointF &point);

    bool accept(QQuickItem *item) override;
    bool descend(QQuickItem *item) override;

private:
    QQuickItem *referenceItem_; // not owned
    QPointF point_;
};

// What scripts need of the scene behind their items: the items under a point,
// taking items out of the scene or moving them to another parent, mapped
// rectangles, a rendered picture of the scene, repaints and mouse grabs. The
// scene of an item is the item tree of its window, without the window's own
// content item. Stateless; the QML library gives each engine one instance as
// "SceneUtils". The paint-order walks are for native code only.
//
// Threads: GUI thread.
class SceneUtils : public QObject
{
    Q_OBJECT

public:
    explicit SceneUtils(QObject *parent = nullptr);

    // The order of these declarations is the order QML and the meta-object see.

    // Every item at the point (in item's coordinates), topmost first.
    Q_INVOKABLE static QVariantList getAllItemsInScene(QQuickItem *item, qreal itemX, qreal itemY);
    // The items at the point that are stacked below item; empty when item
    // itself is not at the point.
    Q_INVOKABLE static QVariantList getItemsBelow(QQuickItem *item, qreal itemX, qreal itemY);
    Q_INVOKABLE static void takeItemFromScene(QQuickItem *item);
    // A null newParent makes the item a top-level item without a scene.
    Q_INVOKABLE static void reparentItem(QQuickItem *item, QQuickItem *newParent);
    // A null rect stands for sourceItem's bounding rectangle.
    Q_INVOKABLE static QVariant mappedBoundingRect(QQuickItem *targetItem, QQuickItem *sourceItem,
                                                   const QRect &rect = QRect());
    Q_INVOKABLE static QRectF sceneItemsBoundingRect(QQuickItem *sceneItem);
    // A QImage in a variant; a null image when the item is in no scene.
    Q_INVOKABLE static QVariant takeImageFromScene(QQuickItem *sceneItem);
    Q_INVOKABLE static void forceUpdate(QQuickItem *item);
    // Outside event delivery, where Qt 6 ignores the window's own grab, the
    // item is handed every mouse event of its window through a filter, as
    // a RawMouseArea is, until it lets go, is hidden or disabled.
    Q_INVOKABLE static void grabMouse(QQuickItem *item);
    Q_INVOKABLE static void ungrabMouse(QQuickItem *item);

    // The descendants of item in paint order, each before its own
    // descendants; item itself is never part of the result. Without a filter
    // every descendant is taken.
    static QList<QQuickItem *> paintOrderedItems(QQuickItem *item, PaintOrderFilter *filter);
    // Not recursive: the children alone, in paint order and unfiltered.
    static QList<QQuickItem *> paintOrderedItems(QQuickItem *item, bool recursive,
                                                 PaintOrderFilter *filter);
    // Every descendant whose shape contains point (in item's coordinates).
    static QList<QQuickItem *> paintOrderedItemsAt(QQuickItem *item, const QPointF &point);
    static bool zValueLessThan(QQuickItem *a, QQuickItem *b);
};
