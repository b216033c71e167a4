/*
 * Tests the process-wide cover-art provider: how it simplifies artist and album names into file
 * names and index keys, how it indexes its own cover folder, the order in which it looks for a
 * cover (the media file's embedded picture, pictures beside the file, the media-art folder, then
 * its own folder), and how it adds, removes, extracts and clears covers. init() gives each test a
 * fresh temporary folder with both stores set and the index rebuilt; cleanup() clears that
 * configuration and the static URL-key extension again. Embedded pictures come from
 * TestMediaIdentifier reading "*.song" text files. The last test runs lookups on four threads
 * while the index is rebuilt.
 */
#include "coverartprovider.h"
#include "coverartresulthandler.h"
#include "mediaidentifier.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMetaMethod>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Test data lives under a folder fixed at build time; front.jpg is the file used, as the embedded
// cover.
QString fixture(const QString &name)
{
    return QStringLiteral(VELLORA_FIXTURES_DIR "/audio/") + name;
}

// Encodes a solid picture in memory; the size is what tells candidates apart in lookups. Returns
// empty bytes if Qt has no writer for the format, which formatComesFromTheContent checks.
QByteArray picture(const QSize &size, const QColor &colour, const char *format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Hex MD5, 32 characters, used to build media-art names the way the tests expect the provider to.
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// For comparisons where the order comes from the file system and is not fixed.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Decodes by content rather than any file name and gives an invalid size if decoding fails;
// reading moves the device's position.
QSize decodedSize(const QSharedPointer<QIODevice> &device)
{
    QImageReader reader(device.data());
    reader.setDecideFormatFromContent(true);
    return reader.read().size();
}

// Where each kind of candidate lies in the lookup tests, told apart by size.
const QSize embeddedSize(40, 30); // front.jpg
// Sizes distinct from one another and from embeddedSize, so a decoded size alone names the place a
// cover came from.
const QSize besideSize(21, 21);
const QSize mediaArtSize(22, 22);
const QSize storedSize(23, 23);

} // namespace

// The provider is one per process: every test points it at fresh folders and
// cleanup() leaves it unconfigured. The identifier registry cannot forget an
// identifier, so the test identifier is registered once; it gives "*.song"
// files the picture named by their "#coverfile=" line.
class TestCoverArtProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void simplifyString_data();
    void simplifyString();
    void urlKeyUsesSimplifiedNamesAndSuffix();
    void invokablesReachTheInterface();
    void mediaArtFileNameIsTheDigestOfSimplifiedNames_data();
    void mediaArtFileNameIsTheDigestOfSimplifiedNames();
    void pathsNeedTheirFolder();
    void targetPathFollowsTheStoreInUse_data();
    void targetPathFollowsTheStoreInUse();

    void rescanIndexesImagesInSubfolders();
    void rescanSurvivesALinkBackToItsFolder();
    void rescanOfMissingFolderEmptiesTheIndex();
    void scanOfEmptyPathFindsNothing();

    void lookupOrder_data();
    void lookupOrder();
    void fileListHoldsEveryCandidateInOrder();
    void findCoverArtAsksTheHandlerInOrder_data();
    void findCoverArtAsksTheHandlerInOrder();
    void imageHandlerPassesOverPicturesThatDoNotDecode();
    void deviceHandlerTakesTheFirstFileThatOpens();
    void formatComesFromTheContent_data();
    void formatComesFromTheContent();
    void coversOfAnySizeAreHandedOver_data();
    void coversOfAnySizeAreHandedOver();
    void storedCoversMatchBySubstring_data();
    void storedCoversMatchBySubstring();

    void addCoverArtImageRejectsNonPictures_data();
    void addCoverArtImageRejectsNonPictures();
    void addedCoverGoesToMediaArtStoreUnchanged();
    void addedCoverInOwnFolderIsFoundWithoutRescan();
    void addedCoverReplacesTheOldOne();
    void addCoverArtImageWithoutFolderFails();
    void addCoverArtImageThatCannotBeWrittenFails();
    void removeCoverArtImage();
    void removeCoverArtImageWithOnlyMediaArt();
    void removeCoverArtImageWithNothingThere();
    void extractCoverToFile();
    void extractCoverToFileFailures();

    void clearStorageDirectory_data();
    void clearStorageDirectory();
    void clearStorageDirectoryRemovesSubfolders();
    void clearMediaArtRemovesOnlyOwnCovers();
    void clearAllTriesBoth();

    void lookupsReadTheIndexWhileItIsRebuilt();

private:
    QString path(const QString &relative) const { return folder_->filePath(relative); }
    QString writeSong(const QString &relative, const QString &coverFile = QString());
    // Fills the four places of the lookup with pictures of the sizes above.
    struct Places
    {
        QString song;
        QString beside;
        QString mediaArt;
        QString stored;
    };
    Places writePlaces(bool embedded, bool beside, bool mediaArt, bool stored);

    // Taken once at construction; initTestCase checks it is still the instance.
    CoverArtProvider *provider_ = CoverArtProvider::instance();
    // A member, so it lives as long as the test object; registered once in initTestCase and
    // answering "song" files with Everything.
    TestMediaIdentifier identifier_{ QStringLiteral("Covers"), true };
    // Recreated in every init() so each test starts on empty folders; resetting it in cleanup()
    // deletes the folder and all it holds.
    std::unique_ptr<QTemporaryDir> folder_;
    QString storage_;
    QString mediaArt_;
};

void TestCoverArtProvider::initTestCase()
{
    // Every embedded-cover test relies on this fixture.
    QVERIFY(QFileInfo::exists(fixture(QStringLiteral("front.jpg"))));
    // Everything, so song files give their tags and their "#coverfile" picture.
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
    QCOMPARE(provider_, CoverArtProvider::instance());
}

// Both stores exist but are empty, the own folder is the one in use, and the index is rebuilt so
// nothing from an earlier test is left. Calls recorded during setup are cleared so tests only see
// their own.
void TestCoverArtProvider::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    storage_ = path(QStringLiteral("cache/coverart"));
    // The ".." stays in the path: mediaArtFileNameIsTheDigestOfSimplifiedNames expects
    // mediaArtPath to start with this exact string, so the provider uses the folder as given.
    mediaArt_ = path(QStringLiteral("cache/../media-art"));
    QVERIFY(QDir().mkpath(storage_));
    QVERIFY(QDir().mkpath(mediaArt_));
    provider_->setStorageDirectory(storage_);
    provider_->setMediaArtDirectory(mediaArt_);
    provider_->setUseMediaArtStorage(false);
    provider_->rescan();
    identifier_.clearCalls();
}

// Leaves the shared provider with no folders and an empty index before the temporary folder is
// deleted, so no later test sees paths into a deleted folder. The URL-key extension is static and
// would otherwise leak into urlKeyUsesSimplifiedNamesAndSuffix, which expects it empty.
void TestCoverArtProvider::cleanup()
{
    provider_->setStorageDirectory(QString());
    provider_->setMediaArtDirectory(QString());
    provider_->setUseMediaArtStorage(false);
    provider_->rescan();
    CoverArtProvider::setUrlKeyExtension(QString());
    folder_.reset();
}

// Writes a song the test identifier reads: one tag, and optionally a "#coverfile" line that makes
// the picture at coverFile its embedded cover. Returns a null string if writing fails.
QString TestCoverArtProvider::writeSong(const QString &relative, const QString &coverFile)
{
    QString song = path(relative);
    QByteArray contents = "TITLE=Song\n";
    if (!coverFile.isEmpty())
        contents += "#coverfile=" + coverFile.toUtf8() + '\n';
    if (!VelloraTest::writeFile(song, contents))
        return QString();
    return song;
}

