/*
 * Tests the colour helpers of ColorUtils: parsing text into colours, naming colours as upper-case
 * #AARRGGBB, splitting them into integer or fractional components, replacing alpha from loosely
 * typed values, and reading a pixel from images, pixmaps and the screen. Most checks are
 * data-driven: each _data slot fills QTest columns, and the matching slot fetches a row and
 * compares. The same calls are then made from script through UtilityEngine, so the conversion of
 * script values (numbers, booleans, text, images) into the C++ arguments is checked too.
 * grabColorFromScreen needs a real top-level window painted in a known colour, which ColourWindow
 * supplies.
 */
#include "colorutils.h"
#include "testsupport.h"
#include "utilityengine.h"

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>

Q_DECLARE_METATYPE(QColor)

namespace {

// A top-level window painted in one colour, which the offscreen platform
// hands out when the desktop is grabbed.
class ColourWindow : public QRasterWindow
{
public:
    // Only stores the colour; nothing is painted until the window is exposed and gets a paint
    // event.
    explicit ColourWindow(const QColor &colour) : colour_(colour) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Source mode writes the colour as given instead of blending it over what the backing
        // store held, so the grab reads exactly this colour.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), size()), colour_);
    }

private:
    QColor colour_;
};

// Builds the 1x1 image in ARGB32 first, where setPixel takes the QRgb directly, and converts only
// afterwards; for Format_Indexed8 that conversion makes a one-entry colour table, so the indexed
// row still reads back the same colour.
QImage onePixel(QRgb pixel, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, pixel);
    return image.convertToFormat(format);
}

} // namespace

class TestColorUtils : public QObject
{
    Q_OBJECT

private slots:
    void parseColor_data();
    void parseColor();
    void colorName_data();
    void colorName();
    void colorComponents_data();
    void colorComponents();
    void setAlpha_data();
    void setAlpha();
    void grabColorFromImage_data();
    void grabColorFromImage();
    void grabColorFromImageLeavesTheImage();
    void grabColorFromScreen();
    void scriptCalls_data();
    void scriptCalls();
    void scriptImageColour();

private:
    // All slots call this one instance.
    ColorUtils utils_;
};

void TestColorUtils::parseColor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QRgb>("rgba");

    // Two lengths are read as hex pairs: six digits as RRGGBB with alpha 255, and eight as
    // AARRGGBB, where #80336699 gives alpha 0x80 = 128 and red 0x33 = 51.
    QTest::newRow("#RRGGBB") << "#336699" << true << qRgba(51, 102, 153, 255);
    QTest::newRow("#AARRGGBB") << "#80336699" << true << qRgba(51, 102, 153, 128);
    QTest::newRow("lower case") << "#80abcdef" << true << qRgba(0xab, 0xcd, 0xef, 0x80);
    // Qt's own parser refuses these; read pair by pair they still give colours.
    QTest::newRow("pair not hexadecimal") << "#zz6699" << true << qRgba(0, 102, 153, 255);
    // Each pair is read on its own, and a pair that fails gives 0: in #12345g only the blue pair
    // 5g fails, so blue is 0 while red 0x12 and green 0x34 survive.
    QTest::newRow("last pair not hexadecimal") << "#12345g" << true << qRgba(0x12, 0x34, 0, 255);
    QTest::newRow("alpha pair not hexadecimal") << "#xx336699" << true << qRgba(51, 102, 153, 0);
    // The pair -1 does not count as hexadecimal either, so the alpha of #-1336699 is 0 while the
    // colour channels still parse.
    QTest::newRow("signed pair") << "#-1336699" << true << qRgba(51, 102, 153, 0);
    // Other lengths and names go to Qt's parser.
    QTest::newRow("#RGB") << "#369" << true << qRgba(0x33, 0x66, 0x99, 255);
    QTest::newRow("#RRRRGGGGBBBB") << "#ffff00000000" << true << qRgba(255, 0, 0, 255);
    // Five characters after # match neither pair layout nor any form Qt accepts, so the result is
    // an invalid colour.
    QTest::newRow("five characters") << "#3366" << false << QRgb(0);
    QTest::newRow("SVG name") << "steelblue" << true << qRgba(70, 130, 180, 255);
    QTest::newRow("transparent") << "transparent" << true << qRgba(0, 0, 0, 0);
    QTest::newRow("unknown name") << "nonsense" << false << QRgb(0);
    // Empty text gives an invalid colour rather than black.
    QTest::newRow("empty") << "" << false << QRgb(0);
}

