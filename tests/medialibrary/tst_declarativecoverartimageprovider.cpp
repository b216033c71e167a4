/*
 * Exercises the cover-art image provider for QML on a real media database in a temporary folder, a
 * real disk cover cache and two identifiers registered with the shared media identifier. Most
 * tests add songs through addSong or addSongWithCover, whose "#coverfile=" lines point at pictures
 * made by writePicture. They then drive the provider through requestImage, prepareImage or
 * prepareImages and check the served size, the centre colour, the set of cache files and how many
 * cover searches the test identifier recorded. GateIdentifier's two semaphores let a test hold
 * preparation workers on "gated" files and release them when it chooses. init builds a fresh
 * database, folder and provider before each test, and cleanup tears them down in reverse, with the
 * gate opened first.
 */
#include "coverartprovider.h"
#include "declarativecoverartimageprovider.h"
#include "diskimagecache.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <vector>

namespace {

// Path of a file in the audio fixtures folder, which VELLORA_FIXTURES_DIR fixes at build time
// through literal concatenation.
QString fixture(const QString &name)
{
    return QStringLiteral(VELLORA_FIXTURES_DIR "/audio/") + name;
}

// The file in which the cover of a key string lives below the cache folder.
QString cacheFileOf(const QString &cacheDirectory, const QString &keyString)
{
    // An MD5 digest of the key's UTF-8 bytes, as 32 lowercase hex characters.
    const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(keyString.toUtf8(), QCryptographicHash::Md5).toHex());
    // The digest is split 2, 2, 2 and 26 characters into three nested folders and a file name. For
    // example, a digest "0123456789abcdef…" gives <cache>/01/23/45/6789abcdef….cbci.
    return cacheDirectory + QLatin1Char('/') + digest.left(2) + QLatin1Char('/') + digest.mid(2, 2)
            + QLatin1Char('/') + digest.mid(4, 2) + QLatin1Char('/') + digest.mid(6)
            + QStringLiteral(".cbci");
}

// The colour in the middle of an image, with JPEG's tolerance.
bool hasColour(const QImage &image, const QColor &colour)
{
    // A null image has no middle pixel, so it never matches any colour.
    if (image.isNull())
        return false;
    const QColor found = image.pixelColor(image.width() / 2, image.height() / 2);
    // Each channel may differ by at most 23. For example, a found (140, 128, 128) still matches
    // grey (128, 128, 128), because 12 < 24, while (152, 128, 128) does not, because 24 is not
    // below 24.
    return qAbs(found.red() - colour.red()) < 24 && qAbs(found.green() - colour.green()) < 24
            && qAbs(found.blue() - colour.blue()) < 24;
}

// The no-cover picture that makeProvider loads: grey and 60 by 40, so a square request fits it to
// a 3:2 shape. For example, 30x30 gives 30x20.
const QColor noCoverColour(128, 128, 128);
const QSize noCoverSize(60, 40);

// Covers of files with the suffix "gated" wait at this gate, so that a test
// can hold a preparation while it runs. The identifier is registered before
// the test identifier and gives no picture itself: once through the gate, the
// test identifier behind it gives the file's cover.
class GateIdentifier : public AbstractMediaIdentifier
{
public:
    QString name() const override { return QStringLiteral("Gate"); }
    QString description() const override { return QStringLiteral("Holds covers of gated files"); }
    bool identifyMedia(Media *, const QString &, bool *, bool *) override { return true; }
    bool canProvideCoverArt() const override { return true; }
    bool loadCoverArtFromFile(const QString &, QImage &) override { return false; }
    // Releases one permit on entered for each gated path, so a test can wait until a worker is
    // inside. The worker then blocks until the test releases the gate. It returns null for every
    // path, gated or not, so this identifier never supplies a picture.
    QIODevice *getCoverArtFromFile(const QString &path) override
    {
        // Only the "gated" suffix is held, so songs added with addSong's default "song" suffix
        // pass straight through.
        if (QFileInfo(path).suffix() == QLatin1String("gated")) {
            entered.release();
            // Bounded, so that a failing test cannot hang the pool forever.
            gate.tryAcquire(1, 60000);
        }
        return nullptr;
    }

    // Drains both semaphores to zero. Permits left by an earlier test, such as the 1000 that
    // cleanup releases on the gate, would otherwise let the next test's gated workers through
    // unheld, or make it think a worker had arrived.
    void reset()
    {
        // Taking exactly the available count never blocks, even when it is zero.
        entered.acquire(entered.available());
        gate.acquire(gate.available());
    }

    // One permit per gated file a worker reaches. Tests take one permit to know that a preparation
    // is under way and held.
    QSemaphore entered;
    // Each permit lets one held worker go on, so a test releases as many as it wants keys to
    // finish.
    QSemaphore gate;
};

} // namespace

// The "coverart" image provider on a real media database in a temporary
// folder, with media items whose embedded picture is a real image file (the
// test identifier's "#coverfile=" line) and a real cover cache. Each song sits
// in a folder of its own, so that no picture lies beside it unless a test puts
// one there.
class TestDeclarativeCoverArtImageProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cacheKeyOfUrlKey_data();
    void cacheKeyOfUrlKey();
    void requestServesSmallestCoveringSize_data();
    void requestServesSmallestCoveringSize();
    void firstRequestStoresTheCover_data();
    void firstRequestStoresTheCover();
    void unwritableCacheStillShowsCovers();
    void coverSizeLimit_data();
    void coverSizeLimit();
    void coverFromFixtureFile();
    void noCoverPictureIsFittedToTheRequest_data();
    void noCoverPictureIsFittedToTheRequest();
    void noCoverWithoutPictureIsNull();
    void noCoverCacheKeepsFourSizes();
    void blacklistOutlivesClearCache();
    void damagedCacheFileIsNotRebuiltByRequest();
    void prepareImageOfKeyWithoutCover();

    void prepareImagesFillsTheCache();
    void prepareImagesWhileRunningIsIgnored();
    void stopPrepareImages();
    void prepareImagesOfEmptyList();
    void destructionWaitsForPreparation();
    void requestsFromManyThreads();
    void noCoverFromManyThreads();

    void qmlImageShowsCover_data();
    void qmlImageShowsCover();
    void qmlImageShowsNoCover();
    void qmlImageRendersTheCover();
    void qmlFollowsPreparation();
    void engineOwnsTheProvider();

private:
    // The fixture owns the database; the provider and songs are given this pointer and use it
    // until cleanup drops the fixture.
    MediaDatabase *database() const { return fixture_->database(); }
    QString path(const QString &relative) const { return folder_->filePath(relative); }
    // The cache folder lies inside the temporary folder, so it disappears with that folder after
    // each test.
    QString cacheDirectory() const { return path(QStringLiteral("cache/covercache")); }
    QString cacheFile(const QString &keyString) const
    {
        return cacheFileOf(cacheDirectory(), keyString);
    }
    // Every ".cbci" file below the cache folder.
    QStringList cacheFiles() const;
    // A picture of one colour in the pictures folder.
    QString writePicture(const QString &name, const QSize &size, const QColor &colour,
                         const char *format = "PNG");
    // A song in a folder of its own whose embedded picture is coverFile (none
    // when empty); its media id.
    int addSong(const QString &name, const QString &artist, const QString &album,
                const QString &coverFile, const QString &suffix = QStringLiteral("song"));
    // A song with a cover of that size and colour; its cover key.
    QString addSongWithCover(const QString &name, const QSize &size,
                             const QColor &colour = Qt::red);
    // A provider on the fixture's database and the temporary cache folder. With withNoCover it
    // also loads the grey picture and returns null when that load fails, which init's QVERIFY
    // catches.
    std::unique_ptr<DeclarativeCoverArtImageProvider> makeProvider(bool withNoCover = true);
    // The returned object is owned by the caller. A null result has already had its QML errors
    // printed.
    std::unique_ptr<QObject> createQml(QQmlEngine *engine, const QByteArray &qml);

    // Both identifiers are members, so they live as long as the test object that registered them
    // in initTestCase.
    GateIdentifier gate_;
    // Records the cover searches that tests count through coverCalls(); init and several tests
    // clear that record before a step they measure.
    TestMediaIdentifier identifier_{ QStringLiteral("ImageProvider"), true };
    // Remade in init. cleanup drops the provider before this fixture, so the provider never
    // outlives the database it was given.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
    // Tests that hand the provider to a QML engine release it here, and the engine then deletes
    // it.
    std::unique_ptr<DeclarativeCoverArtImageProvider> provider_;
};