// Each place gets a picture of its own size: front.jpg embedded in the song, a red JPEG beside it,
// a green PNG under a .jpeg name in the media-art folder, and a blue JPEG in the own folder. The
// media-art name digests the lower-case names, so it is the file mediaArtPath("Artist", "Album")
// gives. The closing rescan puts the stored file into the index.
TestCoverArtProvider::Places TestCoverArtProvider::writePlaces(bool embedded, bool beside,
                                                               bool mediaArt, bool stored)
{
    Places places;
    places.song = writeSong(QStringLiteral("music/song.song"),
                            embedded ? fixture(QStringLiteral("front.jpg")) : QString());
    if (beside) {
        places.beside = path(QStringLiteral("music/cover.jpg"));
        VelloraTest::writeFile(places.beside, picture(besideSize, Qt::red, "JPEG"));
    }
    if (mediaArt) {
        places.mediaArt = mediaArt_ + QStringLiteral("/album-") + md5("artist") + QLatin1Char('-')
                + md5("album") + QStringLiteral(".jpeg");
        VelloraTest::writeFile(places.mediaArt, picture(mediaArtSize, Qt::green));
    }
    if (stored) {
        places.stored = storage_ + QStringLiteral("/Artist - Album.jpeg");
        VelloraTest::writeFile(places.stored, picture(storedSize, Qt::blue, "JPEG"));
    }
    provider_->rescan();
    return places;
}

// Two modes: "blanks" turns special characters into blanks, "stripped" drops most of them. Both
// remove bracketed parts and a "CD" followed by a number, collapse runs of blanks and trim the
// ends.
void TestCoverArtProvider::simplifyString_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("blanks");
    QTest::addColumn<QString>("stripped");

    QTest::newRow("slash") << "AC/DC"
                           << "AC DC"
                           << "AC DC";
    QTest::newRow("brackets") << "Nevermind (Remastered) [Deluxe]"
                              << "Nevermind"
                              << "Nevermind";
    QTest::newRow("cd number") << "Greatest Hits CD 2"
                               << "Greatest Hits"
                               << "Greatest Hits";
    // Brackets match from the first "(" to the last ")": "Live (1999) and more (extra)" loses
    // everything after "Live", not just the two bracketed parts.
    QTest::newRow("greedy brackets") << "Live (1999) and more (extra)"
                                     << "Live"
                                     << "Live";
    // A "cd" inside a word still starts a removal running to the last digit: "Abcdef (1999)" loses
    // "cdef (1999", taking the "(" with it, so the ")" is left unpaired and stays, giving "Ab)".
    QTest::newRow("cd inside a word") << "Abcdef (1999)"
                                      << "Ab)"
                                      << "Ab)";
    // Here the modes part: "!" becomes a blank in the first and vanishes in the second.
    QTest::newRow("exclamation") << "P!nk"
                                 << "P nk"
                                 << "Pnk";
    QTest::newRow("full stop") << "Mr. Big"
                               << "Mr Big"
                               << "Mr Big";
    QTest::newRow("hyphen") << "The Best Of 1980-1990"
                            << "The Best Of 1980 1990"
                            << "The Best Of 1980 1990";
    QTest::newRow("percent") << "100% Pure"
                             << "100% Pure"
                             << "100% Pure";
    // A name that is only a bracketed part simplifies to an empty string, which later rows rely on
    // for names that simplify to nothing.
    QTest::newRow("only brackets") << "(Live)"
                                   << ""
                                   << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("curly and angle") << "{Intro} Song <Edit>"
                                     << "Song"
                                     << "Song";
    QTest::newRow("unpaired brackets stay") << "a < b ( c"
                                            << "a < b ( c"
                                            << "a < b ( c";
    QTest::newRow("cd without digit stays") << "CD Player"
                                            << "CD Player"
                                            << "CD Player";
    QTest::newRow("underscore and blanks") << "  Tom_Waits \t -  Rain  "
                                           << "Tom Waits Rain"
                                           << "Tom Waits Rain";
    // In the stripped mode "/" and "_" still become blanks while every other mark in this row is
    // dropped: "e/f" gives "e f", "k_l" gives "k l", "a,b" gives "ab".
    QTest::newRow("every special character") << "a,b.c+d&e/f=g:h#i!j?k_l@m$n*o|p\\q\"r's^t~u`v"
                                             << "a b c d e f g h i j k l m n o p q r s t u v"
                                             << "abcde fghijk lmnopqrstuv";
    // ";" and "%" are not special; the next row shows non-ASCII letters and the em dash pass
    // unchanged.
    QTest::newRow("not special") << "a;b%c"
                                 << "a;b%c"
                                 << "a;b%c";
    QTest::newRow("letters of any script") << "Zoë Kärkkäinen — Ёлка 東京"
                                           << "Zoë Kärkkäinen — Ёлка 東京"
                                           << "Zoë Kärkkäinen — Ёлка 東京";
    // Bracket removal spans a line break.
    QTest::newRow("bracket over a line break") << "Song (Live\nVersion)"
                                               << "Song"
                                               << "Song";
}

// The one-argument form must equal the blanks mode, so the second argument defaults to false.
void TestCoverArtProvider::simplifyString()
{
    QFETCH(QString, input);
    QFETCH(QString, blanks);
    QFETCH(QString, stripped);

    QCOMPARE(CoverArtProvider::simplifyString(input), blanks);
    QCOMPARE(CoverArtProvider::simplifyString(input, false), blanks);
    QCOMPARE(CoverArtProvider::simplifyString(input, true), stripped);
}

// The key is simplified artist, simplified album and the number joined by "/", with the extension
// appended after the number. The first check needs the extension empty, which depends on cleanup()
// resetting it.
void TestCoverArtProvider::urlKeyUsesSimplifiedNamesAndSuffix()
{
    const QString artist = QStringLiteral("AC/DC");
    const QString album = QStringLiteral("Back in Black (Remastered)");
    QCOMPARE(CoverArtProvider::urlKeyExtension(), QString());
    QCOMPARE(CoverArtProvider::urlKey(artist, album, 42), QStringLiteral("AC DC/Back in Black/42"));

    CoverArtProvider::setUrlKeyExtension(QStringLiteral("?v=2"));
    QCOMPARE(CoverArtProvider::urlKeyExtension(), QStringLiteral("?v=2"));
    QCOMPARE(CoverArtProvider::urlKey(artist, album, 42),
             QStringLiteral("AC DC/Back in Black/42?v=2"));

    // The parts never hold "/", so a key splits into artist, album and the rest.
    const QStringList parts =
            CoverArtProvider::urlKey(QStringLiteral("A/B/C"), QStringLiteral("x/y"), -1)
                    .split(QLatin1Char('/'));
    // -1 keeps its sign and the extension set above still applies, so the last part is "-1?v=2".
    QCOMPARE(parts, QStringList({ "A B C", "x y", "-1?v=2" }));
}

// Guards the provider's meta-object interface: every method past QObject's, in meta-object order,
// must match the list, so a new or renamed invokable, slot or signal fails here until the list is
// updated. simplifyString(QString) is its own entry because moc adds a separate method for a
// default argument.
void TestCoverArtProvider::invokablesReachTheInterface()
{
    const QMetaObject *meta = provider_->metaObject();
    const int offset = QObject::staticMetaObject.methodCount();
    const QStringList expected = {
        "rescan()",
        "simplifyString(QString,bool)",
        "simplifyString(QString)",
        "setUrlKeyExtension(QString)",
        "urlKeyExtension()",
        "urlKey(QString,QString,int)",
        "findCoverArtImageFilenames(QString,QString,QString)",
        "extractCoverToFile(QString,QString,QString,QString)",
        "addCoverArtImage(QString,QString,QByteArray)",
        "removeCoverArtImage(QString,QString)",
        "clearStorageDirectory()",
        "clearGnomeMediaArtStorageDirectory()",
        "clearAllStorageDirectories()",
    };
    QStringList signatures;
    for (int i = offset; i < meta->methodCount(); ++i)
        signatures.append(QString::fromLatin1(meta->method(i).methodSignature()));
    QCOMPARE(signatures, expected);

    // The one-argument form is the blanks mode.
    QString result;
    // Calling the one-argument form through the meta-object must reach the blanks mode.
    QVERIFY(QMetaObject::invokeMethod(provider_, "simplifyString", Q_RETURN_ARG(QString, result),
                                      Q_ARG(QString, QStringLiteral("P!nk"))));
    QCOMPARE(result, QStringLiteral("P nk"));
}

