/*
 * Tests DiskImageCache, which keeps each key's picture as one file: JPEG copies at several box
 * sizes, then an index of 20-byte records, then a 10-byte trailer. The helpers in the anonymous
 * namespace read that layout straight from the bytes, independently of the cache, and build
 * four-colour pictures whose identity and orientation survive JPEG. init() gives every test
 * function and data row a fresh temporary directory and a cache pointed at a not-yet-created
 * subfolder with five square box sizes; cleanup() deletes both, so no test sees another's files.
 * The tests cover naming, layout, choice of size on load, alpha, failed and concurrent stores,
 * clearing and damaged files.
 */
#include "diskimagecache.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QLoggingCategory>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>

#include <atomic>
#include <climits>
#include <thread>

// Registers CacheIndexEntry with Qt's meta-type system so values of it can be held in a QVariant,
// which Qt Test's data machinery works with.
Q_DECLARE_METATYPE(CacheIndexEntry)

namespace {

// What a ".cbci" file holds, read straight from its bytes.
struct CacheFileBytes
{
    // True only when the size check, the magic and the size equation in parseCacheFile() all
    // agree; records is filled only in that case.
    bool complete = false;
    // The whole file as read, kept even when parsing stops early, so tests can damage and rewrite
    // it.
    QByteArray bytes;
    // Read from the trailer; stays 0 when the file is shorter than 14 bytes or lacks the magic.
    qint32 indexPosition = 0;
    // Index records in file order, each built as width, height, offset, jpegLength, alphaLength,
    // the order of the five 4-byte fields in a record.
    QList<CacheIndexEntry> records;

    // Reads four bytes starting at position as a little-endian signed 32-bit number, the form
    // every number in the file takes.
    qint32 at(qint64 position) const
    {
        return qFromLittleEndian<qint32>(bytes.constData() + position);
    }
};

// Checks the layout without the cache's own code: the last 10 bytes are a 4-byte index position
// and a 6-byte magic, and the index there is a 4-byte count followed by count records of 20 bytes.
// With six records the index is 4 + 120 bytes and the trailer 10, so the file must be exactly
// indexPosition + 134 bytes long.
CacheFileBytes parseCacheFile(const QString &fileName)
{
    CacheFileBytes file;
    file.bytes = VelloraTest::readFile(fileName);
    const qint64 size = file.bytes.size();
    // 14 bytes is the smallest possible file: a count of zero plus the trailer.
    if (size < 14 || !file.bytes.endsWith("CBCIV3"))
        return file;
    // The index position sits in the four bytes just before the 6-byte magic.
    file.indexPosition = file.at(size - 10);
    const qint32 count = file.at(file.indexPosition);
    // Done in 64 bits so a huge count or position cannot overflow the sum; any file whose length
    // disagrees is left incomplete with no records.
    if (qint64(file.indexPosition) + 14 + 20 * qint64(count) != size)
        return file;
    for (qint32 i = 0; i < count; ++i) {
        // Skips the 4-byte count; record i starts 20 * i bytes after it.
        const qint64 record = file.indexPosition + 4 + 20 * i;
        file.records.append({ file.at(record), file.at(record + 4), file.at(record + 8),
                              file.at(record + 12), file.at(record + 16) });
    }
    // Reached only when the length equation held, so every record read above lay inside the file.
    file.complete = true;
    return file;
}

// Overwrites four bytes at position with value in little-endian order; the array is not grown, so
// position + 4 must lie inside it.
void putInt32(QByteArray *bytes, qint64 position, qint32 value)
{
    qToLittleEndian(value, bytes->data() + position);
}

// The default boxes set in init(); pictures are fitted into each keeping their aspect ratio, so a
// 400 x 300 picture is stored at 32 x 24, 64 x 48, 128 x 96, 180 x 135 and 400 x 300.
const QList<QSize> coverSizes = { QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(180, 180),
                                  QSize(400, 400) };

// Four opaque colours far enough apart per channel that the tolerance of near() never confuses two
// of them.
const QColor topLeft(220, 30, 30);
const QColor topRight(30, 200, 40);
const QColor bottomLeft(30, 40, 220);
const QColor bottomRight(240, 240, 240);

// Four flat quadrants: big enough areas of one colour that every stored size,
// even after JPEG, shows which picture it is and which way round.
QImage quadrantImage(const QSize &size, QImage::Format format = QImage::Format_RGB32)
{
    // The painter covers all four quadrants, so no pixel of the uninitialised image is left
    // unpainted.
    QImage image(size, format);
    // Integer halves: for an odd size the right or bottom quadrants take the extra pixel, e.g.
    // width 11 gives 5 and 6 columns.
    const int halfWidth = size.width() / 2;
    const int halfHeight = size.height() / 2;
    QPainter painter(&image);
    // Source mode writes the colours as they are instead of blending them over the uninitialised
    // pixels.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, halfWidth, halfHeight, topLeft);
    painter.fillRect(halfWidth, 0, size.width() - halfWidth, halfHeight, topRight);
    painter.fillRect(0, halfHeight, halfWidth, size.height() - halfHeight, bottomLeft);
    painter.fillRect(halfWidth, halfHeight, size.width() - halfWidth, size.height() - halfHeight,
                     bottomRight);
    return image;
}

// Compares red, green and blue only, each within tolerance; alpha is ignored, so alpha tests check
// it separately.
bool near(const QColor &actual, const QColor &expected, int tolerance = 24)
{
    return qAbs(actual.red() - expected.red()) <= tolerance
            && qAbs(actual.green() - expected.green()) <= tolerance
            && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// The colour at the middle of each quadrant is the quadrant's colour.
bool showsQuadrants(const QImage &image)
{
    // Samples the centre of each quadrant, away from the edges JPEG blurs; a 32 x 24 picture is
    // sampled at (8, 6), (24, 6), (8, 18) and (24, 18).
    const int w = image.width();
    const int h = image.height();
    return near(image.pixelColor(w / 4, h / 4), topLeft)
            && near(image.pixelColor(3 * w / 4, h / 4), topRight)
            && near(image.pixelColor(w / 4, 3 * h / 4), bottomLeft)
            && near(image.pixelColor(3 * w / 4, 3 * h / 4), bottomRight);
}

// Encodes into memory with Qt's image writer; a quality of -1 leaves the format's default quality
// in place.
QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

} // namespace

// Each private slot is a test function; Qt Test runs initTestCase() once, then init() and
// cleanup() around every test function and every data row.
class TestDiskImageCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each *_data() slot declares columns and rows; Qt Test runs the matching test once per row,
    // and QFETCH reads that row's values.
    void cacheFileName_data();
    void cacheFileName();
    void withoutCacheDirectory();
    void fileLayout();
    void storedSizes_data();
    void storedSizes();
    void loadSmallestCoveringSize_data();
    void loadSmallestCoveringSize();
    void loadScaled_data();
    void loadScaled();
    void alphaRoundTrip_data();
    void alphaRoundTrip();
    void onlyFullSizeRecord();
    void keysMakeSubdirectories();
    void storeReplacesWholeFile();
    void storeFromDevice_data();
    void storeFromDevice();
    void failedStore_data();
    void failedStore();
    void failedStoreKeepsPreviousFile();
    void readersNeverMeetHalfWrittenFiles();
    void clear_data();
    void clear();
    void damagedFile_data();
    void damagedFile();
    void everyTruncationIsDamaged();
    void damagedIndexBytes();

private:
    // The path the cache itself computes for key, so tests read and damage exactly the file it
    // uses.
    QString keyFile(const QString &key) const { return cache_->cacheFileName(key); }