void TestDeclarativeCoverArtImageProvider::initTestCase()
{
    // Stops the whole run early when the fixture JPEG that several tests embed is absent.
    QVERIFY(QFileInfo::exists(fixture(QStringLiteral("front.jpg"))));
    // Files with either suffix get the Everything answer from the test identifier, so a gated song
    // is identified like a plain one once it passes the gate.
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    identifier_.setAnswer(QStringLiteral("gated"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&gate_);
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
    // Rendering without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void TestDeclarativeCoverArtImageProvider::init()
{
    // A fresh database for each test, so media ids and rows from one test never show in another.
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // Clears permits left over from the previous test's cleanup before any gated song exists.
    gate_.reset();
    // Must come after the database and folder above: the provider takes both, and makeProvider
    // writes the no-cover picture into the folder.
    provider_ = makeProvider();
    QVERIFY(provider_);
    // Cover searches are counted from here on.
    identifier_.clearCalls();
}

void TestDeclarativeCoverArtImageProvider::cleanup()
{
    // Frees any worker still held at the gate. Destroying the provider next waits for its
    // preparation, which would otherwise sit out the gate's 60 second limit.
    gate_.gate.release(1000);
    provider_.reset();
    // cacheKeyOfUrlKey points the shared cover art provider at a storage folder inside the
    // temporary folder. Unsetting it and rescanning keeps those stored covers from reaching later
    // tests.
    CoverArtProvider::instance()->setStorageDirectory(QString());
    CoverArtProvider::instance()->rescan();
    fixture_.reset();
    // The folder goes last, after everything that writes into it has been destroyed.
    folder_.reset();
}

QStringList TestDeclarativeCoverArtImageProvider::cacheFiles() const
{
    QStringList files;
    QDirIterator it(cacheDirectory(), { QStringLiteral("*.cbci") }, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // Sorted, so that lists compare equal with QCOMPARE whatever order the folders were walked in.
    files.sort();
    return files;
}

QString TestDeclarativeCoverArtImageProvider::writePicture(const QString &name, const QSize &size,
                                                           const QColor &colour, const char *format)
{
    // RGB32 has no alpha, so the fill stays opaque whether it is saved as PNG or JPEG.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoded in memory first, then written through the test helper, which also makes the pictures
    // folder.
    image.save(&buffer, format);
    const QString file = path(QStringLiteral("pictures/") + name);
    // An empty path on a failed write. addSong then writes no "#coverfile=" line, so the song has
    // no cover.
    return VelloraTest::writeFile(file, bytes) ? file : QString();
}

int TestDeclarativeCoverArtImageProvider::addSong(const QString &name, const QString &artist,
                                                  const QString &album, const QString &coverFile,
                                                  const QString &suffix)
{
    // For example, name "bare" with the default suffix gives music/bare/bare.song, a folder no
    // other song shares.
    const QString song = path(QStringLiteral("music/%1/%1.%2").arg(name, suffix));
    // Tag lines as KEY=value, a length line, and optionally the file standing in for the embedded
    // picture.
    QByteArray contents = "TITLE=" + name.toUtf8() + "\nARTIST=" + artist.toUtf8()
            + "\nALBUM=" + album.toUtf8() + "\n@length=100\n";
    // An empty cover path leaves the song without any embedded picture.
    if (!coverFile.isEmpty())
        contents += "#coverfile=" + coverFile.toUtf8() + '\n';
    if (!VelloraTest::writeFile(song, contents))
        return 0;
    // Adding the file to the database yields its id. A failed write gives 0, which tests rule out
    // with mediaID > 0.
    return database()->mediaIDForFile(song, 0, false);
}

QString TestDeclarativeCoverArtImageProvider::addSongWithCover(const QString &name,
                                                               const QSize &size,
                                                               const QColor &colour)
{
    // The picture is named after the song; for example, "fresh" writes pictures/fresh.png.
    const QString cover = writePicture(name + QStringLiteral(".png"), size, colour);
    const int mediaID =
            addSong(name, name + QStringLiteral(" Artist"), name + QStringLiteral(" Album"), cover);
    // Built from the same artist and album strings as the tags. For "fresh" that is "fresh Artist"
    // and "fresh Album" with the id, and tests expect its cache file under the key string "fresh
    // Artist/fresh Album".
    return CoverArtProvider::urlKey(name + QStringLiteral(" Artist"),
                                    name + QStringLiteral(" Album"), mediaID);
}

std::unique_ptr<DeclarativeCoverArtImageProvider>
TestDeclarativeCoverArtImageProvider::makeProvider(bool withNoCover)
{
    auto provider =
            std::make_unique<DeclarativeCoverArtImageProvider>(database(), cacheDirectory());
    if (withNoCover) {
        const QString noCover =
                writePicture(QStringLiteral("nocover.png"), noCoverSize, noCoverColour);
        // A provider whose no-cover picture failed to load is thrown away here rather than
        // returned half set up.
        if (!provider->loadNoCoverImage(noCover))
            return nullptr;
    }
    return provider;
}

std::unique_ptr<QObject> TestDeclarativeCoverArtImageProvider::createQml(QQmlEngine *engine,
                                                                         const QByteArray &qml)
{
    QQmlComponent component(engine);
    // Every snippet gets the QtQuick import in front of it, so callers pass only the object
    // itself.
    component.setData("import QtQuick\n" + qml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    // Errors go to the log, and the null result is left for the caller's QVERIFY.
    if (!object)
        qWarning() << component.errors();
    return object;
}

void TestDeclarativeCoverArtImageProvider::cacheKeyOfUrlKey_data()
{
    // A "%1" in either column is replaced by the song's id before use.
    QTest::addColumn<QString>("urlKey"); // %1 is the song's media id
    QTest::addColumn<QString>("keyString"); // null: no cache key
    QTest::addColumn<QSize>("coverSize"); // invalid: no cover found

    // The song's own picture comes first; without the song (no id, or an id
    // without a row) the stored cover of "Artist - Album" is found.
    const QSize song(40, 30);
    // front.jpg reports 40x30 as its full size (see coverFromFixtureFile), and the stored "Artist
    // - Album.jpeg" is 50x50. The served size therefore tells which source answered.
    const QSize stored(50, 50);
    QTest::newRow("artist, album, id") << "Artist/Album/%1"
                                       << "Artist/Album" << song;
    // Id 7 is checked not to be the song's, so the stored cover answers. The query after "?" does
    // not reach the key string.
    QTest::newRow("other id, query") << "Artist/Album/7?x"
                                     << "Artist/Album" << stored;
    // Slashes inside the query add no parts: the key string is still "Artist/Album", and the
    // song's id is used.
    QTest::newRow("query with slashes") << "Artist/Album/%1?size=a/b/c"
                                        << "Artist/Album" << song;
    QTest::newRow("artist and album only") << "Artist/Album"
                                           << "Artist/Album" << stored;
    // A fourth part makes the id unusable, yet artist and album still find the stored cover.
    QTest::newRow("four parts") << "Artist/Album/%1/y"
                                << "Artist/Album" << stored;
    // With an empty album or artist, the key string keeps the whole key, id included, and the
    // song's own picture is cached under it.
    QTest::newRow("empty album") << "Artist//%1"
                                 << "Artist//%1" << song;
    QTest::newRow("empty artist") << "/Album/%1"
                                  << "/Album/%1" << song;
    QTest::newRow("empty both") << "//%1"
                                << "//%1" << song;
    // A non-number in place of the id gives a key string but no song and no stored cover, so
    // nothing is cached.
    QTest::newRow("empty album, no number") << "Artist//abc"
                                            << "Artist//abc" << QSize();
    // These malformed shapes give no key string at all. The request still gets the fitted no-cover
    // picture without touching the cache.
    QTest::newRow("empty album, two parts") << "Artist/" << QString() << QSize();
    QTest::newRow("empty album, four parts") << "Artist//%1/2" << QString() << QSize();
    QTest::newRow("one part") << "abc" << QString() << QSize();
    QTest::newRow("empty") << "" << QString() << QSize();
}

// Whatever the key resolves to, preparing it and requesting it use one file:
// a request after the preparation finds the cover in the cache, or the key on
// the blacklist, and searches nothing.
void TestDeclarativeCoverArtImageProvider::cacheKeyOfUrlKey()
{
    QFETCH(QString, urlKey);
    QFETCH(QString, keyString);
    QFETCH(QSize, coverSize);

    // A stored cover for "Artist - Album" in a folder the shared cover art provider scans; cleanup
    // unsets it again.
    const QString storage = path(QStringLiteral("coverart"));
    QVERIFY(QDir().mkpath(storage));
    QVERIFY(QFile::copy(writePicture(QStringLiteral("stored.png"), QSize(50, 50), Qt::blue),
                        storage + QStringLiteral("/Artist - Album.jpeg")));
    CoverArtProvider::instance()->setStorageDirectory(storage);
    CoverArtProvider::instance()->rescan();
    const int mediaID = addSong(QStringLiteral("song"), QStringLiteral("Artist"), QString(),
                                fixture(QStringLiteral("front.jpg")));
    // The row with id 7 relies on 7 not being this song's id.
    QVERIFY(mediaID > 0 && mediaID != 7);
    if (urlKey.contains(QLatin1String("%1")))
        urlKey = urlKey.arg(mediaID);
    if (keyString.contains(QLatin1String("%1")))
        keyString = keyString.arg(mediaID);

    // prepareImage reports whether a cover was found and cached.
    QCOMPARE(provider_->prepareImage(urlKey), coverSize.isValid());
    const QStringList expected =
            coverSize.isValid() ? QStringList{ cacheFile(keyString) } : QStringList();
    QCOMPARE(cacheFiles(), expected);

    // Searches made by the preparation are forgotten, so any search made by the request below
    // would show.
    identifier_.clearCalls();
    QSize size;
    const QImage image = provider_->requestImage(urlKey, &size, QSize(64, 64));
    QVERIFY(identifier_.coverCalls().isEmpty());
    // The request neither adds nor removes a file, whether the key was cached or blacklisted.
    QCOMPARE(cacheFiles(), expected);
    if (coverSize.isValid()) {
        QCOMPARE(size, coverSize);
        QVERIFY(!hasColour(image, noCoverColour));
    } else {
        // Grey 60x40 fitted into 64x64 is 64x42, because 64 * 40 / 60 = 42.67, truncated.
        QCOMPARE(image.size(), QSize(64, 42));
        QVERIFY(hasColour(image, noCoverColour));
    }
}

void TestDeclarativeCoverArtImageProvider::requestServesSmallestCoveringSize_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("served");

    // A 400x300 cover is stored fitted into 32, 64, 128, 180 and 400 square boxes: 32x24, 64x48,
    // 128x96, 180x135 and 400x300. A request of 100x100 fits the cover to 100x75, and 128x96 is
    // the smallest stored size that covers it.
    QTest::newRow("100 x 100") << QSize(100, 100) << QSize(128, 96);
    QTest::newRow("exactly stored") << QSize(64, 48) << QSize(64, 48);
    // 65x65 fits the cover to 65x48, one pixel wider than 64x48, so the next size up is served.
    QTest::newRow("just above a stored size") << QSize(65, 65) << QSize(128, 96);
    QTest::newRow("150 x 150") << QSize(150, 150) << QSize(180, 135);
    QTest::newRow("largest stored") << QSize(400, 400) << QSize(400, 300);
    // Without a requested size, the smallest stored picture is served.
    QTest::newRow("no size: smallest") << QSize() << QSize(32, 24);
    // Beyond every stored size, the picture is scaled up to the fitted request: 600x600 gives
    // 600x450, and 1000x450 gives 600x450, because 450 * 400 / 300 = 600.
    QTest::newRow("larger than stored") << QSize(600, 600) << QSize(600, 450);
    QTest::newRow("larger, other shape") << QSize(1000, 450) << QSize(600, 450);
}

void TestDeclarativeCoverArtImageProvider::requestServesSmallestCoveringSize()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, served);

    const QString key = addSongWithCover(QStringLiteral("large"), QSize(400, 300), Qt::red);
    QVERIFY(provider_->prepareImage(key));
    const QStringList files = cacheFiles();
    QCOMPARE(files.size(), 1);
    // The cache file's bytes, to show that serving at any size reads the file without rewriting
    // it.
    const QByteArray before = VelloraTest::readFile(files.first());

    QSize size;
    const QImage image = provider_->requestImage(key, &size, requested);
    QCOMPARE(image.size(), served);
    // size reports the cover's full size, never the served one.
    QCOMPARE(size, QSize(400, 300));
    QVERIFY(hasColour(image, Qt::red));
    QCOMPARE(cacheFiles(), files);
    QCOMPARE(VelloraTest::readFile(files.first()), before);
}

void TestDeclarativeCoverArtImageProvider::firstRequestStoresTheCover_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("served");

    // The same 400x300 cover as the test above, but nothing is cached before the first request.
    QTest::newRow("100 x 100") << QSize(100, 100) << QSize(128, 96);
    QTest::newRow("no size") << QSize() << QSize(32, 24);
    // Larger than anything stored: the cover is stored and shown, not taken
    // for a missing one.
    QTest::newRow("larger than stored") << QSize(480, 480) << QSize(480, 360);
}