// Digest inputs are the stripped-mode simplification in lower case, Unicode-aware for non-ASCII
// letters; a name that simplifies to nothing digests empty bytes.
void TestCoverArtProvider::mediaArtFileNameIsTheDigestOfSimplifiedNames_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QByteArray>("artistDigestInput");
    QTest::addColumn<QByteArray>("albumDigestInput");

    QTest::newRow("plain") << "Artist"
                           << "Album" << QByteArray("artist") << QByteArray("album");
    QTest::newRow("simplified") << "AC/DC"
                                << "Back in Black (Remastered)" << QByteArray("ac dc")
                                << QByteArray("back in black");
    QTest::newRow("stripped") << "P!nk"
                              << "Mr. Big" << QByteArray("pnk") << QByteArray("mr big");
    QTest::newRow("unicode lower case")
            << "ZOË KÄRKKÄINEN"
            << "ЁЛКА" << QByteArray("zoë kärkkäinen") << QByteArray("ёлка");
    QTest::newRow("simplifies to nothing") << "(Live)"
                                           << "" << QByteArray() << QByteArray();
}

void TestCoverArtProvider::mediaArtFileNameIsTheDigestOfSimplifiedNames()
{
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(QByteArray, artistDigestInput);
    QFETCH(QByteArray, albumDigestInput);

    // Expected name: "album-", the artist digest, "-", the album digest.
    const QString name = QStringLiteral("album-") + md5(artistDigestInput) + QLatin1Char('-')
            + md5(albumDigestInput);
    QCOMPARE(CoverArtProvider::mediaArtFileName(artist, album, QStringLiteral("album")), name);
    QCOMPARE(provider_->mediaArtPath(artist, album),
             mediaArt_ + QLatin1Char('/') + name + QStringLiteral(".jpeg"));
    // "album-", two 32-character hex digests, the hyphen between them and ".jpeg": 6 + 32 + 1 + 32
    // + 5 = 76 characters whatever the names.
    QCOMPARE(name.size() + 5, 76);
    QVERIFY(CoverArtProvider::isMediaArtFileName(name + QStringLiteral(".jpeg")));
    // The prefix is the kind passed in: "track" replaces the five characters of "album" and the
    // digests stay.
    QCOMPARE(CoverArtProvider::mediaArtFileName(artist, album, QStringLiteral("track")),
             QStringLiteral("track") + name.mid(5));
}

// Own-folder names are "<simplified artist> - <simplified album>.jpeg" in the blanks mode;
// "(Live)" and a null album both simplify to empty, giving "/ - .jpeg" rather than a null path.
// With the folders unset, every path is null.
void TestCoverArtProvider::pathsNeedTheirFolder()
{
    QCOMPARE(provider_->storagePath(QStringLiteral("AC/DC"),
                                    QStringLiteral("Back in Black (Remastered)")),
             storage_ + QStringLiteral("/AC DC - Back in Black.jpeg"));
    QCOMPARE(provider_->storagePath(QStringLiteral("(Live)"), QString()),
             storage_ + QStringLiteral("/ - .jpeg"));

    provider_->setStorageDirectory(QString());
    provider_->setMediaArtDirectory(QString());
    QVERIFY(provider_->storagePath(QStringLiteral("A"), QStringLiteral("B")).isNull());
    QVERIFY(provider_->mediaArtPath(QStringLiteral("A"), QStringLiteral("B")).isNull());
    QVERIFY(provider_->targetPath(QStringLiteral("A"), QStringLiteral("B")).isNull());
}

// The media-art path is chosen only when that store is in use and its folder set; otherwise the
// own folder, and null if that is unset, even when the media-art folder is set but not in use.
void TestCoverArtProvider::targetPathFollowsTheStoreInUse_data()
{
    QTest::addColumn<bool>("useMediaArt");
    QTest::addColumn<bool>("mediaArtSet");
    QTest::addColumn<bool>("storageSet");
    QTest::addColumn<QString>("expected");

    QTest::newRow("media art in use") << true << true << true << "mediaArt";
    QTest::newRow("media art in use, only it set") << true << true << false << "mediaArt";
    QTest::newRow("media art in use but unset") << true << false << true << "storage";
    QTest::newRow("media art not in use") << false << true << true << "storage";
    QTest::newRow("media art not in use, no own folder") << false << true << false << "";
    QTest::newRow("nothing set") << true << false << false << "";
}

void TestCoverArtProvider::targetPathFollowsTheStoreInUse()
{
    QFETCH(bool, useMediaArt);
    QFETCH(bool, mediaArtSet);
    QFETCH(bool, storageSet);
    QFETCH(QString, expected);

    const QString artist = QStringLiteral("Artist");
    const QString album = QStringLiteral("Album");
    // Both paths are taken before any folder is cleared, since a cleared folder makes its path
    // null.
    const QString mediaArtPath = provider_->mediaArtPath(artist, album);
    const QString storagePath = provider_->storagePath(artist, album);
    provider_->setUseMediaArtStorage(useMediaArt);
    if (!mediaArtSet)
        provider_->setMediaArtDirectory(QString());
    if (!storageSet)
        provider_->setStorageDirectory(QString());

    const QString target = provider_->targetPath(artist, album);
    if (expected == QLatin1String("mediaArt"))
        QCOMPARE(target, mediaArtPath);
    else if (expected == QLatin1String("storage"))
        QCOMPARE(target, storagePath);
    else
        QVERIFY(target.isNull());
}

// Indexed: .jpeg, .jpg, .png, .tiff, .tif and .bmp files at any depth, suffix in any case.
// Ignored: hidden files, anything in a hidden folder, GIFs, text files, names without a suffix and
// names whose last suffix is ".part".
void TestCoverArtProvider::rescanIndexesImagesInSubfolders()
{
    const QByteArray bytes = picture(QSize(12, 12), Qt::gray);
    const QStringList indexed = {
        QStringLiteral("AC DC - Back in Black.jpeg"),
        QStringLiteral("COVER.JPG"),
        QStringLiteral("Rock/Deep Purple - Machine Head.png"),
        QStringLiteral("Rock/Old/scan.tiff"),
        QStringLiteral("a.bmp"),
        QStringLiteral("b.tif"),
    };
    const QStringList ignored = {
        QStringLiteral(".hidden.jpg"), QStringLiteral(".private/inside.jpg"),
        QStringLiteral("anim.gif"),    QStringLiteral("notes.txt"),
        QStringLiteral("no suffix"),   QStringLiteral("Rock/cover.jpg.part"),
    };
    for (const QString &name : indexed + ignored)
        QVERIFY(VelloraTest::writeFile(storage_ + QLatin1Char('/') + name, bytes));

    provider_->rescan();

    QStringList expectedFiles;
    for (const QString &name : indexed)
        expectedFiles.append(storage_ + QLatin1Char('/') + name);
    // storedFiles and storedKeys are parallel lists: key i belongs to file i.
    const QStringList files = provider_->storedFiles();
    const QStringList keys = provider_->storedKeys();
    QCOMPARE(sorted(files), sorted(expectedFiles));
    QCOMPARE(keys.size(), files.size());
    // Each key is the path relative to the folder, blanks-mode simplified and lower-cased, suffix
    // included: "Rock/Deep Purple - Machine Head.png" gives "rock deep purple machine head png".
    const QHash<QString, QString> expectedKeys = {
        { "AC DC - Back in Black.jpeg", "ac dc back in black jpeg" },
        { "COVER.JPG", "cover jpg" },
        { "Rock/Deep Purple - Machine Head.png", "rock deep purple machine head png" },
        { "Rock/Old/scan.tiff", "rock old scan tiff" },
        { "a.bmp", "a bmp" },
        { "b.tif", "b tif" },
    };
    for (qsizetype i = 0; i < files.size(); ++i)
        QCOMPARE(keys.at(i), expectedKeys.value(files.at(i).mid(storage_.size() + 1)));

    // Depth first: the files of a subfolder follow one another.
    const qsizetype rock = files.indexOf(storage_
                                         + QStringLiteral("/Rock/Deep Purple - "
                                                          "Machine Head.png"));
    // Adjacent positions show the walk takes Rock and Rock/Old together, with no top-level file
    // between them.
    const qsizetype old = files.indexOf(storage_ + QStringLiteral("/Rock/Old/scan.tiff"));
    QCOMPARE(qAbs(rock - old), 1);

    // The index is rebuilt, not extended.
    provider_->rescan();
    QCOMPARE(provider_->storedFiles().size(), indexed.size());

    // Lookup ignores case and punctuation: "ac/dc" and "BACK IN BLACK" find the "AC DC" file. A
    // null media file skips the embedded and beside places.
    const QStringList found = provider_->findCoverArtImageFilenames(
            QStringLiteral("ac/dc"), QStringLiteral("BACK IN BLACK"), QString());
    QCOMPARE(found, QStringList{ storage_ + QStringLiteral("/AC DC - Back in Black.jpeg") });
}

