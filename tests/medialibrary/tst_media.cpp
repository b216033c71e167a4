/*
 * Tests the media item class against a real SQLite database that a fixture builds afresh for each
 * test function, with sample files in a temporary folder that a test identifier reads. The tests
 * follow an item through identify, tag derivation from its metadata, commit into the media and
 * media_location tables with companion audio and metadata rows, and load back. Further tests cover
 * play statistics, the resume position kept as _LASTPOS metadata, the database being deleted under
 * a live item, the meta-object interface that scripts see, and concurrent use of the database's
 * shared statements. Most results are checked by direct SQL through the SqliteTest helpers as well
 * as through the item's getters, so the stored layout and column types are under test too.
 */
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediafunctions.h"
#include "mediaidentifier.h"
#include "mediametadata.h"
#include "sqlitetestsupport.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QJSEngine>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QPointer>
#include <QQmlEngine>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTranslator>

#include <atomic>
#include <memory>

namespace {

// Metadata lines "KEY=value", one per line.
typedef QStringList MetadataLines;

// Knows one text, "Various Artists" in the context "Media"; the null result for everything else
// tells Qt there is no translation, so other texts stay as written.
class MediaTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        // Disambiguation and plural count play no part in the match; context and source text are
        // compared as byte strings.
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (QByteArray(context) == "Media" && QByteArray(sourceText) == "Various Artists")
            return QStringLiteral("Verschiedene Interpreten");
        return QString();
    }
    // A QTranslator with no file loaded reports itself empty; this one loads none, so it answers
    // false.
    bool isEmpty() const override { return false; }
};

} // namespace

// The media item on a real database in a temporary folder, identified by a
// test identifier that reads "KEY=value" files with the suffix "song".
class TestMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playTime_data();
    void playTime();
    void plainLengthWriteKeepsPlayTime();
    void albumKeys_data();
    void albumKeys();
    void applyTags_data();
    void applyTags();
    void applyTagsWithoutMetadataRecord();
    void missingDateKeepsYear();
    void yearFromDate_data();
    void yearFromDate();
    void variousArtistsIsTranslatedInMediaContext();

    void identifyFillsItem();
    void identifyOfStreamOrMissingFile_data();
    void identifyOfStreamOrMissingFile();
    void freshItemsGetNewIDs();
    void commitLoadRoundTrip();
    void commitReplacesRowAndKeepsCompanionRows();
    void commitCreatesNoRecords();
    void failedCommitKeepsIDZero();
    void itemOutlivesItsDatabase();
    void commitWritesTheRowItsStepsWrite_data();
    void commitWritesTheRowItsStepsWrite();
    void largeFileSizesSurvive();
    void sharedDirectoryHasOneLocationRow();
    void trackAndDiscTexts_data();
    void trackAndDiscTexts();
    void loadRepairsRow();
    void loadCutsOverlongTagTexts_data();
    void loadCutsOverlongTagTexts();
    void loadWithoutRow_data();
    void loadWithoutRow();
    void loadIfExists();
    void loadFromStatement();

    void incrementPlayCount();
    void savePlayCountWritesStatistics();
    void lastError();

    void noResumePosition();
    void resumePositionIsCached();
    void lastSavedResumePositionIsStored();
    void clearResumePosition();
    void resumePositionKeepsOtherMetadata();
    void resumePositionThatIsNoNumber();

    void copyHoldsSameFields();
    void interfaceProperties();
    void interfaceMethods();
    void datesGiveInterfaceNoValue();
    void interfaceNeverOwnsItems();

    void commitsOnTwoThreads();

private:
    // Both come from the fixture, so they are valid only between init and cleanup of one test
    // function; db() is the raw connection for direct SQL.
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    QString writeSong(const QString &name, const QByteArray &contents);
    void addLines(Media *media, const MetadataLines &lines);
    // Inserts a media row directly; returns its id.
    int insertRow(const QVariantMap &columns, const QString &directory = "/music/",
                  const QString &fileName = "row.mp3");

    // Registered by address in initTestCase, so it is a member that lives for the whole run rather
    // than for one test.
    TestMediaIdentifier identifier_{ QStringLiteral("Known"), true };
    // Recreated for each test function; its reset in cleanup drops the database with the rows the
    // test wrote.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestMedia::initTestCase()
{
    // Set up once for the whole run, so files with the "song" suffix are answered by this
    // identifier in each test function.
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
}

void TestMedia::init()
{
    // The row counts and ids checked below rely on the fixture starting with an empty media table.
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestMedia::cleanup()
{
    // Items in the test functions are locals, gone by the time cleanup runs, so the database can
    // be dropped here before the folder.
    fixture_.reset();
    folder_.reset();
}

// Returns the new file's path, or an empty string if writing fails; several tests check for the
// empty string before going on.
QString TestMedia::writeSong(const QString &name, const QByteArray &contents)
{
    const QString path = folder_->filePath(name);
    return VelloraTest::writeFile(path, contents) ? path : QString();
}

// Each line is split at its first '=', so "A=B=C" gives key "A" and value "B=C"; a line without
// '=' has indexOf -1, and since left(-1) and mid(0) both return the whole line, it serves as both
// key and value.
void TestMedia::addLines(Media *media, const MetadataLines &lines)
{
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        media->addMetadata(line.left(equals), line.mid(equals + 1));
    }
}

// Each call inserts a new media_location row, even for a directory already present, then a media
// row pointing at it. Column names go into the SQL text as they are, and names and values are
// appended together so the numbered placeholders line up: { "title": "x" } gives "INSERT INTO
// media (location_id, filename, title) VALUES (?1, ?2, ?3);". A failed insert returns 0.
int TestMedia::insertRow(const QVariantMap &columns, const QString &directory,
                         const QString &fileName)
{
    SqliteTest::run(db(), QStringLiteral("INSERT INTO media_location VALUES(NULL, ?1);"),
                    { directory });
    // Read straight after the location insert, before the media insert replaces the connection's
    // last row id.
    const qint64 locationID = sqlite3_last_insert_rowid(db());
    QStringList names{ "location_id", "filename" };
    QVariantList values{ locationID, fileName };
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        names.append(it.key());
        values.append(it.value());
    }
    QStringList markers;
    for (int i = 1; i <= names.size(); ++i)
        markers.append(QStringLiteral("?%1").arg(i));
    const int rc = SqliteTest::run(db(),
                                   QStringLiteral("INSERT INTO media (%1) VALUES (%2);")
                                           .arg(names.join(", "), markers.join(", ")),
                                   values);
    return rc == SQLITE_OK ? int(sqlite3_last_insert_rowid(db())) : 0;
}

// Minutes are not split into hours; they are padded with spaces to three places and seconds to two
// digits. 3725 s is 62 min 5 s, " 62:05"; 60000 s is 1000 minutes, wider than three places, and is
// written in full as "1000:00".
void TestMedia::playTime_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0 << "  0:00";
    QTest::newRow("seconds only") << 59 << "  0:59";
    QTest::newRow("one minute one") << 61 << "  1:01";
    QTest::newRow("over an hour") << 3725 << " 62:05";
    QTest::newRow("three-digit minutes") << 5999 << " 99:59";
    QTest::newRow("wider than three") << 60000 << "1000:00";
}

// updatePlayTimeString has to follow setLength, and the property read checks that the meta-object
// property gives the same text.
void TestMedia::playTime()
{
    QFETCH(int, length);
    QFETCH(QString, expected);

    Media media(database());
    media.setLength(length);
    media.updatePlayTimeString();
    QCOMPARE(media.playTime(), expected);
    QCOMPARE(media.property("playTime").toString(), expected);
}

// setLength by itself leaves the derived string alone: after 90 s and then 200 s, the play time
// still reads "  1:30".
void TestMedia::plainLengthWriteKeepsPlayTime()
{
    Media media(database());
    media.setLength(90);
    media.updatePlayTimeString();
    media.setLength(200);
    QCOMPARE(media.length(), 200);
    QCOMPARE(media.playTime(), QStringLiteral("  1:30"));
}