void TestDeclarativeCoverArtImageProvider::firstRequestStoresTheCover()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, served);

    const QString key = addSongWithCover(QStringLiteral("fresh"), QSize(400, 300), Qt::green);
    QVERIFY(cacheFiles().isEmpty());

    QSize size;
    QImage image = provider_->requestImage(key, &size, requested);
    QCOMPARE(image.size(), served);
    QCOMPARE(size, QSize(400, 300));
    QVERIFY(hasColour(image, Qt::green));
    // The first request alone creates the cache file under the key string "fresh Artist/fresh
    // Album".
    QCOMPARE(cacheFiles(), QStringList{ cacheFile(QStringLiteral("fresh Artist/fresh Album")) });

    // Stored at every size; the next request reads the cache and searches
    // nothing.
    DiskImageCache reader;
    reader.setCacheDirectory(cacheDirectory());
    QList<CacheIndexEntry> index;
    // The cache's own name for the file: its path below the cache folder without ".cbci". For
    // example, that is "01/23/45/6789abcdef…" for the digest used above.
    const QString hashed =
            cacheFiles().first().mid(cacheDirectory().size() + 1).chopped(5); // ".cbci"
    // Only the index of stored sizes is read here.
    QCOMPARE(reader.load(hashed, nullptr, QSize(), false, nullptr, &index),
             int(DiskImageCache::CacheOk));
    // Five boxed sizes plus the full-size picture, as coverSizeLimit checks entry by entry.
    QCOMPARE(index.size(), 6);
    identifier_.clearCalls();
    image = provider_->requestImage(key, &size, QSize(64, 64));
    // 64x64 fits the cover to 64x48, which is stored exactly, and no search is made.
    QCOMPARE(image.size(), QSize(64, 48));
    QVERIFY(identifier_.coverCalls().isEmpty());
}