// "loop" points back to the own folder and would make the walk endless if followed again; "linked"
// points outside, and its picture is indexed under the link's path.
void TestCoverArtProvider::rescanSurvivesALinkBackToItsFolder()
{
    QVERIFY(VelloraTest::writeFile(storage_ + QStringLiteral("/Band/Band - Album.jpg"),
                                   picture(QSize(12, 12), Qt::gray)));
    QVERIFY(QFile::link(storage_, storage_ + QStringLiteral("/Band/loop")));
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("elsewhere/Other - Thing.png")),
                                   picture(QSize(12, 12), Qt::gray)));
    QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), storage_ + QStringLiteral("/linked")));

    provider_->rescan();

    // Links to other folders are followed; the one back up is not walked again.
    QCOMPARE(sorted(provider_->storedFiles()),
             sorted({ storage_ + QStringLiteral("/Band/Band - Album.jpg"),
                      storage_ + QStringLiteral("/linked/Other - Thing.png") }));
}

// A folder that vanishes or is unset empties the index on rescan instead of keeping old entries;
// setting the folder back and rescanning restores it.
void TestCoverArtProvider::rescanOfMissingFolderEmptiesTheIndex()
{
    QVERIFY(VelloraTest::writeFile(storage_ + QStringLiteral("/A - B.jpeg"),
                                   picture(QSize(12, 12), Qt::gray)));
    provider_->rescan();
    QCOMPARE(provider_->storedFiles().size(), 1);

    provider_->setStorageDirectory(path(QStringLiteral("missing")));
    provider_->rescan();
    QVERIFY(provider_->storedFiles().isEmpty());
    QVERIFY(provider_->storedKeys().isEmpty());

    provider_->setStorageDirectory(storage_);
    provider_->rescan();
    QCOMPARE(provider_->storedFiles().size(), 1);
    provider_->setStorageDirectory(QString());
    provider_->rescan();
    QVERIFY(provider_->storedFiles().isEmpty());
}

// scanImages is called directly with an empty and a missing path; both must add nothing even
// though the working directory holds a picture. The working directory is restored before the check
// so a failing check cannot leave it changed.
void TestCoverArtProvider::scanOfEmptyPathFindsNothing()
{
    // An empty path must not turn into the working directory.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("here.jpg")),
                                   picture(QSize(12, 12), Qt::gray)));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder_->path()));
    QStringList files;
    provider_->scanImages(files, QString(), false);
    provider_->scanImages(files, path(QStringLiteral("missing")), true);
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(files.isEmpty());

    // The same call on the real folder finds the picture, so the empty result above comes from the
    // paths.
    provider_->scanImages(files, folder_->path(), false);
    QCOMPARE(files, QStringList{ path(QStringLiteral("here.jpg")) });
}

// Each row says which places hold a picture, whether a media file and an artist are passed, and
// which size should win. Without a media file the embedded and beside places are skipped; without
// an artist both name-based stores are skipped, though the album is still given.
void TestCoverArtProvider::lookupOrder_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("mediaArt");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("withMediaFile");
    QTest::addColumn<bool>("withNames");
    QTest::addColumn<QSize>("expected"); // invalid: no cover

    const QSize none;
    QTest::newRow("embedded first") << true << true << true << true << true << true << embeddedSize;
    QTest::newRow("then beside the file")
            << false << true << true << true << true << true << besideSize;
    QTest::newRow("then media art")
            << false << false << true << true << true << true << mediaArtSize;
    QTest::newRow("then own folder")
            << false << false << false << true << true << true << storedSize;
    QTest::newRow("nothing") << false << false << false << false << true << true << none;
    // All four places hold a picture, but with no media file only the stores remain, and media art
    // comes before the own folder.
    QTest::newRow("no media file: no tags, no folder")
            << true << true << true << true << false << true << mediaArtSize;
    QTest::newRow("no names: no stores") << false << false << true << true << true << false << none;
    QTest::newRow("no names, embedded")
            << true << false << true << true << true << false << embeddedSize;
    QTest::newRow("neither") << true << true << true << true << false << false << none;
}

void TestCoverArtProvider::lookupOrder()
{
    QFETCH(bool, embedded);
    QFETCH(bool, beside);
    QFETCH(bool, mediaArt);
    QFETCH(bool, stored);
    QFETCH(bool, withMediaFile);
    QFETCH(bool, withNames);
    QFETCH(QSize, expected);

    const Places places = writePlaces(embedded, beside, mediaArt, stored);
    const QString mediaFile = withMediaFile ? places.song : QString();
    const QString artist = withNames ? QStringLiteral("Artist") : QString();
    const QString album = QStringLiteral("Album");

    const QSharedPointer<QIODevice> device =
            provider_->deviceForArtistAlbum(artist, album, mediaFile);
    // Starts as 1x1 so a failed lookup can be seen to leave the image alone.
    QImage image(1, 1, QImage::Format_RGB32);
    const bool found = provider_->imageForArtistAlbum(image, artist, album, mediaFile);
    if (!expected.isValid()) {
        QVERIFY(device.isNull());
        QVERIFY(!found);
        QCOMPARE(image.size(), QSize(1, 1)); // untouched
        return;
    }
    QVERIFY(device);
    QVERIFY(device->isOpen());
    QVERIFY(device->isReadable());
    // Decoding moves the device, hence the seek back to 0 before the byte comparison.
    QCOMPARE(decodedSize(device), expected);
    QVERIFY(found);
    QCOMPARE(image.size(), expected);

    // The device holds the picture's bytes exactly as found.
    QVERIFY(device->seek(0));
    // Maps the winning size back to its file; for the embedded cover that is the fixture itself,
    // as the identifier hands over the "#coverfile" bytes.
    const QString source = expected == embeddedSize ? fixture(QStringLiteral("front.jpg"))
            : expected == besideSize                ? places.beside
            : expected == mediaArtSize              ? places.mediaArt
                                                    : places.stored;
    QCOMPARE(device->readAll(), VelloraTest::readFile(source));
}

