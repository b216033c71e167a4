/*
 * Tests the "filtered" and "base64" image providers, first by calling requestImage directly and
 * then through a QML Image in a QQuickView. initTestCase writes the fixture files into a temporary
 * folder, and the filtered tests reach them through file URLs. Each _data function fills a row
 * table that its matching test reads with QFETCH. Filtered ids put comma-separated options before
 * "@" and a URL after it, while base64 ids are PNG bytes in Base64. Every check compares the size,
 * the size written back through the pointer, and sample pixels against the red/blue halves
 * pattern.
 */
#include "imageproviders.h"
#include "quickscene.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QBuffer>
#include <QImageReader>
#include <QQmlContext>
#include <QQuickView>

#include <memory>

namespace {

// Red on the left half, blue on the right; a width of 101 puts the odd
// column on the blue side.
QImage halves(const QSize &size)
{
    // ARGB32 with opaque colours lets pixels compare directly with qRgb values. The left width/2
    // columns are painted red over the blue fill, so for width 101, columns 0 to 49 are red and 50
    // to 100 are blue.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(qRgb(0, 0, 255));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    }
    return image;
}

// Encodes the image as PNG into memory, giving either file content or a Base64 payload.
QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Restores Qt's image allocation limit when a test ends.
class AllocationLimit
{
public:
    // The current limit is saved before the new one is set, and the destructor restores it, so
    // later tests run with the previous limit.
    explicit AllocationLimit(int megabytes) : saved_(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(saved_); }

private:
    int saved_;
};

} // namespace

// The "filtered" and "base64" image providers, called directly and through
// QML images in scenes set up by the library's plug-in.
class TestImageProviders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void filtered_data();
    void filtered();
    void filteredIgnoresRequestedSize();
    void filteredScaleIsCappedByTheAllocationLimit_data();
    void filteredScaleIsCappedByTheAllocationLimit();
    void filteredFailsCleanly_data();
    void filteredFailsCleanly();

    void base64_data();
    void base64();
    void base64FailsCleanly_data();
    void base64FailsCleanly();

    void qmlImagesThroughThePlugin_data();
    void qmlImagesThroughThePlugin();

private:
    // Returns a file URL, which is the form the filtered provider loads; a relative path fails
    // (see filteredFailsCleanly).
    QString fileUrl(const QString &name) const
    {
        return QUrl::fromLocalFile(folder_.filePath(name)).toString();
    }

    // Holds the fixtures written in initTestCase; every fileUrl call resolves inside it.
    QTemporaryDir folder_;
};

void TestImageProviders::initTestCase()
{
    QVERIFY(folder_.isValid());
    // The odd width of 101 tests how scaling rounds.
    QVERIFY(halves(QSize(101, 40)).save(folder_.filePath("halves.png")));
    // A PNG whose name says JPEG: the reader goes by the content.
    QVERIFY(VelloraTest::writeFile(folder_.filePath("png.jpg"), pngBytes(halves(QSize(6, 2)))));
    // 300 identical bytes that are not an image, used for the "not a picture" row.
    QVERIFY(VelloraTest::writeFile(folder_.filePath("noise.png"), QByteArray(300, '\x7f')));
}

void TestImageProviders::filtered_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("inverted");

    const QString file = fileUrl("halves.png");
    const QString resource = QStringLiteral("qrc:/images/halves-4x2.png");
    QTest::newRow("plain") << file << QSize(101, 40) << false;
    QTest::newRow("no parameters") << "@" + file << QSize(101, 40) << false;
    // 101 x 0.5 = 50.5 is expected as 51 and 40 x 0.5 as 20. Invert and scale apply in either
    // order.
    QTest::newRow("invert, scale 0.5") << "invert,scale=0.5@" + file << QSize(51, 20) << true;
    QTest::newRow("scale first") << "scale=0.5,invert@" + file << QSize(51, 20) << true;
    QTest::newRow("last value counts") << "scale=3,scale=2@" + file << QSize(202, 80) << false;
    // "invert=no" still inverts, so only the name of an entry is read there, and unknown names and
    // empty entries are skipped.
    QTest::newRow("empty entries, unknown names")
            << ",,blur=3,invert=no,@" + file << QSize(101, 40) << true;
    // A zero or non-numeric scale leaves the size unchanged, as the two rows below show for a
    // resource too.
    QTest::newRow("scale 0") << "scale=0@" + file << QSize(101, 40) << false;
    QTest::newRow("scale not a number") << "scale=abc@" + file << QSize(101, 40) << false;
    QTest::newRow("resource, scale 2") << "scale=2@" + resource << QSize(8, 4) << false;
    QTest::newRow("resource, scale abc") << "scale=abc@" + resource << QSize(4, 2) << false;
    QTest::newRow("content decides the format") << fileUrl("png.jpg") << QSize(6, 2) << false;
}