// A cache folder below a plain file can never be made: the covers are shown
// all the same, straight from their source, and every request searches.
void TestDeclarativeCoverArtImageProvider::unwritableCacheStillShowsCovers()
{
    // A plain file stands where the cache folder's parent should be, so the folder below it can
    // never be created.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("plain")), "a file"));
    provider_ = std::make_unique<DeclarativeCoverArtImageProvider>(
            database(), path(QStringLiteral("plain/covercache")));
    QVERIFY(provider_->loadNoCoverImage(
            writePicture(QStringLiteral("nocover.png"), noCoverSize, noCoverColour)));
    const QString key = addSongWithCover(QStringLiteral("unstored"), QSize(400, 300), Qt::green);

    for (int round = 1; round <= 2; ++round) {
        QSize size;
        const QImage image = provider_->requestImage(key, &size, QSize(100, 100));
        // Served scaled straight from the source: 400x300 fitted into 100x100 gives 100x75, not a
        // stored size such as 128x96.
        QCOMPARE(image.size(), QSize(100, 75));
        QCOMPARE(size, QSize(400, 300));
        QVERIFY(hasColour(image, Qt::green));
        // One more search each round, since nothing could be cached to answer the next one.
        QCOMPARE(identifier_.coverCalls().size(), round);
    }
    // The provider left the plain file in place.
    QVERIFY(QFileInfo(path(QStringLiteral("plain"))).isFile());
}

void TestDeclarativeCoverArtImageProvider::coverSizeLimit_data()
{
    QTest::addColumn<QSize>("coverSize");
    QTest::addColumn<bool>("throughPrepare");
    QTest::addColumn<bool>("cached");

    for (bool prepare : { false, true }) {
        const char *how = prepare ? "prepareImage" : "requestImage";
        // A cover 10 pixels or less on either side counts as no cover, while 11 or more on both
        // sides is kept. That is why 10x50 and 50x10 fail and 11x40 passes.
        QTest::addRow("10 x 10, %s", how) << QSize(10, 10) << prepare << false;
        QTest::addRow("11 x 11, %s", how) << QSize(11, 11) << prepare << true;
        QTest::addRow("10 x 50, %s", how) << QSize(10, 50) << prepare << false;
        QTest::addRow("50 x 10, %s", how) << QSize(50, 10) << prepare << false;
        QTest::addRow("11 x 40, %s", how) << QSize(11, 40) << prepare << true;
    }
}

void TestDeclarativeCoverArtImageProvider::coverSizeLimit()
{
    QFETCH(QSize, coverSize);
    QFETCH(bool, throughPrepare);
    QFETCH(bool, cached);

    const QString key = addSongWithCover(QStringLiteral("small"), coverSize, Qt::blue);
    QSize size;
    QImage image;
    // Through prepareImage only its result is checked; through requestImage the image is checked
    // below.
    if (throughPrepare)
        QCOMPARE(provider_->prepareImage(key), cached);
    else
        image = provider_->requestImage(key, &size, QSize(100, 100));
    // An accepted cover leaves exactly one file, and a rejected one leaves none.
    QCOMPARE(cacheFiles().size(), cached ? 1 : 0);

    if (!throughPrepare) {
        // A rejected cover gets the no-cover picture: grey 60x40 fitted into 100x100 is 100x66,
        // because 100 * 40 / 60 is truncated.
        QVERIFY(hasColour(image, cached ? QColor(Qt::blue) : noCoverColour));
        QCOMPARE(size, cached ? coverSize : QSize(100, 66));
    }

    if (cached) {
        // Scaled up as well as down, into every stored box.
        DiskImageCache reader;
        reader.setCacheDirectory(cacheDirectory());
        const QString hashed = cacheFiles().first().mid(cacheDirectory().size() + 1).chopped(5);
        QList<CacheIndexEntry> index;
        reader.load(hashed, nullptr, QSize(), false, nullptr, &index);
        QCOMPARE(index.size(), 6);
        // The five square boxes of the first five index entries, in order.
        const QList<QSize> boxes{ QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(180, 180),
                                  QSize(400, 400) };
        // For example, 11x11 is stored as 32x32 in the first box, so small covers are enlarged as
        // well as shrunk.
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(QSize(index.at(i).width, index.at(i).height),
                     coverSize.scaled(boxes.at(i), Qt::KeepAspectRatio));
        // The last entry keeps the cover's own size.
        QCOMPARE(QSize(index.last().width, index.last().height), coverSize);
        return;
    }

    // Blacklisted: the next request gets the no-cover picture without a search.
    identifier_.clearCalls();
    // 30x30 fits the grey picture to 30x20, and the blacklist answers without any search.
    image = provider_->requestImage(key, &size, QSize(30, 30));
    QCOMPARE(image.size(), QSize(30, 20));
    QVERIFY(identifier_.coverCalls().isEmpty());
    // Clearing the blacklist makes the same key searched again, and it is blacklisted anew.
    provider_->clearBlacklist();
    provider_->requestImage(key, &size, QSize(30, 30));
    QCOMPARE(identifier_.coverCalls().size(), 1);
}

// The picture embedded in a real media file's stead: the fixture JPEG.
void TestDeclarativeCoverArtImageProvider::coverFromFixtureFile()
{
    const int mediaID = addSong(QStringLiteral("fixture"), QStringLiteral("Band"),
                                QStringLiteral("Record"), fixture(QStringLiteral("front.jpg")));
    QVERIFY(mediaID > 0);
    const QString key =
            CoverArtProvider::urlKey(QStringLiteral("Band"), QStringLiteral("Record"), mediaID);
    QSize size;
    const QImage image = provider_->requestImage(key, &size, QSize(40, 40));
    // size is front.jpg's full size, 40x30.
    QCOMPARE(size, QSize(40, 30));
    // 40x40 fits 40x30 exactly, but stored sizes are 32x24 and 64x48, so the smallest covering
    // one, 64x48, is served.
    QCOMPARE(image.size(), QSize(64, 48));
    QCOMPARE(cacheFiles(), QStringList{ cacheFile(QStringLiteral("Band/Record")) });
}