// Each key joins a name, " | " and the album. The album-artist key falls back to the artist when
// there is no album artist, as in "only artist". With neither artist nor album, both keys are
// empty rather than " | ". The last row holds "%2" and "%1" to show the values go in as plain
// text.
void TestMedia::albumKeys_data()
{
    QTest::addColumn<MetadataLines>("lines");
    QTest::addColumn<QString>("albumArtistAndAlbum");
    QTest::addColumn<QString>("artistAndAlbum");

    QTest::newRow("all set") << MetadataLines{ "ARTIST=A", "ALBUMARTIST=AA", "ALBUM=X" } << "AA | X"
                             << "A | X";
    QTest::newRow("only album") << MetadataLines{ "ALBUM=X" } << " | X"
                                << " | X";
    QTest::newRow("only artist") << MetadataLines{ "ARTIST=A" } << "A | "
                                 << "A | ";
    QTest::newRow("nothing") << MetadataLines{} << ""
                             << "";
    QTest::newRow("markers stay text") << MetadataLines{ "ARTIST=%2", "ALBUM=%1" } << "%2 | %1"
                                       << "%2 | %1";
}

// The keys are read after applyTagsFromMetadata, which derives them from the metadata added just
// before.
void TestMedia::albumKeys()
{
    QFETCH(MetadataLines, lines);
    QFETCH(QString, albumArtistAndAlbum);
    QFETCH(QString, artistAndAlbum);

    Media media(database());
    addLines(&media, lines);
    media.applyTagsFromMetadata(QStringLiteral("/music/x.mp3"));
    QCOMPARE(media.albumArtistAndAlbumKey(), albumArtistAndAlbum);
    QCOMPARE(media.artistAndAlbumKey(), artistAndAlbum);
    QCOMPARE(media.property("albumArtistAndAlbumKey").toString(), albumArtistAndAlbum);
    QCOMPARE(media.property("artistAndAlbumKey").toString(), artistAndAlbum);
}

// Each row gives metadata lines and a path, then the fields expected after applyTagsFromMetadata;
// compilation is 0 or 1, and year is 0 when no year is found.
void TestMedia::applyTags_data()
{
    QTest::addColumn<MetadataLines>("lines");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("trackNo");
    QTest::addColumn<QString>("discNo");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("albumArtist");
    QTest::addColumn<int>("compilation");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<int>("year");

    const QString path = QStringLiteral("/music/Band/Album/01 Song.mp3");
    QTest::newRow("all tags") << MetadataLines{ "TRACK=3",   "DISC=2",   "TITLE=Song",
                                                "ARTIST=A",  "ALBUM=X",  "ALBUMARTIST=AA",
                                                "GENRE=Pop", "DATE=1999" }
                              << path << "3"
                              << "2"
                              << "Song"
                              << "A"
                              << "X"
                              << "AA" << 0 << "Pop" << 1999;
    // Track and disc "0" come out empty, while other texts, such as "07" and "1/2" in the next
    // row, stay exactly as tagged.
    QTest::newRow("track and disc 0 are empty")
            << MetadataLines{ "TRACK=0", "DISC=0" } << path << ""
            << ""
            << "01 Song.mp3"
            << ""
            << ""
            << "" << 0 << "" << 0;
    QTest::newRow("texts stay as they are")
            << MetadataLines{ "TRACK=07", "DISC=1/2" } << path << "07"
            << "1/2"
            << "01 Song.mp3"
            << ""
            << ""
            << "" << 0 << "" << 0;
    // A second line with the same key replaces the first.
    QTest::newRow("last value counts")
            << MetadataLines{ "TRACK=1", "TRACK=2", "TITLE=First", "TITLE=Second" } << path << "2"
            << ""
            << "Second"
            << ""
            << ""
            << "" << 0 << "" << 0;
    // Values are trimmed, and the album artist is filled from the trimmed artist "A".
    QTest::newRow("trimmed") << MetadataLines{ "TITLE=  Song ", "ARTIST=\tA ", "ALBUM= X",
                                               "GENRE= Pop " }
                             << path << ""
                             << ""
                             << "Song"
                             << "A"
                             << "X"
                             << "A" << 0 << "Pop" << 0;
    // A title of blanks counts as no title, so the part of the path after the last '/' is used.
    QTest::newRow("blank title gives the file name") << MetadataLines{ "TITLE=   " } << path << ""
                                                     << ""
                                                     << "01 Song.mp3"
                                                     << ""
                                                     << ""
                                                     << "" << 0 << "" << 0;
    QTest::newRow("no title, path without slash") << MetadataLines{} << "song.mp3"
                                                  << ""
                                                  << ""
                                                  << "song.mp3"
                                                  << ""
                                                  << ""
                                                  << "" << 0 << "" << 0;
    // A stream URL is not cut at its last '/': the whole URL becomes the title.
    QTest::newRow("no title, stream gives the whole URL")
            << MetadataLines{} << "http://radio.example/live"
            << ""
            << ""
            << "http://radio.example/live"
            << ""
            << ""
            << "" << 0 << "" << 0;
    // A blank artist takes the album artist.
    QTest::newRow("blank artist takes the album artist")
            << MetadataLines{ "ARTIST=  ", "ALBUMARTIST=AA" } << path << ""
            << ""
            << "01 Song.mp3"
            << "AA"
            << ""
            << "AA" << 0 << "" << 0;
    QTest::newRow("album artist defaults to artist") << MetadataLines{ "ARTIST=A" } << path << ""
                                                     << ""
                                                     << "01 Song.mp3"
                                                     << "A"
                                                     << ""
                                                     << "A" << 0 << "" << 0;
    // "compilation" anywhere in the path, in any case, marks a compilation: the album artist
    // becomes "Various Artists" while the artist tag A is kept.
    QTest::newRow("compilation by path, any case")
            << MetadataLines{ "ARTIST=A" } << "/music/My COMPILATIONS/x.mp3"
            << ""
            << ""
            << "x.mp3"
            << "A"
            << ""
            << "Various Artists" << 1 << "" << 0;
    // With no artist tag, the artist becomes "Various Artists" as well.
    QTest::newRow("compilation without artist")
            << MetadataLines{ "TITLE=T" } << "/music/compilation/x.mp3"
            << ""
            << ""
            << "T"
            << "Various Artists"
            << ""
            << "Various Artists" << 1 << "" << 0;
    // An album artist tag overrides the path, and compilation stays 0.
    QTest::newRow("album artist wins over compilation path")
            << MetadataLines{ "ALBUMARTIST=AA" } << "/music/Compilation/x.mp3"
            << ""
            << ""
            << "x.mp3"
            << "AA"
            << ""
            << "AA" << 0 << "" << 0;
    // The word counts in a stream URL too.
    QTest::newRow("compilation word only in a stream URL")
            << MetadataLines{} << "http://example/compilation"
            << ""
            << ""
            << "http://example/compilation"
            << "Various Artists"
            << ""
            << "Various Artists" << 1 << "" << 0;
    // Lower-case keys match their upper-case forms and "tracknumber" fills the track; with both
    // "title" and "name" present, the title comes from "name".
    QTest::newRow("keys in lower case are upper-cased")
            << MetadataLines{ "title=Low", "name=Named", "tracknumber=9" } << path << "9"
            << ""
            << "Named"
            << ""
            << ""
            << "" << 0 << "" << 0;
    QTest::newRow("full date") << MetadataLines{ "DATE=2004-05-01" } << path << ""
                               << ""
                               << "01 Song.mp3"
                               << ""
                               << ""
                               << "" << 0 << "" << 2004;
    // A date without digits yields year 0.
    QTest::newRow("date without a year") << MetadataLines{ "DATE=May" } << path << ""
                                         << ""
                                         << "01 Song.mp3"
                                         << ""
                                         << ""
                                         << "" << 0 << "" << 0;
}

// Length 125 is set before the tags are applied; a play time of "  2:05" shows that
// applyTagsFromMetadata refreshes the play-time string, unlike setLength alone.
void TestMedia::applyTags()
{
    QFETCH(MetadataLines, lines);
    QFETCH(QString, path);

    Media media(database());
    addLines(&media, lines);
    media.setLength(125);
    media.applyTagsFromMetadata(path);

    QTEST(media.trackNo(), "trackNo");
    QTEST(media.discNo(), "discNo");
    QTEST(media.title(), "title");
    QTEST(media.artist(), "artist");
    QTEST(media.album(), "album");
    QTEST(media.albumArtist(), "albumArtist");
    QTEST(media.compilation(), "compilation");
    QTEST(media.genre(), "genre");
    QTEST(media.year(), "year");
    QCOMPARE(media.playTime(), QStringLiteral("  2:05"));
}

