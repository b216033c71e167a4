/*
 * Tests ImageUtils, which passes images around as QVariant values, both through its C++ calls and
 * through scripts run by a UtilityEngine. Helpers in the anonymous namespace build small test
 * pictures with known pixels, encode PNG and JPEG bytes in memory, and make PNG files with a
 * rewritten header. Most slots are data-driven: a `_data` slot fills a table and the matching slot
 * fetches one row per run. The fixture owns one temporary folder that initTestCase fills with
 * halves.png and plain-file, and later slots read both, so initTestCase must run first.
 * Throughout, a failing call is expected to return a QVariant holding boolean false, and the input
 * images must stay unchanged.
 */
#include "imageutils.h"
#include "testsupport.h"
#include "utilityengine.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QRandomGenerator>
#include <QRegularExpression>

// Registers the enum with the meta-type system, so the `_data` tables can hold QImage::Format
// columns and QFETCH can read them back.
Q_DECLARE_METATYPE(QImage::Format)

namespace {

// The colour is always written into an ARGB32 image first and then converted. Any other format
// therefore gets the pixel as Qt's conversion makes it, not the raw word.
QImage uniform(const QSize &size, QRgb pixel, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(pixel);
    return image.convertToFormat(format);
}

// Every pixel different, so that a moved or dropped pixel shows.
QImage pattern(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(10 + 40 * x, 20 + 30 * y, 7 * (x + y), 255 - 20 * (x + y)));
    }
    return image;
}

// A picture whose left half is red and whose right half is blue.
QImage halves(const QSize &size)
{
    // Fills everything blue, then paints columns 0 to width/2 - 1 red. A 400 x 200 picture is red
    // in columns 0..199, and an odd width leaves the middle column blue.
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    }
    return image;
}

bool isFalse(const QVariant &value)
{
    // Only a variant of type bool holding false counts as a failure result. A null QVariant, int 0
    // or a null image does not pass.
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

bool holdsImage(const QVariant &value)
{
    // Checks the exact type, so a QPixmap or any other image-like value fails.
    return value.typeId() == QMetaType::QImage;
}

// The raw 32-bit word of a pixel, as the image stores it.
quint32 rawPixel(const QImage &image, int x, int y)
{
    // Reads 4 bytes at x in row y, so it only makes sense for 32-bit formats. Unlike QImage::pixel
    // it shows the stored word: the fill byte of RGB32 and premultiplied channels are seen
    // unconverted.
    return reinterpret_cast<const quint32 *>(image.constScanLine(y))[x];
}

// Compares through QImage::pixel, which returns non-premultiplied ARGB whatever the format. An
// image with no pixels counts as uniform.
bool isUniform(const QImage &image, QRgb pixel)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != pixel)
                return false;
        }
    }
    return true;
}

// Bitwise CRC-32 in reflected form, the checksum PNG stores after each chunk: start from all ones,
// shift one bit at a time, and invert at the end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four existing bytes, most significant first. For example, 100000 = 0x000186a0 becomes
// 00 01 86 a0. The array is not grown, so offset + 3 must already lie inside it.
void putBigEndian(QByteArray &data, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = char((value >> (24 - 8 * i)) & 0xffu);
}

// Encodes through a QBuffer into memory, so no file is touched. The save result is not checked; a
// failing encoder gives an empty array.
QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Same as pngBytes, but JPEG is lossy and drops alpha. These bytes only serve for truncation
// tests, never for pixel comparisons.
QByteArray jpegBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A valid PNG whose header claims a picture of width x height.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // Starts from a real, small PNG, so every byte except the patched ones stays valid and the
    // decoder can only object to the claimed size.
    QByteArray bytes = pngBytes(uniform(QSize(2, 2), qRgb(1, 2, 3)));
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ..., CRC.
    putBigEndian(bytes, 16, width);
    // The height follows the width at offset 20, both inside the IHDR data that starts at offset
    // 16.
    putBigEndian(bytes, 20, height);
    // The chunk CRC covers the type and the 13 data bytes, offsets 12..28, and sits right after
    // them at offset 29. Without recomputing it, the decoder would reject the file for its
    // checksum rather than for its size.
    putBigEndian(bytes, 29, crc32(bytes.mid(12, 17)));
    return bytes;
}

// Maps an operation name from a data row to the matching call, so one table covers all four pixel
// operations. `parameter` is passed only to maskedTransfer and applyAlpha; the other two ignore
// it.
QVariant runPixelOperation(ImageUtils &utils, const QString &operation, const QVariant &src,
                           const QVariant &dst, quint32 parameter)
{
    if (operation == QLatin1String("intensityToAlpha"))
        return utils.intensityToAlpha(src, dst);
    if (operation == QLatin1String("minAlpha"))
        return utils.minAlpha(src, dst);
    if (operation == QLatin1String("maskedTransfer"))
        return utils.maskedTransfer(src, dst, parameter);
    if (operation == QLatin1String("applyAlpha"))
        return utils.applyAlpha(src, dst, parameter);
    // An unknown name in the table aborts the whole run instead of reporting a quiet mismatch.
    qFatal("no pixel operation %s", qPrintable(operation));
}

// Matches the debug line ImageUtils::load is expected to print on failure. Every ignoreMessage
// with it requires exactly one such line, and QTest fails the slot if the expected message never
// arrives.
const QRegularExpression loadFailureLine(QStringLiteral("^ImageUtils::load: "));

} // namespace

// Test fixture: one temporary folder and one ImageUtils instance serve all slots. The script tests
// build their own UtilityEngine each time.
class TestImageUtils : public QObject
{
    Q_OBJECT

private slots:
    // Checks the folder and writes the shared files that load, save and the script tests rely on.
    void initTestCase();

    void empty_data();
    void empty();
    void targetSizesAreCappedByTheAllocationLimit_data();
    void targetSizesAreCappedByTheAllocationLimit();
    void load_data();
    void load();
    void loadTakesTheFormatFromTheContent_data();
    void loadTakesTheFormatFromTheContent();
    void loadFailsCleanly_data();
    void loadFailsCleanly();
    void save_data();
    void save();
    void saveQuality();
    void saveFails_data();
    void saveFails();
    void scaled_data();
    void scaled();
    void copy();
    void fill_data();
    void fill();
    void invert();
    void operationsFailWithoutAnImage_data();
    void operationsFailWithoutAnImage();
    void pixelOperations_data();
    void pixelOperations();
    void pixelOperationsReadEverySourceFormat_data();
    void pixelOperationsReadEverySourceFormat();
    void size_data();
    void size();

    void prepareTarget_data();
    void prepareTarget();
    void nativePixelOperations();
    void hasTransparentPixels_data();
    void hasTransparentPixels();
    void convertToGrayscale_data();
    void convertToGrayscale();
    void convertToGrayscaleOfNothing();

    void scriptLoadAndSave();
    void scriptOperations_data();
    void scriptOperations();
    void scriptPixelOperations();
    void scriptFailures_data();
    void scriptFailures();

private:
    // Every file a test reads or writes lives in the temporary folder, which QTemporaryDir removes
    // when the fixture is destroyed.
    QString path(const QString &name) const { return folder_.filePath(name); }

    QTemporaryDir folder_;
    ImageUtils utils_;
};

void TestImageUtils::initTestCase()
{
    // Every later path() depends on a usable folder, so this check comes first.
    QVERIFY(folder_.isValid());
    // halves.png is 400 x 200. The load and script tests predict the red and blue sides of scaled
    // versions of it.
    QVERIFY(halves(QSize(400, 200)).save(path("halves.png")));
    // A plain file here gives a path whose parent is not a folder, so load and save beneath it
    // must fail.
    QVERIFY(VelloraTest::writeFile(path("plain-file"), "not a folder"));
}

