/*
 * Exercises the per-item companion records of the media library: the extended key/value metadata
 * and the audio and video info records. It checks their rules in memory, their rows in a real
 * SQLite database and the caches that hold them. Each test function gets a fresh
 * MediaDatabaseFixture from init and drops it in cleanup, so no rows or cached records carry from
 * one function to the next. Pure MediaMetadataExt tests build records with a null owner, while
 * database tests save through a record, read the rows with SqliteTest helpers and reload through a
 * second Media with the same ID. The cache tests inspect MediaRecordCache contents under the
 * database mutex and expect 17 saved records to fit before the least recently used one is dropped.
 */
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediametadata.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QMutexLocker>

#include <memory>

// The companion records of media items: the metadata key rules, their rows in
// a real database and the record caches.
class TestMediaMetadata : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function, so each one starts from a new fixture; the
    // QVERIFY aborts that function if the fixture could not be set up.
    void init();
    // Resetting here, after every test function, means no saved row or cached record from one test
    // is visible to the next.
    void cleanup();

    void addKeyRules_data();
    void addKeyRules();
    void value_data();
    void value();
    void remove_data();
    void remove();
    void textLines();
    void textLinesKeepMarkersInKeys();
    void variantMap();

    void metadataRoundTrip();
    void emptyListIsGoneAfterReload();
    void rowsKeepTheirOrder_data();
    void rowsKeepTheirOrder();
    void metadataOfItemWithoutID();
    void audioRoundTrip();
    void audioNeedsAudioOrVideoType_data();
    void audioNeedsAudioOrVideoType();
    void videoRoundTrip();
    void videoNeedsVideoType();
    void videoSizesAreCutToSixteenBits();
    void propertyMapsOfUnidentifiedItem();

    void leastRecentlyUsedRecordIsDropped();
    void lookupRenewsARecord();
    void unsavedRecordIsNeverDropped();
    void recordsOfItemWithoutIDAreKept();
    void destroyedItemTakesItsRecords();
    void recordsAreNotSharedByItems();

private:
    // Borrowed pointers into the fixture; they are only valid between init and cleanup.
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    // A committed item of the given type.
    SharedMediaPointer storedMedia(int type, const QString &location);

    // Owned per test function; null outside a running test.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
};

void TestMediaMetadata::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
}

void TestMediaMetadata::cleanup()
{
    fixture_.reset();
}

// Later tests query tables by mediaID() of the result and reload it by that ID, so they rely on
// commit having stored the item after identify and setType.
SharedMediaPointer TestMediaMetadata::storedMedia(int type, const QString &location)
{
    SharedMediaPointer media(new Media(database()));
    media->identify(location);
    media->setType(type);
    media->commit();
    return media;
}

// Each row feeds its keys and values pairwise into add(), then expects exactly one key left
// holding the listed values.
void TestMediaMetadata::addKeyRules_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expectedKey");
    QTest::addColumn<QStringList>("expectedValues");

    // Keys are upper-cased: "artist" ends up as "ARTIST".
    QTest::newRow("upper case") << QStringList{ "artist" } << QStringList{ "A" } << "ARTIST"
                                << QStringList{ "A" };
    // "Name" in any case is folded to TITLE, while "names" in the last row only gets upper-cased,
    // so the rename matches the whole word.
    QTest::newRow("name is title")
            << QStringList{ "Name" } << QStringList{ "T" } << "TITLE" << QStringList{ "T" };
    QTest::newRow("tracknumber is track")
            << QStringList{ "tracknumber" } << QStringList{ "7" } << "TRACK" << QStringList{ "7" };
    // Both spellings land in the same TRACK list, in the order added: {"1", "2"}.
    QTest::newRow("track and tracknumber share the list")
            << QStringList{ "TRACK", "TrackNumber" } << QStringList{ "1", "2" } << "TRACK"
            << QStringList{ "1", "2" };
    // An identical value for the same key after folding is stored once, but "Rock" and "rock" in
    // the next row both stay, so values are compared with case.
    QTest::newRow("duplicate stays single")
            << QStringList{ "GENRE", "genre" } << QStringList{ "Rock", "Rock" } << "GENRE"
            << QStringList{ "Rock" };
    QTest::newRow("case differences both stay")
            << QStringList{ "GENRE", "GENRE" } << QStringList{ "Rock", "rock" } << "GENRE"
            << QStringList{ "Rock", "rock" };
    QTest::newRow("insertion order") << QStringList{ "X", "X", "X" } << QStringList{ "c", "a", "b" }
                                     << "X" << QStringList{ "c", "a", "b" };
    // An empty string is a real value and is not dropped.
    QTest::newRow("empty value is kept")
            << QStringList{ "COMMENT" } << QStringList{ "" } << "COMMENT" << QStringList{ "" };
    QTest::newRow("other words stay")
            << QStringList{ "names" } << QStringList{ "n" } << "NAMES" << QStringList{ "n" };
}