// No metadata is added, so the item has no metadata record, yet the title still comes from the
// path as "b.mp3".
void TestMedia::applyTagsWithoutMetadataRecord()
{
    Media media(database());
    media.applyTagsFromMetadata(QStringLiteral("/music/a/b.mp3"));
    QCOMPARE(media.title(), QStringLiteral("b.mp3"));
    QCOMPARE(media.trackNo(), QString(""));
    // Tag application reads the record only when it is there.
    QMutexLocker locker(database()->mutex());
    QVERIFY(!database()->metadataExtCache()->contains(&media));
}

// Once a year is known, removing DATE or setting it empty leaves the year in place rather than
// resetting it to 0.
void TestMedia::missingDateKeepsYear()
{
    Media media(database());
    media.addMetadata(QStringLiteral("DATE"), QStringLiteral("1987"));
    media.applyTagsFromMetadata(QStringLiteral("/music/a.mp3"));
    QCOMPARE(media.year(), 1987);

    QVERIFY(media.removeMetadata(QStringLiteral("DATE")));
    media.applyTagsFromMetadata(QStringLiteral("/music/a.mp3"));
    QCOMPARE(media.year(), 1987);

    media.addMetadata(QStringLiteral("DATE"), QString());
    media.applyTagsFromMetadata(QStringLiteral("/music/a.mp3"));
    QCOMPARE(media.year(), 1987);
}

// A trimmed text made of ASCII digits alone gives its number at any length. In the other rows, a
// year is found when the text opens with four digits followed by '-' or '/'. So "12345-01" and the
// day-first "01.05.2004" give 0, as do words, an empty text and non-ASCII digits.
void TestMedia::yearFromDate_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("year");

    QTest::newRow("year") << "2004" << 2004;
    QTest::newRow("full date") << "2004-05-01" << 2004;
    QTest::newRow("year and month") << "2004-05" << 2004;
    QTest::newRow("time stamp") << "2004-05-01T10:20:30" << 2004;
    QTest::newRow("slashes") << "1999/12" << 1999;
    QTest::newRow("blanks around") << " 2004-05 " << 2004;
    QTest::newRow("whole number") << "0" << 0;
    QTest::newRow("short whole number") << "987" << 987;
    QTest::newRow("long whole number") << "12345" << 12345;
    QTest::newRow("five digits then text") << "12345-01" << 0;
    QTest::newRow("day first") << "01.05.2004" << 0;
    QTest::newRow("words") << "sometime" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("other digits") << "\u0662\u0660\u0660\u0664-01" << 0;
}

void TestMedia::yearFromDate()
{
    QFETCH(QString, date);
    QFETCH(int, year);
    QCOMPARE(Media::yearFromDate(date), year);
}

// The translator is installed just around applyTagsFromMetadata, so the checks after its removal
// show that the translated text is stored in the item when tags are applied; the artist gets it
// too, since there is no artist tag.
void TestMedia::variousArtistsIsTranslatedInMediaContext()
{
    MediaTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    Media media(database());
    media.applyTagsFromMetadata(QStringLiteral("/music/Compilations/x.mp3"));
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(media.albumArtist(), QStringLiteral("Verschiedene Interpreten"));
    QCOMPARE(media.artist(), QStringLiteral("Verschiedene Interpreten"));
}

// The "@" lines feed the length and audio facts, as the checks show. The item stays at id 0 until
// commit, and the album artist falls back to the artist. Size and modification time come from the
// file, in local time. The added date is set by identify and is checked against a window that
// starts one second early.
void TestMedia::identifyFillsItem()
{
    const QString path = writeSong(QStringLiteral("track.song"),
                                   "TITLE=Known Title\nARTIST=Known Artist\nALBUM=Known Album\n"
                                   "TRACK=4\nDISC=1\nDATE=2001-02-03\nGENRE=Jazz\n"
                                   "@length=245\n@codec=TestCodec\n@bitrate=192000\n"
                                   "@samplerate=44100\n@channels=2\n");
    QVERIFY(!path.isEmpty());
    const QFileInfo info(path);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    Media media(database());
    media.identify(path);

    QCOMPARE(media.location(), path);
    QCOMPARE(media.hash(), MediaDatabase::pathHash(path));
    QCOMPARE(media.mediaID(), 0);
    QVERIFY(media.isAudio());
    QVERIFY(media.isSupported());
    QCOMPARE(media.length(), 245);
    QCOMPARE(media.playTime(), QStringLiteral("  4:05"));
    QCOMPARE(media.title(), QStringLiteral("Known Title"));
    QCOMPARE(media.artist(), QStringLiteral("Known Artist"));
    QCOMPARE(media.album(), QStringLiteral("Known Album"));
    QCOMPARE(media.albumArtist(), QStringLiteral("Known Artist"));
    QCOMPARE(media.trackNo(), QStringLiteral("4"));
    QCOMPARE(media.discNo(), QStringLiteral("1"));
    QCOMPARE(media.year(), 2001);
    QCOMPARE(media.genre(), QStringLiteral("Jazz"));
    QCOMPARE(media.fileSize(), info.size());
    QCOMPARE(media.lastModified(), info.lastModified());
    QCOMPARE(media.lastModified().timeSpec(), Qt::LocalTime);
    QVERIFY(media.addedDate() >= before);
    QVERIFY(media.addedDate() <= QDateTime::currentDateTime());
    QCOMPARE(media.audioInfo(false)->codec, QStringLiteral("TestCodec"));
    QCOMPARE(media.audioInfo(false)->bitrate, 192000);
}

void TestMedia::identifyOfStreamOrMissingFile_data()
{
    QTest::addColumn<QString>("location");

    QTest::newRow("http") << "http://radio.example/live.song";
    QTest::newRow("https") << "https://radio.example/live.song";
    QTest::newRow("missing file") << "/no/such/folder/x.song";
}

// identify of a stream or a missing file keeps the location and hash but sets nothing else: not
// supported, a null title, size 0 and null dates. Such an item still commits with type 0, and
// loading it back fills the title from the location's file name.
void TestMedia::identifyOfStreamOrMissingFile()
{
    QFETCH(QString, location);

    Media media(database());
    media.identify(location);
    QCOMPARE(media.location(), location);
    QCOMPARE(media.hash(), MediaDatabase::pathHash(location));
    QVERIFY(!media.isSupported());
    QVERIFY(media.title().isNull());
    QCOMPARE(media.fileSize(), qint64(0));
    QVERIFY(media.lastModified().isNull());
    QVERIFY(media.addedDate().isNull());

    // It commits as an unidentified item.
    media.commit();
    Media fresh(database());
    fresh.setMediaID(media.mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.location(), location);
    QCOMPARE(fresh.type(), 0);
    QCOMPARE(fresh.title(), fileNameFromPath(location));
}

// Each commit of a new item gets a fresh positive id and emits mediaSaved with that id, in commit
// order.
void TestMedia::freshItemsGetNewIDs()
{
    QSignalSpy saved(database(), &MediaDatabase::mediaSaved);
    Media first(database());
    first.identify(QStringLiteral("/music/1.mp3"));
    first.commit();
    Media second(database());
    second.identify(QStringLiteral("/music/2.mp3"));
    second.commit();

    QVERIFY(first.mediaID() > 0);
    QVERIFY(second.mediaID() > 0);
    QVERIFY(first.mediaID() != second.mediaID());
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.at(0).at(0).toInt(), first.mediaID());
    QCOMPARE(saved.at(1).at(0).toInt(), second.mediaID());
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), 2);
}