void TestImageUtils::empty_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fails");

    QTest::newRow("3 x 4") << QSize(3, 4) << false;
    QTest::newRow("1 x 1") << QSize(1, 1) << false;
    // A null image is no image: the call fails instead of handing one out.
    QTest::newRow("0 x 0") << QSize(0, 0) << true;
    QTest::newRow("negative") << QSize(-1, 5) << true;
    // 16000 * 16000 pixels * 4 bytes = 1,024,000,000 bytes. The test expects this size to be
    // refused rather than allocated.
    QTest::newRow("16000 x 16000, 1 GB") << QSize(16000, 16000) << true;
    // 70000 * 70000 = 4.9e9 pixels, more than an int can count, so any pixel-count arithmetic in
    // int would overflow.
    QTest::newRow("past int range") << QSize(70000, 70000) << true;
}

void TestImageUtils::empty()
{
    QFETCH(QSize, size);
    QFETCH(bool, fails);

    const QVariant result = utils_.empty(size);
    if (fails) {
        QVERIFY(isFalse(result));
        return;
    }
    // On success the result must be an image of exactly the requested size in ARGB32.
    QVERIFY(holdsImage(result));
    const QImage image = result.value<QImage>();
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), QImage::Format_ARGB32);
}

void TestImageUtils::targetSizesAreCappedByTheAllocationLimit_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("aspectMode");
    QTest::addColumn<bool>("fails");

    // The limit itself decides; these sizes lie well on either side of it.
    QTest::newRow("load, enlarged to 16000 x 16000") << "load" << QSize(16000, 16000) << 1 << true;
    // Enlarging 10 x 10 to 500 x 500 stays far below the limit and must succeed.
    QTest::newRow("load, enlarged to 500 x 500") << "load" << QSize(500, 500) << 1 << false;
    QTest::newRow("scaled to 16000 x 16000") << "scaled" << QSize(16000, 16000) << 0 << true;
    // KeepAspectRatioByExpanding turns the 10 x 10 source and a 16000 x 1 target into 16000 x
    // 16000. A target that looks small can still exceed the limit once the aspect mode is applied.
    QTest::newRow("scaled, expanding past the limit") << "scaled" << QSize(16000, 1) << 2 << true;
    // Keeping the aspect ratio inside 16000 x 10 gives only 10 x 10, so the wide request succeeds.
    QTest::newRow("scaled, keeping aspect inside") << "scaled" << QSize(16000, 10) << 1 << false;
    QTest::newRow("scaled to 0 x 0") << "scaled" << QSize(0, 0) << 0 << true;
    QTest::newRow("scaled to 300 x 300") << "scaled" << QSize(300, 300) << 0 << false;
}

void TestImageUtils::targetSizesAreCappedByTheAllocationLimit()
{
    QFETCH(QString, operation);
    QFETCH(QSize, size);
    QFETCH(int, aspectMode);
    QFETCH(bool, fails);

    // Qt treats a limit of 0 as no limit, and then the failing rows would have nothing to fail on.
    QVERIFY(QImageReader::allocationLimit() > 0);
    const QImage tiny = halves(QSize(10, 10));
    QVERIFY(tiny.save(path("tiny.png")));
    QVariant result;
    if (operation == QLatin1String("load")) {
        if (fails)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ImageUtils::load: "));
        // exact = true makes load scale to the requested size; without it the request is ignored,
        // as load_data shows.
        result = utils_.load(path("tiny.png"), size, true);
    } else {
        result = utils_.scaled(QVariant(tiny), size, aspectMode);
    }
    if (fails) {
        QVERIFY(isFalse(result));
        return;
    }
    QVERIFY(holdsImage(result));
    // The expected size is QSize::scaled with the same mode. For example, 10 x 10 into 300 x 300
    // ignoring the aspect ratio gives 300 x 300.
    QCOMPARE(result.value<QImage>().size(),
             tiny.size().scaled(size, Qt::AspectRatioMode(aspectMode)));
}

void TestImageUtils::load_data()
{
    QTest::addColumn<QSize>("requestedSize");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QSize>("expected");

    // A size of -1 x -1 means no request, so the file's own 400 x 200 comes back.
    QTest::newRow("own size") << QSize(-1, -1) << false << QSize(400, 200);
    // Without exact, a request is ignored and the picture keeps its own size.
    QTest::newRow("request ignored") << QSize(100, 100) << false << QSize(400, 200);
    // Fitting 400 x 200 into 100 x 100 while keeping the aspect ratio: width limits, 100 x 50.
    QTest::newRow("exact, fitted") << QSize(100, 100) << true << QSize(100, 50);
    // In 50 x 400 the width limits again: 400 x 200 scales by 1/8 to 50 x 25.
    QTest::newRow("exact, narrow") << QSize(50, 400) << true << QSize(50, 25);
    // exact also enlarges: 400 x 200 into 800 x 800 gives 800 x 400.
    QTest::newRow("exact, larger") << QSize(800, 800) << true << QSize(800, 400);
    QTest::newRow("exact, no request") << QSize(-1, -1) << true << QSize(400, 200);
}

void TestImageUtils::load()
{
    QFETCH(QSize, requestedSize);
    QFETCH(bool, exact);
    QFETCH(QSize, expected);

    const QVariant result = utils_.load(path("halves.png"), requestedSize, exact);
    QVERIFY(holdsImage(result));
    const QImage image = result.value<QImage>();
    QCOMPARE(image.size(), expected);
    // Probes column 1 and column width - 2 on the middle row, clear of the edges, so the sides
    // stay pure red and pure blue after scaling.
    QCOMPARE(image.pixel(1, expected.height() / 2), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(expected.width() - 2, expected.height() / 2), qRgb(0, 0, 255));
    // Checks that calling load with only a path gives the same image as passing -1 x -1 and false,
    // so the defaults match that case.
    if (!exact && requestedSize == QSize(-1, -1))
        QCOMPARE(utils_.load(path("halves.png")).value<QImage>(), image);
}

void TestImageUtils::loadTakesTheFormatFromTheContent_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");

    const QImage picture = pattern(QSize(5, 4));
    // Each file holds PNG bytes under a misleading name or no suffix, so load must detect the
    // format from the content.
    QTest::newRow("PNG named .jpg") << "png.jpg" << pngBytes(picture);
    QTest::newRow("PNG named .gif") << "png.gif" << pngBytes(picture);
    QTest::newRow("PNG named .txt") << "png.txt" << pngBytes(picture);
    QTest::newRow("PNG without suffix") << "png" << pngBytes(picture);
}

void TestImageUtils::loadTakesTheFormatFromTheContent()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);

    QVERIFY(VelloraTest::writeFile(path(fileName), contents));
    const QVariant result = utils_.load(path(fileName));
    QVERIFY(holdsImage(result));
    // The decoder may return another format. Converting to ARGB32 first lets the lossless PNG
    // compare exactly with the generated pattern.
    QCOMPARE(result.value<QImage>().convertToFormat(QImage::Format_ARGB32), pattern(QSize(5, 4)));
}