void TestColorUtils::parseColor()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QRgb, rgba);

    const QColor colour = utils_.parseColor(text);
    // The rgba value is compared only for valid rows; an invalid colour is checked for validity
    // alone.
    QCOMPARE(colour.isValid(), valid);
    if (valid)
        QCOMPARE(colour.rgba(), rgba);
}

void TestColorUtils::colorName_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("name");

    // Names always have eight upper-case hex digits with alpha first, so an opaque colour starts
    // with FF.
    QTest::newRow("opaque") << QColor(51, 102, 153) << "#FF336699";
    QTest::newRow("upper-case digits") << QColor(0xab, 0xcd, 0xef, 0x12) << "#12ABCDEF";
    // Each channel is padded to two digits, so blue 1 becomes 01 and no digit is dropped.
    QTest::newRow("leading zeros") << QColor(0, 0, 1, 0) << "#00000001";
    QTest::newRow("white") << QColor(Qt::white) << "#FFFFFFFF";
}

void TestColorUtils::colorName()
{
    QFETCH(QColor, colour);
    QFETCH(QString, name);
    QCOMPARE(utils_.colorName(colour), name);
}

void TestColorUtils::colorComponents_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("components"); // r, g, b, a

    QTest::newRow("half transparent")
            << QColor(51, 102, 153, 128) << true << QList<int>{ 51, 102, 153, 128 };
    QTest::newRow("opaque white") << QColor(Qt::white) << true << QList<int>{ 255, 255, 255, 255 };
    QTest::newRow("transparent black") << QColor(0, 0, 0, 0) << true << QList<int>{ 0, 0, 0, 0 };
    QTest::newRow("from HSV") << QColor::fromHsv(0, 255, 255) << true
                              << QList<int>{ 255, 0, 0, 255 };
    // An invalid QColor still yields numbers (0, 0, 0, 255) but with isValid false, so callers
    // must read isValid rather than judge by the channels.
    QTest::newRow("invalid") << QColor() << false << QList<int>{ 0, 0, 0, 255 };
}

void TestColorUtils::colorComponents()
{
    QFETCH(QColor, colour);
    QFETCH(bool, valid);
    QFETCH(QList<int>, components);

    const QStringList keys{ "r", "g", "b", "a" };
    const QVariantMap integers = utils_.colorComponents(colour);
    // Both forms hold exactly five keys: r, g, b, a and isValid.
    QCOMPARE(integers.size(), 5);
    QCOMPARE(integers.value("isValid"), QVariant(valid));
    const QVariantMap fractions = utils_.colorComponents(colour, true);
    QCOMPARE(fractions.size(), 5);
    QCOMPARE(fractions.value("isValid"), QVariant(valid));
    for (int i = 0; i < keys.size(); ++i) {
        // Without asFloat every channel is an int; with it, each is a double equal to the channel
        // over 255, e.g. alpha 128 gives about 0.50196, checked to within 1e-9.
        QCOMPARE(integers.value(keys[i]).typeId(), QMetaType::Int);
        QCOMPARE(integers.value(keys[i]).toInt(), components[i]);
        QCOMPARE(fractions.value(keys[i]).typeId(), QMetaType::Double);
        QVERIFY2(qAbs(fractions.value(keys[i]).toDouble() - components[i] / 255.0) < 1e-9,
                 qPrintable(keys[i]));
    }
}