// A full round trip through commit and load of a file with a non-ASCII artist and a COMMENT tag;
// dates are compared as seconds since the epoch, the form in which insertRow writes them to the
// date columns too.
void TestMedia::commitLoadRoundTrip()
{
    const QString path = writeSong(QStringLiteral("round trip.song"),
                                   "TITLE=Trip\nARTIST=Ärtist\nALBUMARTIST=Band\nALBUM=Way\n"
                                   "TRACK=12\nDISC=2\nDATE=1990\nGENRE=Rock\nCOMMENT=fine\n"
                                   "@length=3725\n@codec=TestCodec\n@bitrate=320000\n"
                                   "@samplerate=48000\n@channels=2\n");
    SharedMediaPointer media(new Media(database()));
    media->identify(path);
    media->commit();
    const int id = media->mediaID();
    QVERIFY(id > 0);

    Media loaded(database());
    loaded.setMediaID(id);
    QVERIFY(loaded.load());
    QCOMPARE(loaded.location(), path);
    QCOMPARE(loaded.hash(), MediaDatabase::pathHash(path));
    QCOMPARE(loaded.type(), int(Media::TypeAudio));
    QCOMPARE(loaded.fileSize(), QFileInfo(path).size());
    QCOMPARE(loaded.lastModified().toSecsSinceEpoch(),
             QFileInfo(path).lastModified().toSecsSinceEpoch());
    QCOMPARE(loaded.addedDate().toSecsSinceEpoch(), media->addedDate().toSecsSinceEpoch());
    QVERIFY(loaded.lastPlayed().isNull());
    QCOMPARE(loaded.playCount(), 0);
    QCOMPARE(loaded.length(), 3725);
    QCOMPARE(loaded.playTime(), QStringLiteral(" 62:05"));
    QCOMPARE(loaded.trackNo(), QStringLiteral("12"));
    QCOMPARE(loaded.discNo(), QStringLiteral("2"));
    QCOMPARE(loaded.title(), QStringLiteral("Trip"));
    QCOMPARE(loaded.artist(), QStringLiteral("Ärtist"));
    QCOMPARE(loaded.album(), QStringLiteral("Way"));
    QCOMPARE(loaded.albumArtist(), QStringLiteral("Band"));
    QCOMPARE(loaded.genre(), QStringLiteral("Rock"));
    QCOMPARE(loaded.year(), 1990);
    QCOMPARE(loaded.compilation(), 0);
    QCOMPARE(loaded.rating(), 0);
    QVERIFY(loaded.lastError().isEmpty());
    QVERIFY(!loaded.errorDetected());

    // The audio facts come back as a map with the keys codec, bitrate, sampleRate and channels.
    QCOMPARE(loaded.mediaAudioInfo().toMap(),
             (QVariantMap{ { "codec", "TestCodec" },
                           { "bitrate", 320000 },
                           { "sampleRate", 48000 },
                           { "channels", 2 } }));
    QCOMPARE(loaded.metadata(QStringLiteral("COMMENT")), QStringLiteral("fine"));
    QCOMPARE(loaded.metadataAsVariant(), media->metadataAsVariant());

    // Directory and file name are stored apart.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT filename FROM media;")),
             QVariant(QStringLiteral("round trip.song")));
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT location FROM media_location;")),
             QVariant(folder_->path() + QLatin1Char('/')));
}

void TestMedia::commitReplacesRowAndKeepsCompanionRows()
{
    const QString path = writeSong(QStringLiteral("a.song"), "TITLE=A\n@length=10\n@codec=C\n");
    SharedMediaPointer media(new Media(database()));
    media->identify(path);
    media->commit();
    const int id = media->mediaID();

    // An item loaded for the id has no records in memory; its commit writes
    // the row anew and leaves the companion rows alone.
    Media loaded(database());
    loaded.setMediaID(id);
    QVERIFY(loaded.load());
    // The row is changed behind the loaded item's back; the commit below writes the values the
    // item loaded, so title "A" and rating 0 come back.
    SqliteTest::run(db(), QStringLiteral("UPDATE media SET rating = 5, title = 'Changed';"));
    QSignalSpy saved(database(), &MediaDatabase::mediaSaved);
    loaded.commit();

    QCOMPARE(loaded.mediaID(), id);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).at(0).toInt(), id);
    QCOMPARE(SqliteTest::rows(db(), QStringLiteral("SELECT media_id, title, rating FROM media;")),
             (QList<QVariantList>{ { qint64(id), "A", qint64(0) } }));
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT acodec FROM media_audio WHERE "
                                              "media_id = ?1;"),
                               { id }),
             QVariant(QStringLiteral("C")));
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT value FROM media_metadata_ext WHERE "
                                              "media_id = ?1 AND key = 'TITLE';"),
                               { id }),
             QVariant(QStringLiteral("A")));
}

// An item whose file does not exist, typed as audio, commits without creating audio, video or
// metadata records, either in the caches or as a media_audio row.
void TestMedia::commitCreatesNoRecords()
{
    Media media(database());
    media.identify(QStringLiteral("/music/none.mp3"));
    media.setType(Media::TypeAudio);
    media.commit();

    QMutexLocker locker(database()->mutex());
    QVERIFY(!database()->audioInfoCache()->contains(&media));
    QVERIFY(!database()->videoInfoCache()->contains(&media));
    QVERIFY(!database()->metadataExtCache()->contains(&media));
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media_audio;")).toInt(),
             0);
}

// The kinds cover an identified song in a "Compilation" folder, a stream, a missing file, a
// location with no '/', track and disc texts ("5/12" and an empty disc), and a row loaded with its
// statistics.
void TestMedia::commitWritesTheRowItsStepsWrite_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("identified song") << "song";
    QTest::newRow("stream") << "stream";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("location without folder") << "plain";
    QTest::newRow("track and disc texts") << "texts";
    QTest::newRow("loaded row with statistics") << "loaded";
}

// Commit writes the whole row at once; the row must be the one that
// replacing it by its bare id and then writing the tags, the file facts and
// the play statistics leaves, value for value and type for type.
void TestMedia::commitWritesTheRowItsStepsWrite()
{
    QFETCH(QString, kind);

    Media media(database());
    if (kind == QLatin1String("song")) {
        // The "Compilation" folder in the path makes this a compilation item, so that column is
        // covered too.
        media.identify(writeSong(QStringLiteral("Compilation/s.song"),
                                 "TITLE=Song\nARTIST=Ärtist\nALBUM=Way\nTRACK=3\nDISC=1\n"
                                 "DATE=2001-02-03\nGENRE=Pop\n@length=61\n@codec=C\n"));
    } else if (kind == QLatin1String("stream")) {
        media.identify(QStringLiteral("http://radio.example/live"));
    } else if (kind == QLatin1String("missing")) {
        media.identify(folder_->filePath(QStringLiteral("gone.song")));
    } else if (kind == QLatin1String("plain")) {
        media.identify(QStringLiteral("plain"));
    } else if (kind == QLatin1String("texts")) {
        media.identify(QStringLiteral("/music/t.mp3"));
        media.addMetadata(QStringLiteral("TRACK"), QStringLiteral("5/12"));
        media.addMetadata(QStringLiteral("DISC"), QStringLiteral(""));
        media.applyTagsFromMetadata(media.location());
    } else {
        // A row with dates in seconds and statistics already set, so the comparison also covers
        // values the item has only loaded.
        const int id = insertRow({ { "hash", 99 },
                                   { "type", 1 },
                                   { "title", "Loaded" },
                                   { "modified_date", 1300000000 },
                                   { "added_date", 1200000000 },
                                   { "lastplay_date", 1400000000 },
                                   { "playcount", 3 },
                                   { "compilation", 1 },
                                   { "rating", 4 },
                                   { "year", 1977 } });
        media.setMediaID(id);
        QVERIFY(media.load());
    }
    media.commit();
    const int id = media.mediaID();
    QVERIFY(id > 0);
    // SELECT * compares every column, including those no getter reads.
    const QString select = QStringLiteral("SELECT * FROM media WHERE media_id = ?1;");
    const QList<QVariantList> committed = SqliteTest::rows(db(), select, { id });
    QCOMPARE(committed.size(), 1);
    const QVariantList locations =
            SqliteTest::column(db(), QStringLiteral("SELECT location FROM media_location;"));

    // The same item written step by step over its row.
    {
        // The shared insert statement is used under the database's mutex, as the item's own writes
        // use it.
        QMutexLocker locker(database()->mutex());
        sqlite3_stmt *insert = database()->stmtInsertMedia();
        // Only the id is bound, and unbound SQLite parameters are NULL, so this writes a bare row
        // over the committed one, as the NULL title checked next confirms.
        sqlite3_bind_int(insert, 1, id);
        QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
        // Resetting leaves the statement ready for its next use by the item.
        sqlite3_reset(insert);
        QCOMPARE(SqliteTest::value(db(),
                                   QStringLiteral("SELECT title FROM media WHERE "
                                                  "media_id = ?1;"),
                                   { id }),
                 QVariant());
        media.saveTags();
        media.saveFileFacts();
        media.savePlayCount();
    }
    QCOMPARE(SqliteTest::rows(db(), select, { id }), committed);
    // The step-by-step writes add no media_location row, so the locations match those that commit
    // left.
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT location FROM media_location;")),
             locations);
}