void TestImageUtils::loadFailsCleanly_data()
{
    QTest::addColumn<QString>("fileName");
    // A null QByteArray means "write nothing". QByteArray("") is empty but not null, so "empty
    // file" does create a zero-byte file.
    QTest::addColumn<QByteArray>("contents"); // null: nothing is written

    const QByteArray png = pngBytes(pattern(QSize(40, 30)));
    const QByteArray jpeg = jpegBytes(pattern(QSize(40, 30)));
    QByteArray noise(4096, Qt::Uninitialized);
    // A fixed seed gives the same noise on every run, so a failure can be reproduced.
    QRandomGenerator generator(509);
    for (char &byte : noise)
        byte = char(generator.bounded(256));

    QTest::newRow("missing file") << "missing.png" << QByteArray();
    QTest::newRow("empty file") << "empty.png" << QByteArray("");
    QTest::newRow("random bytes") << "noise.png" << noise;
    QTest::newRow("random bytes, no suffix") << "noise" << noise;
    QTest::newRow("PNG cut in half") << "half.png" << png.left(png.size() / 2);
    QTest::newRow("PNG signature only") << "signature.png" << png.left(8);
    // Drops the last 12 bytes, the length, type and CRC of the empty IEND chunk, leaving an
    // otherwise complete image without its end.
    QTest::newRow("PNG without its end") << "noend.png" << png.left(png.size() - 12);
    QTest::newRow("JPEG cut in half") << "half.jpg" << jpeg.left(jpeg.size() / 2);
    QTest::newRow("JPEG header only") << "head.jpg" << jpeg.left(100);
    // A 100000 x 100000 claim needs far more memory than the allocation limit allows. The tiny
    // real data must not be decoded into such an image.
    QTest::newRow("PNG claiming 100000 x 100000") << "huge.png" << pngClaiming(100000, 100000);
    // A header claiming zero size can only yield a null image, which load must report as failure.
    QTest::newRow("PNG claiming 0 x 0") << "nothing.png" << pngClaiming(0, 0);
    // No bytes are written; the slot creates a directory with this name instead.
    QTest::newRow("a folder") << "folder.png" << QByteArray();
    QTest::newRow("path under a plain file") << "plain-file/picture.png" << QByteArray();
}

void TestImageUtils::loadFailsCleanly()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);

    if (!contents.isNull())
        QVERIFY(VelloraTest::writeFile(path(fileName), contents));
    // Only this row turns its name into a directory, so load is handed a folder that carries an
    // image suffix.
    if (fileName == QLatin1String("folder.png"))
        QVERIFY(QDir(folder_.path()).mkpath(fileName));

    // Both load variants, plain and exact-size, must fail, and each must log exactly one failure
    // line, hence one ignoreMessage per call.
    QTest::ignoreMessage(QtDebugMsg, loadFailureLine);
    QVERIFY(isFalse(utils_.load(path(fileName))));
    QTest::ignoreMessage(QtDebugMsg, loadFailureLine);
    QVERIFY(isFalse(utils_.load(path(fileName), QSize(10, 10), true)));
}

void TestImageUtils::save_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("writtenFormat");
    QTest::addColumn<bool>("lossless");

    // A null format leaves the choice to the suffix.
    QTest::newRow("suffix png") << "a.png" << QString() << QByteArray("png") << true;
    // An empty but non-null format string must behave like a null one.
    QTest::newRow("empty format") << "b.png"
                                  << "" << QByteArray("png") << true;
    // An explicit format wins over an unknown suffix.
    QTest::newRow("format over suffix") << "c.dat"
                                        << "PNG" << QByteArray("png") << true;
    // It also wins over a conflicting suffix, so d.jpg ends up holding PNG data.
    QTest::newRow("format against suffix") << "d.jpg"
                                           << "png" << QByteArray("png") << true;
    // JPEG is lossy, so only the size is compared.
    QTest::newRow("suffix jpg") << "e.jpg" << QString() << QByteArray("jpeg") << false;
    // This row is not compared pixel for pixel, only by format and size.
    QTest::newRow("bmp") << "f.bmp" << QString() << QByteArray("bmp") << false;
}

void TestImageUtils::save()
{
    QFETCH(QString, fileName);
    QFETCH(QString, format);
    QFETCH(QByteArray, writtenFormat);
    QFETCH(bool, lossless);

    const QImage picture = pattern(QSize(6, 5));
    const QImage before = picture.copy();
    QVERIFY(utils_.save(QVariant(picture), path(fileName), format));
    // save must not write into the caller's image. Comparing with a deep copy catches any change
    // made through shared data.
    QCOMPARE(picture, before);

    QCOMPARE(QImageReader::imageFormat(path(fileName)), writtenFormat);
    QImageReader reader(path(fileName));
    // Decides by content, so d.jpg holding PNG data is read as PNG.
    reader.setDecideFormatFromContent(true);
    const QImage written = reader.read();
    QCOMPARE(written.size(), picture.size());
    if (lossless)
        QCOMPARE(written.convertToFormat(QImage::Format_ARGB32), picture);
}

void TestImageUtils::saveQuality()
{
    // Random opaque pixels compress poorly, so the quality setting shows clearly in the file size.
    // The fixed seed keeps the sizes stable between runs.
    QImage noise(64, 64, QImage::Format_RGB32);
    QRandomGenerator generator(7);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, generator.generate() | 0xff000000u);
    }
    QVERIFY(utils_.save(QVariant(noise), path("poor.jpg"), "jpg", 5));
    QVERIFY(utils_.save(QVariant(noise), path("fine.jpg"), "jpg", 95));
    // Quality 5 must produce a smaller file than 95, which shows that the fourth argument reaches
    // the encoder.
    QVERIFY(QFileInfo(path("poor.jpg")).size() < QFileInfo(path("fine.jpg")).size());
}

void TestImageUtils::saveFails_data()
{
    QTest::addColumn<QVariant>("image");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");

    const QVariant picture(pattern(QSize(3, 3)));
    QTest::newRow("text instead of an image") << QVariant("picture") << "text.png" << QString();
    QTest::newRow("nothing") << QVariant() << "no-image.png" << QString();
    QTest::newRow("false") << QVariant(false) << "false.png" << QString();
    // A QVariant that does hold a QImage, but a null one, is treated like no image.
    QTest::newRow("null image") << QVariant(QImage()) << "null.png" << QString();
    QTest::newRow("unknown suffix") << picture << "picture.unknown" << QString();
    // An unknown explicit format must fail even though the .png suffix alone would work.
    QTest::newRow("unknown format") << picture << "format.png"
                                    << "nonsense";
    QTest::newRow("under a plain file") << picture << "plain-file/picture.png" << QString();
    QTest::newRow("missing folder") << picture << "missing/picture.png" << QString();
}

void TestImageUtils::saveFails()
{
    QFETCH(QVariant, image);
    QFETCH(QString, fileName);
    QFETCH(QString, format);

    QVERIFY(!utils_.save(image, path(fileName), format));
    // A failed save must leave no file behind, not even an empty or partial one.
    QVERIFY(!QFileInfo::exists(path(fileName)));
}

void TestImageUtils::scaled_data()
{
    QTest::addColumn<QSize>("target");
    QTest::addColumn<int>("aspectMode");
    QTest::addColumn<QSize>("expected");

    // Source is halves 4 x 2. Ignoring the aspect ratio gives exactly 2 x 2.
    QTest::newRow("ignore aspect") << QSize(2, 2) << 0 << QSize(2, 2);
    // Keeping the aspect ratio, 4 x 2 fits into 2 x 2 as 2 x 1.
    QTest::newRow("keep aspect") << QSize(2, 2) << 1 << QSize(2, 1);
    // Expanding until both sides cover 2 x 2 keeps 4 x 2.
    QTest::newRow("keep by expanding") << QSize(2, 2) << 2 << QSize(4, 2);
    // Enlarging with the aspect ratio kept: 4 x 2 into 8 x 8 gives 8 x 4.
    QTest::newRow("grow") << QSize(8, 8) << 1 << QSize(8, 4);
}