void TestColorUtils::setAlpha_data()
{
    QTest::addColumn<QVariant>("alpha");
    QTest::addColumn<int>("expected");

    // Fractions are scaled by 255 and rounded: 0.5 gives 127.5, which rounds to 128, and 0.25
    // gives 63.75, which rounds to 64.
    QTest::newRow("fraction 0.5") << QVariant(0.5) << 128;
    QTest::newRow("fraction 0.25") << QVariant(0.25) << 64;
    QTest::newRow("fraction 0") << QVariant(0.0) << 0;
    QTest::newRow("fraction 1") << QVariant(1.0) << 255;
    // A script number is always a fraction: 128 is far above 1.
    QTest::newRow("number 128") << QVariant(128.0) << 255;
    // Whole numbers are treated as fractions as well, so 128 and 1 both give full alpha 255, and 0
    // gives 0.
    QTest::newRow("whole number 128") << QVariant(128) << 255;
    QTest::newRow("whole number 1") << QVariant(1) << 255;
    QTest::newRow("whole number 0") << QVariant(0) << 0;
    // Values below zero stop at 0.
    QTest::newRow("negative fraction") << QVariant(-0.5) << 0;
    // Anything else is read as an integer 0-255.
    QTest::newRow("true") << QVariant(true) << 1;
    QTest::newRow("false") << QVariant(false) << 0;
    QTest::newRow("text 128") << QVariant(QStringLiteral("128")) << 128;
    // Text is parsed as an integer and clamped, so 300 gives 255; text that is not a number
    // converts to 0.
    QTest::newRow("text 300") << QVariant(QStringLiteral("300")) << 255;
    QTest::newRow("text not a number") << QVariant(QStringLiteral("half")) << 0;
    // An empty variant also converts to 0, which makes the colour fully transparent.
    QTest::newRow("nothing") << QVariant() << 0;
}

void TestColorUtils::setAlpha()
{
    QFETCH(QVariant, alpha);
    QFETCH(int, expected);

    // Only alpha may change; the red, green and blue of the source must come through untouched.
    const QColor original(51, 102, 153, 200);
    const QColor result = utils_.setAlpha(original, alpha);
    QCOMPARE(result.alpha(), expected);
    QCOMPARE(result.red(), 51);
    QCOMPARE(result.green(), 102);
    QCOMPARE(result.blue(), 153);
}

void TestColorUtils::grabColorFromImage_data()
{
    QTest::addColumn<QVariant>("image");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QRgb>("rgba");

    // An opaque black 3x2 picture with two marked pixels: a fully transparent red at (0, 0) and a
    // partly transparent colour at the last pixel (2, 1).
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 255));
    picture.setPixel(0, 0, qRgba(255, 0, 0, 0));
    picture.setPixel(2, 1, qRgba(10, 20, 30, 77));

    // The grabbed colour is opaque: the pixel's alpha 0 is dropped, which leaves qRgb(255, 0, 0)
    // with alpha 255.
    QTest::newRow("transparent red")
            << QVariant(picture) << QPoint(0, 0) << true << qRgb(255, 0, 0);
    QTest::newRow("last pixel") << QVariant(picture) << QPoint(2, 1) << true << qRgb(10, 20, 30);
    // x equal to the width, y equal to the height, and negative coordinates all lie outside the
    // image and give an invalid colour.
    QTest::newRow("right of it") << QVariant(picture) << QPoint(3, 1) << false << QRgb(0);
    QTest::newRow("below it") << QVariant(picture) << QPoint(0, 2) << false << QRgb(0);
    QTest::newRow("negative") << QVariant(picture) << QPoint(-1, 0) << false << QRgb(0);
    QTest::newRow("indexed") << QVariant(onePixel(qRgb(0, 0, 255), QImage::Format_Indexed8))
                             << QPoint(0, 0) << true << qRgb(0, 0, 255);
    // A QPixmap held in the variant is read the same way as an image.
    QTest::newRow("pixmap") << QVariant(QPixmap::fromImage(onePixel(qRgb(1, 2, 3)))) << QPoint(0, 0)
                            << true << qRgb(1, 2, 3);
    // A null image, text, or an empty variant counts as no image and yields an invalid colour.
    QTest::newRow("null image") << QVariant(QImage()) << QPoint(0, 0) << false << QRgb(0);
    QTest::newRow("text") << QVariant(QStringLiteral("image")) << QPoint(0, 0) << false << QRgb(0);
    QTest::newRow("nothing") << QVariant() << QPoint(0, 0) << false << QRgb(0);
}