// 5 << 30 = 5,368,709,120 bytes, above the 4,294,967,296 that 32 bits can count.
void TestMedia::largeFileSizesSurvive()
{
    // A sparse file of 5 GiB, larger than 32 bits can count.
    const QString path = folder_->filePath(QStringLiteral("huge.wav"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // If the temporary folder refuses to grow the file, the test is skipped rather than
        // failed.
        if (!file.resize(qint64(5) << 30))
            QSKIP("The temporary folder cannot hold a sparse file of 5 GiB.");
    }
    const qint64 size = QFileInfo(path).size();
    QCOMPARE(size, qint64(5) << 30);

    Media media(database());
    media.identify(path);
    QCOMPARE(media.fileSize(), size);
    media.commit();
    // The size is stored as a 64-bit integer and comes back unchanged.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT filesize FROM media;")),
             QVariant(size));

    Media loaded(database());
    loaded.setMediaID(media.mediaID());
    QVERIFY(loaded.load());
    QCOMPARE(loaded.fileSize(), size);
    QCOMPARE(loaded.property("fileSize"), QVariant()); // no property, an invokable
    qint64 invoked = 0;
    // Calling the invokable through the meta-object needs a qint64 return argument, and the result
    // matches the file size.
    QVERIFY(QMetaObject::invokeMethod(&loaded, "fileSize", Q_RETURN_ARG(qint64, invoked)));
    QCOMPARE(invoked, size);
}

// Four items in three directories: the two under "/music/a/" share one media_location row, and
// "plain", which has no '/', gets a row with an empty directory. Location ids follow the order of
// first use, and joining directory and file name rebuilds each path.
void TestMedia::sharedDirectoryHasOneLocationRow()
{
    for (const char *name : { "/music/a/1.mp3", "/music/a/2.mp3", "/music/b/1.mp3", "plain" }) {
        Media media(database());
        media.identify(QLatin1String(name));
        media.commit();
    }
    QCOMPARE(SqliteTest::column(db(),
                                QStringLiteral("SELECT location FROM media_location ORDER "
                                               "BY location_id;")),
             (QVariantList{ "/music/a/", "/music/b/", "" }));
    QCOMPARE(SqliteTest::column(db(),
                                QStringLiteral("SELECT location || filename FROM media "
                                               "JOIN media_location USING (location_id) "
                                               "ORDER BY media_id;")),
             (QVariantList{ "/music/a/1.mp3", "/music/a/2.mp3", "/music/b/1.mp3", "plain" }));
}

// A text that is a plain number is stored as an integer, so "07" becomes 7, and anything else is
// stored as text. Loading gives the leading number of a text, 5 for "5/12", and 0 when there is
// none, including for the empty text.
void TestMedia::trackAndDiscTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("storedType");
    QTest::addColumn<QString>("loaded");

    QTest::newRow("number") << "7"
                            << "integer"
                            << "7";
    QTest::newRow("leading zero") << "07"
                                  << "integer"
                                  << "7";
    QTest::newRow("track of total") << "5/12"
                                    << "text"
                                    << "5";
    QTest::newRow("empty") << ""
                           << "text"
                           << "0";
    QTest::newRow("words") << "side A"
                           << "text"
                           << "0";
}

void TestMedia::trackAndDiscTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, storedType);
    QFETCH(QString, loaded);

    Media media(database());
    media.identify(QStringLiteral("/music/t.mp3"));
    media.addMetadata(QStringLiteral("TRACK"), text);
    media.addMetadata(QStringLiteral("DISC"), text);
    media.applyTagsFromMetadata(media.location());
    media.commit();

    QCOMPARE(SqliteTest::rows(db(),
                              QStringLiteral("SELECT typeof(track), typeof(disc) FROM "
                                             "media;")),
             (QList<QVariantList>{ { storedType, storedType } }));
    Media fresh(database());
    fresh.setMediaID(media.mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.trackNo(), loaded);
    QCOMPARE(fresh.discNo(), loaded);
}

// The row has an empty title, a blank artist, an added date of 0, and NULL track, disc, length and
// file size. Load repairs it: title from the file name, artist from the album artist, added date
// from the modification date, "0" for track and disc, "  0:00" and size 0.
void TestMedia::loadRepairsRow()
{
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1300000000);
    const int id = insertRow({ { "hash", 1234 },
                               { "type", 1 },
                               { "title", "" },
                               { "artist", "   " },
                               { "albumartist", "The Band" },
                               { "modified_date", modified.toSecsSinceEpoch() },
                               { "added_date", 0 },
                               { "lastplay_date", 1400000000 },
                               { "playcount", 3 },
                               { "compilation", 1 },
                               { "rating", 4 },
                               { "year", 1977 } },
                             QStringLiteral("/music/x/"), QStringLiteral("Row Title.mp3"));
    QVERIFY(id > 0);

    Media media(database());
    media.setMediaID(id);
    QVERIFY(media.load());
    QCOMPARE(media.hash(), 1234);
    QCOMPARE(media.location(), QStringLiteral("/music/x/Row Title.mp3"));
    QCOMPARE(media.title(), QStringLiteral("Row Title.mp3"));
    QCOMPARE(media.artist(), QStringLiteral("The Band"));
    QCOMPARE(media.lastModified(), modified);
    QCOMPARE(media.addedDate(), modified);
    QCOMPARE(media.lastPlayed(), QDateTime::fromSecsSinceEpoch(1400000000));
    QCOMPARE(media.playCount(), 3);
    QCOMPARE(media.compilation(), 1);
    QCOMPARE(media.rating(), 4);
    QCOMPARE(media.year(), 1977);
    // NULL track and disc columns
    QCOMPARE(media.trackNo(), QStringLiteral("0"));
    QCOMPARE(media.discNo(), QStringLiteral("0"));
    QCOMPARE(media.playTime(), QStringLiteral("  0:00"));
    QCOMPARE(media.fileSize(), qint64(0));

    // Rating and compilation survive a commit.
    media.commit();
    QCOMPARE(SqliteTest::rows(db(), QStringLiteral("SELECT rating, compilation FROM media;")),
             (QList<QVariantList>{ { qint64(4), qint64(1) } }));
}

// Without its media table the write fails; the connection's last row id is
// then that of the media_location row just written, which is no media id.
void TestMedia::failedCommitKeepsIDZero()
{
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("DROP TABLE media;")), SQLITE_OK);
    QSignalSpy saved(database(), &MediaDatabase::mediaSaved);
    Media media(database());
    media.identify(QStringLiteral("/nowhere/new/song.mp3"));

    // The warning has to be announced before it is emitted; the pattern expects media id 0 and the
    // quoted path in the message.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Media::commit: writing media 0 of "
                                                           "\"/nowhere/new/song.mp3\" failed: "
                                                           ".*no such table: .*media")));
    QVERIFY(!media.commit());
    QCOMPARE(media.mediaID(), 0);
    QCOMPARE(saved.size(), 0);
    // The location row written before the failed media insert stays in place.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media_location;")),
             QVariant(qint64(1)));
}

// Playback may hold an item while the database closes at shut-down: every
// use of the database fails cleanly and says so.
void TestMedia::itemOutlivesItsDatabase()
{
    const int id = insertRow({ { "title", "Kept" }, { "playcount", 3 } });
    Media media(database());
    media.setMediaID(id);
    QVERIFY(media.load());
    fixture_.reset();
    // database() turns null once the fixture deletes the database.
    QVERIFY(!media.database());

    const QRegularExpression gone(
            QStringLiteral("^Media::\\w+: media \\d+ has no database any more$"));
    // Eighteen warnings, one from each call below that needs the database, from load through
    // mediaVideoInfo; QTest fails the test if an announced message does not appear.
    for (int i = 0; i < 18; ++i)
        QTest::ignoreMessage(QtWarningMsg, gone);
    QVERIFY(!media.load());
    QVERIFY(!media.loadIfExists(id));
    QVERIFY(!media.loadFromStatement(nullptr));
    QVERIFY(!media.commit());
    media.saveTags();
    media.saveFileFacts();
    // The count still rises in memory, from the loaded 3 to 4.
    media.incrementPlayCount();
    QCOMPARE(media.playCount(), 4);
    QCOMPARE(media.lastPlayPosition(), 0);
    media.saveLastPlayPosition(12);
    media.clearLastPlayPosition();
    QVERIFY(!media.metadataExt(true));
    QVERIFY(!media.audioInfo(true));
    QVERIFY(!media.videoInfo(true));
    QCOMPARE(media.metadata(QStringLiteral("TITLE")), QString());
    media.addMetadata(QStringLiteral("TITLE"), QStringLiteral("x"));
    QVERIFY(!media.removeMetadata(QStringLiteral("TITLE")));
    // Two more through the interface's maps.
    QCOMPARE(media.mediaAudioInfo().toMap().value(QStringLiteral("codec")).toString(), QString());
    // mediaVideoInfo still returns a valid QVariant without the database.
    QVERIFY(media.mediaVideoInfo().isValid());

    // Nothing of this needs the database: no warning.
    media.setMediaID(id + 1);
    media.setLastError(QStringLiteral("gone"));
    media.applyTagsFromMetadata(QStringLiteral("/music/a.mp3"));
    QCOMPARE(media.title(), QStringLiteral("a.mp3"));
    QCOMPARE(media.mediaID(), id + 1);
}