void TestDeclarativeCoverArtImageProvider::noCoverPictureIsFittedToTheRequest_data()
{
    QTest::addColumn<QString>("urlKey"); // %1: a song without a cover
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("served"); // invalid: a null image

    QTest::newRow("smaller") << "Nobody/Nothing/%1" << QSize(30, 30) << QSize(30, 20);
    QTest::newRow("larger") << "Nobody/Nothing/%1" << QSize(120, 120) << QSize(120, 80);
    // A 60x200 box is limited by its width, so the grey 60x40 stays at its own size.
    QTest::newRow("taller box") << "Nobody/Nothing/%1" << QSize(60, 200) << QSize(60, 40);
    QTest::newRow("own size") << "Nobody/Nothing/%1" << QSize(60, 40) << QSize(60, 40);
    // Without a requested size, a null image is returned rather than the picture at its own size.
    QTest::newRow("no size") << "Nobody/Nothing/%1" << QSize() << QSize();
    // A key with no cache key gets the same fitted no-cover picture.
    QTest::newRow("no cache key") << "abc" << QSize(30, 30) << QSize(30, 20);
    QTest::newRow("no cache key, no size") << "abc" << QSize() << QSize();
}

void TestDeclarativeCoverArtImageProvider::noCoverPictureIsFittedToTheRequest()
{
    QFETCH(QString, urlKey);
    QFETCH(QSize, requested);
    QFETCH(QSize, served);

    const int mediaID = addSong(QStringLiteral("bare"), QStringLiteral("Nobody"),
                                QStringLiteral("Nothing"), {});
    QVERIFY(mediaID > 0);
    if (urlKey.contains(QLatin1String("%1")))
        urlKey = urlKey.arg(mediaID);
    // Seeded with nonsense, so the compare below shows that size is always set to the served
    // image's size, even for a null image.
    QSize size(-5, -5);
    const QImage image = provider_->requestImage(urlKey, &size, requested);
    if (served.isValid()) {
        QCOMPARE(image.size(), served);
        QVERIFY(hasColour(image, noCoverColour));
    } else {
        QVERIFY(image.isNull());
    }
    QCOMPARE(size, image.size());
    // Nothing is written to the cache for a song without a cover.
    QVERIFY(cacheFiles().isEmpty());
}

void TestDeclarativeCoverArtImageProvider::noCoverWithoutPictureIsNull()
{
    // A provider that has no no-cover picture loaded.
    provider_ = makeProvider(false);
    // A missing file and a fixture that does not load as a picture both fail and leave the
    // provider without one.
    QVERIFY(!provider_->loadNoCoverImage(path(QStringLiteral("missing.gif"))));
    QVERIFY(!provider_->loadNoCoverImage(fixture(QStringLiteral("not-audio.mp3"))));
    QSize size;
    // Without a no-cover picture, keys with no cover give a null image.
    QVERIFY(provider_->requestImage(QStringLiteral("abc"), &size, QSize(30, 30)).isNull());
    QVERIFY(provider_->requestImage(QStringLiteral("Nobody/Nothing/99"), &size, QSize(50, 50))
                    .isNull());

    QVERIFY(provider_->loadNoCoverImage(fixture(QStringLiteral("back.png"))));
    // Once back.png is loaded, it is fitted like the grey picture: into 100x100 it becomes 60x100,
    // so height is the limit.
    QCOMPARE(provider_->requestImage(QStringLiteral("abc"), &size, QSize(100, 100)).size(),
             QSize(60, 100));
}

// A fitted no-cover picture handed out again is the very same picture (one
// QImage::cacheKey()); one scaled anew is another.
void TestDeclarativeCoverArtImageProvider::noCoverCacheKeepsFourSizes()
{
    QSize size;
    auto request = [&](int side) {
        return provider_->requestImage(QStringLiteral("abc"), &size, QSize(side, side)).cacheKey();
    };
    // The four requests fill the four places with sides 10, 20, 30 and 40; the oldest is now 10.
    const qint64 a = request(10);
    const qint64 b = request(20);
    const qint64 c = request(30);
    const qint64 d = request(40);
    // Using 10 and then 40 leaves the order from least recent: 20, 30, 10, 40.
    QCOMPARE(request(10), a); // now the most recently used
    QCOMPARE(request(40), d);
    // Side 50 evicts 20, leaving 30, 10, 40, 50.
    request(50); // evicts the least recently used: 20
    // 30 survived because 20 was older, and using it moves it to the recent end: 10, 40, 50, 30.
    QCOMPARE(request(30), c);
    // 20 evicts 10 when it returns, leaving 40, 50, 30, 20.
    QVERIFY(request(20) != b); // scaled anew, evicting 10
    QCOMPARE(request(40), d);
    // 10 was evicted by 20's return, so it is scaled anew.
    QVERIFY(request(10) != a);
}

void TestDeclarativeCoverArtImageProvider::blacklistOutlivesClearCache()
{
    // The song names a picture that is not there yet.
    const QString cover = path(QStringLiteral("pictures/late.png"));
    // The song names pictures/late.png before that file exists, so its first search finds nothing.
    const int mediaID = addSong(QStringLiteral("late"), QStringLiteral("Late"),
                                QStringLiteral("Arrival"), cover);
    const QString key =
            CoverArtProvider::urlKey(QStringLiteral("Late"), QStringLiteral("Arrival"), mediaID);
    const QString other = addSongWithCover(QStringLiteral("other"), QSize(50, 50), Qt::red);
    QSize size;
    // The missing picture blacklists the key, while the other key is cached normally.
    QVERIFY(hasColour(provider_->requestImage(key, &size, QSize(30, 30)), noCoverColour));
    QVERIFY(hasColour(provider_->requestImage(other, &size, QSize(30, 30)), Qt::red));

    // The picture is now written at exactly the path the song names.
    QCOMPARE(writePicture(QStringLiteral("late.png"), QSize(50, 50), Qt::blue), cover);
    // Still grey: a blacklisted key is not searched again even though its picture now exists.
    QVERIFY(hasColour(provider_->requestImage(key, &size, QSize(30, 30)), noCoverColour));
    // clearCache deletes the whole cache folder but keeps the blacklist.
    provider_->clearCache();
    QVERIFY(!QFileInfo::exists(cacheDirectory()));
    QVERIFY(hasColour(provider_->requestImage(key, &size, QSize(30, 30)), noCoverColour));
    // A key that is not blacklisted is found and stored again.
    QVERIFY(hasColour(provider_->requestImage(other, &size, QSize(30, 30)), Qt::red));
    // Only the other key's file comes back; the blacklisted key still makes none.
    QCOMPARE(cacheFiles().size(), 1);

    provider_->clearBlacklist();
    // After the blacklist is cleared, the late picture is found and cached as the second file.
    QVERIFY(hasColour(provider_->requestImage(key, &size, QSize(30, 30)), Qt::blue));
    QCOMPARE(cacheFiles().size(), 2);
}