// A null owner is enough here because these tests never save or load.
void TestMediaMetadata::addKeyRules()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    QFETCH(QString, expectedKey);
    QFETCH(QStringList, expectedValues);

    MediaMetadataExt metadata(nullptr);
    // keys and values have the same length in every data row, so values.at(i) is always in range.
    for (int i = 0; i < keys.size(); ++i)
        metadata.add(keys.at(i), values.at(i));

    // keys() of the map holds exactly one entry, which proves that aliases and case variants did
    // not make extra keys.
    QCOMPARE(metadata.values().keys(), QStringList{ expectedKey });
    QCOMPARE(metadata.values().value(expectedKey), expectedValues);
}

// The record under test holds GENRE = {Rock, Pop, Jazz} and an EMPTY key whose only value was
// removed.
void TestMediaMetadata::value_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("expected");

    QTest::newRow("last by default") << "GENRE" << -1 << "Jazz";
    QTest::newRow("first") << "GENRE" << 0 << "Rock";
    QTest::newRow("middle") << "GENRE" << 1 << "Pop";
    // Any position outside 0..2, such as 7 or -5, falls back to the last value instead of failing.
    QTest::newRow("past the end gives the last") << "GENRE" << 7 << "Jazz";
    QTest::newRow("negative gives the last") << "GENRE" << -5 << "Jazz";
    // Lookup does not upper-case: "genre" finds nothing even though add() would have folded it.
    QTest::newRow("key compared exactly") << "genre" << -1 << QString();
    QTest::newRow("missing key") << "MOOD" << 0 << QString();
    // A key that is still present but has an empty list gives a null string, like a missing key.
    QTest::newRow("empty list") << "EMPTY" << -1 << QString();
}

void TestMediaMetadata::value()
{
    QFETCH(QString, key);
    QFETCH(int, pos);
    QFETCH(QString, expected);

    MediaMetadataExt metadata(nullptr);
    metadata.add(QStringLiteral("GENRE"), QStringLiteral("Rock"));
    metadata.add(QStringLiteral("GENRE"), QStringLiteral("Pop"));
    metadata.add(QStringLiteral("GENRE"), QStringLiteral("Jazz"));
    metadata.add(QStringLiteral("EMPTY"), QStringLiteral("x"));
    // Removing the only value leaves EMPTY with an empty list; the "empty list" row depends on
    // that.
    metadata.remove(QStringLiteral("EMPTY"), 0);

    const QString value = metadata.value(key, pos);
    QCOMPARE(value, expected);
    // QString's operator== treats null and empty as equal, so nullness is compared separately to
    // tell "no value" from an empty value.
    QCOMPARE(value.isNull(), expected.isNull());
}