    // Both owned by the test object, created in init() and deleted in cleanup().
    QTemporaryDir *dir_ = nullptr;
    DiskImageCache *cache_ = nullptr;
};

void TestDiskImageCache::initTestCase()
{
    // The damage tests feed the JPEG decoder broken data on purpose; its
    // complaints about each piece would bury the test output.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.warning=false"));
}

void TestDiskImageCache::init()
{
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    cache_ = new DiskImageCache;
    // The subfolder is not created here; keysMakeSubdirectories() relies on it appearing only with
    // the first store.
    cache_->setCacheDirectory(dir_->filePath(QStringLiteral("covercache")));
    cache_->setImageSizes(coverSizes);
}

void TestDiskImageCache::cleanup()
{
    delete cache_;
    cache_ = nullptr;
    delete dir_;
    dir_ = nullptr;
}

// The rows show the name is the directory, a slash, the key unchanged (slashes, spaces and an
// empty key included) and ".cbci"; with no directory the name is a null string.
void TestDiskImageCache::cacheFileName_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("plain key") << "/cache/covers"
                               << "cover"
                               << "/cache/covers/cover.cbci";
    QTest::newRow("key with slashes") << "/cache/covers"
                                      << "ab/cd/ef/0123"
                                      << "/cache/covers/ab/cd/ef/0123.cbci";
    QTest::newRow("empty key") << "/cache/covers"
                               << ""
                               << "/cache/covers/.cbci";
    QTest::newRow("key used unchanged") << "/cache"
                                        << "A b.jpg"
                                        << "/cache/A b.jpg.cbci";
    QTest::newRow("no directory") << ""
                                  << "cover" << QString();
}

void TestDiskImageCache::cacheFileName()
{
    QFETCH(QString, directory);
    QFETCH(QString, key);
    QFETCH(QString, fileName);

    cache_->setCacheDirectory(directory);
    QCOMPARE(cache_->cacheFileName(key), fileName);
    // QString comparison treats a null and an empty string as equal, so nullness is checked on its
    // own to tell the "no directory" row apart.
    QCOMPARE(cache_->cacheFileName(key).isNull(), fileName.isNull());
}