void TestDeclarativeCoverArtImageProvider::damagedCacheFileIsNotRebuiltByRequest()
{
    const QString key = addSongWithCover(QStringLiteral("damaged"), QSize(50, 50), Qt::red);
    QVERIFY(provider_->prepareImage(key));
    const QString file = cacheFile(QStringLiteral("damaged Artist/damaged Album"));
    // Replaces the cache file with bytes that do not form a cache file.
    QVERIFY(VelloraTest::writeFile(file, "not a cache file"));

    QSize size;
    // The damaged file gives the no-cover picture, and the request leaves the file as it found it.
    QVERIFY(hasColour(provider_->requestImage(key, &size, QSize(30, 30)), noCoverColour));
    QCOMPARE(VelloraTest::readFile(file), QByteArray("not a cache file"));
    // The file exists, so preparing without recreating keeps it.
    QVERIFY(provider_->prepareImage(key));
    QCOMPARE(VelloraTest::readFile(file), QByteArray("not a cache file"));
    QVERIFY(hasColour(provider_->requestImage(key, &size, QSize(30, 30)), noCoverColour));

    // Recreating rebuilds it and takes the key off the blacklist.
    QVERIFY(provider_->prepareImage(key, true));
    const QImage image = provider_->requestImage(key, &size, QSize(30, 30));
    QVERIFY(hasColour(image, Qt::red));
    // 50x50 fitted into 30x30 is 30x30, and the smallest stored size covering it is 32x32.
    QCOMPARE(image.size(), QSize(32, 32));
    QCOMPARE(size, QSize(50, 50));
}

void TestDeclarativeCoverArtImageProvider::prepareImageOfKeyWithoutCover()
{
    const int mediaID = addSong(QStringLiteral("bare"), QStringLiteral("Nobody"),
                                QStringLiteral("Nothing"), {});
    const QString key =
            CoverArtProvider::urlKey(QStringLiteral("Nobody"), QStringLiteral("Nothing"), mediaID);
    QVERIFY(!provider_->prepareImage(key));
    // One search for the missing cover.
    QCOMPARE(identifier_.coverCalls().size(), 1);
    QVERIFY(cacheFiles().isEmpty());

    // Blacklisted by the preparation.
    QSize size;
    // The request answers from the blacklist without a second search.
    QVERIFY(hasColour(provider_->requestImage(key, &size, QSize(30, 30)), noCoverColour));
    QCOMPARE(identifier_.coverCalls().size(), 1);
    // A preparation searches again all the same.
    QVERIFY(!provider_->prepareImage(key));
    QCOMPARE(identifier_.coverCalls().size(), 2);
}

void TestDeclarativeCoverArtImageProvider::prepareImagesFillsTheCache()
{
    QStringList keys;
    for (int i = 0; i < 6; ++i)
        keys.append(addSongWithCover(QStringLiteral("song%1").arg(i), QSize(20 + i, 30), Qt::red));
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("bare%1").arg(i);
        // Three songs without a cover, whose keys the preparation blacklists.
        keys.append(CoverArtProvider::urlKey(name, name, addSong(name, name, name, {})));
    }

    QStringList events;
    // The events list records the order of the running changes and finished; the spies only count.
    connect(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesRunningChanged, this,
            [&] {
                events.append(provider_->prepareImagesRunning() ? QStringLiteral("running")
                                                                : QStringLiteral("stopped"));
            });
    connect(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesFinished, this,
            [&] { events.append(QStringLiteral("finished")); });
    QSignalSpy progress(provider_.get(),
                        &DeclarativeCoverArtImageProvider::prepareImagesProgressChanged);
    QSignalSpy finished(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesFinished);

    QVERIFY(!provider_->prepareImagesRunning());
    provider_->prepareImages(keys);
    // The preparation ends on other threads, and the event loop must turn for its signals to
    // arrive here.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    // running goes true at the start and false at the end, and finished is emitted only after
    // that.
    QCOMPARE(events,
             QStringList({ QStringLiteral("running"), QStringLiteral("stopped"),
                           QStringLiteral("finished") }));
    QVERIFY(!provider_->prepareImagesRunning());
    // Progress counts every key, including those without a cover.
    QCOMPARE(provider_->prepareImagesProgressValue(), keys.size());
    QVERIFY(progress.count() >= 1);
    // Six covers cached, and nothing for the three bare songs.
    QCOMPARE(cacheFiles().size(), 6);

    // The keys without a cover were blacklisted along the way.
    identifier_.clearCalls();
    // Every key, cached or blacklisted, is answered without a search.
    QSize size;
    for (const QString &key : keys)
        provider_->requestImage(key, &size, QSize(64, 64));
    QVERIFY(identifier_.coverCalls().isEmpty());
}

void TestDeclarativeCoverArtImageProvider::prepareImagesWhileRunningIsIgnored()
{
    const QString cover = writePicture(QStringLiteral("cover.png"), QSize(50, 50), Qt::red);
    QStringList first;
    QStringList second;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("gated%1").arg(i);
        first.append(CoverArtProvider::urlKey(
                name, name, addSong(name, name, name, cover, QStringLiteral("gated"))));
        const QString other = QStringLiteral("other%1").arg(i);
        second.append(CoverArtProvider::urlKey(other, other, addSong(other, other, other, cover)));
    }
    QSignalSpy running(provider_.get(),
                       &DeclarativeCoverArtImageProvider::prepareImagesRunningChanged);
    QSignalSpy finished(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesFinished);

    provider_->prepareImages(first);
    // Waits until a worker is held at the gate, so the first run is under way before the second
    // call.
    QVERIFY(gate_.entered.tryAcquire(1, 30000));
    QVERIFY(provider_->prepareImagesRunning());
    QCOMPARE(running.count(), 1);
    // A second call during the run starts nothing: no new running change follows.
    provider_->prepareImages(second);
    QCOMPARE(running.count(), 1);

    // One permit per gated key lets the first run finish.
    gate_.gate.release(int(first.size()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(running.count(), 2);
    // Progress counts only the first list, and only its three files are cached.
    QCOMPARE(provider_->prepareImagesProgressValue(), first.size());
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected.append(cacheFile(QStringLiteral("gated%1/gated%1").arg(i)));
    expected.sort();
    QCOMPARE(cacheFiles(), expected);

    // Once it ended, a new preparation starts.
    provider_->prepareImages(second);
    // The second list, now prepared, brings the files to six.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
    QCOMPARE(cacheFiles().size(), 6);
}

void TestDeclarativeCoverArtImageProvider::stopPrepareImages()
{
    const QString cover = writePicture(QStringLiteral("cover.png"), QSize(50, 50), Qt::red);
    QStringList keys;
    // Sixty-four gated keys, so that keys not begun when the stop comes show up as missing files.
    const int count = 64;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("gated%1").arg(i);
        keys.append(CoverArtProvider::urlKey(
                name, name, addSong(name, name, name, cover, QStringLiteral("gated"))));
    }
    QStringList events;
    connect(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesRunningChanged, this,
            [&] { events.append(QStringLiteral("running changed")); });
    connect(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesFinished, this,
            [&] { events.append(QStringLiteral("finished")); });

    provider_->prepareImages(keys);
    QVERIFY(gate_.entered.tryAcquire(1, 30000));
    // Called while at least one worker is held at the gate.
    provider_->stopPrepareImages();
    // The keys in progress finish.
    gate_.gate.release(count);
    // running true, running false, then finished, the same order as a full run.
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 30000);
    QCOMPARE(events,
             QStringList({ QStringLiteral("running changed"), QStringLiteral("running changed"),
                           QStringLiteral("finished") }));
    QVERIFY(!provider_->prepareImagesRunning());
    const qsizetype made = cacheFiles().size();
    // At least the held key is cached, but not every key.
    QVERIFY(made >= 1);
    QVERIFY2(made < count, qPrintable(QString::number(made)));
    QVERIFY(provider_->prepareImagesProgressValue() < count);
}

void TestDeclarativeCoverArtImageProvider::prepareImagesOfEmptyList()
{
    QSignalSpy finished(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesFinished);
    provider_->prepareImages({});
    // An empty list still ends with finished, after the event loop turns.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QVERIFY(!provider_->prepareImagesRunning());
    // No keys means the progress stays at 0.
    QCOMPARE(provider_->prepareImagesProgressValue(), 0);
}