void TestColorUtils::grabColorFromImage()
{
    QFETCH(QVariant, image);
    QFETCH(QPoint, position);
    QFETCH(bool, valid);
    QFETCH(QRgb, rgba);

    const QColor colour = utils_.grabColorFromImage(image, position.x(), position.y());
    QCOMPARE(colour.isValid(), valid);
    if (valid)
        QCOMPARE(colour.rgba(), rgba);
}

void TestColorUtils::grabColorFromImageLeavesTheImage()
{
    // A premultiplied picture as a scene grab gives it: the colour is the
    // pixel's own, not its premultiplied value.
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    // setPixelColor stores the premultiplied value, so red 200 at alpha 128 is held near 100, and
    // reading it back has to undo that.
    image.setPixelColor(0, 0, QColor(200, 100, 50, 128));
    const QImage before = image.copy();

    const QColor colour = utils_.grabColorFromImage(QVariant(image));
    QCOMPARE(colour.alpha(), 255);
    // A tolerance of 2 covers the rounding lost when the channel was multiplied by alpha and then
    // divided back.
    QVERIFY(qAbs(colour.red() - 200) <= 2);
    QVERIFY(qAbs(colour.green() - 100) <= 2);
    QVERIFY(qAbs(colour.blue() - 50) <= 2);
    // The grab has to do its own conversion and leave the caller's image as it was.
    QCOMPARE(image, before);
}

void TestColorUtils::grabColorFromScreen()
{
    ColourWindow window(QColor(40, 80, 120));
    // The window covers x 100 to 149 and y 120 to 159, so (110, 130) lies inside and (149, 159) is
    // its bottom-right pixel.
    window.setGeometry(100, 120, 50, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Painted and flushed into the backing store the grab reads.
    QTRY_COMPARE_WITH_TIMEOUT(utils_.grabColorFromScreen(QPoint(110, 130)), QColor(40, 80, 120),
                              10000);
    // The bottom-right corner checks that the grab reads the pixel at the point itself, not one
    // beyond it.
    QCOMPARE(utils_.grabColorFromScreen(QPoint(149, 159)), QColor(40, 80, 120));

    // The default point is the mouse cursor's position.
    QCursor::setPos(125, 140);
    // The cursor position is checked first, so a platform that fails to move the cursor is not
    // mistaken for a grab error.
    QCOMPARE(QCursor::pos(), QPoint(125, 140));
    QCOMPARE(utils_.grabColorFromScreen(), QColor(40, 80, 120));
}

void TestColorUtils::scriptCalls_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QVariant>("expected");

    // With one argument colorComponents gives integers, so alpha 0x80 reads as 128.
    QTest::newRow("components without asFloat")
            << "ColorUtils.colorComponents('#80336699').a" << QVariant(128);
    // As a fraction, alpha is 128 / 255, about 0.50196; times 1000 and rounded, that is 502.
    QTest::newRow("components as fractions")
            << "Math.round(ColorUtils.colorComponents('#80336699', true).a * 1000)"
            << QVariant(502);
    QTest::newRow("components of an invalid colour")
            << "ColorUtils.colorComponents('nonsense').isValid" << QVariant(false);
    QTest::newRow("name") << "ColorUtils.colorName(Qt.rgba(0.2, 0.4, 0.6, 1))"
                          << QVariant("#FF336699");
    // The zz pair parses as 0, so red is 0 and the name is #FF006699.
    QTest::newRow("parsed") << "ColorUtils.colorName(ColorUtils.parseColor('#zz6699'))"
                            << QVariant("#FF006699");
    QTest::newRow("alpha from a fraction")
            << "ColorUtils.colorComponents(ColorUtils.setAlpha('red', 0.5)).a" << QVariant(128);
    // The script number 128 counts as a fraction above 1, so alpha becomes full 255, even when
    // starting from a transparent colour.
    QTest::newRow("alpha from a whole number")
            << "ColorUtils.colorComponents(ColorUtils.setAlpha('#00ff0000', 128)).a"
            << QVariant(255);
    QTest::newRow("alpha from 1")
            << "ColorUtils.colorComponents(ColorUtils.setAlpha('#00ff0000', 1)).a" << QVariant(255);
    // A script true takes the integer path and gives alpha 1.
    QTest::newRow("alpha from true")
            << "ColorUtils.colorComponents(ColorUtils.setAlpha('red', true)).a" << QVariant(1);
    QTest::newRow("alpha from text")
            << "ColorUtils.colorComponents(ColorUtils.setAlpha('red', '64')).a" << QVariant(64);
    // Without a point the grab still returns a colour value, which a script sees as an object.
    QTest::newRow("screen colour without a point")
            << "typeof ColorUtils.grabColorFromScreen()" << QVariant("object");
    QTest::newRow("image colour of no image")
            << "ColorUtils.colorComponents(ColorUtils.grabColorFromImage('picture')).isValid"
            << QVariant(false);
    // false is no image, so the colour is invalid even with explicit coordinates.
    QTest::newRow("image colour of false")
            << "ColorUtils.colorComponents(ColorUtils.grabColorFromImage(false, 0, 0)).isValid"
            << QVariant(false);
}