// Without a directory every call answers CacheNoFileName and writes none of its out parameters.
void TestDiskImageCache::withoutCacheDirectory()
{
    cache_->setCacheDirectory(QString());
    const QImage image = quadrantImage(QSize(40, 30));

    QCOMPARE(cache_->store(QStringLiteral("k"), image), int(DiskImageCache::CacheNoFileName));
    QByteArray png = encoded(image, "PNG");
    QBuffer device(&png);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(cache_->store(QStringLiteral("k"), &device), int(DiskImageCache::CacheNoFileName));

    QImage loaded;
    // A sentinel value: if load() wrote the full size it would no longer be 7 x 7.
    QSize fullSize(7, 7);
    QCOMPARE(cache_->load(QStringLiteral("k"), &loaded, QSize(10, 10), false, &fullSize),
             int(DiskImageCache::CacheNoFileName));
    QVERIFY(loaded.isNull());
    QCOMPARE(fullSize, QSize(7, 7));
    QVERIFY(!cache_->isCached(QStringLiteral("k")));
    QVERIFY(!cache_->cachedImageSize(QStringLiteral("k")).isValid());

    // Nothing was written anywhere below the working directory either.
    cache_->clear();
    QVERIFY(!QFileInfo::exists(QStringLiteral("k.cbci")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/k.cbci")));
}

void TestDiskImageCache::fileLayout()
{
    // Stored with the five default boxes, so the file should hold five pictures followed by a
    // six-record index.
    const QImage image = quadrantImage(QSize(400, 300));
    QCOMPARE(cache_->store(QStringLiteral("cover"), image), int(DiskImageCache::CacheOk));

    const CacheFileBytes file = parseCacheFile(keyFile(QStringLiteral("cover")));
    QVERIFY(file.complete);
    const qint64 size = file.bytes.size();

    // Count, five pictures plus the full-size record.
    QCOMPARE(file.records.size(), 6);
    // 400 x 300 fitted into each square box keeps its 4:3 ratio, the width reaching the box: 32 x
    // 32 gives 32 x 24, 180 x 180 gives 180 x 135.
    const QList<QSize> expectedSizes = { QSize(32, 24), QSize(64, 48), QSize(128, 96),
                                         QSize(180, 135), QSize(400, 300) };

    qint64 position = 0;
    for (int i = 0; i < 5; ++i) {
        const CacheIndexEntry &record = file.records.at(i);
        QCOMPARE(QSize(record.width, record.height), expectedSizes.at(i));
        // The pictures follow each other from offset 0 without a gap.
        QCOMPARE(qint64(record.offset), position);
        QVERIFY(record.jpegLength > 0);
        // An RGB32 picture has no alpha, so no alpha JPEG follows any colour JPEG.
        QCOMPARE(record.alphaLength, 0);

        // Exactly the picture scaled to the record's size and saved as JPEG
        // at quality 88.
        const QByteArray jpeg = file.bytes.mid(record.offset, record.jpegLength);
        // Smooth scaling while ignoring the aspect ratio to the record's size reproduces the
        // cache's scaling exactly, which the byte-for-byte comparison below needs.
        const QImage scaled = image.scaled(record.width, record.height, Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
        QCOMPARE(jpeg, encoded(scaled, "JPEG", 88));
        // Guards against the two qualities happening to give the same bytes, which would leave 88
        // unproven.
        QVERIFY(jpeg != encoded(scaled, "JPEG", 87));
        position += record.jpegLength;
    }

    // The index starts right behind the last picture.
    QCOMPARE(qint64(file.indexPosition), position);
    QCOMPARE(file.at(file.indexPosition), 6);
    // The full-size record carries the original size, offset -1 and both lengths 0: it describes
    // the picture but points at no data.
    QCOMPARE(file.records.last(), (CacheIndexEntry{ 400, 300, -1, 0, 0 }));
    // The full-size record sits 30 bytes before the end, the trailer in the
    // last 10.
    QCOMPARE(file.at(size - 30), 400);
    QCOMPARE(file.at(size - 26), 300);
    QCOMPARE(file.at(size - 22), -1);
    QCOMPARE(file.at(size - 10), file.indexPosition);
    QCOMPARE(file.bytes.right(6), QByteArray("CBCIV3"));
    // The same length equation parseCacheFile() checks, restated for this file.
    QCOMPARE(size, qint64(file.indexPosition) + 14 + qint64(20) * 6);

    // The full size comes from the last record, so it is 400 x 300 even though the largest box is
    // square.
    QCOMPARE(cache_->cachedImageSize(QStringLiteral("cover")), QSize(400, 300));
    QVERIFY(cache_->isCached(QStringLiteral("cover")));
}

void TestDiskImageCache::storedSizes_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QList<QSize>>("boxes");
    QTest::addColumn<QList<QSize>>("stored");

    QTest::newRow("landscape") << QSize(400, 300) << coverSizes
                               << QList<QSize>{ QSize(32, 24), QSize(64, 48), QSize(128, 96),
                                                QSize(180, 135), QSize(400, 300) };
    // The same boxes with the height reaching them: 180 x 180 gives 135 x 180.
    QTest::newRow("portrait") << QSize(300, 400) << coverSizes
                              << QList<QSize>{ QSize(24, 32), QSize(48, 64), QSize(96, 128),
                                               QSize(135, 180), QSize(300, 400) };
    // Small covers are scaled up to every box.
    QTest::newRow("20x20 scaled up") << QSize(20, 20) << coverSizes << coverSizes;
    QTest::newRow("11x11 scaled up") << QSize(11, 11) << coverSizes << coverSizes;
    // The boxes are given unsorted, yet records come out smallest first: 200 x 100 fitted gives 32
    // x 16, 128 x 64 and 400 x 200.
    QTest::newRow("boxes out of order")
            << QSize(200, 100) << QList<QSize>{ QSize(400, 400), QSize(32, 32), QSize(128, 128) }
            << QList<QSize>{ QSize(32, 16), QSize(128, 64), QSize(400, 200) };
    // 50 x 60 into 100 x 100 is limited by height: 100 high and 50 * 100 / 60 = 83.3 wide, stored
    // as 83 x 100.
    QTest::newRow("one box") << QSize(50, 60) << QList<QSize>{ QSize(100, 100) }
                             << QList<QSize>{ QSize(83, 100) };
}

void TestDiskImageCache::storedSizes()
{
    QFETCH(QSize, imageSize);
    QFETCH(QList<QSize>, boxes);
    QFETCH(QList<QSize>, stored);

    cache_->setImageSizes(boxes);
    QCOMPARE(cache_->store(QStringLiteral("k"), quadrantImage(imageSize)),
             int(DiskImageCache::CacheOk));
    const CacheFileBytes file = parseCacheFile(keyFile(QStringLiteral("k")));
    QVERIFY(file.complete);
    // One record per box plus the trailing full-size record.
    QCOMPARE(file.records.size(), stored.size() + 1);

    for (int i = 0; i < stored.size(); ++i) {
        const CacheIndexEntry &record = file.records.at(i);
        QCOMPARE(QSize(record.width, record.height), stored.at(i));
        // Each stored picture decodes at its recorded size, from the right
        // image.
        const QImage picture =
                QImage::fromData(file.bytes.mid(record.offset, record.jpegLength), "JPEG");
        QCOMPARE(picture.size(), stored.at(i));
        QVERIFY(showsQuadrants(picture));

        QImage loaded;
        // Asking for exactly a stored size returns that picture unscaled.
        QCOMPARE(cache_->load(QStringLiteral("k"), &loaded, stored.at(i)),
                 int(DiskImageCache::CacheOk));
        QCOMPARE(loaded.size(), stored.at(i));
        QVERIFY(showsQuadrants(loaded));
    }
    QCOMPARE(file.records.last(),
             (CacheIndexEntry{ imageSize.width(), imageSize.height(), -1, 0, 0 }));
}

// load() fits the full size into the request and returns the smallest stored picture covering the
// result in both dimensions; the full-size record is never a candidate, and if no picture covers,
// it answers CacheNoMatchingSize.
void TestDiskImageCache::loadSmallestCoveringSize_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<int>("result");
    QTest::addColumn<QSize>("picture");

    const int ok = DiskImageCache::CacheOk;
    // 100 x 100 fits 400 x 300 to 100 x 75; 64 x 48 is too small, so the answer is 128 x 96.
    QTest::newRow("100x100") << QSize(100, 100) << ok << QSize(128, 96);
    QTest::newRow("exactly the smallest") << QSize(32, 24) << ok << QSize(32, 24);
    // 33 x 24 fits the full size to 32 x 24: still the smallest picture.
    QTest::newRow("wider only") << QSize(33, 24) << ok << QSize(32, 24);
    // 33 x 33 fits 400 x 300 to about 33 x 25; 32 x 24 is one pixel too narrow, so 64 x 48 is
    // chosen.
    QTest::newRow("33x33") << QSize(33, 33) << ok << QSize(64, 48);
    QTest::newRow("exactly 180x135") << QSize(180, 135) << ok << QSize(180, 135);
    // 181 x 136 fits to about 181 x 136, just past 180 x 135, so only 400 x 300 covers it.
    QTest::newRow("181x136") << QSize(181, 136) << ok << QSize(400, 300);
    QTest::newRow("400x400") << QSize(400, 400) << ok << QSize(400, 300);
    // Requests without area, invalid or as small as one pixel all take the smallest picture.
    QTest::newRow("no area") << QSize(0, 0) << ok << QSize(32, 24);
    QTest::newRow("invalid size") << QSize() << ok << QSize(32, 24);
    QTest::newRow("one pixel") << QSize(1, 1) << ok << QSize(32, 24);
    // 500 x 500 fits to 500 x 375, larger than every stored picture; the largest is not scaled up.
    QTest::newRow("500x500") << QSize(500, 500) << int(DiskImageCache::CacheNoMatchingSize)
                             << QSize();
    // Even one pixel beyond 400 x 300 in both dimensions finds nothing.
    QTest::newRow("401x300") << QSize(401, 301) << int(DiskImageCache::CacheNoMatchingSize)
                             << QSize();
}

void TestDiskImageCache::loadSmallestCoveringSize()
{
    QFETCH(QSize, requested);
    QFETCH(int, result);
    QFETCH(QSize, picture);

    QCOMPARE(cache_->store(QStringLiteral("cover"), quadrantImage(QSize(400, 300))),
             int(DiskImageCache::CacheOk));

    QImage loaded;
    QSize fullSize;
    // load() fills this with the parsed index records, compared below with the independent parse.
    QList<CacheIndexEntry> index;
    QCOMPARE(cache_->load(QStringLiteral("cover"), &loaded, requested, false, &fullSize, &index),
             result);
    // The full size is known from the index whether or not a picture fits.
    QCOMPARE(fullSize, QSize(400, 300));
    QCOMPARE(index, parseCacheFile(keyFile(QStringLiteral("cover"))).records);
    if (result == DiskImageCache::CacheOk) {
        QCOMPARE(loaded.size(), picture);
        QVERIFY(showsQuadrants(loaded));
        // The stored copies of an opaque picture carry no alpha JPEG, so the loaded picture has no
        // alpha channel.
        QVERIFY(!loaded.hasAlphaChannel());
    } else {
        QVERIFY(loaded.isNull());
    }
}

// With scaling on, the chosen picture is further fitted into the request keeping its aspect ratio,
// without growing beyond it.
void TestDiskImageCache::loadScaled_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<int>("result");
    QTest::addColumn<QSize>("picture");

    const int ok = DiskImageCache::CacheOk;
    QTest::newRow("100x100") << QSize(100, 100) << ok << QSize(100, 75);
    // 50 x 20 is limited by height: 20 high and 20 * 4 / 3 = 26.7 wide, which comes out as 26.
    QTest::newRow("50x20") << QSize(50, 20) << ok << QSize(26, 20);
    QTest::newRow("400x400") << QSize(400, 400) << ok << QSize(400, 300);
    // Nothing to fit into: the stored picture as it is rather than an empty one.
    QTest::newRow("no area") << QSize(0, 0) << ok << QSize(32, 24);
    // Scaling changes only the result size, not the choice: nothing covers 600 x 450, so nothing
    // is scaled up.
    QTest::newRow("600x600") << QSize(600, 600) << int(DiskImageCache::CacheNoMatchingSize)
                             << QSize();
}