// With every place filled plus a second picture beside the song, the list is: the song, both
// pictures beside it in file system order, the media-art file, then the own-folder file. A picture
// in a subfolder of the song's folder is not beside it.
void TestCoverArtProvider::fileListHoldsEveryCandidateInOrder()
{
    const Places places = writePlaces(true, true, true, true);
    const QString plain = writeSong(QStringLiteral("music/plain.song"));
    const QString folderPicture = path(QStringLiteral("music/folder.png"));
    QVERIFY(VelloraTest::writeFile(folderPicture, picture(besideSize, Qt::yellow)));
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("music/sub/inner.jpg")),
                                   picture(besideSize, Qt::yellow)));
    // A stored file that vanished after the rescan is passed over.
    const QString vanished = storage_ + QStringLiteral("/Artist - Album (live).png");
    QVERIFY(VelloraTest::writeFile(vanished, picture(storedSize, Qt::blue)));
    provider_->rescan();
    // Removed after the rescan, so it is still in the index and the lookup must check the file
    // exists.
    QVERIFY(QFile::remove(vanished));

    const QStringList found = provider_->findCoverArtImageFilenames(
            QStringLiteral("Artist"), QStringLiteral("Album"), places.song);
    QCOMPARE(found.size(), 5);
    QCOMPARE(found.at(0), places.song);
    QCOMPARE(sorted(found.mid(1, 2)), sorted({ places.beside, folderPicture }));
    QCOMPARE(found.at(3), places.mediaArt);
    QCOMPARE(found.at(4), places.stored);

    // Without an embedded cover the media file is left out.
    const QStringList withoutTags = provider_->findCoverArtImageFilenames(
            QStringLiteral("Artist"), QStringLiteral("Album"), plain);
    // The song without a "#coverfile" line gives the same list minus its first entry.
    QCOMPARE(withoutTags, found.mid(1));
}

// Each row lists the expected offers, in order, for a handler that stops after "wanted" of them.
// Paths are relative to the test folder except the two placeholders.
void TestCoverArtProvider::findCoverArtAsksTheHandlerInOrder_data()
{
    QTest::addColumn<int>("wanted"); // candidates the handler takes before it has enough
    QTest::addColumn<QStringList>("offered");

    // The media file is offered without asking first; a handler content with
    // it spares the folder listing, the media-art digest and the index.
    QTest::newRow("embedded is enough") << 1 << QStringList{ "media:music/song.song" };
    QTest::newRow("first picture beside")
            << 2 << QStringList{ "media:music/song.song", "image:music/cover.jpg" };
    // The media-art file is offered whether or not it exists.
    QTest::newRow("everything") << 100
                                << QStringList{ "media:music/song.song", "image:music/cover.jpg",
                                                "image:mediaArt", "image:stored" };
}

void TestCoverArtProvider::findCoverArtAsksTheHandlerInOrder()
{
    QFETCH(int, wanted);
    QFETCH(QStringList, offered);

    // Offers are recorded relative to the test folder; "mediaArt" and
    // "stored" stand for the two stores' files.
    class RecordingHandler : public CoverArtResultHandler
    {
    public:
        int wanted = 0;
        QStringList offered;
        // Asked before each further candidate, so the handler sees at most wanted offers; with 100
        // it never has enough and sees them all.
        bool needsMore() override { return offered.size() < wanted; }
        void handleMediaFile(const QString &mediaFile) override
        {
            offered.append(QStringLiteral("media:") + mediaFile);
        }
        void handleImageFile(const QString &imageFile) override
        {
            offered.append(QStringLiteral("image:") + imageFile);
        }
    };

    // Embedded, beside and stored covers exist; the media-art file does not.
    const Places places = writePlaces(true, true, false, true);
    RecordingHandler handler;
    handler.wanted = wanted;
    provider_->findCoverArt(&handler, QStringLiteral("Artist"), QStringLiteral("Album"),
                            places.song);

    QStringList expected;
    for (const QString &offer : std::as_const(offered)) {
        // "media:music/song.song" splits into the kind "media:" and "music/song.song", which
        // becomes a full path under the test folder.
        const QString kind = offer.section(QLatin1Char(':'), 0, 0) + QLatin1Char(':');
        const QString what = offer.section(QLatin1Char(':'), 1);
        if (what == QLatin1String("mediaArt"))
            expected.append(
                    kind
                    + provider_->mediaArtPath(QStringLiteral("Artist"), QStringLiteral("Album")));
        else if (what == QLatin1String("stored"))
            expected.append(kind + places.stored);
        else
            expected.append(kind + path(what));
    }
    QCOMPARE(handler.offered, expected);
    // The provider reads no tags itself.
    QVERIFY(identifier_.coverCalls().isEmpty());
}

// The two broken pictures beside the song come before media art in the lookup order, but neither
// decodes, so the image handler goes on to the 22x22 media-art picture.
void TestCoverArtProvider::imageHandlerPassesOverPicturesThatDoNotDecode()
{
    const Places places = writePlaces(false, false, true, false);
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("music/broken.jpg")), "not a picture"));
    QByteArray truncated = picture(QSize(30, 30), Qt::red, "PNG");
    truncated.truncate(truncated.size() / 2);
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("music/truncated.png")), truncated));

    QImage image;
    QVERIFY(provider_->imageForArtistAlbum(image, QStringLiteral("Artist"), QStringLiteral("Album"),
                                           places.song));
    QCOMPARE(image.size(), mediaArtSize);
}

// The device handler only opens files: the undecodable broken.jpg is the first candidate that
// opens and is returned as is. qobject_cast yields null if the device is not a QFile, and the
// fileName() check would then crash.
void TestCoverArtProvider::deviceHandlerTakesTheFirstFileThatOpens()
{
    const Places places = writePlaces(false, false, true, false);
    const QString broken = path(QStringLiteral("music/broken.jpg"));
    QVERIFY(VelloraTest::writeFile(broken, "not a picture"));
    // A folder with an image suffix is no candidate.
    QVERIFY(QDir().mkpath(path(QStringLiteral("music/folder.jpg"))));

    const QSharedPointer<QIODevice> device = provider_->deviceForArtistAlbum(
            QStringLiteral("Artist"), QStringLiteral("Album"), places.song);
    QVERIFY(device);
    QCOMPARE(device->readAll(), QByteArray("not a picture"));
    QCOMPARE(qobject_cast<QFile *>(device.data())->fileName(), broken);

    // The folder named folder.jpg is left out of the candidate list as well.
    const QStringList found = provider_->findCoverArtImageFilenames(
            QStringLiteral("Artist"), QStringLiteral("Album"), places.song);
    QCOMPARE(found, QStringList({ broken, places.mediaArt }));
}

// The suffix does not pick the decoder: mismatched suffixes still decode by content, and ".tif",
// ".tiff", ".bmp" and an upper-case suffix are all found beside the song.
void TestCoverArtProvider::formatComesFromTheContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");

    QTest::newRow("tiff") << "scan.tiff" << QByteArray("TIFF");
    QTest::newRow("tif") << "scan.tif" << QByteArray("TIFF");
    QTest::newRow("bmp") << "cover.bmp" << QByteArray("BMP");
    QTest::newRow("png under jpeg name") << "cover.jpeg" << QByteArray("PNG");
    QTest::newRow("jpeg under png name") << "cover.png" << QByteArray("JPEG");
    QTest::newRow("upper-case suffix") << "COVER.JPG" << QByteArray("JPEG");
}

void TestCoverArtProvider::formatComesFromTheContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);

    // No embedded cover and null names, so the folder beside the song is the only place searched.
    const QString song = writeSong(QStringLiteral("music/song.song"));
    const QByteArray bytes = picture(QSize(24, 16), Qt::magenta, format.constData());
    // TIFF needs Qt's image formats plug-in; without a writer picture() returns empty bytes.
    QVERIFY2(!bytes.isEmpty(), "no image writer for the format; is the plug-in installed?");
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("music/") + name), bytes));

    QImage image;
    QVERIFY(provider_->imageForArtistAlbum(image, QString(), QString(), song));
    QCOMPARE(image.size(), QSize(24, 16));
}

void TestCoverArtProvider::coversOfAnySizeAreHandedOver_data()
{
    QTest::addColumn<QSize>("size");

    // The image provider refuses covers of 10 pixels or less each way; the
    // provider hands every size over, so that the refusal is made in one place.
    QTest::newRow("1x1") << QSize(1, 1);
    QTest::newRow("10x10") << QSize(10, 10);
    QTest::newRow("11x11") << QSize(11, 11);
    QTest::newRow("10x11") << QSize(10, 11);
}

