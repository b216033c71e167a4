#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Colour conversions for scripts: components, names, parsing, alpha, and
// picking a colour from the screen or from an image. Stateless; GUI thread
// only.
class ColorUtils : public QObject
{
    Q_OBJECT

public:
    explicit ColorUtils(QObject *parent = nullptr);

    // "isValid", and "r", "g", "b", "a" as integers 0-255, or with asFloat as
    // real numbers 0-1.
    Q_INVOKABLE QVariantMap colorComponents(const QColor &color, bool asFloat = false);
    // The 32-bit ARGB value as "#AARRGGBB", upper-case digits.
    Q_INVOKABLE QString colorName(const QColor &color);
    // "#RRGGBB" and "#AARRGGBB" read pair by pair (a pair that is not
    // hexadecimal reads as 0); any other text as Qt's named colours and forms.
    Q_INVOKABLE QColor parseColor(const QString &colorString);
    // A copy of color with its alpha set from alpha: a number is a fraction
    // 0-1, anything else is read as an integer 0-255.
    Q_INVOKABLE QColor setAlpha(const QColor &color, const QVariant &alpha);
    // The opaque colour of the desktop at that point; the default point
    // stands for the mouse cursor's position. Invalid when nothing could be
    // grabbed there.
    Q_INVOKABLE QColor grabColorFromScreen(const QPoint &screenPos = QPoint(2147483647,
                                                                            2147483647));
    // The pixel's colour with its alpha dropped; invalid when the variant
    // holds no image, a null image, or the point lies outside it.
    Q_INVOKABLE QColor grabColorFromImage(const QVariant &image, int posX = 0, int posY = 0);
};
