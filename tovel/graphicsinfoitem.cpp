/*
 * The paint engine type is recorded while painting and later mapped to a name for scripts. paint()
 * must run at least once before graphicsSystem() reports anything but NotPainted, which falls to
 * "unknown".
 */
#include "graphicsinfoitem.h"

#include <QPaintEngine>
#include <QPainter>

GraphicsInfoItem::GraphicsInfoItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    setWidth(0);
    setHeight(0);
}

void GraphicsInfoItem::paint(QPainter *painter)
{
    // The stored number is the renumbered one, so the switch in graphicsSystem() compares against
    // the older numbering.
    if (QPaintEngine *engine = painter->paintEngine())
        paintEngineType_ = paintEngineTypeNumber(engine->type());
    painter->fillRect(QRectF(0, 0, 10, 10), QColor(255, 0, 0, 255));
}

QVariantMap GraphicsInfoItem::graphicsSystem() const
{
    QString name;
    switch (paintEngineType_) {
    case 0:
        name = QStringLiteral("x11");
        break;
    case 1:
        name = QStringLiteral("windows");
        break;
    case 2:
        name = QStringLiteral("quickdraw");
        break;
    case 3:
        name = QStringLiteral("coregraphics");
        break;
    case 5:
        name = QStringLiteral("qws");
        break;
    case 7:
        name = QStringLiteral("opengl");
        break;
    case 10:
        name = QStringLiteral("raster");
        break;
    case 11:
        name = QStringLiteral("direct3d");
        break;
    case 13:
        name = QStringLiteral("openvg");
        break;
    case 14:
        name = QStringLiteral("opengl2");
        break;
    case 15:
        name = QStringLiteral("paintbuffer");
        break;
    default:
        name = QStringLiteral("unknown");
        break;
    }
    return { { QStringLiteral("type"), paintEngineType_ }, { QStringLiteral("name"), name } };
}

int GraphicsInfoItem::paintEngineTypeNumber(int qtType)
{
    // X11 to QWindowSystem (0-5) and the user types (50 and up) kept their
    // numbers; OpenGL to Direct2D follow the missing PostScript (6).
    if (qtType >= QPaintEngine::OpenGL && qtType <= QPaintEngine::Direct2D)
        return qtType + 1;
    // Types outside that range, including user-defined ones, pass through unchanged.
    return qtType;
}
