#include "audiofixtures.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "mediametadata.h"
#include "mediareadahead.h"
#include "sqlitetestsupport.h"
#include "taglibmediascanner.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

// The read-ahead against the library's own lookups of one file after the
// other, on real files read by the real TagLib scanner: the rows must come
// out the same, and what was read ahead must never reach the library by any
// other way than the lookup of its own file.
class TestMediaReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rowsAsWhenReadOneByOne_data();
    void rowsAsWhenReadOneByOne();
    void fileChangedAfterReadingIsReadAgain();
    void readingKeepsAheadOfTheLookups_data();
    void readingKeepsAheadOfTheLookups();
    void readsWhileAWriterHoldsTheDatabase();
    void stoppedScanWritesOnlyWhatItLookedUp();

private:
    // Copies of every audio fixture in turn (the text file named .mp3 too),
    // then an empty file, a missing file and a stream, in one folder.
    QList<MediaReadAhead::File> makeFiles(const QString &folder, int copies);

    TagLibMediaScanner scanner_;
};

namespace {

// Everything the lookups wrote, in the order of the row ids; the dates that
// rows were added on are the clock's and left out.
QString libraryContents(MediaDatabase *database)
{
    QString text;
    const auto append = [&text, database](const char *sql) {
        for (const QVariantList &row : SqliteTest::rows(database->db(), QLatin1String(sql))) {
            QStringList fields;
            for (const QVariant &value : row)
                fields.append(value.isNull() ? QStringLiteral("NULL") : value.toString());
            text += fields.join(QLatin1Char('|')) + QLatin1Char('\n');
        }
        text += QLatin1String("--\n");
    };
    append("SELECT media_id, hash, location_id, filename, type, filesize, modified_date, "
           "lastplay_date, playcount, playtime, track, disc, compilation, title, album, "
           "artist, albumartist, genre, year, rating FROM media ORDER BY media_id;");
    append("SELECT rowid, * FROM media_metadata_ext ORDER BY rowid;");
    append("SELECT rowid, * FROM media_audio ORDER BY rowid;");
    append("SELECT * FROM media_location ORDER BY location_id;");
    return text;
}

// The ids of the files looked up one after the other, reading ahead with
// threads threads, or without any read-ahead when threads is 0.
QList<int> lookUp(MediaDatabase *database, const QList<MediaReadAhead::File> &files, int threads)
{
    QList<int> ids;
    database->beginUpdate();
    if (threads > 0) {
        MediaReadAhead readAhead(database, files, false, threads);
        for (int i = 0; i < readAhead.fileCount(); ++i)
            ids.append(readAhead.mediaID(i));
    } else {
        for (const MediaReadAhead::File &file : files)
            ids.append(database->mediaIDForFile(file.path, file.hintID, false));
    }
    database->endUpdate();
    return ids;
}

// The title an item gets from the file at path.
QString titleOf(MediaDatabase *database, const QString &path)
{
    Media media(database);
    media.identify(path);
    return media.title();
}

bool waitUntilRead(MediaReadAhead *readAhead, int index, int timeoutMs = 60000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!readAhead->hasRead(index)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

void TestMediaReadAhead::initTestCase()
{
    MediaIdentifier::instance()->registerIdentifier(&scanner_);
}

QList<MediaReadAhead::File> TestMediaReadAhead::makeFiles(const QString &folder, int copies)
{
    QList<MediaReadAhead::File> files;
    const QStringList fixtures = AudioFixtures::audioFiles();
    for (int copy = 0; copy < copies; ++copy) {
        for (const QString &fixture : fixtures) {
            const QString path = AudioFixtures::copyAs(
                    fixture, folder, QStringLiteral("%1 %2").arg(copy).arg(fixture));
            if (path.isEmpty())
                return {};
            files.append({ path, 0 });
        }
    }
    const QString empty = folder + QLatin1String("/empty.mp3");
    QFile file(empty);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.close();
    files.append({ empty, 0 });
    files.append({ folder + QLatin1String("/missing.mp3"), 0 });
    files.append({ QStringLiteral("http://localhost:1/stream.mp3"), 0 });
    return files;
}

void TestMediaReadAhead::rowsAsWhenReadOneByOne_data()
{
    QTest::addColumn<int>("threads");
    // Every other file already in the library: reading stops at each known
    // file and starts again at the next new one.
    QTest::addColumn<bool>("halfKnown");

    QTest::newRow("1 thread") << 1 << false;
    QTest::newRow("2 threads") << 2 << false;
    QTest::newRow("7 threads") << 7 << false;
    QTest::newRow("3 threads, every other file known") << 3 << true;
}

void TestMediaReadAhead::rowsAsWhenReadOneByOne()
{
    QFETCH(int, threads);
    QFETCH(bool, halfKnown);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QList<MediaReadAhead::File> files = makeFiles(folder.path(), 6);
    QVERIFY(!files.isEmpty());

    MediaDatabaseFixture oneByOne;
    MediaDatabaseFixture readingAhead;
    QVERIFY(oneByOne.isValid());
    QVERIFY(readingAhead.isValid());
    if (halfKnown) {
        QList<MediaReadAhead::File> known;
        for (int i = 0; i < files.size(); i += 2)
            known.append(files.at(i));
        QCOMPARE(lookUp(oneByOne.database(), known, 0), lookUp(readingAhead.database(), known, 0));
    }

    const QList<int> expectedIDs = lookUp(oneByOne.database(), files, 0);
    const QList<int> ids = lookUp(readingAhead.database(), files, threads);
    QCOMPARE(ids, expectedIDs);
    const QString expected = libraryContents(oneByOne.database());
    // The first row of media, and a row of media_audio.
    QVERIFY(expected.startsWith(QLatin1String("1|")));
    QVERIFY(expected.contains(QLatin1String("Vorbis")));
    QCOMPARE(libraryContents(readingAhead.database()), expected);
}

void TestMediaReadAhead::fileChangedAfterReadingIsReadAgain()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString first = AudioFixtures::copyAs(QStringLiteral("vorbis.ogg"), folder.path(),
                                                QStringLiteral("a.ogg"));
    const QString second = AudioFixtures::copyAs(QStringLiteral("mp3-id3v2.mp3"), folder.path(),
                                                 QStringLiteral("b.mp3"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    const QString replacement = AudioFixtures::path(QStringLiteral("mp3-id3v1.mp3"));

    MediaDatabaseFixture library;
    QVERIFY(library.isValid());
    MediaDatabase *database = library.database();
    const QString title = titleOf(database, replacement);
    QVERIFY(title != titleOf(database, second));
    database->beginUpdate();
    {
        MediaReadAhead readAhead(database, { { first, 0 }, { second, 0 } }, false, 1);
        QVERIFY(readAhead.mediaID(0) > 0);
        QVERIFY(waitUntilRead(&readAhead, 1));
        // Another file under the read one's name, as a tag editor's save
        // leaves it.
        QVERIFY(QFile::remove(second));
        QVERIFY(QFile::copy(replacement, second));
        const int id = readAhead.mediaID(1);
        QVERIFY(id > 0);
        const SharedMediaPointer media = database->mediaByID(id);
        QVERIFY(media);
        QCOMPARE(media->fileSize(), QFileInfo(second).size());
        QCOMPARE(media->title(), title);
    }
    database->endUpdate();
}

void TestMediaReadAhead::readingKeepsAheadOfTheLookups_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("halfKnown");

    QTest::newRow("1 thread") << 1 << false;
    QTest::newRow("3 threads") << 3 << false;
    QTest::newRow("7 threads") << 7 << false;
    QTest::newRow("1 thread, every other pair of files known") << 1 << true;
    QTest::newRow("3 threads, every other pair of files known") << 3 << true;
}

// The threads are not woken for every file the lookups take, yet a lookup
// that waits for its file to be read ahead never waits in vain: once the
// lookup of a new file asked for its item, the next new file is read ahead,
// also when reading had stopped at a known file before.
void TestMediaReadAhead::readingKeepsAheadOfTheLookups()
{
    QFETCH(int, threads);
    QFETCH(bool, halfKnown);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QList<MediaReadAhead::File> files;
    for (int i = 0; i < 80; ++i) {
        const QString path =
                AudioFixtures::copyAs(QStringLiteral("vorbis.ogg"), folder.path(),
                                      QStringLiteral("%1.ogg").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(!path.isEmpty());
        files.append({ path, 0 });
    }
    const auto isKnown = [halfKnown](int index) { return halfKnown && index % 4 >= 2; };

    MediaDatabaseFixture library;
    QVERIFY(library.isValid());
    MediaDatabase *database = library.database();
    QList<MediaReadAhead::File> known;
    for (int i = 0; i < files.size(); ++i) {
        if (isKnown(i))
            known.append(files.at(i));
    }
    lookUp(database, known, 0);

    database->beginUpdate();
    {
        MediaReadAhead readAhead(database, files, false, threads);
        for (int i = 0; i < files.size(); ++i) {
            if (i > 0 && !isKnown(i) && !isKnown(i - 1))
                QVERIFY2(waitUntilRead(&readAhead, i, 10000),
                         qPrintable(QStringLiteral("file %1 was not read ahead").arg(i)));
            QVERIFY(readAhead.mediaID(i) > 0);
        }
    }
    database->endUpdate();
}

// The threads reading ahead keep what they read to themselves: a thread that
// holds the database's mutex for as long as it writes holds none of them up.
void TestMediaReadAhead::readsWhileAWriterHoldsTheDatabase()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QList<MediaReadAhead::File> files = makeFiles(folder.path(), 1);
    QVERIFY(files.size() > 3);

    MediaDatabaseFixture expectedLibrary;
    QVERIFY(expectedLibrary.isValid());
    const QList<int> expectedIDs = lookUp(expectedLibrary.database(), files, 0);

    MediaDatabaseFixture library;
    QVERIFY(library.isValid());
    MediaDatabase *database = library.database();
    QList<int> ids;
    database->beginUpdate();
    {
        MediaReadAhead readAhead(database, files, false, 1);
        ids.append(readAhead.mediaID(0));
        QSemaphore held;
        QSemaphore release;
        std::thread writer([database, &held, &release] {
            QMutexLocker locker(database->mutex());
            held.release();
            release.acquire();
        });
        held.acquire();
        // Reading one small file takes milliseconds, also under a sanitizer.
        const bool read = waitUntilRead(&readAhead, 1, 20000);
        release.release();
        writer.join();
        QVERIFY2(read, "the read-ahead waited for the database's mutex");
        for (int i = 1; i < readAhead.fileCount(); ++i)
            ids.append(readAhead.mediaID(i));
    }
    database->endUpdate();
    QCOMPARE(ids, expectedIDs);
    QCOMPARE(libraryContents(database), libraryContents(expectedLibrary.database()));
}

void TestMediaReadAhead::stoppedScanWritesOnlyWhatItLookedUp()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QList<MediaReadAhead::File> files = makeFiles(folder.path(), 8);
    QVERIFY(!files.isEmpty());
    const int lookedUp = 20;

    MediaDatabaseFixture expectedLibrary;
    QVERIFY(expectedLibrary.isValid());
    lookUp(expectedLibrary.database(), files.mid(0, lookedUp), 0);

    MediaDatabaseFixture library;
    QVERIFY(library.isValid());
    MediaDatabase *database = library.database();
    database->beginUpdate();
    {
        MediaReadAhead readAhead(database, files, false, 4);
        for (int i = 0; i < lookedUp; ++i)
            QVERIFY(readAhead.mediaID(i) > 0);
        // The scan stops with files read ahead waiting and others being read.
        QVERIFY(waitUntilRead(&readAhead, lookedUp + 1));
    }
    database->endUpdate();

    const QString expected = libraryContents(expectedLibrary.database());
    QVERIFY(expected.startsWith(QLatin1String("1|")));
    QCOMPARE(libraryContents(database), expected);
}

VELLORA_TEST_MAIN(TestMediaReadAhead)
#include "tst_mediareadahead.moc"
