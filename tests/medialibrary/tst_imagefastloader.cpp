/*
 * Tests the loader that keeps scaled copies of a source picture in a ".cbci" cache file. The file
 * sits beside the source or, with a cache directory set, under the source's file name or under a
 * hashed name split into sub-directories. init gives each test function a fresh temporary
 * directory and a loader set to three box sizes, and cleanup deletes both, so no cache file
 * carries over from one test to the next. A test writes a solid-coloured source, loads it through
 * the loader, and checks the result code, picture size, middle colour, reported full size and the
 * cache file on disk. Whether a cache file counts as fresh is steered by moving the source's
 * modification time.
 */
#include "imagefastloader.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {

// Box sizes the loader stores pictures for; the expected sizes below follow from them, e.g. a 400
// x 300 source fitted into the 64 box gives 64 x 48 and into the 128 box 128 x 96.
const QList<QSize> boxes = { QSize(32, 32), QSize(64, 64), QSize(128, 128) };

// RGB32 has no alpha channel, so after saving and scaling the middle pixel can be compared with
// plain colours.
QImage filled(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Red, green and blue are each compared within the tolerance and alpha is ignored; 16 per channel
// leaves room for shifts from scaling and file formats while red, green and blue stay far apart.
bool near(const QColor &actual, const QColor &expected, int tolerance = 16)
{
    return qAbs(actual.red() - expected.red()) <= tolerance
            && qAbs(actual.green() - expected.green()) <= tolerance
            && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// Integer halves pick the centre pixel, e.g. (32, 24) in a 64 x 48 picture, away from the edges
// that scaling blends.
QColor middle(const QImage &image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Moves the file's modification time; the cache tells stale files by it.
bool setModified(const QString &fileName, const QDateTime &time)
{
    // setFileTime needs an open file; ReadWrite opens it without truncating, so the picture stays
    // intact, and a failure of either step gives false.
    QFile file(fileName);
    return file.open(QIODevice::ReadWrite)
            && file.setFileTime(time, QFileDevice::FileModificationTime);
}

} // namespace

// Per-test state lives in dir_ and loader_, created in init and deleted in cleanup; each _data
// slot feeds rows to the test slot of the same name.
class TestImageFastLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hashedFileName_data();
    void hashedFileName();
    void cacheFileName_data();
    void cacheFileName();
    void loadImageBuildsCacheFile();
    void loadImageWithoutSource();
    void loadImageKeepsFreshCacheFile();
    void loadImageRebuildsStaleCacheFile();
    void loadImageRebuildsDamagedCacheFile();
    void loadImageOfUnreadableSource();
    void loadBeyondStoredSizes_data();
    void loadBeyondStoredSizes();
    void cachedImageSize_data();
    void cachedImageSize();

private:
    // The default "pic.png" lets QImage::save pick the PNG format from the suffix.
    QString source(const QString &name = QStringLiteral("pic.png")) const
    {
        return dir_->filePath(name);
    }

    QTemporaryDir *dir_ = nullptr;
    ImageFastLoader *loader_ = nullptr;
};

void TestImageFastLoader::initTestCase()
{
    // Turns off warning messages of the JPEG image plugin's logging category, once for the whole
    // run before any test function.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.warning=false"));
}

void TestImageFastLoader::init()
{
    // A new directory per test function keeps cache files of earlier tests from being found as
    // fresh.
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    loader_ = new ImageFastLoader;
    // The sizes are set before any load, since the stored pictures and the expected sizes of the
    // load tests depend on them.
    loader_->setImageSizes(boxes);
}

void TestImageFastLoader::cleanup()
{
    // The loader goes first, then the directory; deleting the QTemporaryDir removes the directory
    // with the source and cache files in it.
    delete loader_;
    loader_ = nullptr;
    delete dir_;
    dir_ = nullptr;
}

// Each row pairs a source path with its expected hashed name: three two-character directory levels
// followed by the rest of the name.
void TestImageFastLoader::hashedFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("ASCII") << "/data/pic.png"
                           << "75/c5/b3/f767ef3a3beeb2b33ee16f5328";
    // The digest is taken of the UTF-8 bytes.
    QTest::newRow("non-ASCII") << QString::fromUtf8("/data/Ünïcode.png")
                               << "b1/11/b8/fe8b408d6985360925e99267ef";
}