// Starts from ARTIST = {Someone} and GENRE = {Rock, Pop}, and checks the return value, the keys
// left and GENRE's list.
void TestMediaMetadata::remove_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("pos");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QStringList>("keysAfter");
    QTest::addColumn<QStringList>("valuesAfter");

    QTest::newRow("first value") << "GENRE" << 0 << true << QStringList{ "ARTIST", "GENRE" }
                                 << QStringList{ "Pop" };
    QTest::newRow("last value") << "GENRE" << 1 << true << QStringList{ "ARTIST", "GENRE" }
                                << QStringList{ "Rock" };
    // A position past the end or negative removes the whole key, unlike value(), which picks the
    // last item for those positions.
    QTest::newRow("past the end removes the key")
            << "GENRE" << 5 << true << QStringList{ "ARTIST" } << QStringList();
    QTest::newRow("negative removes the key")
            << "GENRE" << -1 << true << QStringList{ "ARTIST" } << QStringList();
    // Removing the last remaining value by position keeps the key with an empty list, so ARTIST is
    // still listed.
    QTest::newRow("only value leaves an empty list")
            << "ARTIST" << 0 << true << QStringList{ "ARTIST", "GENRE" }
            << QStringList{ "Rock", "Pop" };
    // The key is matched exactly, so "genre" removes nothing and remove() returns false.
    QTest::newRow("key compared exactly")
            << "genre" << 0 << false << QStringList{ "ARTIST", "GENRE" }
            << QStringList{ "Rock", "Pop" };
    QTest::newRow("missing key") << "MOOD" << -1 << false << QStringList{ "ARTIST", "GENRE" }
                                 << QStringList{ "Rock", "Pop" };
}

void TestMediaMetadata::remove()
{
    QFETCH(QString, key);
    QFETCH(int, pos);
    QFETCH(bool, removed);
    QFETCH(QStringList, keysAfter);
    QFETCH(QStringList, valuesAfter);

    MediaMetadataExt metadata(nullptr);
    metadata.add(QStringLiteral("ARTIST"), QStringLiteral("Someone"));
    metadata.add(QStringLiteral("GENRE"), QStringLiteral("Rock"));
    metadata.add(QStringLiteral("GENRE"), QStringLiteral("Pop"));

    QCOMPARE(metadata.remove(key, pos), removed);
    QCOMPARE(metadata.values().keys(), keysAfter);
    // For ARTIST the check is on the emptied list and on value() turning null, not on GENRE's
    // values.
    if (key == QLatin1String("ARTIST")) {
        QVERIFY(metadata.values().value(QStringLiteral("ARTIST")).isEmpty());
        QVERIFY(metadata.value(QStringLiteral("ARTIST")).isNull());
    } else {
        QCOMPARE(metadata.values().value(QStringLiteral("GENRE")), valuesAfter);
    }
}

void TestMediaMetadata::textLines()
{
    MediaMetadataExt metadata(nullptr);
    metadata.add(QStringLiteral("TITLE"), QStringLiteral("Song"));
    metadata.add(QStringLiteral("ARTIST"), QStringLiteral("B"));
    metadata.add(QStringLiteral("ARTIST"), QStringLiteral("A"));
    metadata.add(QStringLiteral("_LASTPOS"), QStringLiteral("12"));

    // Keys by UTF-16 code units ("_" sorts after capitals), values as added.
    const QStringList expected{ "ARTIST = B", "ARTIST = A", "TITLE = Song", "_LASTPOS = 12" };
    QCOMPARE(metadata.toStringList(), expected);
}

// The "%0" and "%1" in the keys come out unchanged, so keys are not run through placeholder
// substitution; "%" sorts before "R", so "%0" comes first.
void TestMediaMetadata::textLinesKeepMarkersInKeys()
{
    MediaMetadataExt metadata(nullptr);
    metadata.add(QStringLiteral("RATE%1"), QStringLiteral("value"));
    metadata.add(QStringLiteral("%0"), QStringLiteral("v"));

    const QStringList expected{ "%0 = v", "RATE%1 = value" };
    QCOMPARE(metadata.toStringList(), expected);
}

// Every key maps to a QStringList variant, even TITLE with its single value, so readers never have
// to tell a string from a list.
void TestMediaMetadata::variantMap()
{
    MediaMetadataExt metadata(nullptr);
    metadata.add(QStringLiteral("GENRE"), QStringLiteral("Rock"));
    metadata.add(QStringLiteral("GENRE"), QStringLiteral("Pop"));
    metadata.add(QStringLiteral("TITLE"), QStringLiteral("T"));

    const QVariantMap map = metadata.toVariantMap();
    QCOMPARE(map.keys(), (QStringList{ "GENRE", "TITLE" }));
    QCOMPARE(map.value(QStringLiteral("GENRE")).typeId(), int(QMetaType::QStringList));
    QCOMPARE(map.value(QStringLiteral("GENRE")).toStringList(), (QStringList{ "Rock", "Pop" }));
    QCOMPARE(map.value(QStringLiteral("TITLE")).toStringList(), QStringList{ "T" });
}