// The limit is 1,024 characters, with a surrogate pair counted as one. So 1,000 't' and 30 clefs,
// 1,030 characters, are cut to 1,000 and 24 clefs, the cut falling between pairs, while 1,024
// clefs, 2,048 UTF-16 units, stay whole.
void TestMedia::loadCutsOverlongTagTexts_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("loaded");

    const QString clef = QString::fromUcs4(U"\U0001D11E");
    const QString thousand = QString(1000, QLatin1Char('t'));
    const QString kilo = QString(1024, QLatin1Char('k'));
    QTest::newRow("title of a megabyte")
            << "title" << QString(1 << 20, QLatin1Char('x')) << QString(1024, QLatin1Char('x'));
    QTest::newRow("title of 1,024 characters kept whole") << "title" << kilo << kilo;
    QTest::newRow("artist one character too long")
            << "artist" << kilo + QStringLiteral("ä") << kilo;
    QTest::newRow("album of pairs cut between pairs")
            << "album" << thousand + clef.repeated(30) << thousand + clef.repeated(24);
    QTest::newRow("album of 1,024 pairs kept whole")
            << "album" << clef.repeated(1024) << clef.repeated(1024);
    QTest::newRow("album artist") << "albumartist" << QString(5000, QLatin1Char('a'))
                                  << QString(1024, QLatin1Char('a'));
    QTest::newRow("genre") << "genre" << QString(2000, QLatin1Char('g'))
                           << QString(1024, QLatin1Char('g'));
}

void TestMedia::loadCutsOverlongTagTexts()
{
    QFETCH(QString, column);
    QFETCH(QString, stored);
    QFETCH(QString, loaded);

    // A row as a build that kept whole tags wrote it; the artist column is
    // empty, so the artist is the album artist.
    QVariantMap columns{ { "type", 1 },        { "title", "Title" },      { "artist", "" },
                         { "album", "Album" }, { "albumartist", "Band" }, { "genre", "Genre" } };
    columns.insert(column, stored);
    const int id = insertRow(columns);
    QVERIFY(id > 0);

    Media media(database());
    media.setMediaID(id);
    QVERIFY(media.load());
    const QMap<QString, QString> fields{
        { "title", media.title() }, { "artist", media.artist() },
        { "album", media.album() }, { "albumartist", media.albumArtist() },
        { "genre", media.genre() },
    };
    QMap<QString, QString> expected{
        { "title", "Title" },      { "artist", "Band" }, { "album", "Album" },
        { "albumartist", "Band" }, { "genre", "Genre" },
    };
    // The column under test takes its cut value, and the other fields keep their short ones.
    expected.insert(column, loaded);
    if (column == QLatin1String("albumartist"))
        expected.insert(QStringLiteral("artist"), loaded);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // On a mismatch, the message gives both sizes in UTF-16 units, which tells a cut at the
        // wrong place apart from a wrong text.
        QVERIFY2(fields.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1: %2 units, %3 expected")
                                    .arg(it.key())
                                    .arg(fields.value(it.key()).size())
                                    .arg(it.value().size())));
    }
}

void TestMedia::loadWithoutRow_data()
{
    QTest::addColumn<int>("mediaID");
    QTest::newRow("id 0") << 0;
    QTest::newRow("missing row") << 4711;
}

// With id 0 or a missing row, load returns false and leaves the item's location and id as they
// were.
void TestMedia::loadWithoutRow()
{
    QFETCH(int, mediaID);

    Media media(database());
    media.identify(QStringLiteral("/music/kept.mp3"));
    media.setMediaID(mediaID);
    QVERIFY(!media.load());
    QCOMPARE(media.location(), QStringLiteral("/music/kept.mp3"));
    QCOMPARE(media.mediaID(), mediaID);
}

// A failed loadIfExists leaves the id at 0 rather than the requested one; a successful one sets it
// and loads the row.
void TestMedia::loadIfExists()
{
    const int id = insertRow({ { "title", "Exists" } });
    Media media(database());
    QVERIFY(!media.loadIfExists(id + 1));
    QCOMPARE(media.mediaID(), 0);
    QVERIFY(media.loadIfExists(id));
    QCOMPARE(media.mediaID(), id);
    QCOMPARE(media.title(), QStringLiteral("Exists"));
}

// loadFromStatement loads the row whose media id the statement yields; with no result, it returns
// false and leaves the id at 0. The test owns the statement and finalizes it.
void TestMedia::loadFromStatement()
{
    insertRow({ { "title", "One" } });
    const int second = insertRow({ { "title", "Two" } });

    sqlite3_stmt *stmt = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db(), "SELECT media_id FROM media WHERE title = ?1;", -1, &stmt,
                                nullptr),
             SQLITE_OK);
    sqlite3_bind_text(stmt, 1, "Two", -1, SQLITE_STATIC);
    Media media(database());
    QVERIFY(media.loadFromStatement(stmt));
    QCOMPARE(media.mediaID(), second);
    QCOMPARE(media.title(), QStringLiteral("Two"));

    sqlite3_bind_text(stmt, 1, "None", -1, SQLITE_STATIC);
    Media none(database());
    QVERIFY(!none.loadFromStatement(stmt));
    QCOMPARE(none.mediaID(), 0);
    sqlite3_finalize(stmt);
}

void TestMedia::incrementPlayCount()
{
    Media media(database());
    media.identify(QStringLiteral("/music/p.mp3"));
    media.commit();
    // The spy starts after the commit, so it counts the play-count updates alone.
    QSignalSpy updated(database(), &MediaDatabase::mediaUpdated);
    const qint64 before = QDateTime::currentSecsSinceEpoch();

    // Each call raises the count, writes the count and the play date in seconds, and emits
    // mediaUpdated with the id.
    media.incrementPlayCount();
    media.incrementPlayCount();

    QCOMPARE(media.playCount(), 2);
    QCOMPARE(media.property("playCount").toInt(), 2);
    QCOMPARE(updated.size(), 2);
    QCOMPARE(updated.at(0).at(0).toInt(), media.mediaID());
    const QVariantList row = SqliteTest::rows(db(),
                                              QStringLiteral("SELECT playcount, "
                                                             "lastplay_date FROM media;"))
                                     .value(0);
    QCOMPARE(row.value(0).toInt(), 2);
    QVERIFY(row.value(1).toLongLong() >= before);
    QVERIFY(row.value(1).toLongLong() <= QDateTime::currentSecsSinceEpoch());
}

// The row is zeroed behind the item's back; savePlayCount writes the item's loaded count 9 and
// date 1500000000 over it.
void TestMedia::savePlayCountWritesStatistics()
{
    const int id = insertRow({ { "playcount", 9 }, { "lastplay_date", 1500000000 } });
    Media media(database());
    media.setMediaID(id);
    QVERIFY(media.load());
    SqliteTest::run(db(), QStringLiteral("UPDATE media SET playcount = 0, lastplay_date = 0;"));
    media.savePlayCount();
    QCOMPARE(SqliteTest::rows(db(), QStringLiteral("SELECT playcount, lastplay_date FROM media;")),
             (QList<QVariantList>{ { qint64(9), qint64(1500000000) } }));
}