// hashedFileName is static and works on the path text alone; no file at that path is needed.
void TestImageFastLoader::hashedFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);

    QCOMPARE(ImageFastLoader::hashedFileName(path), name);
}

// An empty directory puts the cache file beside the source and ignores the hashing flag; a
// directory without hashing keeps just the source's file name, so /data/pic.png becomes
// /cache/pic.png.cbci; with hashing, the hashed name from hashedFileName_data is used below the
// directory.
void TestImageFastLoader::cacheFileName_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("beside the source") << "" << false << "/data/pic.png"
                                       << "/data/pic.png.cbci";
    QTest::newRow("beside, hashing ignored") << "" << true << "/data/pic.png"
                                             << "/data/pic.png.cbci";
    QTest::newRow("file name in the directory") << "/cache" << false << "/data/pic.png"
                                                << "/cache/pic.png.cbci";
    QTest::newRow("hashed in the directory") << "/cache" << true << "/data/pic.png"
                                             << "/cache/75/c5/b3/f767ef3a3beeb2b33ee16f5328.cbci";
}

void TestImageFastLoader::cacheFileName()
{
    QFETCH(QString, directory);
    QFETCH(bool, hashed);
    QFETCH(QString, path);
    QFETCH(QString, fileName);

    // A fresh loader starts with hashing off, so the rows passing true really switch it on.
    QVERIFY(!loader_->useHashedFileNames());
    loader_->setCacheDirectory(directory);
    loader_->setUseHashedFileNames(hashed);
    QCOMPARE(loader_->cacheFileName(path), fileName);
}

// A 50 x 50 request without scaling returns the stored 64-box picture, 64 x 48, rather than one
// scaled to 50. The index holds four entries for the three boxes, and the full size of 400 x 300
// is reported both by the load and by cachedImageSize.
void TestImageFastLoader::loadImageBuildsCacheFile()
{
    QVERIFY(filled(QSize(400, 300), Qt::red).save(source()));
    const QString cacheFile = source() + QStringLiteral(".cbci");
    QVERIFY(!QFileInfo::exists(cacheFile));

    QImage image;
    QSize fullSize;
    QList<CacheIndexEntry> index;
    // Without a cache file, the loader reads the source, writes the cache file and answers the
    // request.
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50), false, &fullSize, &index),
             int(DiskImageCache::CacheOk));
    QVERIFY(QFileInfo(cacheFile).isFile());
    QCOMPARE(image.size(), QSize(64, 48));
    QVERIFY(near(middle(image), Qt::red));
    QCOMPARE(fullSize, QSize(400, 300));
    QCOMPARE(index.size(), 4);
    QCOMPARE(loader_->cachedImageSize(source()), QSize(400, 300));

    // With hashed names below a cache directory, sub-directories appear.
    loader_->setCacheDirectory(dir_->filePath(QStringLiteral("cache")));
    loader_->setUseHashedFileNames(true);
    // With scaling, 400 x 300 is fitted into 50 x 50 and keeps its aspect: 50 wide and 300 * 50 /
    // 400 = 37.5, which comes out as 37 high.
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50), true),
             int(DiskImageCache::CacheOk));
    QCOMPARE(image.size(), QSize(50, 37));
    QVERIFY(QFileInfo(dir_->filePath(QStringLiteral("cache/"))
                      + ImageFastLoader::hashedFileName(source()) + QStringLiteral(".cbci"))
                    .isFile());
}

// With neither source nor cache file, the result is CacheNotCached, with no picture and no cache
// file, and cachedImageSize gives an invalid size.
void TestImageFastLoader::loadImageWithoutSource()
{
    QImage image;
    QSize fullSize(7, 7);
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50), false, &fullSize),
             int(DiskImageCache::CacheNotCached));
    QVERIFY(image.isNull());
    QVERIFY(!QFileInfo::exists(source() + QStringLiteral(".cbci")));
    QVERIFY(!loader_->cachedImageSize(source()).isValid());
}