// Mixed-case keys are folded before saving, so "genre" and "GENRE" share one list and yield two
// GENRE rows.
void TestMediaMetadata::metadataRoundTrip()
{
    SharedMediaPointer media = storedMedia(Media::TypeAudio, QStringLiteral("/music/a.mp3"));
    media->addMetadata(QStringLiteral("genre"), QStringLiteral("Rock"));
    media->addMetadata(QStringLiteral("GENRE"), QStringLiteral("Pop"));
    media->addMetadata(QStringLiteral("title"), QStringLiteral("Ünïcödé ✓"));
    // A null value is kept and saved; the expected row holds an empty string for COMMENT.
    media->addMetadata(QStringLiteral("COMMENT"), QString());
    QVERIFY(media->metadataExt(false)->save());

    // Ordering by rowid shows the order of the inserts: keys sorted (COMMENT, GENRE, TITLE), each
    // key's values in the order added.
    const QList<QVariantList> rows = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT key, value FROM media_metadata_ext WHERE media_id = ?1 "
                           "ORDER BY rowid;"),
            { media->mediaID() });
    const QList<QVariantList> expected{
        { "COMMENT", "" }, { "GENRE", "Rock" }, { "GENRE", "Pop" }, { "TITLE", "Ünïcödé ✓" }
    };
    QCOMPARE(rows, expected);

    // A second Media with the same ID reads the rows back and must yield the same variant map,
    // including order within GENRE.
    Media fresh(database());
    fresh.setMediaID(media->mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.metadataAsVariant(), media->metadataAsVariant());
    QCOMPARE(fresh.metadata(QStringLiteral("GENRE"), 0), QStringLiteral("Rock"));
}

void TestMediaMetadata::rowsKeepTheirOrder_data()
{
    QTest::addColumn<int>("count");

    // Around the batches in which the rows are written.
    const int batch = MediaDatabase::MetadataBatchRows;
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("one short of a batch") << batch - 1;
    QTest::newRow("one batch") << batch;
    QTest::newRow("one more than a batch") << batch + 1;
    QTest::newRow("two more than a batch") << batch + 2;
    QTest::newRow("two batches") << 2 * batch;
    QTest::newRow("two batches and some") << 2 * batch + 3;
}

// Rows go in key order, each key's values in list order, whatever their
// number; saving again replaces them all.
void TestMediaMetadata::rowsKeepTheirOrder()
{
    QFETCH(int, count);

    // A second item with its own row checks that saving and replacing touch only the rows of the
    // item being saved.
    SharedMediaPointer media = storedMedia(Media::TypeAudio, QStringLiteral("/music/a.mp3"));
    SharedMediaPointer other = storedMedia(Media::TypeAudio, QStringLiteral("/music/b.mp3"));
    other->addMetadata(QStringLiteral("OTHER"), QStringLiteral("stays"));
    QVERIFY(other->metadataExt(false)->save());

    QList<QVariantList> expected;
    for (int i = 0; i < count; ++i) {
        // Three values per key, added out of key order.
        const QString key = QStringLiteral("KEY%1").arg(count - 1 - i / 3, 2, 10, QLatin1Char('0'));
        const QString value = QStringLiteral("value %1 ✓").arg(i);
        media->addMetadata(key, value);
    }
    // The expected rows are built from the record's own map, which iterates keys in ascending
    // order, so KEY02 comes before KEY03 even though it was added later.
    const QMap<QString, QStringList> &values = media->metadataExt(true)->values();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        for (const QString &value : it.value())
            expected.append({ it.key(), value });
    }
    // Guards against the key scheme merging or dropping values; for count 0 nothing is added and
    // the table must stay empty for this item.
    QCOMPARE(expected.size(), count);

    const QString select = QStringLiteral("SELECT key, value FROM media_metadata_ext WHERE "
                                          "media_id = ?1 ORDER BY rowid;");
    // The second pass saves the unchanged record again; identical rows afterwards show the old
    // rows are replaced, not added to.
    for (int pass = 0; pass < 2; ++pass) {
        QVERIFY(media->metadataExt(true)->save());
        QCOMPARE(SqliteTest::rows(db(), select, { media->mediaID() }), expected);
    }
    // The other item's single row must survive both passes.
    QCOMPARE(SqliteTest::rows(db(), select, { other->mediaID() }),
             (QList<QVariantList>{ { "OTHER", "stays" } }));
}