void TestImageUtils::scaled()
{
    QFETCH(QSize, target);
    QFETCH(int, aspectMode);
    QFETCH(QSize, expected);

    const QImage picture = halves(QSize(4, 2));
    const QImage before = picture.copy();
    const QVariant result = utils_.scaled(QVariant(picture), target, aspectMode);
    QVERIFY(holdsImage(result));
    const QImage image = result.value<QImage>();
    QCOMPARE(image.size(), expected);
    // Fast transformation: whole pixels, no blending.
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
    // With fast transformation the corners stay pure. Any blending would mix red into the blue
    // corner.
    QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), qRgb(0, 0, 255));
    QCOMPARE(picture, before);

    // Only for mode 0 do the default arguments match, so only then is the short call compared.
    if (aspectMode == 0)
        QCOMPARE(utils_.scaled(QVariant(picture), target).value<QImage>(), image);

    // Smooth transformation blends the two halves where they meet.
    const QImage smooth = utils_.scaled(QVariant(picture), QSize(3, 1), 0, 1).value<QImage>();
    QCOMPARE(smooth.size(), QSize(3, 1));
    const QRgb middle = smooth.pixel(1, 0);
    QVERIFY(qRed(middle) > 0 && qBlue(middle) > 0);
}

void TestImageUtils::copy()
{
    const QImage picture = pattern(QSize(3, 3));
    const QImage before = picture.copy();

    const QVariant inside = utils_.copy(QVariant(picture), QRect(1, 0, 2, 2));
    QVERIFY(holdsImage(inside));
    // Inside the image the result must equal QImage::copy for the same rectangle.
    QCOMPARE(inside.value<QImage>(), picture.copy(1, 0, 2, 2));
    QCOMPARE(inside.value<QImage>().pixel(0, 0), picture.pixel(1, 0));

    // Where the rectangle leaves the image, the pixels are 0.
    const QImage across = utils_.copy(QVariant(picture), QRect(1, 1, 3, 3)).value<QImage>();
    QCOMPARE(across.size(), QSize(3, 3));
    QCOMPARE(across.pixel(0, 0), picture.pixel(1, 1));
    QCOMPARE(across.pixel(1, 1), picture.pixel(2, 2));
    // rawPixel checks the whole word, so alpha must be 0 too, not only the colour.
    QCOMPARE(rawPixel(across, 2, 0), 0u);
    QCOMPARE(rawPixel(across, 0, 2), 0u);
    QCOMPARE(rawPixel(across, 2, 2), 0u);

    // A rectangle fully outside still yields an image of the requested size, with every pixel
    // zero.
    const QImage outside = utils_.copy(QVariant(picture), QRect(10, 10, 2, 2)).value<QImage>();
    QCOMPARE(outside.size(), QSize(2, 2));
    QCOMPARE(rawPixel(outside, 1, 1), 0u);
    QCOMPARE(picture, before);
}

void TestImageUtils::fill_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<quint32>("stored");

    const QColor colour(10, 20, 30, 40);
    // The colour's ARGB value is stored as it is, read in the image's format.
    QTest::newRow("ARGB32") << QImage::Format_ARGB32 << quint32(colour.rgba());
    // Qt keeps the unused byte of RGB32 at 0xff.
    QTest::newRow("RGB32") << QImage::Format_RGB32 << (quint32(colour.rgba()) | 0xff000000u);
    // The same unpremultiplied word is expected in the premultiplied format. Read through pixel(),
    // it would give a different colour than QColor(10, 20, 30, 40).
    QTest::newRow("premultiplied") << QImage::Format_ARGB32_Premultiplied << quint32(colour.rgba());
}

void TestImageUtils::fill()
{
    QFETCH(QImage::Format, format);
    QFETCH(quint32, stored);

    // Converting the pattern gives each format a picture whose old pixels would show if fill
    // missed any.
    const QImage picture = pattern(QSize(3, 2)).convertToFormat(format);
    const QImage before = picture.copy();
    const QVariant result = utils_.fill(QVariant(picture), QColor(10, 20, 30, 40));
    QVERIFY(holdsImage(result));
    const QImage filled = result.value<QImage>();
    // fill keeps the image's format rather than converting to ARGB32.
    QCOMPARE(filled.format(), format);
    QCOMPARE(filled.size(), picture.size());
    for (int y = 0; y < filled.height(); ++y) {
        for (int x = 0; x < filled.width(); ++x)
            QCOMPARE(rawPixel(filled, x, y), stored);
    }
    QCOMPARE(picture, before);
}

void TestImageUtils::invert()
{
    const QImage picture = uniform(QSize(2, 2), qRgba(10, 20, 30, 40));
    const QImage before = picture.copy();

    // By default only the colour channels are inverted, 255 - 10 = 245 and so on, while alpha 40
    // stays.
    const QImage colours = utils_.invert(QVariant(picture)).value<QImage>();
    QVERIFY(isUniform(colours, qRgba(245, 235, 225, 40)));
    // With true, alpha is inverted as well: 255 - 40 = 215.
    const QImage everything = utils_.invert(QVariant(picture), true).value<QImage>();
    QVERIFY(isUniform(everything, qRgba(245, 235, 225, 215)));
    QCOMPARE(picture, before);
}

void TestImageUtils::operationsFailWithoutAnImage_data()
{
    QTest::addColumn<QVariant>("notAnImage");

    QTest::newRow("nothing") << QVariant();
    QTest::newRow("false") << QVariant(false);
    QTest::newRow("text") << QVariant(QStringLiteral("picture.png"));
    QTest::newRow("number") << QVariant(42);
    QTest::newRow("size") << QVariant(QSize(3, 3));
    QTest::newRow("null image") << QVariant(QImage());
    // A null QPixmap is no image either, just like a null QImage.
    QTest::newRow("null pixmap") << QVariant(QPixmap());
}

void TestImageUtils::operationsFailWithoutAnImage()
{
    QFETCH(QVariant, notAnImage);

    const QVariant picture(pattern(QSize(2, 2)));
    QVERIFY(isFalse(utils_.scaled(notAnImage, QSize(4, 4))));
    QVERIFY(isFalse(utils_.copy(notAnImage, QRect(0, 0, 1, 1))));
    QVERIFY(isFalse(utils_.fill(notAnImage, Qt::red)));
    QVERIFY(isFalse(utils_.invert(notAnImage)));
    QVERIFY(isFalse(utils_.maskedTransfer(notAnImage, picture, 0xffffffffu)));
    QVERIFY(isFalse(utils_.intensityToAlpha(notAnImage, picture)));
    QVERIFY(isFalse(utils_.minAlpha(notAnImage, picture)));
    QVERIFY(isFalse(utils_.applyAlpha(notAnImage, picture, 256)));
    // save reports failure with a plain bool rather than a QVariant.
    QVERIFY(!utils_.save(notAnImage, path("never.png")));
    // size answers a non-image with 0 x 0 instead of false, so script code can always read width
    // and height.
    QCOMPARE(utils_.size(notAnImage), QVariant(QSize(0, 0)));
}