void TestDiskImageCache::loadScaled()
{
    QFETCH(QSize, requested);
    QFETCH(int, result);
    QFETCH(QSize, picture);

    QCOMPARE(cache_->store(QStringLiteral("cover"), quadrantImage(QSize(400, 300))),
             int(DiskImageCache::CacheOk));
    QImage loaded;
    QCOMPARE(cache_->load(QStringLiteral("cover"), &loaded, requested, true), result);
    if (result == DiskImageCache::CacheOk) {
        QCOMPARE(loaded.size(), picture);
        QVERIFY(showsQuadrants(loaded));
    } else {
        QVERIFY(loaded.isNull());
    }
}

void TestDiskImageCache::alphaRoundTrip_data()
{
    // Both alpha layouts must come back as the same colours and alpha after the round trip.
    QTest::addColumn<QImage::Format>("format");

    QTest::newRow("straight alpha") << QImage::Format_ARGB32;
    QTest::newRow("premultiplied alpha") << QImage::Format_ARGB32_Premultiplied;
}

void TestDiskImageCache::alphaRoundTrip()
{
    QFETCH(QImage::Format, format);

    // Opaque red, fully transparent green, half-transparent blue, opaque
    // white.
    QImage image(QSize(400, 300), format);
    // Start fully transparent so the source-mode fills below set each quadrant's alpha exactly.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, 200, 150, topLeft);
        QColor invisible = topRight;
        invisible.setAlpha(0);
        painter.fillRect(200, 0, 200, 150, invisible);
        QColor half = bottomLeft;
        half.setAlpha(128);
        painter.fillRect(0, 150, 200, 150, half);
        painter.fillRect(200, 150, 200, 150, bottomRight);
    }
    QCOMPARE(cache_->store(QStringLiteral("alpha"), image), int(DiskImageCache::CacheOk));

    const CacheFileBytes file = parseCacheFile(keyFile(QStringLiteral("alpha")));
    QVERIFY(file.complete);
    QCOMPARE(file.records.size(), 6);
    qint64 position = 0;
    for (int i = 0; i < 5; ++i) {
        const CacheIndexEntry &record = file.records.at(i);
        QCOMPARE(qint64(record.offset), position);
        QVERIFY(record.jpegLength > 0);
        // Every picture of a transparent image gets an alpha JPEG.
        QVERIFY(record.alphaLength > 0);
        // The alpha JPEG follows its colour JPEG directly and is a greyscale
        // picture of the same size.
        const QImage alpha = QImage::fromData(
                file.bytes.mid(record.offset + record.jpegLength, record.alphaLength), "JPEG");
        QCOMPARE(alpha.size(), QSize(record.width, record.height));
        QVERIFY(alpha.isGrayscale());
        // Opaque top-left stores near white in the alpha picture, transparent top-right near
        // black.
        QVERIFY(qAbs(qGray(alpha.pixel(alpha.width() / 4, alpha.height() / 4)) - 255) <= 8);
        QVERIFY(qGray(alpha.pixel(3 * alpha.width() / 4, alpha.height() / 4)) <= 8);
        // Colour and alpha JPEGs of each record are packed back to back, so the next record starts
        // after both.
        position += record.jpegLength + record.alphaLength;

        QImage loaded;
        QCOMPARE(cache_->load(QStringLiteral("alpha"), &loaded, QSize(record.width, record.height)),
                 int(DiskImageCache::CacheOk));
        QCOMPARE(loaded.size(), QSize(record.width, record.height));
        QVERIFY(loaded.hasAlphaChannel());
        const int w = loaded.width();
        const int h = loaded.height();
        const QColor opaque = loaded.pixelColor(w / 4, h / 4);
        const QColor transparent = loaded.pixelColor(3 * w / 4, h / 4);
        const QColor half = loaded.pixelColor(w / 4, 3 * h / 4);
        // Tolerance 8 out of 255 allows for JPEG losses in the alpha picture; the message prints
        // the value found.
        QVERIFY2(qAbs(opaque.alpha() - 255) <= 8, qPrintable(QString::number(opaque.alpha())));
        QVERIFY(near(opaque, topLeft));
        QVERIFY2(transparent.alpha() <= 8, qPrintable(QString::number(transparent.alpha())));
        QVERIFY2(qAbs(half.alpha() - 128) <= 8, qPrintable(QString::number(half.alpha())));
        // The colour under the alpha comes back at full strength, not
        // darkened by the alpha a second time.
        QVERIFY2(near(half, bottomLeft, 32), qPrintable(half.name()));
        QVERIFY(near(loaded.pixelColor(3 * w / 4, 3 * h / 4), bottomRight));
    }
    // After all five pairs, the index starts right behind the last alpha JPEG.
    QCOMPARE(qint64(file.indexPosition), position);
}