void TestMediaMetadata::emptyListIsGoneAfterReload()
{
    SharedMediaPointer media = storedMedia(Media::TypeAudio, QStringLiteral("/music/a.mp3"));
    media->addMetadata(QStringLiteral("MOOD"), QStringLiteral("calm"));
    media->addMetadata(QStringLiteral("GENRE"), QStringLiteral("Rock"));
    // In memory the emptied MOOD key stays listed, as the next check shows; only the reload shows
    // that no row was written for it.
    QVERIFY(media->removeMetadata(QStringLiteral("MOOD"), 0));
    QCOMPARE(media->metadataAsVariant().keys(), (QStringList{ "GENRE", "MOOD" }));
    // commit() is relied on to save the metadata too; no explicit save() is called.
    media->commit();

    Media fresh(database());
    fresh.setMediaID(media->mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.metadataAsVariant().keys(), QStringList{ "GENRE" });
}

// An item that was never stored has no ID, so load() fails and the record stays empty, yet
// metadataExt(true) still makes one.
void TestMediaMetadata::metadataOfItemWithoutID()
{
    Media media(database());
    MediaMetadataExt *metadata = media.metadataExt(true);
    QVERIFY(metadata);
    QVERIFY(!metadata->load());
    QVERIFY(metadata->values().isEmpty());
}

// The SELECT * order is media ID, codec, bitrate, sample rate, channels; SQLite integers come back
// as qint64, hence the casts in the expected row.
void TestMediaMetadata::audioRoundTrip()
{
    SharedMediaPointer media = storedMedia(Media::TypeAudio, QStringLiteral("/music/a.flac"));
    MediaAudioInfo *audio = media->audioInfo(true);
    audio->codec = QStringLiteral("FLAC");
    audio->bitrate = 912000;
    audio->sampleRate = 96000;
    audio->channels = 6;
    QVERIFY(audio->save());

    QCOMPARE(SqliteTest::rows(db(), QStringLiteral("SELECT * FROM media_audio;")),
             (QList<QVariantList>{ { qint64(media->mediaID()), "FLAC", qint64(912000),
                                     qint64(96000), qint64(6) } }));

    Media fresh(database());
    fresh.setMediaID(media->mediaID());
    QVERIFY(fresh.load());
    QVariantMap expected{
        { "codec", "FLAC" }, { "bitrate", 912000 }, { "sampleRate", 96000 }, { "channels", 6 }
    };
    // The reloaded info converts to a map with the four audio fields and plain int values.
    QCOMPARE(fresh.mediaAudioInfo().toMap(), expected);
}

void TestMediaMetadata::audioNeedsAudioOrVideoType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("unidentified") << int(Media::TypeUnidentified) << false;
    QTest::newRow("audio") << int(Media::TypeAudio) << true;
    QTest::newRow("video") << int(Media::TypeVideo) << true;
    // 3 is not one of the named types and is refused like an unidentified item.
    QTest::newRow("unknown type") << 3 << false;
}

void TestMediaMetadata::audioNeedsAudioOrVideoType()
{
    QFETCH(int, type);
    QFETCH(bool, allowed);

    // The type is set before commit, so the refusal comes from save() checking the item's type,
    // not from a missing item.
    SharedMediaPointer media = storedMedia(type, QStringLiteral("/music/a.ogg"));
    MediaAudioInfo *audio = media->audioInfo(true);
    audio->codec = QStringLiteral("Vorbis");
    QCOMPARE(audio->save(), allowed);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media_audio;")).toInt(),
             allowed ? 1 : 0);

    // A row written behind its back is read only for the allowed types.
    SqliteTest::run(db(),
                    QStringLiteral("INSERT OR REPLACE INTO media_audio VALUES(?1, 'X', 1, 2, 3);"),
                    { media->mediaID() });
    // A separate MediaAudioInfo reads the table directly instead of going through the item's
    // cached record.
    MediaAudioInfo reader(media.data());
    QCOMPARE(reader.load(), allowed);
    // When loading is refused the codec stays a default, empty QString.
    QCOMPARE(reader.codec, allowed ? QStringLiteral("X") : QString());
}