// The same picture is reached two ways: as embedded bytes through a device, and from the own
// folder by name with no media file, decoded to an image of its exact size.
void TestCoverArtProvider::coversOfAnySizeAreHandedOver()
{
    QFETCH(QSize, size);

    const QByteArray bytes = picture(size, Qt::red);
    const QString pictureFile = path(QStringLiteral("small.png"));
    QVERIFY(VelloraTest::writeFile(pictureFile, bytes));
    QVERIFY(VelloraTest::writeFile(storage_ + QStringLiteral("/Tiny - Cover.png"), bytes));
    provider_->rescan();

    const QString song = writeSong(QStringLiteral("music/song.song"), pictureFile);
    const QSharedPointer<QIODevice> embedded =
            provider_->deviceForArtistAlbum(QString(), QString(), song);
    QVERIFY(embedded);
    QCOMPARE(embedded->readAll(), bytes);

    QImage image;
    QVERIFY(provider_->imageForArtistAlbum(image, QStringLiteral("Tiny"), QStringLiteral("Cover"),
                                           QString()));
    QCOMPARE(image.size(), size);
}

// Each row lists, relative to the own folder, the index files a lookup by artist and album should
// find.
void TestCoverArtProvider::storedCoversMatchBySubstring_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("case and punctuation")
            << "ac/dc"
            << "BACK IN BLACK" << QStringList{ "AC DC - Back in Black.jpeg" };
    // "abba" occurs inside "sabbath", so Black Sabbath's Gold matches too.
    QTest::newRow("substring of another artist")
            << "Abba"
            << "Gold" << QStringList{ "ABBA - Gold.jpeg", "Black Sabbath - Gold.jpeg" };
    // An album that simplifies to empty puts no limit on the album, so both Black Sabbath covers
    // match.
    QTest::newRow("album simplifies to nothing")
            << "Black Sabbath"
            << "(Live)"
            << QStringList{ "Black Sabbath - Gold.jpeg", "Black Sabbath - Paranoid.png" };
    // The key of "Queen/Jazz.jpg" is "queen jazz jpg", so the folder name serves as the artist.
    QTest::newRow("folder name is part of the key") << "Queen"
                                                    << "Jazz" << QStringList{ "Queen/Jazz.jpg" };
    QTest::newRow("no match") << "Queen"
                              << "Paranoid" << QStringList{};
    // "abba" inside "sabbath" again, and "paranoid" is in that file's key only.
    QTest::newRow("hidden in another word")
            << "Abba"
            << "Paranoid" << QStringList{ "Black Sabbath - Paranoid.png" };
}

void TestCoverArtProvider::storedCoversMatchBySubstring()
{
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(QStringList, expected);

    const QStringList names = { "AC DC - Back in Black.jpeg", "ABBA - Gold.jpeg",
                                "Black Sabbath - Gold.jpeg", "Black Sabbath - Paranoid.png",
                                "Queen/Jazz.jpg" };
    for (const QString &name : names)
        QVERIFY(VelloraTest::writeFile(storage_ + QLatin1Char('/') + name,
                                       picture(QSize(12, 12), Qt::gray)));
    provider_->rescan();

    QStringList expectedPaths;
    for (const QString &name : std::as_const(expected))
        expectedPaths.append(storage_ + QLatin1Char('/') + name);
    // In index order, which is the file system's.
    QCOMPARE(sorted(provider_->findCoverArtImageFilenames(artist, album, QString())),
             sorted(expectedPaths));
}

void TestCoverArtProvider::addCoverArtImageRejectsNonPictures_data()
{
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("hello, this is no picture");
    QTest::newRow("random bytes") << QByteArray::fromHex("00ff13377ac0ffee0042deadbeef");
}

// Checked for both stores; neither folder gets a file and the index stays empty.
void TestCoverArtProvider::addCoverArtImageRejectsNonPictures()
{
    QFETCH(QByteArray, data);

    for (bool useMediaArt : { false, true }) {
        provider_->setUseMediaArtStorage(useMediaArt);
        QVERIFY(!provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), data));
    }
    QVERIFY(QDir(storage_).isEmpty());
    QVERIFY(QDir(mediaArt_).isEmpty());
    QVERIFY(provider_->storedFiles().isEmpty());
}

// The media-art folder is removed first, so adding must create it. The PNG bytes are stored
// unchanged under a ".jpeg" name, and nothing goes to the own folder or its index.
void TestCoverArtProvider::addedCoverGoesToMediaArtStoreUnchanged()
{
    provider_->setUseMediaArtStorage(true);
    QVERIFY(QDir(mediaArt_).removeRecursively());
    const QByteArray png = picture(QSize(30, 20), Qt::cyan, "PNG");

    QVERIFY(provider_->addCoverArtImage(QStringLiteral("AC/DC"), QStringLiteral("Highway"), png));

    const QString target =
            provider_->mediaArtPath(QStringLiteral("AC/DC"), QStringLiteral("Highway"));
    QVERIFY(target.endsWith(QStringLiteral(".jpeg")));
    QCOMPARE(VelloraTest::readFile(target), png);
    QVERIFY(provider_->storedFiles().isEmpty());
    QVERIFY(QDir(storage_).isEmpty());
    // Found by its name.
    QCOMPARE(provider_->findCoverArtImageFilenames(QStringLiteral("ac dc"),
                                                   QStringLiteral("HIGHWAY"), QString()),
             QStringList{ target });
}

// The own folder is removed first, so adding must create it. "P!nk" becomes "P nk" and "Funhouse
// [CD 1]" becomes "Funhouse" in the blanks mode. The new file enters the index at once, with the
// key a rescan would build.
void TestCoverArtProvider::addedCoverInOwnFolderIsFoundWithoutRescan()
{
    QVERIFY(QDir(storage_).removeRecursively());
    const QByteArray jpeg = picture(QSize(30, 20), Qt::cyan, "JPEG");

    QVERIFY(provider_->addCoverArtImage(QStringLiteral("P!nk"), QStringLiteral("Funhouse [CD 1]"),
                                        jpeg));

    const QString target = storage_ + QStringLiteral("/P nk - Funhouse.jpeg");
    QCOMPARE(VelloraTest::readFile(target), jpeg);
    QCOMPARE(provider_->storedFiles(), QStringList{ target });
    QCOMPARE(provider_->storedKeys(), QStringList{ "p nk funhouse jpeg" });
    QCOMPARE(provider_->findCoverArtImageFilenames(QStringLiteral("p!nk"),
                                                   QStringLiteral("Funhouse"), QString()),
             QStringList{ target });

    // A rescan finds the same index.
    provider_->rescan();
    QCOMPARE(provider_->storedFiles(), QStringList{ target });
    QCOMPARE(provider_->storedKeys(), QStringList{ "p nk funhouse jpeg" });
}

// A second add for the same names overwrites the one file "A - B.jpeg", whatever the format;
// listing hidden files too shows no temporary or extra file is left behind.
void TestCoverArtProvider::addedCoverReplacesTheOldOne()
{
    const QByteArray first = picture(QSize(30, 20), Qt::red);
    const QByteArray second = picture(QSize(20, 30), Qt::blue, "JPEG");
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), first));
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), second));

    const QString target = storage_ + QStringLiteral("/A - B.jpeg");
    QCOMPARE(VelloraTest::readFile(target), second);
    QCOMPARE(provider_->storedFiles(), QStringList{ target });
    QCOMPARE(QDir(storage_).entryList(QDir::Files | QDir::Hidden), QStringList{ "A - B.jpeg" });
}

// With no folders set both stores must fail without writing anywhere. The working directory is the
// test folder and its listing is compared before and after, so a write to a relative path would
// show up.
void TestCoverArtProvider::addCoverArtImageWithoutFolderFails()
{
    provider_->setStorageDirectory(QString());
    provider_->setMediaArtDirectory(QString());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder_->path()));
    const QStringList before =
            QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    for (bool useMediaArt : { false, true }) {
        provider_->setUseMediaArtStorage(useMediaArt);
        QVERIFY(!provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"),
                                             picture(QSize(12, 12), Qt::red)));
    }

    const QStringList after =
            QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Restored before the checks so a failing check cannot leave the working directory changed.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(after, before);
    QVERIFY(provider_->storedFiles().isEmpty());
}