// Keys in progress when the provider goes are finished before it is gone;
// nothing is written afterwards.
void TestDeclarativeCoverArtImageProvider::destructionWaitsForPreparation()
{
    const QString cover = writePicture(QStringLiteral("cover.png"), QSize(50, 50), Qt::red);
    QStringList keys;
    const int count = 64;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("gated%1").arg(i);
        keys.append(CoverArtProvider::urlKey(
                name, name, addSong(name, name, name, cover, QStringLiteral("gated"))));
    }
    // Sixty-four gated keys, so that keys are still held when the provider is destroyed.
    provider_->prepareImages(keys);
    // Waits until a worker is held, so destruction meets a preparation in progress.
    QVERIFY(gate_.entered.tryAcquire(1, 30000));
    // Lets the keys through while the provider is being destroyed.
    std::unique_ptr<QThread> opener(QThread::create([this] { gate_.gate.release(count); }));
    // The gate is opened from another thread, because reset() below blocks this one until the held
    // workers end.
    opener->start();
    provider_.reset();
    // The file count taken right after the provider is gone.
    const qsizetype made = cacheFiles().size();
    QVERIFY(opener->wait(30000));
    // After the global pool is idle, the count must not have grown.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCOMPARE(cacheFiles().size(), made);
}

void TestDeclarativeCoverArtImageProvider::requestsFromManyThreads()
{
    // One key and the cover size it should report.
    struct Case
    {
        QString key;
        QSize coverSize; // invalid: no cover
    };
    std::vector<Case> cases;
    const QList<QSize> sizes{ QSize(400, 300), QSize(50, 50), QSize(11, 11), QSize(10, 10),
                              QSize(640, 480) };
    for (int i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes.at(i);
        // A side of 10 or less counts as no cover, as in coverSizeLimit, so 11x11 is kept and
        // 10x10 is not.
        cases.push_back({ addSongWithCover(QStringLiteral("song%1").arg(i), size),
                          size.width() > 10 && size.height() > 10 ? size : QSize() });
    }
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("bare%1").arg(i);
        cases.push_back(
                { CoverArtProvider::urlKey(name, name, addSong(name, name, name, {})), QSize() });
    }
    // Requested sizes that are small, large, square and not square, so that stored, scaled-up and
    // no-cover answers all occur.
    const QList<QSize> requests{ QSize(32, 32), QSize(100, 100), QSize(500, 500),
                                 QSize(45, 45), QSize(64, 64),   QSize(70, 90) };

    QMutex failuresMutex;
    QStringList failures;
    auto work = [&](int thread) {
        for (int round = 0; round < 4; ++round) {
            for (size_t i = 0; i < cases.size(); ++i) {
                // Each thread starts at a different case and a different size, so the same key is
                // asked at different sizes at the same time.
                const Case &c = cases[(i + thread) % cases.size()];
                const QSize requested = requests.at((thread + round + int(i)) % requests.size());
                QSize size;
                const QImage image = provider_->requestImage(c.key, &size, requested);
                bool ok;
                if (c.coverSize.isValid()) {
                    // The cover's full size, in a picture that covers the
                    // request.
                    const QSize fitted = c.coverSize.scaled(requested, Qt::KeepAspectRatio);
                    ok = size == c.coverSize && image.width() >= fitted.width()
                            && image.height() >= fitted.height() && hasColour(image, Qt::red);
                } else {
                    // The no-cover picture is fitted exactly, and size reports that fitted size.
                    const QSize fitted = noCoverSize.scaled(requested, Qt::KeepAspectRatio);
                    ok = image.size() == fitted && size == fitted
                            && hasColour(image, noCoverColour);
                }
                // Failures are gathered under the mutex and checked on the test's own thread after
                // every worker has ended.
                if (!ok) {
                    QMutexLocker locker(&failuresMutex);
                    failures.append(QStringLiteral("%1 at %2x%3: %4x%5")
                                            .arg(c.key)
                                            .arg(requested.width())
                                            .arg(requested.height())
                                            .arg(image.width())
                                            .arg(image.height()));
                }
            }
        }
    };

    QStringList keys;
    for (const Case &c : cases)
        keys.append(c.key);
    QSignalSpy finished(provider_.get(), &DeclarativeCoverArtImageProvider::prepareImagesFinished);
    // A preparation of the same keys runs alongside the requests.
    provider_->prepareImages(keys);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 6; ++t) {
        // Each thread gets its own index, 0 to 5.
        threads.emplace_back(QThread::create(work, t));
        threads.back()->start();
    }
    // The GUI thread asks too, as synchronous images and the diagnostics do.
    work(6);
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    // Four covers are cached: 400x300, 50x50, 11x11 and 640x480. 10x10 and the bare songs give
    // none.
    QCOMPARE(cacheFiles().size(), 4);
}

// Every thread asks for more sizes than the no-cover cache keeps, so that
// entries are added and evicted all the time while others are read.
void TestDeclarativeCoverArtImageProvider::noCoverFromManyThreads()
{
    QAtomicInt failures;
    auto work = [&](int thread) {
        for (int i = 0; i < 400; ++i) {
            // Sides 10 to 18 make nine sizes, more than the four the no-cover cache keeps.
            const int side = 10 + (i + thread) % 9;
            QSize size;
            const QImage image =
                    provider_->requestImage(QStringLiteral("abc"), &size, QSize(side, side));
            // The grey 60x40 fitted into a square of that side; for example, 15 gives 15x10.
            const QSize expected = noCoverSize.scaled(side, side, Qt::KeepAspectRatio);
            if (image.size() != expected || size != expected || !hasColour(image, noCoverColour))
                failures.ref();
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create(work, t));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(failures.loadRelaxed(), 0);
}

void TestDeclarativeCoverArtImageProvider::qmlImageShowsCover_data()
{
    QTest::addColumn<bool>("asynchronous");
    QTest::newRow("asynchronous") << true;
    QTest::newRow("synchronous") << false;
}

void TestDeclarativeCoverArtImageProvider::qmlImageShowsCover()
{
    QFETCH(bool, asynchronous);

    const QString key = addSongWithCover(QStringLiteral("qml"), QSize(400, 300), Qt::red);
    QQmlEngine engine;
    // The engine takes ownership, so the member no longer holds the provider.
    engine.addImageProvider(QStringLiteral("coverart"), provider_.release());
    std::unique_ptr<QObject> image = createQml(
            &engine,
            QByteArray("Image { cache: false; sourceSize.width: 100; sourceSize.height: 100; ")
                    + "asynchronous: " + (asynchronous ? "true" : "false") + "; source: \""
                    + QUrl(QStringLiteral("image://coverart/") + key).toEncoded() + "\" }");
    QVERIFY(image);
    QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1 /* Image.Ready */, 30000);
    // The smallest stored picture that covers the request, as it is stored.
    QCOMPARE(image->property("implicitWidth").toReal(), 128.0);
    QCOMPARE(image->property("implicitHeight").toReal(), 96.0);
    // The QML request cached the cover under its key string.
    QCOMPARE(cacheFiles(), QStringList{ cacheFile(QStringLiteral("qml Artist/qml Album")) });
}