void TestMediaMetadata::videoRoundTrip()
{
    SharedMediaPointer media = storedMedia(Media::TypeVideo, QStringLiteral("/video/a.mkv"));
    MediaVideoInfo *video = media->videoInfo(true);
    video->codec = QStringLiteral("H.264");
    video->bitrate = 2500000;
    video->width = 1920;
    video->height = 1080;
    // 29.97 has a fraction and 16.0 does not; the typeof checks below show how each is stored.
    video->fps = 29.97f;
    video->aspectRatio = 16.0f;
    QVERIFY(video->save());

    // A value with a fraction is stored as a real, a whole one as an integer.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT typeof(vfps) FROM media_video;")),
             QVariant(QStringLiteral("real")));
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT typeof(vaspect) FROM media_video;")),
             QVariant(QStringLiteral("integer")));

    Media fresh(database());
    fresh.setMediaID(media->mediaID());
    QVERIFY(fresh.load());
    // The map uses the key "FPS", not "fps", and holds exactly six entries.
    const QVariantMap map = fresh.mediaVideoInfo().toMap();
    QCOMPARE(map.value("codec"), QVariant(QStringLiteral("H.264")));
    QCOMPARE(map.value("bitrate"), QVariant(2500000));
    QCOMPARE(map.value("width"), QVariant(1920));
    QCOMPARE(map.value("height"), QVariant(1080));
    QCOMPARE(map.value("FPS").typeId(), int(QMetaType::Float));
    // Comparing with the same float literal works because the value goes through a SQLite real and
    // back to float without changing.
    QCOMPARE(map.value("FPS").toFloat(), 29.97f);
    QCOMPARE(map.value("aspectRatio").toFloat(), 16.0f);
    QCOMPARE(map.size(), 6);
}

// An audio item refuses a video save, and a row put in directly is not loaded either.
void TestMediaMetadata::videoNeedsVideoType()
{
    SharedMediaPointer media = storedMedia(Media::TypeAudio, QStringLiteral("/music/a.mp3"));
    MediaVideoInfo *video = media->videoInfo(true);
    video->codec = QStringLiteral("none");
    QVERIFY(!video->save());
    SqliteTest::run(db(), QStringLiteral("INSERT INTO media_video VALUES(?1, 'X', 1, 2, 3, 4, 5);"),
                    { media->mediaID() });
    MediaVideoInfo reader(media.data());
    QVERIFY(!reader.load());
    QVERIFY(reader.codec.isEmpty());
    // A failed load leaves the row in the table; it is only not read.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT vcodec FROM media_video;")),
             QVariant(QStringLiteral("X")));
}

// Width and height are read into qint16 and wrap: 65537 becomes 1 (65537 - 65536) and 32768
// becomes -32768. FPS 1.5 and aspect 2 are read as floats.
void TestMediaMetadata::videoSizesAreCutToSixteenBits()
{
    SharedMediaPointer media = storedMedia(Media::TypeVideo, QStringLiteral("/video/a.mkv"));
    SqliteTest::run(db(),
                    QStringLiteral("INSERT INTO media_video VALUES(?1, 'V', 1, 65537, 32768, 1.5, "
                                   "2);"),
                    { media->mediaID() });
    MediaVideoInfo reader(media.data());
    QVERIFY(reader.load());
    QCOMPARE(reader.width, qint16(1));
    QCOMPARE(reader.height, qint16(-32768));
    QCOMPARE(reader.fps, 1.5f);
    QCOMPARE(reader.aspectRatio, 2.0f);
}