void TestImageProviders::filtered()
{
    QFETCH(QString, id);
    QFETCH(QSize, size);
    QFETCH(bool, inverted);

    // A fresh provider per row, so nothing is shared between rows.
    FilteredImageProvider provider;
    QSize reported;
    const QImage image = provider.requestImage(id, &reported, QSize());
    QCOMPARE(image.size(), size);
    QCOMPARE(reported, size);
    // Inversion turns red (255,0,0) into cyan and blue (0,0,255) into yellow.
    const QRgb left = inverted ? qRgb(0, 255, 255) : qRgb(255, 0, 0);
    const QRgb right = inverted ? qRgb(255, 255, 0) : qRgb(0, 0, 255);
    QCOMPARE(image.pixel(0, 0) | 0xff000000u, left);
    QCOMPARE(image.pixel(size.width() - 1, size.height() - 1) | 0xff000000u, right);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 255);
}

void TestImageProviders::filteredIgnoresRequestedSize()
{
    FilteredImageProvider provider;
    QSize reported;
    // The requested 10 x 10 is ignored: only the scale option sets the size. The next call shows a
    // null size pointer is accepted.
    const QImage image =
            provider.requestImage("scale=0.5@" + fileUrl("halves.png"), &reported, QSize(10, 10));
    QCOMPARE(image.size(), QSize(51, 20));
    QCOMPARE(reported, QSize(51, 20));
    QCOMPARE(provider.requestImage(fileUrl("halves.png"), nullptr, QSize(5, 5)).size(),
             QSize(101, 40));
}

void TestImageProviders::filteredScaleIsCappedByTheAllocationLimit_data()
{
    QTest::addColumn<QString>("factor");

    QTest::newRow("20") << "20";
    QTest::newRow("1000") << "1000";
    QTest::newRow("1e9") << "1e9";
    QTest::newRow("-40") << "-40";
}

// With 1 MB and 4 bytes per pixel, 262144 pixels fit. At 101:40 that gives a width of about 813,
// hence the check for over 700. The "-40" row still yields a capped, unmirrored picture.
void TestImageProviders::filteredScaleIsCappedByTheAllocationLimit()
{
    QFETCH(QString, factor);

    // 1 MB: a 101 x 40 picture may grow to at most 262144 pixels.
    AllocationLimit limit(1);
    FilteredImageProvider provider;
    QSize reported;
    const QImage image = provider.requestImage("scale=" + factor + "@" + fileUrl("halves.png"),
                                               &reported, QSize());
    QVERIFY(!image.isNull());
    QCOMPARE(reported, image.size());
    QVERIFY2(qint64(image.width()) * image.height() * 4 <= qint64(1024) * 1024,
             qPrintable(QStringLiteral("%1 x %2").arg(image.width()).arg(image.height())));
    // Still as large as the limit allows, in the picture's proportions.
    QVERIFY(image.width() > 700);
    // 101 / 40 = 2.525; the scaled size must keep this ratio to within 0.02.
    QVERIFY(qAbs(double(image.width()) / image.height() - 101.0 / 40.0) < 0.02);
    // The top-left pixel stays red, so the capped result is neither inverted nor flipped.
    QCOMPARE(image.pixel(0, 0) | 0xff000000u, qRgb(255, 0, 0));
}

void TestImageProviders::filteredFailsCleanly_data()
{
    QTest::addColumn<QString>("id");

    QTest::newRow("relative URL") << "invert@halves.png";
    QTest::newRow("http URL") << "http://127.0.0.1:1/halves.png";
    QTest::newRow("missing file") << fileUrl("missing.png");
    // Even with a valid option the read fails, because the file content is not an image.
    QTest::newRow("not a picture") << "scale=2@" + fileUrl("noise.png");
    QTest::newRow("empty id") << "";
    QTest::newRow("folder") << QUrl::fromLocalFile(folder_.path()).toString();
}

void TestImageProviders::filteredFailsCleanly()
{
    QFETCH(QString, id);

    FilteredImageProvider provider;
    // Starting from 7 x 7 proves that a failed request writes 0 x 0 rather than leaving the size
    // untouched.
    QSize reported(7, 7);
    QVERIFY(provider.requestImage(id, &reported, QSize()).isNull());
    QCOMPARE(reported, QSize(0, 0));
}

void TestImageProviders::base64_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("size");

    QTest::newRow("own size") << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("no request") << QSize() << QSize(200, 100);
    // A request scales the picture to fit inside it while keeping 2:1, e.g. 50 x 50 gives 50 x 25,
    // and 400 x 400 scales up to 400 x 200.
    QTest::newRow("50 x 50") << QSize(50, 50) << QSize(50, 25);
    QTest::newRow("larger") << QSize(400, 400) << QSize(400, 200);
}

void TestImageProviders::base64()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, size);

    const QString id = QString::fromLatin1(pngBytes(halves(QSize(200, 100))).toBase64());
    Base64ImageProvider provider;
    QSize reported;
    const QImage image = provider.requestImage(id, &reported, requested);
    QCOMPARE(image.size(), size);
    QCOMPARE(reported, size);
    // Column 1 and column width-2 on the middle row lie well inside each half at every size in the
    // table.
    QCOMPARE(image.pixel(1, size.height() / 2) | 0xff000000u, qRgb(255, 0, 0));
    QCOMPARE(image.pixel(size.width() - 2, size.height() / 2) | 0xff000000u, qRgb(0, 0, 255));
    // Only at the native size must the decoded picture equal the source exactly. Converting to
    // ARGB32 first compares it in the same format as halves().
    if (requested == QSize(200, 100))
        QCOMPARE(image.convertToFormat(QImage::Format_ARGB32), halves(QSize(200, 100)));
}