void TestCoverArtProvider::addCoverArtImageThatCannotBeWrittenFails()
{
    // A folder below a plain file can be neither created nor written.
    const QString plainFile = path(QStringLiteral("plain"));
    QVERIFY(VelloraTest::writeFile(plainFile, "file"));
    // Both stores lie below a plain file, so their folders cannot be made.
    provider_->setStorageDirectory(plainFile + QStringLiteral("/coverart"));
    provider_->setMediaArtDirectory(plainFile + QStringLiteral("/media-art"));
    const QByteArray png = picture(QSize(12, 12), Qt::red);

    QVERIFY(!provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    QVERIFY(provider_->storedFiles().isEmpty());
    provider_->setUseMediaArtStorage(true);
    QVERIFY(!provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));

    // A folder in the target's place.
    provider_->setStorageDirectory(storage_);
    // A folder holds the target's name: the write fails and must not add that folder to the index.
    QVERIFY(QDir().mkpath(storage_ + QStringLiteral("/A - B.jpeg")));
    provider_->setUseMediaArtStorage(false);
    QVERIFY(!provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    QVERIFY(provider_->storedFiles().isEmpty());
    // The plain file used as a would-be parent is untouched.
    QCOMPARE(VelloraTest::readFile(plainFile), QByteArray("file"));
}

// A - B is added to both stores and C - D to the own folder only; removing A - B must delete both
// its files, drop it from the index and leave C - D in place.
void TestCoverArtProvider::removeCoverArtImage()
{
    const QByteArray png = picture(QSize(12, 12), Qt::red);
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("C"), QStringLiteral("D"), png));
    provider_->setUseMediaArtStorage(true);
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    const QString storagePath = storage_ + QStringLiteral("/A - B.jpeg");
    const QString mediaArtPath = provider_->mediaArtPath(QStringLiteral("A"), QStringLiteral("B"));
    QVERIFY(QFileInfo::exists(storagePath));
    QVERIFY(QFileInfo::exists(mediaArtPath));
    QCOMPARE(provider_->storedFiles().size(), 2);

    QVERIFY(provider_->removeCoverArtImage(QStringLiteral("A"), QStringLiteral("B")));

    QVERIFY(!QFileInfo::exists(storagePath));
    QVERIFY(!QFileInfo::exists(mediaArtPath));
    QCOMPARE(provider_->storedFiles(), QStringList{ storage_ + QStringLiteral("/C - D.jpeg") });
    QCOMPARE(provider_->storedKeys(), QStringList{ "c d jpeg" });
    QVERIFY(provider_
                    ->findCoverArtImageFilenames(QStringLiteral("A"), QStringLiteral("B"),
                                                 QString())
                    .isEmpty());
}

void TestCoverArtProvider::removeCoverArtImageWithOnlyMediaArt()
{
    provider_->setUseMediaArtStorage(true);
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"),
                                        picture(QSize(12, 12), Qt::red)));
    const QString mediaArtPath = provider_->mediaArtPath(QStringLiteral("A"), QStringLiteral("B"));
    QVERIFY(QFileInfo::exists(mediaArtPath));

    QVERIFY(provider_->removeCoverArtImage(QStringLiteral("A"), QStringLiteral("B")));
    QVERIFY(!QFileInfo::exists(mediaArtPath));
}

// Removal fails when there is nothing to delete, and also with no folders set.
void TestCoverArtProvider::removeCoverArtImageWithNothingThere()
{
    QVERIFY(!provider_->removeCoverArtImage(QStringLiteral("A"), QStringLiteral("B")));
    provider_->setStorageDirectory(QString());
    provider_->setMediaArtDirectory(QString());
    QVERIFY(!provider_->removeCoverArtImage(QStringLiteral("A"), QStringLiteral("B")));
}

// The target has no suffix and its folders do not exist; the cover is written exactly there,
// folders created, and the path is returned.
void TestCoverArtProvider::extractCoverToFile()
{
    const Places places = writePlaces(true, false, false, true);
    const QString target = path(QStringLiteral("out/deeper/cover"));

    QCOMPARE(provider_->extractCoverToFile(target, QStringLiteral("Artist"),
                                           QStringLiteral("Album"), places.song),
             target);
    // Exactly the given name, the bytes as found.
    QCOMPARE(QDir(path(QStringLiteral("out/deeper"))).entryList(QDir::Files),
             QStringList{ "cover" });
    QCOMPARE(VelloraTest::readFile(target),
             VelloraTest::readFile(fixture(QStringLiteral("front.jpg"))));

    // An existing file is replaced; without the media file the own folder's
    // cover is the one found.
    QCOMPARE(provider_->extractCoverToFile(target, QStringLiteral("Artist"),
                                           QStringLiteral("Album"), QString()),
             target);
    QCOMPARE(VelloraTest::readFile(target), VelloraTest::readFile(places.stored));
}

void TestCoverArtProvider::extractCoverToFileFailures()
{
    const Places places = writePlaces(true, false, false, false);

    // No cover: nothing is written.
    const QString nowhere = path(QStringLiteral("out/none"));
    QVERIFY(provider_
                    ->extractCoverToFile(nowhere, QStringLiteral("X"), QStringLiteral("Y"),
                                         QString())
                    .isNull());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out"))));

    // A target below a plain file cannot be opened.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("plain")), "file"));
    QVERIFY(provider_
                    ->extractCoverToFile(path(QStringLiteral("plain/cover")), QString(), QString(),
                                         places.song)
                    .isNull());

    // An embedded picture without bytes writes nothing; the empty file stays.
    const QString empty = path(QStringLiteral("empty.jpg"));
    QVERIFY(VelloraTest::writeFile(empty, QByteArray()));
    const QString song = writeSong(QStringLiteral("other/empty.song"), empty);
    const QString target = path(QStringLiteral("out/empty"));
    // The call reports failure with a null path, yet the target file has been created and left
    // empty.
    QVERIFY(provider_->extractCoverToFile(target, QString(), QString(), song).isNull());
    QVERIFY(QFileInfo::exists(target));
    QCOMPARE(QFileInfo(target).size(), 0);
}

// A storage folder path of three characters is refused and nothing is deleted; one of four is
// cleared.
void TestCoverArtProvider::clearStorageDirectory_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("cleared");

    QTest::newRow("three characters") << "abc" << false;
    QTest::newRow("four characters") << "abcd" << true;
}

void TestCoverArtProvider::clearStorageDirectory()
{
    QFETCH(QString, folder);
    QFETCH(bool, cleared);

    // Relative to the working directory, so that a short path is a real folder.
    const QString previous = QDir::currentPath();
    // A relative folder path is used, and the working directory is restored before the checks so a
    // failing check cannot leave it changed.
    QVERIFY(QDir::setCurrent(folder_->path()));
    const QString cover = folder + QStringLiteral("/A - B.jpeg");
    QVERIFY(VelloraTest::writeFile(cover, picture(QSize(12, 12), Qt::red)));
    provider_->setStorageDirectory(folder);
    provider_->rescan();
    QCOMPARE(provider_->storedFiles().size(), 1);

    const bool result = provider_->clearStorageDirectory();
    const bool coverLeft = QFileInfo::exists(cover);
    // The folder itself stays in both rows; only its contents go.
    const bool folderLeft = QFileInfo(folder).isDir();
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(result, cleared);
    QCOMPARE(coverLeft, !cleared);
    QVERIFY(folderLeft);
    QCOMPARE(provider_->storedFiles().size(), cleared ? 0 : 1);
}

