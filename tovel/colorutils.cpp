/*
 * Color helpers for scripts: splitting a color into components, writing and reading hex strings
 * with alpha first, bounding alpha, and sampling one pixel from a screen or an image. Parsing
 * handles #RRGGBB and #AARRGGBB itself and leaves other forms to QColor. Sampled pixels are
 * returned opaque.
 */
#include "colorutils.h"

#include "imageutils.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <limits>

namespace {

// Reads two characters as one hex byte; for "#80FF0000", position 1 gives 0x80 = 128.
int hexPair(const QString &text, int position)
{
    // A pair that is not hexadecimal fails the conversion, which gives 0.
    return (QLatin1String("0x") + text.mid(position, 2)).toUShort(nullptr, 16);
}

// Only these types count as script numbers; anything else takes the integer branch of setAlpha.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

ColorUtils::ColorUtils(QObject *parent) : QObject(parent) { }

// With asFloat the 16-bit channels are scaled to 0..1, so 65535 becomes 1.0; otherwise the
// channels are ints from 0 to 255.
QVariantMap ColorUtils::colorComponents(const QColor &color, bool asFloat)
{
    QVariantMap components;
    components.insert(QStringLiteral("isValid"), color.isValid());
    if (asFloat) {
        const QRgba64 rgba = color.rgba64();
        components.insert(QStringLiteral("r"), rgba.red() / 65535.0);
        components.insert(QStringLiteral("g"), rgba.green() / 65535.0);
        components.insert(QStringLiteral("b"), rgba.blue() / 65535.0);
        components.insert(QStringLiteral("a"), rgba.alpha() / 65535.0);
    } else {
        components.insert(QStringLiteral("r"), color.red());
        components.insert(QStringLiteral("g"), color.green());
        components.insert(QStringLiteral("b"), color.blue());
        components.insert(QStringLiteral("a"), color.alpha());
    }
    return components;
}

QString ColorUtils::colorName(const QColor &color)
{
    // Alpha comes first, so opaque red gives #FFFF0000, the nine-character form that parseColor
    // reads back.
    return QString::asprintf("#%08X", color.rgba());
}

QColor ColorUtils::parseColor(const QString &colorString)
{
    if (colorString.startsWith(QLatin1Char('#'))) {
        if (colorString.length() == 7)
            return QColor(hexPair(colorString, 1), hexPair(colorString, 3), hexPair(colorString, 5),
                          255);
        // Read as #AARRGGBB, with alpha at position 1, then red, green and blue.
        if (colorString.length() == 9)
            return QColor(hexPair(colorString, 3), hexPair(colorString, 5), hexPair(colorString, 7),
                          hexPair(colorString, 1));
    }
    // Other strings, including hex of other lengths, go to QColor, which may give an invalid
    // color.
    return QColor::fromString(colorString);
}

QColor ColorUtils::setAlpha(const QColor &color, const QVariant &alpha)
{
    QColor result(color);
    // Scripts used to hand every number over as a double; the QML engine now
    // hands whole numbers over as integers. A number from a script still
    // means a fraction, so setAlpha(c, 1) stays opaque.
    // Values out of range are limited to it, as QColor itself would.
    if (isNumber(alpha))
        result.setAlphaF(float(qBound(0.0, alpha.toDouble(), 1.0)));
    else
        result.setAlpha(qBound(0, alpha.toInt(), 255));
    return result;
}

QColor ColorUtils::grabColorFromScreen(const QPoint &screenPos)
{
    // A point with both coordinates at INT_MAX means "use the cursor position".
    constexpr int cursorPosition = std::numeric_limits<int>::max();
    QPoint position = screenPos;
    if (position.x() == cursorPosition && position.y() == cursorPosition)
        position = QCursor::pos();

    // A point outside every screen falls back to the primary screen.
    QScreen *screen = QGuiApplication::screenAt(position);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QColor();
    const QImage grabbed = screen->grabWindow(0, position.x(), position.y(), 1, 1).toImage();
    if (grabbed.isNull())
        return QColor();
    QColor colour = grabbed.pixelColor(0, 0);
    colour.setAlpha(255);
    return colour;
}

QColor ColorUtils::grabColorFromImage(const QVariant &image, int posX, int posY)
{
    QImage source;
    // An image that cannot be converted, is null, or lacks the point gives an invalid color.
    if (!ImageUtils::variantToImage(image, source) || source.isNull() || !source.valid(posX, posY))
        return QColor();
    QColor colour = source.pixelColor(posX, posY);
    colour.setAlpha(255);
    return colour;
}