void TestImageProviders::base64FailsCleanly_data()
{
    QTest::addColumn<QString>("id");

    const QByteArray png = pngBytes(halves(QSize(20, 10)));
    QTest::newRow("empty") << "";
    QTest::newRow("not Base64") << "%%%%";
    QTest::newRow("Base64 of text") << QString::fromLatin1(QByteArray("hello").toBase64());
    // Half a valid PNG: the header decodes but the data runs out.
    QTest::newRow("cut PNG") << QString::fromLatin1(png.left(png.size() / 2).toBase64());
}

void TestImageProviders::base64FailsCleanly()
{
    QFETCH(QString, id);

    Base64ImageProvider provider;
    QSize reported;
    // A failure must give a null image both with and without a requested size.
    QVERIFY(provider.requestImage(id, &reported, QSize(30, 30)).isNull());
    QVERIFY(provider.requestImage(id, &reported, QSize()).isNull());
}

void TestImageProviders::qmlImagesThroughThePlugin_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("left");
    QTest::addColumn<QRgb>("right");
    QTest::addColumn<int>("blend"); // columns either side of the middle that smooth scaling mixes

    // 51 wide, so the middle is 25; a blend of 1 skips only column 25.
    QTest::newRow("filtered, inverted and halved")
            << "image://filtered/invert,scale=0.5@" + fileUrl("halves.png") << QSize(51, 20)
            << qRgb(0, 255, 255) << qRgb(255, 255, 0) << 1;
    // A 4 x 2 resource scaled by 10 mixes colours near the middle. The middle is 20, so a blend of
    // 10 skips columns 11 to 29.
    QTest::newRow("filtered resource")
            << QStringLiteral("image://filtered/scale=10@qrc:/images/halves-4x2.png")
            << QSize(40, 20) << qRgb(255, 0, 0) << qRgb(0, 0, 255) << 10;
    // Unscaled, so a blend of 0 checks every column.
    QTest::newRow("base64") << "image://base64/"
                    + QString::fromLatin1(pngBytes(halves(QSize(60, 30))).toBase64())
                            << QSize(60, 30) << qRgb(255, 0, 0) << qRgb(0, 0, 255) << 0;
}

void TestImageProviders::qmlImagesThroughThePlugin()
{
    QFETCH(QString, source);
    QFETCH(QSize, size);
    QFETCH(QRgb, left);
    QFETCH(QRgb, right);
    QFETCH(int, blend);

    QQuickView view;
    // With a white window, any pixel not covered by the picture reads (255, 255, 255).
    view.setColor(Qt::white);
    TovelTest::initializeEngine(view.engine());
    // The scene's Image binds its source to this property.
    view.rootContext()->setContextProperty(QStringLiteral("pictureSource"), source);
    // loadScene gives an empty string on success, and any other text is the error.
    QCOMPARE(TovelTest::loadScene(view, R"(
import QtQuick 2.0
import Tovel 1.0
Rectangle {
    width: 100; height: 50; color: "white"
    Image { objectName: "picture"; x: 10; y: 5; cache: false; source: pictureSource; smooth: false }
}
)"),
             QString());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *picture = TovelTest::findItem(view, QStringLiteral("picture"));
    QVERIFY(picture);
    // QTRY polls while the event loop runs, because loading is asynchronous.
    QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(picture->property("sourceSize").toSize(), size);

    // Converting to RGB32 makes pixels compare with opaque qRgb values.
    const QImage shot = view.grabWindow().convertToFormat(QImage::Format_RGB32);
    // Column 9 lies just left of the picture at x = 10 and must stay white.
    QCOMPARE(shot.pixel(9, 5), qRgb(255, 255, 255));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (qAbs(x - size.width() / 2) < blend)
                continue;
            // Columns below width/2 belong to the left half, matching how halves() splits them.
            const QRgb expected = x < size.width() / 2 ? left : right;
            if (shot.pixel(10 + x, 5 + y) != expected) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, not %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(shot.pixel(10 + x, 5 + y), 8, 16)
                                         .arg(expected, 8, 16)));
            }
        }
    }
    // The column just past the right edge must be white, so the picture is drawn at its source
    // size and not stretched.
    QCOMPARE(shot.pixel(10 + size.width(), 5), qRgb(255, 255, 255));

    // The software scene graph keeps the texture of a picture still shown
    // when its window goes; dropping the picture first lets it go.
    picture->setProperty("source", QString());
    // Rendering one more frame without a source happens before the view is destroyed at the end of
    // the test.
    view.grabWindow();
}

VELLORA_TEST_MAIN(TestImageProviders)
#include "tst_imageproviders.moc"