void TestDiskImageCache::onlyFullSizeRecord()
{
    // No boxes at all: only the full-size record is written.
    cache_->setImageSizes({});
    QCOMPARE(cache_->store(QStringLiteral("k"), quadrantImage(QSize(40, 30))),
             int(DiskImageCache::CacheOk));

    const CacheFileBytes file = parseCacheFile(keyFile(QStringLiteral("k")));
    QVERIFY(file.complete);
    // 34 bytes = 4-byte count + one 20-byte record + 10-byte trailer, with no picture data, so the
    // index starts at 0.
    QCOMPARE(file.bytes.size(), 34);
    QCOMPARE(file.indexPosition, 0);
    QCOMPARE(file.records, (QList<CacheIndexEntry>{ { 40, 30, -1, 0, 0 } }));
    QCOMPARE(cache_->cachedImageSize(QStringLiteral("k")), QSize(40, 30));

    // The full-size record holds no picture, so every request, however small or large, finds no
    // match yet still reports the full size.
    for (const QSize &requested : { QSize(), QSize(0, 0), QSize(1, 1), QSize(1000, 1000) }) {
        QImage loaded;
        QSize fullSize;
        QCOMPARE(cache_->load(QStringLiteral("k"), &loaded, requested, false, &fullSize),
                 int(DiskImageCache::CacheNoMatchingSize));
        QVERIFY(loaded.isNull());
        QCOMPARE(fullSize, QSize(40, 30));
    }
}

void TestDiskImageCache::keysMakeSubdirectories()
{
    const QString key = QStringLiteral("ab/cd/ef/0123456789");
    // The cache folder does not exist yet; looking up a key must work without it.
    QVERIFY(!QFileInfo::exists(cache_->cacheDirectory()));
    QVERIFY(!cache_->isCached(key));
    QImage loaded;
    // A missing file is CacheNotCached, not a read error.
    QCOMPARE(cache_->load(key, &loaded, QSize(64, 64)), int(DiskImageCache::CacheNotCached));
    QVERIFY(!cache_->cachedImageSize(key).isValid());

    QCOMPARE(cache_->store(key, quadrantImage(QSize(100, 100))), int(DiskImageCache::CacheOk));
    // Slashes in the key become nested folders, all created by the store.
    QVERIFY(QFileInfo(cache_->cacheDirectory() + QStringLiteral("/ab/cd/ef/0123456789.cbci"))
                    .isFile());
    QVERIFY(cache_->isCached(key));
    QCOMPARE(cache_->load(key, &loaded, QSize(64, 64)), int(DiskImageCache::CacheOk));
    // A 100 x 100 picture gives a 64 x 64 copy, returned as is for a 64 x 64 request.
    QCOMPARE(loaded.size(), QSize(64, 64));

    // The empty key is a file named ".cbci" right in the cache directory.
    QCOMPARE(cache_->store(QString(), quadrantImage(QSize(50, 50))), int(DiskImageCache::CacheOk));
    QVERIFY(QFileInfo(cache_->cacheDirectory() + QStringLiteral("/.cbci")).isFile());
    QCOMPARE(cache_->cachedImageSize(QString()), QSize(50, 50));
}

void TestDiskImageCache::storeReplacesWholeFile()
{
    QCOMPARE(cache_->store(QStringLiteral("k"), quadrantImage(QSize(400, 300))),
             int(DiskImageCache::CacheOk));
    const qint64 firstSize = QFileInfo(keyFile(QStringLiteral("k"))).size();

    // A single smaller box makes the second file shorter than the first, so bytes left over from
    // it would break the length check.
    cache_->setImageSizes({ QSize(16, 16) });
    QCOMPARE(cache_->store(QStringLiteral("k"), quadrantImage(QSize(20, 10))),
             int(DiskImageCache::CacheOk));
    const CacheFileBytes file = parseCacheFile(keyFile(QStringLiteral("k")));
    QVERIFY(file.complete);
    // Old bytes past the new end are gone: the file was replaced, not overwritten in place.
    QVERIFY(file.bytes.size() < firstSize);
    QCOMPARE(file.records.size(), 2);
    QCOMPARE(file.records.last(), (CacheIndexEntry{ 20, 10, -1, 0, 0 }));
    QCOMPARE(cache_->cachedImageSize(QStringLiteral("k")), QSize(20, 10));
}

// The device path decodes whatever Qt can read; only contents that yield no picture fail, with
// CacheReadError.
void TestDiskImageCache::storeFromDevice_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("result");

    const QImage image = quadrantImage(QSize(120, 90));
    QTest::newRow("PNG") << encoded(image, "PNG") << int(DiskImageCache::CacheOk);
    QTest::newRow("JPEG") << encoded(image, "JPEG", 95) << int(DiskImageCache::CacheOk);
    QTest::newRow("BMP") << encoded(image, "BMP") << int(DiskImageCache::CacheOk);
    QTest::newRow("not a picture") << QByteArray("just some text, no picture at all")
                                   << int(DiskImageCache::CacheReadError);
    QTest::newRow("cut PNG header")
            << encoded(image, "PNG").left(20) << int(DiskImageCache::CacheReadError);
    QTest::newRow("empty") << QByteArray() << int(DiskImageCache::CacheReadError);
}

void TestDiskImageCache::storeFromDevice()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, result);

    QBuffer device(&contents);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(cache_->store(QStringLiteral("k"), &device), result);
    if (result == DiskImageCache::CacheOk) {
        QCOMPARE(cache_->cachedImageSize(QStringLiteral("k")), QSize(120, 90));
        QImage loaded;
        QCOMPARE(cache_->load(QStringLiteral("k"), &loaded, QSize(64, 64)),
                 int(DiskImageCache::CacheOk));
        // 120 x 90 fitted into 64 x 64 gives 64 x 48.
        QCOMPARE(loaded.size(), QSize(64, 48));
        QVERIFY(showsQuadrants(loaded));
    } else {
        QVERIFY(!cache_->isCached(QStringLiteral("k")));
    }
}

// Three ways to fail a store; the image column is unused in the "no device" row, which the test
// recognises by its tag.
void TestDiskImageCache::failedStore_data()
{
    QTest::addColumn<bool>("underPlainFile");
    QTest::addColumn<QImage>("image");

    // A plain file where a folder is needed makes creating the key's folders fail.
    QTest::newRow("directory under a plain file") << true << quadrantImage(QSize(40, 30));
    QTest::newRow("null image") << false << QImage();
    QTest::newRow("no device") << false << QImage();
}