// Even with an audio row in the table, an unidentified item's info maps hold only default values:
// null codec and zeros.
void TestMediaMetadata::propertyMapsOfUnidentifiedItem()
{
    SharedMediaPointer media =
            storedMedia(Media::TypeUnidentified, QStringLiteral("http://radio.example/x"));
    SqliteTest::run(db(), QStringLiteral("INSERT INTO media_audio VALUES(?1, 'X', 1, 2, 3);"),
                    { media->mediaID() });

    const QVariantMap audio = media->mediaAudioInfo().toMap();
    QCOMPARE(audio,
             (QVariantMap{ { "codec", QString() },
                           { "bitrate", 0 },
                           { "sampleRate", 0 },
                           { "channels", 0 } }));
    // The video map is likewise all defaults; only a few fields are spot-checked.
    const QVariantMap video = media->mediaVideoInfo().toMap();
    QCOMPARE(video.value("codec").toString(), QString());
    QCOMPARE(video.value("width").toInt(), 0);
    QCOMPARE(video.value("FPS").toFloat(), 0.0f);
}

// Eighteen stored items for a cache that, per the checks below, holds 17 records.
void TestMediaMetadata::leastRecentlyUsedRecordIsDropped()
{
    QList<SharedMediaPointer> items;
    for (int i = 0; i < 18; ++i)
        items.append(storedMedia(Media::TypeAudio, QStringLiteral("/music/%1.mp3").arg(i)));

    // The cache's contents are read with the database mutex held.
    QMutexLocker locker(database()->mutex());
    MediaRecordCache<MediaAudioInfo> *cache = database()->audioInfoCache();
    for (int i = 0; i < 18; ++i)
        QVERIFY(items.at(i)->audioInfo(true));

    // The 18th record pushed out the first, the least recently used one.
    QCOMPARE(cache->size(), 17);
    QVERIFY(!cache->contains(items.at(0).data()));
    for (int i = 1; i < 18; ++i)
        QVERIFY(cache->contains(items.at(i).data()));
    // With the record dropped, a lookup that does not create returns null instead of reading it
    // back.
    QVERIFY(!items.at(0)->audioInfo(false));
}

void TestMediaMetadata::lookupRenewsARecord()
{
    QList<SharedMediaPointer> items;
    for (int i = 0; i < 18; ++i)
        items.append(storedMedia(Media::TypeAudio, QStringLiteral("/music/%1.mp3").arg(i)));

    for (int i = 0; i < 17; ++i)
        QVERIFY(items.at(i)->metadataExt(true));
    // A lookup with create = false counts as a use and moves item 0 to the most recently used end.
    QVERIFY(items.at(0)->metadataExt(false)); // now the most recently used
    // Making the 18th record now drops item 1, the oldest that has not been touched since.
    QVERIFY(items.at(17)->metadataExt(true));

    QMutexLocker locker(database()->mutex());
    QVERIFY(database()->metadataExtCache()->contains(items.at(0).data()));
    QVERIFY(!database()->metadataExtCache()->contains(items.at(1).data()));
}

// A record with changes that are not saved yet stays until it is saved,
// whatever other records are made meanwhile; then it counts like any other.
void TestMediaMetadata::unsavedRecordIsNeverDropped()
{
    SharedMediaPointer changed = storedMedia(Media::TypeAudio, QStringLiteral("/music/keep.mp3"));
    // Both the metadata record and the audio record of this item now hold unsaved changes.
    changed->addMetadata(QStringLiteral("MOOD"), QStringLiteral("unsaved"));
    MediaAudioInfo *audio = changed->audioInfo(true);
    audio->codec = QStringLiteral("Kept");

    QList<SharedMediaPointer> others;
    // Forty items with two records each would push out any ordinary record of the cache several
    // times over.
    for (int i = 0; i < 40; ++i) {
        others.append(storedMedia(Media::TypeAudio, QStringLiteral("/music/%1.mp3").arg(i)));
        QVERIFY(others.last()->metadataExt(true));
        QVERIFY(others.last()->audioInfo(true));
    }

    QCOMPARE(changed->metadata(QStringLiteral("MOOD")), QStringLiteral("unsaved"));
    // The same pointer is still returned, so the unsaved record was never dropped and rebuilt.
    QCOMPARE(changed->audioInfo(false), audio);
    {
        QMutexLocker locker(database()->mutex());
        // 18 is the 17 records of the capacity plus the one unsaved record kept beyond it.
        QCOMPARE(database()->metadataExtCache()->size(), 18);
        QCOMPARE(database()->audioInfoCache()->size(), 18);
    }

    // Committing saves both records, and the reload below shows the unsaved values reached the
    // database.
    changed->commit();
    Media fresh(database());
    fresh.setMediaID(changed->mediaID());
    QVERIFY(fresh.load());
    QCOMPARE(fresh.metadata(QStringLiteral("MOOD")), QStringLiteral("unsaved"));
    QCOMPARE(fresh.mediaAudioInfo().toMap().value("codec").toString(), QStringLiteral("Kept"));

    // Saved now: the next records push it out.
    for (int i = 0; i < 17; ++i)
        QVERIFY(others.at(i)->audioInfo(true));
    QMutexLocker locker(database()->mutex());
    QVERIFY(!database()->audioInfoCache()->contains(changed.data()));
}