void TestImageUtils::pixelOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QRgb>("source");
    QTest::addColumn<QVariant>("destination");
    QTest::addColumn<quint32>("parameter");
    QTest::addColumn<QRgb>("expected");

    const QSize size(3, 2);
    const QVariant none;
    const QVariant noImage(false);
    // A 1 x 1 destination does not match the 3 x 2 source. The rows below expect it to be treated
    // like no destination.
    const QVariant smaller(uniform(QSize(1, 1), qRgba(1, 2, 3, 200)));
    const QVariant underneath(uniform(size, qRgba(1, 2, 3, 200)));
    // Alpha 0x0f gives low bits for the masked transfer to combine with.
    const QVariant clearUnderneath(uniform(size, qRgba(1, 2, 3, 0x0f)));
    // An RGB32 destination checks that the result is still ARGB32 with the destination's colour.
    const QVariant opaqueUnderneath(uniform(size, qRgb(1, 2, 3), QImage::Format_RGB32));

    QTest::newRow("intensity of white, no destination")
            << "intensityToAlpha" << qRgb(255, 255, 255) << none << 0u << qRgba(0, 0, 0, 255);
    QTest::newRow("intensity of red, no destination")
            << "intensityToAlpha" << qRgb(255, 0, 0) << none << 0u << qRgba(0, 0, 0, 60);
    QTest::newRow("intensity of green")
            << "intensityToAlpha" << qRgb(0, 255, 0) << none << 0u << qRgba(0, 0, 0, 173);
    QTest::newRow("intensity ignores source alpha")
            << "intensityToAlpha" << qRgba(255, 255, 255, 0) << none << 0u << qRgba(0, 0, 0, 255);
    QTest::newRow("intensity keeps destination colour")
            << "intensityToAlpha" << qRgb(10, 20, 30) << underneath << 0u << qRgba(1, 2, 3, 18);
    QTest::newRow("intensity onto an RGB32 destination")
            << "intensityToAlpha" << qRgb(10, 20, 30) << opaqueUnderneath << 0u
            << qRgba(1, 2, 3, 18);
    QTest::newRow("intensity onto a smaller destination")
            << "intensityToAlpha" << qRgb(255, 0, 0) << smaller << 0u << qRgba(0, 0, 0, 60);
    QTest::newRow("intensity onto false")
            << "intensityToAlpha" << qRgb(255, 0, 0) << noImage << 0u << qRgba(0, 0, 0, 60);

    QTest::newRow("min alpha, no destination")
            << "minAlpha" << qRgb(255, 255, 255) << none << 0u << qRgba(0, 0, 0, 0);
    QTest::newRow("min alpha, source lower")
            << "minAlpha" << qRgba(9, 9, 9, 100) << underneath << 0u << qRgba(1, 2, 3, 100);
    QTest::newRow("min alpha, destination lower")
            << "minAlpha" << qRgba(9, 9, 9, 250) << underneath << 0u << qRgba(1, 2, 3, 200);
    QTest::newRow("min alpha, smaller destination")
            << "minAlpha" << qRgba(9, 9, 9, 250) << smaller << 0u << qRgba(0, 0, 0, 0);

    QTest::newRow("mask of the alpha bits")
            << "maskedTransfer" << qRgba(10, 20, 30, 0x28) << clearUnderneath << 0xff000000u
            << qRgba(1, 2, 3, 0x2f);
    QTest::newRow("mask of the alpha bits, no destination")
            << "maskedTransfer" << qRgba(10, 20, 30, 0x28) << none << 0xff000000u
            << qRgba(0, 0, 0, 0x28);
    QTest::newRow("mask of everything, no destination")
            << "maskedTransfer" << qRgba(10, 20, 30, 40) << none << 0xffffffffu
            << qRgba(10, 20, 30, 40);
    QTest::newRow("mask of nothing")
            << "maskedTransfer" << qRgba(10, 20, 30, 40) << underneath << 0u << qRgba(1, 2, 3, 200);
    QTest::newRow("mask of the green bits") << "maskedTransfer" << qRgba(0xf0, 0xf0, 0xf0, 0xf0)
                                            << underneath << 0x0000ff00u << qRgba(1, 0xf2, 3, 200);

    QTest::newRow("alpha 256 copies")
            << "applyAlpha" << qRgba(10, 20, 30, 200) << none << 256u << qRgba(10, 20, 30, 200);
    QTest::newRow("alpha 128 halves")
            << "applyAlpha" << qRgba(10, 20, 30, 200) << none << 128u << qRgba(10, 20, 30, 100);
    QTest::newRow("alpha 0 clears")
            << "applyAlpha" << qRgba(10, 20, 30, 200) << none << 0u << qRgba(10, 20, 30, 0);
    QTest::newRow("alpha 512 wraps")
            << "applyAlpha" << qRgba(10, 20, 30, 200) << none << 512u << qRgba(10, 20, 30, 144);
    QTest::newRow("alpha ignores the destination") << "applyAlpha" << qRgba(10, 20, 30, 200)
                                                   << underneath << 256u << qRgba(10, 20, 30, 200);
    QTest::newRow("alpha onto a smaller destination")
            << "applyAlpha" << qRgba(10, 20, 30, 200) << smaller << 128u << qRgba(10, 20, 30, 100);
    QTest::newRow("alpha of the largest factor") << "applyAlpha" << qRgba(10, 20, 30, 255) << none
                                                 << 0xffffffffu << qRgba(10, 20, 30, 0xff);
}

void TestImageUtils::pixelOperations()
{
    QFETCH(QString, operation);
    QFETCH(QRgb, source);
    QFETCH(QVariant, destination);
    QFETCH(quint32, parameter);
    QFETCH(QRgb, expected);

    const QImage src = uniform(QSize(3, 2), source);
    const QImage srcBefore = src.copy();
    // value<QImage>() on a variant without an image gives a null image, so the rows with none or
    // false can be copied and compared too.
    const QImage dstBefore = destination.value<QImage>().copy();

    const QVariant result =
            runPixelOperation(utils_, operation, QVariant(src), destination, parameter);
    QVERIFY(holdsImage(result));
    const QImage image = result.value<QImage>();
    QCOMPARE(image.size(), src.size());
    // Every operation returns ARGB32 whatever the formats of source and destination.
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(rawPixel(image, x, y), quint32(expected));
    }
    // Neither argument changed.
    QCOMPARE(src, srcBefore);
    // The destination, possibly shared with the result, must not change either.
    QCOMPARE(destination.value<QImage>(), dstBefore);
}

void TestImageUtils::pixelOperationsReadEverySourceFormat_data()
{
    QTest::addColumn<QImage::Format>("format");

    QTest::newRow("indexed") << QImage::Format_Indexed8;
    QTest::newRow("grayscale") << QImage::Format_Grayscale8;
    QTest::newRow("RGB888") << QImage::Format_RGB888;
    QTest::newRow("RGB16") << QImage::Format_RGB16;
    QTest::newRow("RGB32") << QImage::Format_RGB32;
    QTest::newRow("premultiplied") << QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("RGBA64") << QImage::Format_RGBA64;
}

void TestImageUtils::pixelOperationsReadEverySourceFormat()
{
    QFETCH(QImage::Format, format);

    // An odd width, so that narrow rows end off a 4-byte boundary.
    const QImage src = pattern(QSize(5, 3)).convertToFormat(format);
    // The reference is Qt's own conversion, so the operations must read each source format exactly
    // as Qt converts it.
    const QImage expected = src.convertToFormat(QImage::Format_ARGB32);

    // An all-ones mask with no destination copies the source, which tests reading the format
    // without any other effect.
    const QImage copied =
            utils_.maskedTransfer(QVariant(src), QVariant(), 0xffffffffu).value<QImage>();
    QCOMPARE(copied, expected);
    // A factor of 256 also copies unchanged, testing the second reading path the same way.
    const QImage applied = utils_.applyAlpha(QVariant(src), QVariant(), 256).value<QImage>();
    QCOMPARE(applied, expected);
}