void TestDeclarativeCoverArtImageProvider::qmlImageShowsNoCover()
{
    const int mediaID = addSong(QStringLiteral("bare"), QStringLiteral("Nobody"),
                                QStringLiteral("Nothing"), {});
    QQmlEngine engine;
    engine.addImageProvider(QStringLiteral("coverart"), provider_.release());
    std::unique_ptr<QObject> image = createQml(
            &engine,
            QByteArray("Image { cache: false; asynchronous: true; sourceSize.width: 90; "
                       "sourceSize.height: 90; source: \"image://coverart/Nobody/Nothing/")
                    + QByteArray::number(mediaID) + "\" }");
    QVERIFY(image);
    QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1 /* Image.Ready */, 30000);
    // 90x90 fits the grey 60x40 to 90x60.
    QCOMPARE(image->property("implicitWidth").toReal(), 90.0);
    QCOMPARE(image->property("implicitHeight").toReal(), 60.0);
    // The no-cover answer left nothing in the cache.
    QVERIFY(cacheFiles().isEmpty());
}

// What the window shows: the cover for a key with one, the no-cover picture
// for a key without.
void TestDeclarativeCoverArtImageProvider::qmlImageRendersTheCover()
{
    const QString key = addSongWithCover(QStringLiteral("shown"), QSize(200, 200), Qt::red);
    auto view = std::make_unique<QQuickView>();
    // The scene graph deletes the textures of destroyed pictures at its next
    // frame: drop the scene and render once more before the window goes.
    const auto flush = qScopeGuard([&view] {
        view->setSource(QUrl());
        view->grabWindow();
        view.reset();
    });
    view->engine()->addImageProvider(QStringLiteral("coverart"), provider_.release());
    // Set before setSource, so the key is in place when the first Image asks for its source.
    view->setInitialProperties({ { QStringLiteral("coverKey"), key } });
    const QByteArray qml = "import QtQuick\n"
                           "Row {\n"
                           "    property string coverKey\n"
                           "    property int readyCount: (cover.status === Image.Ready)\n"
                           "                             + (none.status === Image.Ready)\n"
                           "    Image { id: cover; asynchronous: true; cache: false\n"
                           "            width: 100; height: 100\n"
                           "            sourceSize.width: 100; sourceSize.height: 100\n"
                           "            source: \"image://coverart/\" + coverKey }\n"
                           "    Image { id: none; asynchronous: true; cache: false\n"
                           "            width: 60; height: 40\n"
                           "            sourceSize.width: 60; sourceSize.height: 40\n"
                           "            source: \"image://coverart/abc\" }\n"
                           "}\n";
    const QString file = path(QStringLiteral("Scene.qml"));
    QVERIFY(VelloraTest::writeFile(file, qml));
    // Loaded from a file written into the temporary folder, which the scene is read from.
    view->setSource(QUrl::fromLocalFile(file));
    QVERIFY2(view->status() == QQuickView::Ready,
             qPrintable(view->errors().isEmpty() ? QString() : view->errors().first().toString()));
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // readyCount adds two booleans and reaches 2 once both images are ready.
    QTRY_COMPARE_WITH_TIMEOUT(view->rootObject()->property("readyCount").toInt(), 2, 30000);

    QImage shown;
    // Grabs again until a frame shows red in the cover's 100x100 area, since ready status alone
    // does not mean the cover is drawn.
    QTRY_VERIFY_WITH_TIMEOUT(
            (shown = view->grabWindow(), hasColour(shown.copy(0, 0, 100, 100), Qt::red)), 30000);
    // In the Row, the no-cover image sits right of the cover, from x = 100, at 60x40.
    QVERIFY(hasColour(shown.copy(100, 0, 60, 40), noCoverColour));
}

// The interface reaches the provider as a context property and follows its
// preparation through the properties.
void TestDeclarativeCoverArtImageProvider::qmlFollowsPreparation()
{
    QStringList keys;
    for (int i = 0; i < 5; ++i)
        keys.append(addSongWithCover(QStringLiteral("song%1").arg(i), QSize(50, 50)));

    QQmlEngine engine;
    // One pointer serves both as the image provider and as a context property. The engine owns it,
    // so no one else deletes it.
    DeclarativeCoverArtImageProvider *provider = provider_.release();
    engine.addImageProvider(QStringLiteral("coverart"), provider);
    engine.rootContext()->setContextProperty(QStringLiteral("coverArtImageProvider"), provider);
    std::unique_ptr<QObject> root = createQml(
            &engine,
            "QtObject {\n"
            "    property bool running: coverArtImageProvider.prepareImagesRunning\n"
            "    property int progress: coverArtImageProvider.prepareImagesProgressValue\n"
            "    property int finishedCount: 0\n"
            "    property var runs: []\n"
            "    property Connections watcher: Connections {\n"
            "        target: coverArtImageProvider\n"
            "        function onPrepareImagesFinished() { finishedCount += 1 }\n"
            "    }\n"
            "    onRunningChanged: runs.push(running)\n"
            "    function start(keys) { coverArtImageProvider.prepareImages(keys, false) }\n"
            "    function prepareOne(key) { return coverArtImageProvider.prepareImage(key) }\n"
            "}\n");
    QVERIFY(root);
    QVariant prepared;
    // The first key is prepared alone, before the run, and the run then counts it like the others.
    QVERIFY(QMetaObject::invokeMethod(root.get(), "prepareOne", Q_RETURN_ARG(QVariant, prepared),
                                      Q_ARG(QVariant, keys.first())));
    QCOMPARE(prepared, QVariant(true));
    QVERIFY(QMetaObject::invokeMethod(root.get(), "start", Q_ARG(QVariant, keys)));
    // running is already true when prepareImages returns, before any worker ends.
    QVERIFY(root->property("running").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(root->property("finishedCount").toInt(), 1, 30000);
    QCOMPARE(root->property("running").toBool(), false);
    QCOMPARE(root->property("progress").toInt(), keys.size());
    // The QML handler saw running go true and then false, once each.
    QCOMPARE(root->property("runs").toList(), QVariantList({ true, false }));
    // Five files, including the one prepared alone.
    QCOMPARE(cacheFiles().size(), keys.size());
}

// The engine owns a provider it was given: removing it deletes it, also when
// it has a QObject parent, and the parent then no longer holds it.
void TestDeclarativeCoverArtImageProvider::engineOwnsTheProvider()
{
    QObject core;
    // The QPointer becomes null when the provider is deleted, which the checks below use.
    QPointer<DeclarativeCoverArtImageProvider> provider =
            new DeclarativeCoverArtImageProvider(database(), cacheDirectory(), &core);
    QCOMPARE(provider->parent(), &core);
    {
        QQmlEngine engine;
        engine.addImageProvider(QStringLiteral("coverart"), provider);
        QCOMPARE(engine.imageProvider(QStringLiteral("coverart")),
                 static_cast<QQmlImageProviderBase *>(provider.data()));
        // Removing the provider deletes it, and deletion also detaches it from core.
        engine.removeImageProvider(QStringLiteral("coverart"));
        QVERIFY(provider.isNull());
        QVERIFY(core.children().isEmpty());
    }
    // The engine's end deletes a provider still installed.
    provider = new DeclarativeCoverArtImageProvider(database(), cacheDirectory(), &core);
    {
        QQmlEngine engine;
        engine.addImageProvider(QStringLiteral("coverart"), provider);
    }
    // The engine's end deleted the second provider as well.
    QVERIFY(provider.isNull());
    QVERIFY(core.children().isEmpty());
}

VELLORA_TEST_MAIN(TestDeclarativeCoverArtImageProvider)
#include "tst_declarativecoverartimageprovider.moc"