void TestImageFastLoader::loadImageKeepsFreshCacheFile()
{
    QVERIFY(filled(QSize(400, 300), Qt::red).save(source()));
    QImage image;
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50)), int(DiskImageCache::CacheOk));

    // A cache file newer than the source is used as it is: here it holds a
    // different picture than the source, and that picture is what comes out.
    // (Setting a time counts as a change of the source's status, so it comes
    // before the cache file is written.)
    QVERIFY(setModified(source(), QDateTime::currentDateTime().addSecs(-3600)));
    // store writes the blue picture into the source's cache file and leaves the source as it is.
    QCOMPARE(loader_->store(source(), filled(QSize(400, 300), Qt::blue)),
             int(DiskImageCache::CacheOk));
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50)), int(DiskImageCache::CacheOk));
    QVERIFY(near(middle(image), Qt::blue));
}

// The first load caches the red picture; the source is then replaced by a green 200 x 100 one, and
// the next load has to rebuild from it.
void TestImageFastLoader::loadImageRebuildsStaleCacheFile()
{
    QVERIFY(filled(QSize(400, 300), Qt::red).save(source()));
    QImage image;
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50)), int(DiskImageCache::CacheOk));
    QVERIFY(near(middle(image), Qt::red));

    // The source changes after its cache file was written.
    QVERIFY(filled(QSize(200, 100), Qt::green).save(source()));
    // Dating the source an hour ahead puts its modification time after the cache file's, even when
    // both writes fall within the same second.
    QVERIFY(setModified(source(), QDateTime::currentDateTime().addSecs(3600)));
    QSize fullSize;
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50), false, &fullSize),
             int(DiskImageCache::CacheOk));
    QVERIFY(near(middle(image), Qt::green));
    // 200 x 100 fitted into the 64 box gives 64 x 32, and the full size follows the new source.
    QCOMPARE(image.size(), QSize(64, 32));
    QCOMPARE(fullSize, QSize(200, 100));
}

// The cache file is cut to half its length; the load has to rebuild it from the red source into a
// file identical byte for byte to the first one, which requires the cache file's bytes to come out
// the same for the same source.
void TestImageFastLoader::loadImageRebuildsDamagedCacheFile()
{
    QVERIFY(filled(QSize(400, 300), Qt::red).save(source()));
    QImage image;
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50)), int(DiskImageCache::CacheOk));

    // The damaged file is newer than its source in every respect, so only
    // the damage can make it be rebuilt.
    QVERIFY(setModified(source(), QDateTime::currentDateTime().addSecs(-3600)));
    const QString cacheFile = source() + QStringLiteral(".cbci");
    const QByteArray whole = VelloraTest::readFile(cacheFile);
    QVERIFY(VelloraTest::writeFile(cacheFile, whole.left(whole.size() / 2)));

    // Clearing the picture keeps the red picture of the first load from passing the colour check
    // by itself.
    image = QImage();
    QCOMPARE(loader_->loadImage(source(), &image, QSize(50, 50)), int(DiskImageCache::CacheOk));
    QVERIFY(near(middle(image), Qt::red));
    QCOMPARE(VelloraTest::readFile(cacheFile), whole);
}

// A text file named .png cannot be decoded: the load reports CacheReadError, gives no picture and
// leaves no cache file behind, and storeFromFile of a file that does not exist reports the same
// error.
void TestImageFastLoader::loadImageOfUnreadableSource()
{
    QVERIFY(VelloraTest::writeFile(source(QStringLiteral("text.png")), "no picture in here"));
    QImage image;
    QCOMPARE(loader_->loadImage(source(QStringLiteral("text.png")), &image, QSize(50, 50)),
             int(DiskImageCache::CacheReadError));
    QVERIFY(image.isNull());
    QVERIFY(!QFileInfo::exists(source(QStringLiteral("text.png.cbci"))));
    QCOMPARE(loader_->storeFromFile(source(QStringLiteral("missing.png"))),
             int(DiskImageCache::CacheReadError));
}

// All rows request 800 x 800, beyond the 128 box. With scaling and the source present, the source
// is scaled up to fit, 400 x 300 to 800 x 600. Without scaling, the source comes back at its own
// size. With the source removed, the request cannot be met.
void TestImageFastLoader::loadBeyondStoredSizes_data()
{
    QTest::addColumn<bool>("scale");
    QTest::addColumn<bool>("sourceKept");
    QTest::addColumn<int>("result");
    QTest::addColumn<QSize>("picture");

    QTest::newRow("scaled from the source")
            << true << true << int(DiskImageCache::CacheOk) << QSize(800, 600);
    QTest::newRow("source as it is")
            << false << true << int(DiskImageCache::CacheOk) << QSize(400, 300);
    QTest::newRow("source gone") << true << false << int(DiskImageCache::CacheReadError) << QSize();
}

