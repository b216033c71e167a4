#pragma once

#include <QQuickPaintedItem>
#include <QVariantMap>

// An item that finds out which paint engine draws the scene, so that the
// interface can adapt to the graphics system in use. Once painted it shows a
// small red square. GUI thread; the scene graph calls paint() on its render
// thread while the GUI thread is blocked.
class GraphicsInfoItem : public QQuickPaintedItem
{
    Q_OBJECT

public:
    // The type reported before the item was ever painted.
    static constexpr int NotPainted = 1000;

    explicit GraphicsInfoItem(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    // "type": the engine's type number, "name": "raster", "opengl2", ... or
    // "unknown".
    Q_INVOKABLE QVariantMap graphicsSystem() const;

    // The number of a paint engine type as the interface knows them: Qt 6
    // dropped the PostScript engine from the enumeration, which moved every
    // later type down by one; this puts them back in their old places.
    static int paintEngineTypeNumber(int qtType);

private:
    int paintEngineType_ = NotPainted;
};