// An item that is not stored yet (during identification) cannot read its
// records back, so they stay whatever happens meanwhile.
void TestMediaMetadata::recordsOfItemWithoutIDAreKept()
{
    // This item is never committed, so it has no ID to load its records with.
    Media fresh(database());
    MediaAudioInfo *audio = fresh.audioInfo(true);
    MediaMetadataExt *metadata = fresh.metadataExt(true);

    QList<SharedMediaPointer> others;
    // Thirty items with two records each exceed the 17-record capacity of both caches.
    for (int i = 0; i < 30; ++i) {
        others.append(storedMedia(Media::TypeAudio, QStringLiteral("/music/%1.mp3").arg(i)));
        QVERIFY(others.last()->audioInfo(true));
        QVERIFY(others.last()->metadataExt(true));
    }
    // The same pointers come back, showing both records stayed in their caches.
    QCOMPARE(fresh.audioInfo(false), audio);
    QCOMPARE(fresh.metadataExt(false), metadata);
}

void TestMediaMetadata::destroyedItemTakesItsRecords()
{
    // The item is never committed; addMetadata alone makes its metadata record.
    auto media = std::make_unique<Media>(database());
    media->addMetadata(QStringLiteral("TITLE"), QStringLiteral("Gone"));
    QVERIFY(media->audioInfo(true));
    QVERIFY(media->videoInfo(true));
    // The raw address is kept to query the caches after the item is gone; it is never
    // dereferenced.
    Media *address = media.get();
    {
        QMutexLocker locker(database()->mutex());
        QVERIFY(database()->metadataExtCache()->contains(address));
    }

    // Destroying the item removes its records from all three caches.
    media.reset();

    QMutexLocker locker(database()->mutex());
    QVERIFY(!database()->metadataExtCache()->contains(address));
    QVERIFY(!database()->audioInfoCache()->contains(address));
    QVERIFY(!database()->videoInfoCache()->contains(address));
}

// Records are keyed by the item's address; an item made where a destroyed
// one lived starts with records of its own.
void TestMediaMetadata::recordsAreNotSharedByItems()
{
    // Raw storage aligned for Media lets two items be built one after the other at the same
    // address.
    alignas(Media) unsigned char storage[sizeof(Media)];

    Media *first = new (storage) Media(database());
    first->addMetadata(QStringLiteral("TITLE"), QStringLiteral("First"));
    first->audioInfo(true)->codec = QStringLiteral("First codec");
    first->videoInfo(true)->width = 640;
    // Placement new needs an explicit destructor call; that call is what removes the first item's
    // records from the caches.
    first->~Media();

    Media *second = new (storage) Media(database());
    // Both items really share one address, so any record left under it would be seen by the second
    // item.
    QCOMPARE(second, first);
    const QString title = second->metadata(QStringLiteral("TITLE"));
    const QString codec = second->audioInfo(true)->codec;
    const qint16 width = second->videoInfo(true)->width;
    second->~Media();

    // The second item sees no title, an empty codec and a zero width, so none of the first item's
    // records were reused.
    QVERIFY(title.isNull());
    QVERIFY(codec.isEmpty());
    QCOMPARE(width, qint16(0));
}

VELLORA_TEST_MAIN(TestMediaMetadata)
#include "tst_mediametadata.moc"