void TestDiskImageCache::failedStore()
{
    QFETCH(bool, underPlainFile);
    QFETCH(QImage, image);

    if (underPlainFile) {
        const QString plainFile = dir_->filePath(QStringLiteral("plain"));
        QVERIFY(VelloraTest::writeFile(plainFile, "not a directory"));
        // The cache directory lies below a plain file, so no directory can be created under it.
        cache_->setCacheDirectory(plainFile + QStringLiteral("/covers"));
    }

    // The device overload with a null pointer is chosen by data tag because a null device cannot
    // be put in a data row.
    const bool noDevice = QByteArray(QTest::currentDataTag()) == "no device";
    const int result = noDevice
            ? cache_->store(QStringLiteral("ab/k"), static_cast<QIODevice *>(nullptr))
            : cache_->store(QStringLiteral("ab/k"), image);
    QCOMPARE(result,
             noDevice ? int(DiskImageCache::CacheReadError) : int(DiskImageCache::CacheWriteError));
    QVERIFY(!cache_->isCached(QStringLiteral("ab/k")));
    QImage loaded;
    QCOMPARE(cache_->load(QStringLiteral("ab/k"), &loaded, QSize(32, 32)),
             int(DiskImageCache::CacheNotCached));
    // No temporary file is left behind either.
    const QDir directory(QFileInfo(keyFile(QStringLiteral("ab/k"))).path());
    QCOMPARE(directory.entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestDiskImageCache::failedStoreKeepsPreviousFile()
{
    // A good file stored first, so the failing store below has something it could damage.
    QCOMPARE(cache_->store(QStringLiteral("k"), quadrantImage(QSize(400, 300))),
             int(DiskImageCache::CacheOk));
    const QByteArray before = VelloraTest::readFile(keyFile(QStringLiteral("k")));

    // A picture that cannot be encoded fails half-way, after the directory
    // exists and the file was opened.
    QCOMPARE(cache_->store(QStringLiteral("k"), QImage()), int(DiskImageCache::CacheWriteError));
    QCOMPARE(VelloraTest::readFile(keyFile(QStringLiteral("k"))), before);
    // Only the earlier file remains, with no temporary file beside it.
    QCOMPARE(QDir(cache_->cacheDirectory()).entryList(QDir::Files | QDir::Hidden),
             QStringList{ QStringLiteral("k.cbci") });

    QImage loaded;
    QCOMPARE(cache_->load(QStringLiteral("k"), &loaded, QSize(100, 100)),
             int(DiskImageCache::CacheOk));
    // The earlier file still answers as before: a 100 x 100 request picks 128 x 96.
    QCOMPARE(loaded.size(), QSize(128, 96));
}

// Two threads keep replacing one key's file while a third reads it. A file
// written in place would now and then be met truncated or without its trailer
// (CacheReadError), and the image provider would then take the key for one
// without a cover.
void TestDiskImageCache::readersNeverMeetHalfWrittenFiles()
{
    // The key has folders so the writers also race on creating them.
    const QString key = QStringLiteral("ab/cd/shared");
    const QImage first = quadrantImage(QSize(400, 300));
    // Two pictures with different full sizes, so a load can only ever report one of these two.
    const QImage second = quadrantImage(QSize(300, 400));

    // Counts down as each writer finishes; the reading loop runs until both are done.
    std::atomic<int> writersRunning{ 2 };
    std::atomic<int> failedStores{ 0 };
    // Both writers call store() on the same cache object at once, so the cache must allow
    // concurrent stores of one key.
    auto writer = [&](const QImage &image) {
        for (int i = 0; i < 12; ++i) {
            if (cache_->store(key, image) != DiskImageCache::CacheOk)
                ++failedStores;
        }
        --writersRunning;
    };

    QList<int> results;
    int loads = 0;
    // std::cref passes the images by reference; they outlive the threads, which are joined before
    // the function returns.
    std::thread a(writer, std::cref(first));
    std::thread b(writer, std::cref(second));
    while (writersRunning.load() > 0) {
        QImage loaded;
        QSize fullSize;
        const int result = cache_->load(key, &loaded, QSize(100, 100), false, &fullSize);
        ++loads;
        // CacheNotCached is allowed only because the file may not exist before the first store
        // ends; any other non-OK result is kept for the check below.
        if (result != DiskImageCache::CacheNotCached && result != DiskImageCache::CacheOk)
            results.append(result);
        // A successful load with a full size matching neither picture would mean bytes from two
        // files were mixed; -1 marks that case.
        if (result == DiskImageCache::CacheOk
            && !(fullSize == QSize(400, 300) || fullSize == QSize(300, 400)))
            results.append(-1);
    }
    a.join();
    b.join();

    QCOMPARE(failedStores.load(), 0);
    QCOMPARE(results, QList<int>());
    // Proves the reading loop actually ran while the writers were busy.
    QVERIFY(loads > 0);
    QImage loaded;
    QCOMPARE(cache_->load(key, &loaded, QSize(100, 100)), int(DiskImageCache::CacheOk));
    // Only the finished file is left in the directory.
    QCOMPARE(QDir(QFileInfo(keyFile(key)).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{ QStringLiteral("shared.cbci") });
}

// The rows show clear() leaves a cache directory of two or three characters in place but removes
// one of four characters and the absolute temporary path set in init().
void TestDiskImageCache::clear_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("removed");

    // Relative to the working directory, which the test points at its
    // temporary folder.
    QTest::newRow("two characters") << "ab" << false;
    QTest::newRow("three characters") << "abc" << false;
    QTest::newRow("four characters") << "abcd" << true;
    // An empty directory column keeps the path from init().
    QTest::newRow("absolute") << "" << true;
}

void TestDiskImageCache::clear()
{
    QFETCH(QString, directory);
    QFETCH(bool, removed);

    // The working directory is put back before any comparison, since a failing QCOMPARE returns at
    // once and cleanup() then deletes the folder the process would still be in.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    if (!directory.isEmpty())
        cache_->setCacheDirectory(directory);

    // One key in nested folders and one at the top, so removal must cover the whole tree.
    QCOMPARE(cache_->store(QStringLiteral("ab/cd/k"), quadrantImage(QSize(40, 30))),
             int(DiskImageCache::CacheOk));
    QCOMPARE(cache_->store(QStringLiteral("top"), quadrantImage(QSize(40, 30))),
             int(DiskImageCache::CacheOk));
    QVERIFY(cache_->isCached(QStringLiteral("ab/cd/k")));

    cache_->clear();
    // Both results are taken while the temporary folder is still current, because a relative cache
    // directory resolves against it.
    const bool gone = !QFileInfo::exists(cache_->cacheDirectory());
    const bool stillCached = cache_->isCached(QStringLiteral("ab/cd/k"));
    QDir::setCurrent(previous);

    QCOMPARE(gone, removed);
    QCOMPARE(stillCached, !removed);
    if (removed) {
        // The next store brings the directory back.
        QVERIFY(QDir::setCurrent(dir_->path()));
        const int result = cache_->store(QStringLiteral("top"), quadrantImage(QSize(40, 30)));
        const bool cached = cache_->isCached(QStringLiteral("top"));
        QDir::setCurrent(previous);
        QCOMPARE(result, int(DiskImageCache::CacheOk));
        QVERIFY(cached);
    }
}

// Rows fall into groups: damage to the trailer, magic, count or index position makes load() fail
// before writing any out parameter; damage to one record lets the full size out but not the
// picture; the last rows check extreme but consistent sizes.
void TestDiskImageCache::damagedFile_data()
{
    // Each row damages a good file of a 400 x 300 picture with the cover
    // sizes (N = 6; a request of 100 x 100 chooses record 2, 128 x 96) and
    // says what load() and cachedImageSize() make of it. A full-size out that
    // stays (7, 7) was never written.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("result");
    QTest::addColumn<QSize>("fullSize");
    QTest::addColumn<QSize>("cachedSize");

    const int readError = DiskImageCache::CacheReadError;
    const QSize untouched(7, 7);
    const QSize full(400, 300);
    const QSize invalid;

    QTest::newRow("empty file") << "empty" << readError << untouched << invalid;
    QTest::newRow("cut to 5 bytes") << "cut 5" << readError << untouched << invalid;
    QTest::newRow("last byte cut") << "cut -1" << readError << untouched << invalid;
    QTest::newRow("trailer cut") << "cut -10" << readError << untouched << invalid;
    QTest::newRow("cut in the pictures") << "cut half" << readError << untouched << invalid;
    QTest::newRow("wrong magic") << "magic CBCIV2" << readError << untouched << invalid;
    QTest::newRow("lower-case magic") << "magic cbciv3" << readError << untouched << invalid;
    QTest::newRow("index gone, trailer kept") << "drop index" << readError << untouched << invalid;
    // In these rows cachedImageSize() still finds 400 x 300, so the expectations require it not to
    // depend on the position or count.
    QTest::newRow("index position past the end")
            << "position 2147483647" << readError << untouched << full;
    QTest::newRow("index position negative") << "position -1" << readError << untouched << full;
    QTest::newRow("index position 0") << "position 0" << readError << untouched << full;
    QTest::newRow("index position one off") << "position +1" << readError << untouched << full;
    QTest::newRow("record count huge") << "count 2147483647" << readError << untouched << full;
    QTest::newRow("record count negative") << "count -5" << readError << untouched << full;
    QTest::newRow("record count zero") << "count 0" << readError << untouched << full;
    QTest::newRow("record count one short") << "count 5" << readError << untouched << full;
    // Record 2's index is read intact, so the full size is reported before its data fails to
    // decode.
    QTest::newRow("offset past the end")
            << "record 2 offset 2147483647" << readError << full << full;
    QTest::newRow("offset negative") << "record 2 offset -100" << readError << full << full;
    QTest::newRow("offset -1") << "record 2 offset -1" << readError << full << full;
    QTest::newRow("offset into the index") << "record 2 offset index" << readError << full << full;
    QTest::newRow("length zero") << "record 2 jpegLength 0" << readError << full << full;
    QTest::newRow("length huge") << "record 2 jpegLength 2147483647" << readError << full << full;
    QTest::newRow("length negative") << "record 2 jpegLength -8" << readError << full << full;
    // jpegLength set so the picture would end one byte past the end of the file.
    QTest::newRow("length past the end") << "record 2 jpegLength tail" << readError << full << full;
    QTest::newRow("alpha length huge")
            << "record 2 alphaLength 2147483647" << readError << full << full;
    QTest::newRow("alpha data is no JPEG")
            << "record 2 alphaLength 16" << readError << full << full;
    QTest::newRow("colour data is no JPEG") << "garble record 2" << readError << full << full;
    // A negative size in any record rejects the whole index, so the full size stays unwritten.
    QTest::newRow("negative width") << "record 1 width -5" << readError << untouched << full;
    // Only damage to the full-size record itself makes cachedImageSize() invalid.
    QTest::newRow("negative full height")
            << "record 5 height -300" << readError << untouched << invalid;
    QTest::newRow("full-size record with an offset")
            << "record 5 offset 0" << readError << untouched << invalid;
    // Absurd but representable sizes must not overflow when areas are
    // compared; what they choose is still a picture that decodes.
    QTest::newRow("huge picture sizes")
            << "record 0 size 2147483647" << int(DiskImageCache::CacheOk) << full << full;
    QTest::newRow("huge full size") << "record 5 size 2147483647" << int(DiskImageCache::CacheOk)
                                    << QSize(INT_MAX, INT_MAX) << QSize(INT_MAX, INT_MAX);
    // A 0 x 0 full size is accepted and reported, but no picture covers a request fitted from it.
    QTest::newRow("full size without area")
            << "record 5 size 0" << int(DiskImageCache::CacheNoMatchingSize) << QSize(0, 0)
            << QSize(0, 0);
    // Random bytes keep the correct length and magic, so only the deeper checks can catch them.
    QTest::newRow("random bytes with magic") << "random" << readError << untouched << invalid;
}

void TestDiskImageCache::damagedFile()
{
    QFETCH(QString, damage);
    QFETCH(int, result);
    QFETCH(QSize, fullSize);
    QFETCH(QSize, cachedSize);

    const QString key = QStringLiteral("damaged");
    QCOMPARE(cache_->store(key, quadrantImage(QSize(400, 300))), int(DiskImageCache::CacheOk));
    const CacheFileBytes file = parseCacheFile(keyFile(key));
    QVERIFY(file.complete);
    QByteArray bytes = file.bytes;
    const qint64 size = bytes.size();
    // Start of record 0, just past the 4-byte count.
    const qint64 records = file.indexPosition + 4;

    // The damage column is a tiny command language: the first word names the kind of damage, the
    // rest its arguments.
    const QStringList words = damage.split(QLatin1Char(' '));
    const QString &what = words.first();
    if (what == QLatin1String("empty")) {
        bytes.clear();
    } else if (what == QLatin1String("cut")) {
        const QString &amount = words.at(1);
        if (amount == QLatin1String("half"))
            bytes.truncate(file.indexPosition / 2);
        else if (amount.startsWith(QLatin1Char('-')))
            bytes.chop(-amount.toInt());
        else
            bytes.truncate(amount.toInt());
    } else if (what == QLatin1String("magic")) {
        // The magic is the last six bytes; the replacement is also six bytes so the length stays
        // the same.
        bytes.replace(size - 6, 6, words.at(1).toLatin1());
    } else if (what == QLatin1String("drop")) {
        // Removes the count and all records but keeps the trailer, whose index position now points
        // at picture data.
        bytes.remove(file.indexPosition, int(size - 10 - file.indexPosition));
    } else if (what == QLatin1String("position")) {
        const QString &value = words.at(1);
        // "+1" is resolved here because it is relative to the real position; other values are
        // absolute.
        putInt32(&bytes, size - 10,
                 value == QLatin1String("+1") ? file.indexPosition + 1 : value.toInt());
    } else if (what == QLatin1String("count")) {
        putInt32(&bytes, file.indexPosition, words.at(1).toInt());
    } else if (what == QLatin1String("record")) {
        const int record = words.at(1).toInt();
        const QString &field = words.at(2);
        const QString &value = words.at(3);
        // Record i starts 20 * i bytes after record 0; the fields lie at +0 width, +4 height, +8
        // offset, +12 jpegLength, +16 alphaLength.
        const qint64 at = records + qint64(20) * record;
        const CacheIndexEntry entry = file.records.at(record);
        // Plain numbers parse here; "index" and "tail" give 0 from toInt() and are replaced below.
        qint32 number = value.toInt();
        if (value == QLatin1String("index"))
            number = file.indexPosition;
        else if (value == QLatin1String("tail"))
            number = qint32(size - entry.offset + 1);
        if (field == QLatin1String("width")) {
            putInt32(&bytes, at, number);
        } else if (field == QLatin1String("height")) {
            putInt32(&bytes, at + 4, number);
        } else if (field == QLatin1String("size")) {
            // Sets width and height to the same number.
            putInt32(&bytes, at, number);
            putInt32(&bytes, at + 4, number);
        } else if (field == QLatin1String("offset")) {
            putInt32(&bytes, at + 8, number);
        } else if (field == QLatin1String("jpegLength")) {
            putInt32(&bytes, at + 12, number);
        } else if (field == QLatin1String("alphaLength")) {
            putInt32(&bytes, at + 16, number);
        } else {
            QFAIL("unknown field");
        }
    } else if (what == QLatin1String("garble")) {
        // The row reads "garble record N", so the record number is the third word.
        const CacheIndexEntry entry = file.records.at(words.at(2).toInt());
        // Same length of filler, so the index stays consistent and only decoding can fail.
        bytes.replace(entry.offset, entry.jpegLength, QByteArray(entry.jpegLength, 'x'));
    } else if (what == QLatin1String("random")) {
        // A fixed seed makes the random row the same on every run.
        QRandomGenerator random(42);
        bytes.resize(int(size));
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        // The magic is restored last so the file passes the first check.
        bytes.replace(size - 6, 6, "CBCIV3");
    } else {
        QFAIL("unknown damage");
    }
    // Written through the test helper so the cache sees only the damaged bytes.
    QVERIFY(VelloraTest::writeFile(keyFile(key), bytes));

    QImage loaded;
    // 7 x 7 is the marker for "never written", matching the untouched column.
    QSize fullSizeOut(7, 7);
    // A dummy record, so an index that load() clears is told apart from one it never touched.
    QList<CacheIndexEntry> index{ { 1, 2, 3, 4, 5 } };
    QCOMPARE(cache_->load(key, &loaded, QSize(100, 100), false, &fullSizeOut, &index), result);
    QCOMPARE(fullSizeOut, fullSize);
    // Whenever load() rejects the file before reporting the full size, it must also leave the
    // index empty.
    if (fullSize == QSize(7, 7))
        QVERIFY(index.isEmpty());
    if (result == DiskImageCache::CacheOk)
        QVERIFY(!loaded.isNull());
    QCOMPARE(cache_->cachedImageSize(key), cachedSize);
    // Damage is reported, never mended behind the caller's back.
    QVERIFY(cache_->isCached(key));
    QCOMPARE(VelloraTest::readFile(keyFile(key)), bytes);
}

void TestDiskImageCache::everyTruncationIsDamaged()
{
    // Two small boxes keep the file short, so cutting it at every length stays cheap.
    cache_->setImageSizes({ QSize(8, 8), QSize(16, 16) });
    const QImage image = quadrantImage(QSize(40, 30), QImage::Format_ARGB32);
    QCOMPARE(cache_->store(QStringLiteral("k"), image), int(DiskImageCache::CacheOk));
    const QByteArray whole = VelloraTest::readFile(keyFile(QStringLiteral("k")));
    // More than 100 bytes means the loop below cuts inside pictures as well as inside the index
    // and trailer.
    QVERIFY(whole.size() > 100);

    // Every prefix shorter than the whole file, from empty up to one byte short.
    for (int length = 0; length < whole.size(); ++length) {
        QVERIFY(VelloraTest::writeFile(keyFile(QStringLiteral("k")), whole.left(length)));
        QImage loaded;
        QSize fullSize(7, 7);
        const int result =
                cache_->load(QStringLiteral("k"), &loaded, QSize(8, 8), false, &fullSize);
        // Any prefix must fail as a read error, with the full size unwritten and no cached size
        // reported.
        if (result != DiskImageCache::CacheReadError || fullSize != QSize(7, 7)
            || cache_->cachedImageSize(QStringLiteral("k")).isValid())
            QFAIL(qPrintable(QStringLiteral("cut to %1 bytes: result %2").arg(length).arg(result)));
    }

    QVERIFY(VelloraTest::writeFile(keyFile(QStringLiteral("k")), whole));
    QImage loaded;
    // The restored whole file loads again, proving the loop ended on good data.
    QCOMPARE(cache_->load(QStringLiteral("k"), &loaded, QSize(8, 8)), int(DiskImageCache::CacheOk));
    // 40 x 30 fitted into 8 x 8 gives 8 x 6, the stored copy returned as is.
    QCOMPARE(loaded.size(), QSize(8, 6));
}

// Every byte of the index and trailer set to a few telling values: whatever
// the file then claims, load() answers with one of its results and reads
// nothing outside the file (the sanitizers would tell).
void TestDiskImageCache::damagedIndexBytes()
{
    // Three boxes give a 4-record index, so the loop covers four records, the count and the
    // trailer.
    cache_->setImageSizes({ QSize(8, 8), QSize(16, 16), QSize(32, 32) });
    const QImage image = quadrantImage(QSize(40, 30), QImage::Format_ARGB32);
    QCOMPARE(cache_->store(QStringLiteral("k"), image), int(DiskImageCache::CacheOk));
    const CacheFileBytes file = parseCacheFile(keyFile(QStringLiteral("k")));
    QVERIFY(file.complete);

    // Zero, one and the values around the sign bit of a byte, which push the little-endian numbers
    // to extremes.
    const QList<char> values = { char(0x00), char(0x01), char(0x7f), char(0x80), char(0xff) };
    int damagedCount = 0;
    for (qint64 position = file.indexPosition; position < file.bytes.size(); ++position) {
        for (const char value : values) {
            // Writing the byte's own value would leave the file undamaged.
            if (file.bytes.at(position) == value)
                continue;
            QByteArray bytes = file.bytes;
            bytes[position] = value;
            QVERIFY(VelloraTest::writeFile(keyFile(QStringLiteral("k")), bytes));
            // A small, a middle and a too-large request with scaling on, so the choice, decode and
            // scaling paths all run over each damaged file.
            for (const QSize &requested : { QSize(8, 8), QSize(30, 30), QSize(1000, 1000) }) {
                QImage loaded;
                QSize fullSize;
                const int result =
                        cache_->load(QStringLiteral("k"), &loaded, requested, true, &fullSize);
                QVERIFY2(result == DiskImageCache::CacheOk
                                 || result == DiskImageCache::CacheReadError
                                 || result == DiskImageCache::CacheNoMatchingSize,
                         qPrintable(QString::number(result)));
                if (result == DiskImageCache::CacheReadError)
                    ++damagedCount;
            }
            // Called only so cachedImageSize() also reads every damaged file; its result is not
            // checked.
            cache_->cachedImageSize(QStringLiteral("k"));
        }
    }
    // The count, the index position and the trailer are checked: damage to
    // them is reported, not passed over.
    QVERIFY(damagedCount > 0);
}

VELLORA_TEST_MAIN(TestDiskImageCache)
#include "tst_diskimagecache.moc"