void TestImageUtils::size_data()
{
    QTest::addColumn<QVariant>("image");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("image") << QVariant(pattern(QSize(7, 3))) << QSize(7, 3);
    QTest::newRow("pixmap") << QVariant(QPixmap::fromImage(pattern(QSize(2, 5)))) << QSize(2, 5);
    QTest::newRow("null image") << QVariant(QImage()) << QSize(0, 0);
    QTest::newRow("text") << QVariant(QStringLiteral("picture")) << QSize(0, 0);
    QTest::newRow("nothing") << QVariant() << QSize(0, 0);
}

void TestImageUtils::size()
{
    QFETCH(QVariant, image);
    QFETCH(QSize, expected);

    const QVariant result = utils_.size(image);
    // The result is always a QSize variant, never false, even for values that are not images.
    QCOMPARE(result.typeId(), QMetaType::QSize);
    QCOMPARE(result.toSize(), expected);
}

void TestImageUtils::prepareTarget_data()
{
    QTest::addColumn<QImage>("source");
    QTest::addColumn<QImage>("target");
    QTest::addColumn<bool>("allowChange");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<bool>("succeeds");
    // keepsPixels: the target's old pixels must survive, converted to ARGB32.
    QTest::addColumn<bool>("keepsPixels"); // of a target that fits, or only checks
    QTest::addColumn<bool>("cleared"); // a fresh target filled with 0

    const QImage source = pattern(QSize(3, 2));
    const QImage fitting = uniform(QSize(3, 2), qRgba(1, 2, 3, 4));
    const QImage larger = uniform(QSize(4, 2), qRgba(1, 2, 3, 4));
    const QImage otherFormat = uniform(QSize(3, 2), qRgb(1, 2, 3), QImage::Format_RGB32);

    // A null source fails whatever the target.
    QTest::newRow("null source") << QImage() << fitting << true << true << false << true << false;
    QTest::newRow("fitting") << source << fitting << true << true << true << true << false;
    // A target that already fits passes even when changes are forbidden.
    QTest::newRow("fitting, only checked")
            << source << fitting << false << false << true << true << false;
    // A missing target becomes a new image of the source's size, filled with 0.
    QTest::newRow("no target, cleared")
            << source << QImage() << true << true << true << false << true;
    // Without clearing, the new target's contents are left unspecified, so only size and format
    // are checked.
    QTest::newRow("no target, not cleared")
            << source << QImage() << true << false << true << false << false;
    QTest::newRow("larger, cleared") << source << larger << true << true << true << false << true;
    // A wrong size without permission to change fails, and the target stays as it was.
    QTest::newRow("larger, only checked")
            << source << larger << false << true << false << true << false;
    // A matching size in RGB32 is converted to ARGB32 while keeping its pixels.
    QTest::newRow("other format, converted")
            << source << otherFormat << true << true << true << true << false;
    QTest::newRow("other format, only checked")
            << source << otherFormat << false << true << false << true << false;
}

void TestImageUtils::prepareTarget()
{
    QFETCH(QImage, source);
    QFETCH(QImage, target);
    QFETCH(bool, allowChange);
    QFETCH(bool, clear);
    QFETCH(bool, succeeds);
    QFETCH(bool, keepsPixels);
    QFETCH(bool, cleared);

    const QImage before = target.copy();
    // dst is a separate handle, so the first call cannot alter `target` before the second call
    // below uses it.
    QImage dst = target;
    QCOMPARE(ImageUtils::prepareTarget(source, dst, allowChange, clear), succeeds);
    if (allowChange)
        QCOMPARE(ImageUtils::prepareTarget(source, target, clear), succeeds);
    else
        QCOMPARE(dst, before);
    if (!succeeds)
        return;

    QCOMPARE(dst.size(), source.size());
    QCOMPARE(dst.format(), QImage::Format_ARGB32);
    if (keepsPixels)
        QCOMPARE(dst, before.convertToFormat(QImage::Format_ARGB32));
    if (cleared)
        QVERIFY(isUniform(dst, 0u));
}

void TestImageUtils::nativePixelOperations()
{
    const QImage src = uniform(QSize(2, 2), qRgba(10, 20, 30, 200));
    // A destination of the wrong size and format: the operations are allowed to replace it with a
    // 2 x 2 ARGB32 image.
    QImage dst = uniform(QSize(5, 1), qRgba(1, 2, 3, 4), QImage::Format_RGB32);

    // 200 * 128 / 256 = 100, with the colour from the source.
    QVERIFY(ImageUtils::applyAlpha(src, dst, 128));
    QCOMPARE(dst.size(), QSize(2, 2));
    QVERIFY(isUniform(dst, qRgba(10, 20, 30, 100)));
    // min(100, 50) = 50; the colour stays (10, 20, 30).
    QVERIFY(ImageUtils::minAlpha(uniform(QSize(2, 2), qRgba(0, 0, 0, 50)), dst));
    QVERIFY(isUniform(dst, qRgba(10, 20, 30, 50)));
    // Mask 0x000000ff ORs source blue 0xff into destination blue 30, giving 0xff.
    QVERIFY(ImageUtils::maskedTransfer(uniform(QSize(2, 2), qRgba(0, 0, 0xff, 0)), dst,
                                       0x000000ffu));
    QVERIFY(isUniform(dst, qRgba(10, 20, 0xff, 50)));
    // White gives alpha 255, while the destination keeps its colour.
    QVERIFY(ImageUtils::intensityToAlpha(uniform(QSize(2, 2), qRgb(255, 255, 255)), dst));
    QVERIFY(isUniform(dst, qRgba(10, 20, 0xff, 255)));

    // The same image as source and destination.
    QImage both = uniform(QSize(2, 2), qRgba(10, 20, 30, 200));
    // Source and destination may be the same image; the result must still be computed correctly.
    QVERIFY(ImageUtils::applyAlpha(both, both, 128));
    QVERIFY(isUniform(both, qRgba(10, 20, 30, 100)));

    const QImage kept = dst.copy();
    // A null source fails, and these checks require the destination to stay untouched.
    QVERIFY(!ImageUtils::intensityToAlpha(QImage(), dst));
    QVERIFY(!ImageUtils::minAlpha(QImage(), dst));
    QVERIFY(!ImageUtils::maskedTransfer(QImage(), dst, 0xffffffffu));
    QVERIFY(!ImageUtils::applyAlpha(QImage(), dst, 256));
    QCOMPARE(dst, kept);
}