// Clearing with no error and setting an empty text emit nothing. A new text emits mediaUpdated
// once, the same text again emits nothing, and clearing a real error emits again.
void TestMedia::lastError()
{
    Media media(database());
    media.setMediaID(insertRow({}));
    QSignalSpy updated(database(), &MediaDatabase::mediaUpdated);

    media.clearLastError();
    media.setLastError(QStringLiteral(""));
    QCOMPARE(updated.size(), 0);

    media.setLastError(QStringLiteral("Cannot decode"));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.at(0).at(0).toInt(), media.mediaID());
    QVERIFY(media.errorDetected());
    QCOMPARE(media.property("lastError").toString(), QStringLiteral("Cannot decode"));
    QVERIFY(media.property("errorDetected").toBool());

    media.setLastError(QStringLiteral("Cannot decode"));
    QCOMPARE(updated.size(), 1);

    media.clearLastError();
    QCOMPARE(updated.size(), 2);
    QVERIFY(!media.errorDetected());
    // Never stored.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media_metadata_ext;"))
                     .toInt(),
             0);
}

// Without a _LASTPOS entry, the position is 0 and counts as absent.
void TestMedia::noResumePosition()
{
    Media media(database());
    media.setMediaID(insertRow({}));
    QCOMPARE(media.lastPlayPosition(), 0);
    QVERIFY(!media.hasLastPlayPosition());
}

void TestMedia::resumePositionIsCached()
{
    Media media(database());
    media.setMediaID(insertRow({}));
    QCOMPARE(media.lastPlayPosition(), 0);

    // The position is read once; a value added behind its back is not seen.
    media.addMetadata(QStringLiteral("_LASTPOS"), QStringLiteral("50"));
    QCOMPARE(media.lastPlayPosition(), 0);
    QVERIFY(!media.hasLastPlayPosition());

    // clearLastPlayPosition and saveLastPlayPosition update the cached value, so the saved 75 is
    // seen at once.
    media.clearLastPlayPosition();
    QCOMPARE(media.lastPlayPosition(), 0);
    media.saveLastPlayPosition(75);
    QCOMPARE(media.lastPlayPosition(), 75);
    QVERIFY(media.hasLastPlayPosition());
}

// Each save logs its debug line, announced in order. The stored value is the last one, a single
// _LASTPOS row of "120", and no save emits mediaUpdated or mediaSaved.
void TestMedia::lastSavedResumePositionIsStored()
{
    Media media(database());
    media.setMediaID(insertRow({}));
    QSignalSpy updated(database(), &MediaDatabase::mediaUpdated);
    QSignalSpy saved(database(), &MediaDatabase::mediaSaved);

    QTest::ignoreMessage(QtDebugMsg, "Saving current position 120 to metadata.");
    media.saveLastPlayPosition(120);
    QTest::ignoreMessage(QtDebugMsg, "Saving current position 300 to metadata.");
    media.saveLastPlayPosition(300);
    QTest::ignoreMessage(QtDebugMsg, "Saving current position 120 to metadata.");
    media.saveLastPlayPosition(120);
    QCOMPARE(media.lastPlayPosition(), 120);

    QCOMPARE(SqliteTest::column(db(),
                                QStringLiteral("SELECT value FROM media_metadata_ext WHERE "
                                               "key = '_LASTPOS';")),
             QVariantList{ "120" });
    Media fresh(database());
    fresh.setMediaID(media.mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.lastPlayPosition(), 120);
    QVERIFY(fresh.hasLastPlayPosition());
    QCOMPARE(updated.size() + saved.size(), 0);
}

// Clearing removes the entry both from the item's metadata and from the table.
void TestMedia::clearResumePosition()
{
    Media media(database());
    media.setMediaID(insertRow({}));
    media.saveLastPlayPosition(700);
    media.clearLastPlayPosition();
    QCOMPARE(media.lastPlayPosition(), 0);
    QVERIFY(media.metadata(QStringLiteral("_LASTPOS")).isNull());

    Media fresh(database());
    fresh.setMediaID(media.mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.lastPlayPosition(), 0);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media_metadata_ext;"))
                     .toInt(),
             0);
}

// Saving the position writes the whole metadata record, so MOOD, added after the commit and not
// yet saved, reaches the table with it.
void TestMedia::resumePositionKeepsOtherMetadata()
{
    const QString path = writeSong(QStringLiteral("keep.song"), "TITLE=Keep\n@length=900\n");
    SharedMediaPointer media(new Media(database()));
    media->identify(path);
    media->commit();
    media->addMetadata(QStringLiteral("MOOD"), QStringLiteral("unsaved until now"));

    media->saveLastPlayPosition(610);

    Media fresh(database());
    fresh.setMediaID(media->mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.lastPlayPosition(), 610);
    QCOMPARE(fresh.metadata(QStringLiteral("TITLE")), QStringLiteral("Keep"));
    QCOMPARE(fresh.metadata(QStringLiteral("MOOD")), QStringLiteral("unsaved until now"));
}

// "12 seconds" is not a number and gives 0; no leading number is taken from it.
void TestMedia::resumePositionThatIsNoNumber()
{
    const int id = insertRow({});
    SqliteTest::run(db(),
                    QStringLiteral("INSERT INTO media_metadata_ext VALUES(?1, '_LASTPOS', "
                                   "'12 seconds');"),
                    { id });
    Media media(database());
    media.setMediaID(id);
    QVERIFY(media.load());
    QCOMPARE(media.lastPlayPosition(), 0);
    QVERIFY(!media.hasLastPlayPosition());
}

// The copy is taken while the original has a parent, and the copy gets none. It shares the
// database, id, location and derived fields, while its records are its own, read from the
// database.
void TestMedia::copyHoldsSameFields()
{
    const QString path = writeSong(QStringLiteral("copy.song"), "TITLE=Copy\n@length=61\n");
    Media media(database());
    media.identify(path);
    media.commit();
    media.setLastError(QStringLiteral("error"));
    QObject parent;
    media.setParent(&parent);

    Media copy(media);
    media.setParent(nullptr);
    QCOMPARE(copy.parent(), nullptr);
    QCOMPARE(copy.database(), database());
    QCOMPARE(copy.mediaID(), media.mediaID());
    QCOMPARE(copy.location(), path);
    QCOMPARE(copy.hash(), media.hash());
    QCOMPARE(copy.title(), QStringLiteral("Copy"));
    QCOMPARE(copy.playTime(), QStringLiteral("  1:01"));
    QCOMPARE(copy.fileSize(), media.fileSize());
    QCOMPARE(copy.lastModified(), media.lastModified());
    QCOMPARE(copy.addedDate(), media.addedDate());
    QCOMPARE(copy.lastError(), QStringLiteral("error"));
    QVERIFY(copy.isAudio());
    // The copy has records of its own, read from the database.
    QVERIFY(copy.metadataExt(true) != media.metadataExt(true));
    QCOMPARE(copy.metadata(QStringLiteral("TITLE")), QStringLiteral("Copy"));
}

// The properties Media declares itself, from propertyOffset on, are read-only, CONSTANT and have
// no notify signal; their names are compared in declaration order.
void TestMedia::interfaceProperties()
{
    const QMetaObject *meta = &Media::staticMetaObject;
    QStringList names;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        QVERIFY(property.isReadable());
        QVERIFY(!property.isWritable());
        QVERIFY(property.isConstant());
        QVERIFY(!property.hasNotifySignal());
        names.append(QString::fromLatin1(property.name()));
    }
    const QStringList expected{ "title",
                                "artist",
                                "album",
                                "albumArtist",
                                "albumArtistAndAlbumKey",
                                "artistAndAlbumKey",
                                "playTime",
                                "trackNo",
                                "discNo",
                                "genre",
                                "playCount",
                                "year",
                                "length",
                                "mediaID",
                                "location",
                                "lastError",
                                "errorDetected" };
    QCOMPARE(names, expected);

    const QString path = writeSong(QStringLiteral("props.song"),
                                   "TITLE=P\nARTIST=A\nALBUM=B\nDATE=2010\n@length=5\n");
    Media media(database());
    media.identify(path);
    media.commit();
    // After the commit, the values come from the sample file's tags, the derived key and the
    // assigned id.
    QCOMPARE(media.property("title"), QVariant(QStringLiteral("P")));
    QCOMPARE(media.property("artistAndAlbumKey"), QVariant(QStringLiteral("A | B")));
    QCOMPARE(media.property("year"), QVariant(2010));
    QCOMPARE(media.property("length"), QVariant(5));
    QCOMPARE(media.property("mediaID"), QVariant(media.mediaID()));
    QCOMPARE(media.property("location"), QVariant(path));
}