void TestColorUtils::scriptCalls()
{
    QFETCH(QString, expression);
    QFETCH(QVariant, expected);

    // Each row gets a fresh engine, so no script state carries over between rows.
    UtilityEngine engine;
    QVariant result;
    SCRIPT_EVALUATE(engine, expression, result);
    QCOMPARE(result, expected);
}

void TestColorUtils::scriptImageColour()
{
    UtilityEngine engine;
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 255));
    image.setPixel(0, 0, qRgba(255, 0, 0, 0));
    image.setPixel(1, 1, qRgba(0, 255, 0, 10));
    // The image is handed over as the property picture, the name the expressions below use.
    engine.setProperty("picture", QVariant(image));

    QVariant result;
    // Without the trailing arguments: the pixel (0, 0).
    SCRIPT_EVALUATE(engine, "ColorUtils.colorName(ColorUtils.grabColorFromImage(picture))", result);
    QCOMPARE(result, QVariant("#FFFF0000"));
    // With only x given, y is 0: pixel (1, 0) is opaque black from the fill, so the name is
    // #FF000000.
    SCRIPT_EVALUATE(engine, "ColorUtils.colorName(ColorUtils.grabColorFromImage(picture, 1))",
                    result);
    QCOMPARE(result, QVariant("#FF000000"));
    SCRIPT_EVALUATE(engine, "ColorUtils.colorName(ColorUtils.grabColorFromImage(picture, 1, 1))",
                    result);
    // Pixel (1, 1) had alpha 10; the grab drops it and names pure green as #FF00FF00.
    QCOMPARE(result, QVariant("#FF00FF00"));
    // An image made by a script travels the same way.
    SCRIPT_EVALUATE(engine,
                    "ColorUtils.colorName(ColorUtils.grabColorFromImage("
                    "ImageUtils.fill(ImageUtils.empty(Qt.size(2, 2)), '#200000ff'), 1, 1))",
                    result);
    // The filled colour has alpha 0x20, yet the grab reports it as opaque #FF0000FF.
    QCOMPARE(result, QVariant("#FF0000FF"));
}

VELLORA_TEST_MAIN(TestColorUtils)
#include "tst_colorutils.moc"