// Clearing removes hidden files and subfolders too, leaving the folder empty, and empties the
// index.
void TestCoverArtProvider::clearStorageDirectoryRemovesSubfolders()
{
    QVERIFY(VelloraTest::writeFile(storage_ + QStringLiteral("/A - B.jpeg"),
                                   picture(QSize(12, 12), Qt::red)));
    QVERIFY(VelloraTest::writeFile(storage_ + QStringLiteral("/sub/deeper/x.png"),
                                   picture(QSize(12, 12), Qt::red)));
    QVERIFY(VelloraTest::writeFile(storage_ + QStringLiteral("/.hidden"), "x"));
    provider_->rescan();
    QCOMPARE(provider_->storedFiles().size(), 2);

    QVERIFY(provider_->clearStorageDirectory());
    QVERIFY(QFileInfo(storage_).isDir());
    QVERIFY(QDir(storage_).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(provider_->storedFiles().isEmpty());

    // A folder that is not there is not made.
    provider_->setStorageDirectory(path(QStringLiteral("missing")));
    QVERIFY(!provider_->clearStorageDirectory());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));
}

// Clearing the media-art folder deletes only files named exactly like the provider's own covers:
// "album-", two lower-case digests and ".jpeg", at the top level. Each entry of the list below
// breaks one of those rules.
void TestCoverArtProvider::clearMediaArtRemovesOnlyOwnCovers()
{
    provider_->setUseMediaArtStorage(true);
    const QByteArray png = picture(QSize(12, 12), Qt::red);
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("C"), QStringLiteral("D"), png));
    const QString own = provider_->mediaArtPath(QStringLiteral("A"), QStringLiteral("B"));
    // Skips "album-" (6 characters) and takes 32 + 1 + 32 = 65: the two digests with their hyphen.
    const QString digests = QFileInfo(own).fileName().mid(6, 65);
    // What other programs keep in the shared folder.
    const QStringList others = {
        QStringLiteral("artist-") + digests + QStringLiteral(".jpeg"),
        QStringLiteral("album-") + digests.toUpper() + QStringLiteral(".jpeg"),
        QStringLiteral("album-") + digests + QStringLiteral(".jpg"),
        QStringLiteral("album-") + digests + QStringLiteral(".jpeg.bak"),
        QStringLiteral("album-1234-5678.jpeg"),
        QStringLiteral("thumbnail.png"),
        QStringLiteral("thumbs/album-") + digests + QStringLiteral(".jpeg"),
    };
    for (const QString &name : others)
        QVERIFY(VelloraTest::writeFile(mediaArt_ + QLatin1Char('/') + name, png));

    QVERIFY(provider_->clearGnomeMediaArtStorageDirectory());

    QStringList left;
    QDirIterator it(mediaArt_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        left.append(QDir(mediaArt_).relativeFilePath(it.next()));
    QCOMPARE(sorted(left), sorted(others));

    // Nothing of ours left: still a success.
    QVERIFY(provider_->clearGnomeMediaArtStorageDirectory());
    // A missing folder and "/" are both refused.
    provider_->setMediaArtDirectory(path(QStringLiteral("missing")));
    QVERIFY(!provider_->clearGnomeMediaArtStorageDirectory());
    provider_->setMediaArtDirectory(QStringLiteral("/"));
    QVERIFY(!provider_->clearGnomeMediaArtStorageDirectory());
}

// Clearing both succeeds when at least one store can be cleared and fails only when neither can.
void TestCoverArtProvider::clearAllTriesBoth()
{
    const QByteArray png = picture(QSize(12, 12), Qt::red);
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    provider_->setUseMediaArtStorage(true);
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));

    QVERIFY(provider_->clearAllStorageDirectories());
    QVERIFY(QDir(storage_).isEmpty());
    QVERIFY(QDir(mediaArt_).isEmpty());

    // Only the media-art folder can be emptied.
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    provider_->setStorageDirectory(path(QStringLiteral("missing")));
    QVERIFY(provider_->clearAllStorageDirectories());
    QVERIFY(QDir(mediaArt_).isEmpty());

    // Only the own folder can be emptied.
    provider_->setStorageDirectory(storage_);
    provider_->setMediaArtDirectory(path(QStringLiteral("missing")));
    provider_->setUseMediaArtStorage(false);
    QVERIFY(provider_->addCoverArtImage(QStringLiteral("A"), QStringLiteral("B"), png));
    QVERIFY(provider_->clearAllStorageDirectories());
    QVERIFY(QDir(storage_).isEmpty());

    provider_->setStorageDirectory(path(QStringLiteral("missing")));
    QVERIFY(!provider_->clearAllStorageDirectories());
}

void TestCoverArtProvider::lookupsReadTheIndexWhileItIsRebuilt()
{
    // Twenty covers that never change, while the GUI thread rebuilds the
    // index and adds and removes other covers; every lookup on the other
    // threads must find exactly its own cover, with its own bytes.
    constexpr int coverCount = 20;
    // Zero-padded numbers keep keys from matching as substrings: unpadded, "artist 1" would also
    // be found in "artist 10" to "artist 19". Heights 12 to 31 give every cover different bytes.
    QStringList files;
    QList<QByteArray> contents;
    for (int i = 0; i < coverCount; ++i) {
        const QString name =
                QStringLiteral("Artist %1 - Album %1.png").arg(i, 2, 10, QLatin1Char('0'));
        files.append(storage_ + QLatin1Char('/') + name);
        contents.append(picture(QSize(12, 12 + i), Qt::darkGreen));
        QVERIFY(VelloraTest::writeFile(files.last(), contents.last()));
    }
    provider_->rescan();

    std::atomic<bool> stop{ false };
    std::atomic<int> lookups{ 0 };
    std::atomic<int> failures{ 0 };
    std::vector<std::thread> readers;
    readers.reserve(4);
    for (int t = 0; t < 4; ++t) {
        // Each reader starts at its own cover, t, and cycles through all twenty; files and
        // contents are only read once the threads run.
        readers.emplace_back([&, t] {
            for (int i = t; !stop.load(); ++i) {
                const int n = i % coverCount;
                const QString artist = QStringLiteral("Artist %1").arg(n, 2, 10, QLatin1Char('0'));
                const QString album = QStringLiteral("Album %1").arg(n, 2, 10, QLatin1Char('0'));
                const QSharedPointer<QIODevice> device =
                        provider_->deviceForArtistAlbum(artist, album, QString());
                if (!device || device->readAll() != contents.at(n))
                    ++failures;
                if (provider_->findCoverArtImageFilenames(artist, album, QString())
                    != QStringList{ files.at(n) })
                    ++failures;
                ++lookups;
            }
        });
    }

    const QByteArray extra = picture(QSize(16, 16), Qt::yellow);
    int rounds = 0;
    // At least 200 rounds and at least 400 lookups, so rebuilds overlap the readers even on a slow
    // machine. The "Extra N - Thing" covers never match an "Artist nn" lookup.
    while (rounds < 200 || lookups.load() < 400) {
        const QString artist = QStringLiteral("Extra %1").arg(rounds);
        provider_->rescan();
        if (!provider_->addCoverArtImage(artist, QStringLiteral("Thing"), extra))
            ++failures;
        // Even rounds remove their cover again, so after R rounds R / 2 extras remain, rounded
        // down: 200 rounds leave 100, which with the twenty fixed covers makes 120 entries.
        if (rounds % 2 == 0 && !provider_->removeCoverArtImage(artist, QStringLiteral("Thing")))
            ++failures;
        ++rounds;
    }
    stop = true;
    for (std::thread &reader : readers)
        reader.join();

    QCOMPARE(failures.load(), 0);
    QVERIFY(lookups.load() >= 400);
    // The index is still paired and complete.
    const QStringList stored = provider_->storedFiles();
    const QStringList keys = provider_->storedKeys();
    QCOMPARE(stored.size(), keys.size());
    QCOMPARE(stored.size(), coverCount + rounds / 2);
    provider_->rescan();
    // A fresh rescan must give the same set as the index built by adds and removes while the
    // readers ran.
    QCOMPARE(sorted(provider_->storedFiles()), sorted(stored));
}

VELLORA_TEST_MAIN(TestCoverArtProvider)
#include "tst_coverartprovider.moc"