void TestImageUtils::hasTransparentPixels_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("expected");

    QImage argb = uniform(QSize(6, 5), qRgb(1, 2, 3));
    // A single pixel at (4, 3) with alpha 254: even one unit below opaque must count as
    // transparent.
    argb.setPixel(4, 3, qRgba(1, 2, 3, 254));
    const QImage opaque = uniform(QSize(6, 5), qRgb(1, 2, 3));
    const QImage noAlpha = uniform(QSize(6, 5), qRgba(0, 0, 0, 0), QImage::Format_RGB32);
    QImage indexed(6, 5, QImage::Format_Indexed8);
    indexed.setColorTable({ qRgb(1, 2, 3), qRgba(0, 0, 0, 0) });
    indexed.fill(0);
    indexed.setPixel(4, 3, 1);

    // The rect covers x 3..4, y 2..3, which includes (4, 3).
    QTest::newRow("pixel inside") << argb << QRect(3, 2, 2, 2) << true;
    // Columns 0..3 stop just short of x = 4.
    QTest::newRow("pixel outside") << argb << QRect(0, 0, 4, 5) << false;
    // A rect reaching beyond the image is clipped and still covers (4, 3).
    QTest::newRow("rect leaving the image") << argb << QRect(4, 3, 100, 100) << true;
    // A rect entirely off the image is expected to give true, like the empty rect below.
    QTest::newRow("rect off the image") << argb << QRect(50, 50, 2, 2) << true;
    // An empty rect checks the whole image.
    QTest::newRow("empty rect") << argb << QRect() << true;
    QTest::newRow("opaque, whole image") << opaque << QRect() << false;
    QTest::newRow("premultiplied") << argb.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                   << QRect(4, 3, 1, 1) << true;
    // RGB32 has no alpha channel, so it never reports transparency, even though it was built from
    // a transparent colour.
    QTest::newRow("no alpha channel") << noAlpha << QRect(0, 0, 6, 5) << false;
    QTest::newRow("no alpha channel, empty rect") << noAlpha << QRect() << false;
    // For indexed images, transparency comes from the colour table entry each pixel refers to.
    QTest::newRow("indexed, pixel inside") << indexed << QRect(4, 3, 1, 1) << true;
    QTest::newRow("indexed, pixel outside") << indexed << QRect(0, 0, 4, 3) << false;
    QImage halfTransparent = opaque;
    halfTransparent.setPixel(4, 3, qRgba(1, 2, 3, 100));
    // A 4-bit alpha format: the rect covering x 2..5 and y 2..4 includes the half-transparent
    // pixel.
    QTest::newRow("ARGB4444, pixel inside")
            << halfTransparent.convertToFormat(QImage::Format_ARGB4444_Premultiplied)
            << QRect(2, 2, 4, 3) << true;
    QTest::newRow("ARGB4444, pixel outside")
            << halfTransparent.convertToFormat(QImage::Format_ARGB4444_Premultiplied)
            << QRect(0, 0, 4, 5) << false;
    // A null image has no pixels, so nothing is transparent.
    QTest::newRow("null image") << QImage() << QRect() << false;
}

void TestImageUtils::hasTransparentPixels()
{
    QFETCH(QImage, image);
    QFETCH(QRect, rect);
    QFETCH(bool, expected);

    QCOMPARE(ImageUtils::hasTransparentPixels(image, rect), expected);
}

void TestImageUtils::convertToGrayscale_data()
{
    QTest::addColumn<QImage::Format>("format");

    QTest::newRow("ARGB32") << QImage::Format_ARGB32;
    QTest::newRow("RGB888") << QImage::Format_RGB888;
    QTest::newRow("RGB32") << QImage::Format_RGB32;
}

void TestImageUtils::convertToGrayscale()
{
    QFETCH(QImage::Format, format);

    QImage colours(5, 1, QImage::Format_ARGB32);
    colours.setPixel(0, 0, qRgb(255, 255, 255));
    colours.setPixel(1, 0, qRgb(255, 0, 0));
    colours.setPixel(2, 0, qRgb(0, 255, 0));
    colours.setPixel(3, 0, qRgb(0, 0, 255));
    colours.setPixel(4, 0, qRgb(100, 150, 200));
    // Alpha plays no part.
    if (format == QImage::Format_ARGB32)
        colours.setPixel(4, 0, qRgba(100, 150, 200, 0));
    const QImage src = colours.convertToFormat(format);

    QImage grey;
    QVERIFY(ImageUtils::convertToGrayscale(src, grey));
    // The result is an 8-bit indexed image whose table holds 256 opaque greys.
    QCOMPARE(grey.format(), QImage::Format_Indexed8);
    QCOMPARE(grey.size(), src.size());
    const QList<QRgb> table = grey.colorTable();
    QCOMPARE(table.size(), 256);
    for (int i = 0; i < 256; ++i)
        QCOMPARE(table[i], qRgba(i, i, i, 255));

    const uchar *indices = grey.constScanLine(0);
    // Grey is (11 R + 16 G + 5 B) >> 5. The weights add up to 32, so white stays 255.
    QCOMPARE(int(indices[0]), 255);
    // Red: 11 * 255 = 2805, >> 5 = 87.
    QCOMPARE(int(indices[1]), (11 * 255) >> 5);
    QCOMPARE(int(indices[2]), (16 * 255) >> 5);
    QCOMPARE(int(indices[3]), (5 * 255) >> 5);
    // (1100 + 2400 + 1000) >> 5 = 4500 >> 5 = 140. With alpha 0 in the ARGB32 row, this checks
    // that alpha is ignored.
    QCOMPARE(int(indices[4]), (11 * 100 + 16 * 150 + 5 * 200) >> 5);
}

void TestImageUtils::convertToGrayscaleOfNothing()
{
    QImage grey = uniform(QSize(1, 1), qRgb(1, 2, 3));
    const QImage before = grey.copy();
    // A null source fails, and grey must keep its old contents.
    QVERIFY(!ImageUtils::convertToGrayscale(QImage(), grey));
    QCOMPARE(grey, before);
}

void TestImageUtils::scriptLoadAndSave()
{
    UtilityEngine engine;
    // The property becomes the `folder` variable the scripts below use.
    engine.setProperty("folder", folder_.path());
    QVariant result;

    // load without its trailing arguments, and with them.
    SCRIPT_EVALUATE(engine, "ImageUtils.size(ImageUtils.load(folder + '/halves.png')).width",
                    result);
    QCOMPARE(result, QVariant(400));
    SCRIPT_EVALUATE(engine,
                    "ImageUtils.size(ImageUtils.load(folder + '/halves.png', Qt.size(100, 100)))"
                    ".width",
                    result);
    // A size without the exact flag is ignored, so the width stays 400.
    QCOMPARE(result, QVariant(400));
    SCRIPT_EVALUATE(engine,
                    "var s = ImageUtils.size(ImageUtils.load(folder + '/halves.png',"
                    " Qt.size(100, 100), true)); s.width + 'x' + s.height",
                    result);
    // With exact set, 400 x 200 fits into 100 x 100 as 100 x 50.
    QCOMPARE(result, QVariant("100x50"));

    // The failing script load must log the same single line as a failing C++ load.
    QTest::ignoreMessage(QtDebugMsg, loadFailureLine);
    SCRIPT_EVALUATE(engine, "ImageUtils.load(folder + '/missing.png') === false", result);
    QCOMPARE(result, QVariant(true));

    // save without format and quality, with a format, with both.
    SCRIPT_EVALUATE(engine,
                    "var image = ImageUtils.load(folder + '/halves.png');"
                    " [ImageUtils.save(image, folder + '/script.png'),"
                    "  ImageUtils.save(image, folder + '/script.dat', 'PNG'),"
                    "  ImageUtils.save(image, folder + '/script.jpg', 'JPG', 50),"
                    "  ImageUtils.save('image', folder + '/text.png')].join(',')",
                    result);
    // The first three saves use one, two and three arguments. The fourth passes a string instead
    // of an image and must give false.
    QCOMPARE(result, QVariant("true,true,true,false"));
    // PNG is lossless, so the reloaded file matches halves exactly once converted to RGB32.
    QCOMPARE(QImage(path("script.png")).convertToFormat(QImage::Format_RGB32),
             halves(QSize(400, 200)));
    // script.dat holds PNG data, so it is read with the format given explicitly.
    QCOMPARE(QImage(path("script.dat"), "png").size(), QSize(400, 200));
    QCOMPARE(QImage(path("script.jpg")).size(), QSize(400, 200));
    // The failed save of a string leaves no file behind.
    QVERIFY(!QFileInfo::exists(path("text.png")));
}