// Just the plain invokable methods are listed, in declaration order, with their return type names.
// A default argument makes moc list a second signature without it, so metadata and removeMetadata
// each appear twice. The date methods report "void" as their return type, which the next test
// relies on.
void TestMedia::interfaceMethods()
{
    const QMetaObject *meta = &Media::staticMetaObject;
    QStringList signatures;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Method)
            signatures.append(QString::fromLatin1(method.methodSignature()) + QLatin1Char(':')
                              + QString::fromLatin1(method.typeName()));
    }
    const QStringList expected{ "commit():bool",
                                "isAudio():bool",
                                "isVideo():bool",
                                "isSupported():bool",
                                "lastModified():void",
                                "fileSize():qlonglong",
                                "mediaAudioInfo():QVariant",
                                "mediaVideoInfo():QVariant",
                                "metadata(QString,int):QString",
                                "metadata(QString):QString",
                                "addMetadata(QString,QString):void",
                                "removeMetadata(QString,int):bool",
                                "removeMetadata(QString):bool",
                                "metadataAsStringList():QStringList",
                                "metadataAsVariant():QVariantMap",
                                "lastPlayed():void",
                                "addedDate():void",
                                "dumpInfo():void" };
    QCOMPARE(signatures, expected);
    // The parameter names kept in the meta-data are part of the checked interface.
    QCOMPARE(meta->method(meta->indexOfMethod("metadata(QString,int)")).parameterNames(),
             (QList<QByteArray>{ "key", "pos" }));
    QCOMPARE(meta->method(meta->indexOfMethod("addMetadata(QString,QString)")).parameterNames(),
             (QList<QByteArray>{ "key", "value" }));
}

// Through the meta-object, the date methods return no value, so a script gets undefined while the
// other invokables answer; addMetadata from a script stores "mood" under "MOOD".
void TestMedia::datesGiveInterfaceNoValue()
{
    const QString path = writeSong(QStringLiteral("dates.song"), "TITLE=D\nGENRE=G\n@length=3\n");
    Media media(database());
    media.identify(path);
    media.commit();
    media.incrementPlayCount();
    QVERIFY(media.lastModified().isValid());

    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("media"), engine.newQObject(&media));
    for (const char *call : { "media.lastModified()", "media.lastPlayed()", "media.addedDate()" })
        QVERIFY2(engine.evaluate(QLatin1String(call)).isUndefined(), call);

    // The other invokables answer.
    QCOMPARE(engine.evaluate(QStringLiteral("media.metadata('GENRE')")).toString(),
             QStringLiteral("G"));
    QCOMPARE(engine.evaluate(QStringLiteral("media.isAudio()")).toBool(), true);
    QCOMPARE(engine.evaluate(QStringLiteral("media.title")).toString(), QStringLiteral("D"));
    QCOMPARE(engine.evaluate(QStringLiteral("media.mediaAudioInfo().codec")).toString(), QString());
    engine.evaluate(QStringLiteral("media.addMetadata('mood', 'calm')"));
    QCOMPARE(media.metadata(QStringLiteral("MOOD")), QStringLiteral("calm"));
    QCOMPARE(engine.evaluate(QStringLiteral("media.removeMetadata('MOOD')")).toBool(), true);
}

// objectOwnership reads CppOwnership before any engine has seen the item. The engine then wraps
// it, the wrapper goes out of scope, garbage is collected, and deferred deletes are flushed inside
// and after the engine's life. Had the engine taken the item over, this would delete it and the
// QPointer would turn null.
void TestMedia::interfaceNeverOwnsItems()
{
    SharedMediaPointer media(new Media(database()));
    QCOMPARE(QQmlEngine::objectOwnership(media.data()), QQmlEngine::CppOwnership);
    QPointer<Media> watcher(media.data());
    {
        QJSEngine engine;
        {
            QJSValue wrapper = engine.newQObject(media.data());
            QVERIFY(wrapper.isQObject());
        }
        engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watcher.isNull());

    Media copy(*media);
    QCOMPARE(QQmlEngine::objectOwnership(&copy), QQmlEngine::CppOwnership);
}

// A scan commits fresh items on a pool thread while the interface and other
// threads load and count plays; each bind-step-reset sequence on the shared
// statements must stay whole. Loads of different rows on several threads at
// once share one statement: without the lock, a load reads another
// thread's row.
void TestMedia::commitsOnTwoThreads()
{
    constexpr int count = 300;
    constexpr int loaders = 4;
    constexpr int loadsPerLoader = 400;
    QList<int> loaderIDs;
    // Each loader has its own row with a distinct title and year, so a load that reads another
    // thread's row is caught.
    for (int l = 0; l < loaders; ++l) {
        loaderIDs.append(insertRow(
                { { "title", QStringLiteral("Loader %1").arg(l) }, { "year", 1960 + l } }));
    }
    const int guiID = insertRow({ { "title", "GUI" }, { "year", 1960 } });

    // Every thread waits at the barrier until all of them are there.
    QSemaphore arrived;
    // arrived counts the threads at the barrier, and start lets them all go together.
    QSemaphore start;
    const auto waitForAll = [&arrived, &start] {
        arrived.release();
        start.acquire();
    };
    // The scan commits 300 new items over seven directories, each with a title, a year from DATE,
    // and an audio record whose bitrate is its index.
    QThread *scan = QThread::create([this, waitForAll] {
        waitForAll();
        for (int i = 0; i < count; ++i) {
            Media media(database());
            media.identify(QStringLiteral("/scan/%1/track %2.mp3").arg(i % 7).arg(i));
            media.addMetadata(QStringLiteral("TITLE"), QStringLiteral("Title %1").arg(i));
            media.addMetadata(QStringLiteral("DATE"), QString::number(1900 + i));
            media.applyTagsFromMetadata(media.location());
            media.setType(Media::TypeAudio);
            media.audioInfo(true)->bitrate = i;
            media.commit();
        }
    });
    // Atomic, since the loader threads and the main thread all raise it.
    std::atomic<int> wrongLoads{ 0 };
    std::vector<std::unique_ptr<QThread>> loaderThreads;
    loaderThreads.reserve(loaders);
    for (int l = 0; l < loaders; ++l) {
        loaderThreads.emplace_back(QThread::create([this, l, &loaderIDs, &wrongLoads, waitForAll] {
            Media media(database());
            media.setMediaID(loaderIDs.at(l));
            const QString title = QStringLiteral("Loader %1").arg(l);
            waitForAll();
            for (int i = 0; i < loadsPerLoader; ++i) {
                if (!media.load() || media.title() != title || media.year() != 1960 + l)
                    ++wrongLoads;
            }
        }));
    }
    scan->start();
    for (auto &thread : loaderThreads)
        thread->start();
    // Waits until the scan and each loader stand at the barrier, then releases all of them at
    // once.
    arrived.acquire(1 + loaders);
    start.release(1 + loaders);

    int loads = 0;
    Media gui(database());
    gui.setMediaID(guiID);
    // The main thread plays the interface: it loads its own row and counts a play until the scan
    // is done, with at least 50 rounds in any case.
    while (!scan->isFinished() || loads < 50) {
        if (!gui.load() || gui.title() != QLatin1String("GUI") || gui.year() != 1960)
            ++wrongLoads;
        gui.incrementPlayCount();
        ++loads;
    }
    // Sixty seconds per thread bound a hang; the scan thread is deleted by hand, and the loaders
    // by their unique_ptr.
    QVERIFY(scan->wait(60000));
    delete scan;
    for (auto &thread : loaderThreads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(wrongLoads.load(), 0);

    // The join with media_audio leaves out the loader and GUI rows, which have no audio record, so
    // the rows are exactly the scan's items in id order.
    const QList<QVariantList> rows = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT media.title, media.year, location || filename, abitrate FROM "
                           "media JOIN media_location USING (location_id) JOIN media_audio USING "
                           "(media_id) ORDER BY media_id;"));
    QCOMPARE(rows.size(), count);
    for (int i = 0; i < count; ++i) {
        const QVariantList expected{ QStringLiteral("Title %1").arg(i), qint64(1900 + i),
                                     QStringLiteral("/scan/%1/track %2.mp3").arg(i % 7).arg(i),
                                     qint64(i) };
        QCOMPARE(rows.at(i), expected);
    }
    // Each incrementPlayCount of the GUI item has to reach the row, so the stored count equals the
    // number of rounds.
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT playcount FROM media WHERE media_id = "
                                              "?1;"),
                               { guiID })
                     .toInt(),
             loads);
}

// The test class is declared in this .cpp, so moc's output for it is included at the end of the
// file.
VELLORA_TEST_MAIN(TestMedia)
#include "tst_media.moc"