void TestImageFastLoader::loadBeyondStoredSizes()
{
    QFETCH(bool, scale);
    QFETCH(bool, sourceKept);
    QFETCH(int, result);
    QFETCH(QSize, picture);

    QVERIFY(filled(QSize(400, 300), Qt::red).save(source()));
    // storeFromFile builds the cache file from the source without loading a picture, so the source
    // can be removed afterwards.
    QCOMPARE(loader_->storeFromFile(source()), int(DiskImageCache::CacheOk));
    if (!sourceKept)
        QVERIFY(QFile::remove(source()));
    // The cache file's bytes before the large request, to show below that such a request leaves
    // the file as it was.
    const QByteArray cached = VelloraTest::readFile(source() + QStringLiteral(".cbci"));

    // The largest stored picture is 128 x 96.
    QImage image;
    QSize fullSize;
    QCOMPARE(loader_->load(source(), &image, QSize(800, 800), scale, &fullSize), result);
    // The full size is 400 x 300 in every row, the failing one included, as it is known from the
    // cache file.
    QCOMPARE(fullSize, QSize(400, 300));
    if (result == DiskImageCache::CacheOk) {
        QCOMPARE(image.size(), picture);
        QVERIFY(near(middle(image), Qt::red));
    } else {
        QVERIFY(image.isNull());
    }
    QCOMPARE(VelloraTest::readFile(source() + QStringLiteral(".cbci")), cached);

    // Inside the stored sizes nothing is read from the source.
    QCOMPARE(loader_->load(source(), &image, QSize(100, 100), false, &fullSize),
             int(DiskImageCache::CacheOk));
    // A 100 x 100 request fits the 128 box and is served from the cache file, also in the row
    // whose source was removed.
    QCOMPARE(image.size(), QSize(128, 96));
}

// "other" stores a 40 x 20 picture for the source, "none" leaves no cache file and "damaged"
// writes a cache file of a few bytes.
void TestImageFastLoader::cachedImageSize_data()
{
    QTest::addColumn<QString>("cacheFile");
    QTest::addColumn<QSize>("size");

    // The source is a 400 x 300 picture.
    QTest::newRow("recorded in the cache file") << "other" << QSize(40, 20);
    QTest::newRow("no cache file") << "none" << QSize(400, 300);
    QTest::newRow("damaged cache file") << "damaged" << QSize(400, 300);
}

void TestImageFastLoader::cachedImageSize()
{
    QFETCH(QString, cacheFile);
    QFETCH(QSize, size);

    QVERIFY(filled(QSize(400, 300), Qt::red).save(source()));
    if (cacheFile == QLatin1String("other")) {
        QCOMPARE(loader_->store(source(), filled(QSize(40, 20), Qt::blue)),
                 int(DiskImageCache::CacheOk));
    } else if (cacheFile == QLatin1String("damaged")) {
        QVERIFY(VelloraTest::writeFile(source() + QStringLiteral(".cbci"), "CBCIV3"));
    }
    // A readable cache file wins, and its recorded 40 x 20 is returned over the source's real
    // size; without a usable cache file, the size comes from the source itself.
    QCOMPARE(loader_->cachedImageSize(source()), size);
    // The full-size out of a failed load says that nothing was read.
    QSize fullSize(7, 7);
    QImage image;
    // For "none" and "damaged", load fails even though the source is there, unlike loadImage in
    // the tests above, and fullSize is set from 7 x 7 to an invalid size.
    if (cacheFile != QLatin1String("other")) {
        QVERIFY(loader_->load(source(), &image, QSize(10, 10), false, &fullSize)
                != DiskImageCache::CacheOk);
        QVERIFY(!fullSize.isValid());
    }
}

// The test class is declared in this .cpp, so moc's output for it is included at the end of the
// file.
VELLORA_TEST_MAIN(TestImageFastLoader)
#include "tst_imagefastloader.moc"