void TestImageUtils::scriptOperations_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QImage>("expected");

    const QImage picture = pattern(QSize(4, 2));
    QImage inverted = picture;
    inverted.invertPixels();
    QImage invertedAll = picture;
    invertedAll.invertPixels(QImage::InvertRgba);

    // In the '#AARRGGBB' form alpha comes first, so 0x80 is the alpha.
    QTest::newRow("empty") << "ImageUtils.fill(ImageUtils.empty(Qt.size(2, 3)), '#80102030')"
                           << uniform(QSize(2, 3), qRgba(0x10, 0x20, 0x30, 0x80));
    QTest::newRow("scaled without modes")
            << "ImageUtils.scaled(picture, Qt.size(2, 1))"
            << picture.scaled(2, 1, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Keeping the aspect ratio, 4 x 2 into 2 x 2 gives 2 x 1, the same as forcing 2 x 1 directly.
    QTest::newRow("scaled keeping the aspect")
            << "ImageUtils.scaled(picture, Qt.size(2, 2), 1)"
            << picture.scaled(2, 1, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QTest::newRow("scaled smoothly")
            << "ImageUtils.scaled(picture, Qt.size(3, 3), 0, 1)"
            << picture.scaled(3, 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QTest::newRow("copy") << "ImageUtils.copy(picture, Qt.rect(1, 0, 2, 2))"
                          << picture.copy(1, 0, 2, 2);
    QTest::newRow("invert without alpha argument") << "ImageUtils.invert(picture)" << inverted;
    QTest::newRow("invert alpha too") << "ImageUtils.invert(picture, true)" << invertedAll;
}

void TestImageUtils::scriptOperations()
{
    QFETCH(QString, expression);
    QFETCH(QImage, expected);

    UtilityEngine engine;
    const QImage picture = pattern(QSize(4, 2));
    engine.setProperty("picture", QVariant(picture));
    QVariant result;
    SCRIPT_EVALUATE(engine, expression, result);
    QVERIFY(holdsImage(result));
    QCOMPARE(result.value<QImage>(), expected);
    // Script calls must not alter the picture held by the engine.
    QCOMPARE(picture, pattern(QSize(4, 2)));
}

void TestImageUtils::scriptPixelOperations()
{
    UtilityEngine engine;
    const QImage white = uniform(QSize(2, 2), qRgb(255, 255, 255));
    const QImage half = uniform(QSize(2, 2), qRgba(10, 20, 30, 128));
    engine.setProperty("white", QVariant(white));
    engine.setProperty("half", QVariant(half));
    QVariant result;

    // A destination that is no image counts as none.
    SCRIPT_EVALUATE(engine, "ImageUtils.intensityToAlpha(white, null)", result);
    // null as destination behaves like no destination.
    QVERIFY(isUniform(result.value<QImage>(), qRgba(0, 0, 0, 255)));
    SCRIPT_EVALUATE(engine, "ImageUtils.minAlpha(white, false)", result);
    // false as destination also counts as none, so the minimum alpha is 0.
    QVERIFY(isUniform(result.value<QImage>(), qRgba(0, 0, 0, 0)));
    SCRIPT_EVALUATE(engine, "ImageUtils.minAlpha(half, white)", result);
    // min(128, 255) = 128, with the colour taken from the white destination.
    QVERIFY(isUniform(result.value<QImage>(), qRgba(255, 255, 255, 128)));
    // Script numbers beyond the signed 32-bit range reach the unsigned mask.
    SCRIPT_EVALUATE(engine, "ImageUtils.maskedTransfer(half, undefined, 0xFF000000)", result);
    QVERIFY(isUniform(result.value<QImage>(), qRgba(0, 0, 0, 128)));
    SCRIPT_EVALUATE(engine, "ImageUtils.applyAlpha(half, null, 512)", result);
    // 128 * 512 / 256 = 256, which wraps to 0.
    QVERIFY(isUniform(result.value<QImage>(), qRgba(10, 20, 30, 0)));
    SCRIPT_EVALUATE(engine, "ImageUtils.applyAlpha(half, white, 128)", result);
    // 128 * 128 / 256 = 64; the white destination is ignored.
    QVERIFY(isUniform(result.value<QImage>(), qRgba(10, 20, 30, 64)));
    // A chain of operations on script-held values.
    SCRIPT_EVALUATE(engine,
                    "ImageUtils.minAlpha(ImageUtils.applyAlpha(half, null, 128),"
                    " ImageUtils.fill(ImageUtils.empty(Qt.size(2, 2)), 'white'))",
                    result);
    // applyAlpha gives alpha 64, and minAlpha keeps the white colour of the opaque destination
    // with min(64, 255) = 64.
    QVERIFY(isUniform(result.value<QImage>(), qRgba(255, 255, 255, 64)));

    // The images handed to the engine must come out unchanged after all these calls.
    QCOMPARE(white, uniform(QSize(2, 2), qRgb(255, 255, 255)));
    QCOMPARE(half, uniform(QSize(2, 2), qRgba(10, 20, 30, 128)));
}

void TestImageUtils::scriptFailures_data()
{
    QTest::addColumn<QString>("expression");

    QTest::newRow("scaled") << "ImageUtils.scaled('picture', Qt.size(2, 2))";
    QTest::newRow("copy") << "ImageUtils.copy(undefined, Qt.rect(0, 0, 1, 1))";
    QTest::newRow("fill") << "ImageUtils.fill(null, 'red')";
    QTest::newRow("invert") << "ImageUtils.invert(false)";
    // empty refuses 0 x 0 and returns false, and invert must in turn fail on that false.
    QTest::newRow("invert a null image") << "ImageUtils.invert(ImageUtils.empty(Qt.size(0, 0)))";
    QTest::newRow("maskedTransfer") << "ImageUtils.maskedTransfer('a', picture, 255)";
    QTest::newRow("intensityToAlpha") << "ImageUtils.intensityToAlpha({}, picture)";
    QTest::newRow("minAlpha") << "ImageUtils.minAlpha(42, picture)";
    QTest::newRow("applyAlpha") << "ImageUtils.applyAlpha(null, picture, 256)";
    // A failure result fed into another call must fail again rather than raise a script error.
    QTest::newRow("the false of a failure")
            << "ImageUtils.invert(ImageUtils.scaled(false, Qt.size(2, 2)))";
}

void TestImageUtils::scriptFailures()
{
    QFETCH(QString, expression);

    UtilityEngine engine;
    engine.setProperty("picture", QVariant(pattern(QSize(2, 2))));
    QVariant result;
    // Strict equality requires boolean false; null, undefined or 0 would not pass.
    SCRIPT_EVALUATE(engine, "var result = " + expression + "; result === false", result);
    QCOMPARE(result, QVariant(true));
    // size must accept every failure value and report 0x0, so script code can read width and
    // height without checking first.
    SCRIPT_EVALUATE(engine, "var s = ImageUtils.size(" + expression + "); s.width + 'x' + s.height",
                    result);
    QCOMPARE(result, QVariant("0x0"));
}

VELLORA_TEST_MAIN(TestImageUtils)
#include "tst_imageutils.moc"
