/*
 * Drives MediaDatabase's lookup from path to media id against a real database and real files in a
 * temporary folder, with one TestMediaIdentifier registered for the "song" suffix whose recorded
 * calls show when a file is identified. Each test gets a fresh database and folder from init, and
 * songs are written with one fixed modification time so that time differences in the cases are
 * exact. The cases cover when a known file keeps its row or is identified again, hints, hash
 * collisions, reading a folder's rows once between beginUpdate and endUpdate, moved and copied
 * files, stored dates, and the item cache behind getMedia, mediaByID and deleteMediaIDs.
 * SqliteTest::Trace records the statements run on the connection, and several cases count them to
 * show which ones a lookup needs.
 */
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "sqlitetestsupport.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <limits>
#include <memory>

#include <unistd.h>

namespace {

// Files start with this modification time, in whole seconds, so that moves
// of exactly one or two seconds are exact.
const QDateTime baseTime(QDate(2021, 3, 4), QTime(10, 20, 30), Qt::UTC);

// QFile::setFileTime needs the file open, hence ReadWrite; false means either the open or the
// setting failed.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
            && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Runs the function on a thread of its own and waits for it.
template<typename Function>
void runOnThread(Function function)
{
    // Waits up to 30000 ms for the function, and the unique_ptr deletes the thread object when
    // this returns.
    std::unique_ptr<QThread> thread(QThread::create(function));
    thread->start();
    QVERIFY(thread->wait(30000));
}

} // namespace

// Turning paths into media ids on a real database with real folders in a
// temporary directory; the test identifier reads "KEY=value" files with the
// suffix "song".
class TestMediaLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newFileGetsRowAndIsIdentified();
    void unchangedFileKeepsRow_data();
    void unchangedFileKeepsRow();
    void changedFileIsIdentifiedAgainUnderItsID_data();
    void changedFileIsIdentifiedAgainUnderItsID();
    void forceIdentifiesUnchangedFileAgain();
    void unreadableFileIsIdentifiedAgainOnceReadable();
    void urlIsNeverIdentifiedAgain_data();
    void urlIsNeverIdentifiedAgain();
    void vanishedFileKeepsRow_data();
    void vanishedFileKeepsRow();
    void hintIDOfSamePathIsUsed();
    void hintIDOfDeletedRowFallsBackToHash();
    void hintIDOfOtherPathIsNotUsed();
    void collidingHashesGetTheirOwnRows_data();
    void collidingHashesGetTheirOwnRows();
    void scanOfKnownFolderReadsItsRowsOnce();
    void folderRowsGiveTotalsAndServeTheLookups();
    void folderRowsOfManyFolders_data();
    void folderRowsOfManyFolders();
    void typeOfRowJustWritten();
    void lookupsInOneUpdateFollowChanges_data();
    void lookupsInOneUpdateFollowChanges();

    void fileMovedToNewFolder();
    void lastFileMovedToKnownFolder();
    void fileMovedToKnownFolderKeepsOldFolderOfPresentFiles();
    void wholeFolderMoved();
    void copiedFileGetsNewID();
    void missingPathDoesNotTakeOverRowOfMissingFile();
    void movedFileLargerThanFourGiB();
    void moveDropsStaleItemFromCache();

    void modifiedDateByID();
    void storedDateOutsideAnyDate_data();
    void storedDateOutsideAnyDate();
    void findersWithoutRow();
    void getMedia_data();
    void getMedia();
    void getMediaOnOtherThreadGivesItemOfDatabaseThread();
    void cacheKeepsHundredMostRecentlyUsed();
    void mediaByIDOnDatabaseThreadUsesCache();
    void mediaByIDOnOtherThreadGivesFreshItems();
    void lookupOnWorkerThreadCachesItemForDatabaseThread();
    void deleteMediaIDs();
    void deleteMediaIDsOfEmptyListOpensNoTransaction();

private:
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    QString path(const QString &relative) const { return folder_->filePath(relative); }
    // Writes a song file with that title and the base modification time.
    QString writeSong(const QString &relative, const QString &title);
    // Identifies and commits the file without the lookup, so that its item
    // is not cached; returns its id.
    int storeUncached(const QString &file);
    // The folder text is stored ending in "/", so joining it with the file name gives the full
    // path.
    QString storedPath(int mediaID) const;
    QString storedTitle(int mediaID) const;
    // The table name goes straight into the SQL text; callers pass fixed names.
    int rowCount(const QString &table) const;
    // Writes the statistic directly, so a later rewrite of the row would show as a changed count.
    void setPlayCount(int mediaID, int playCount);
    int playCount(int mediaID) const;

    // Answers "song" files with everything; it is registered once and kept for all cases, which is
    // why init clears its calls.
    TestMediaIdentifier identifier_{ QStringLiteral("Lookup"), false };
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestMediaLookup::initTestCase()
{
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    // The registry is process-wide, so one registration serves every test.
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
}

void TestMediaLookup::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    identifier_.clearCalls();
}

void TestMediaLookup::cleanup()
{
    fixture_.reset();
    folder_.reset();
}

QString TestMediaLookup::writeSong(const QString &relative, const QString &title)
{
    QString file = path(relative);
    // Every song has the same artist and length line, so files differ only in the title and in the
    // size its length gives.
    const QByteArray contents = "TITLE=" + title.toUtf8() + "\nARTIST=Someone\n@length=200\n";
    // An empty path reports that the write or the time setting failed.
    if (!VelloraTest::writeFile(file, contents) || !setModified(file, baseTime))
        return QString();
    return file;
}

int TestMediaLookup::storeUncached(const QString &file)
{
    Media media(database());
    // identify and commit on a Media of its own store the row without the lookup, so the
    // database's cache never holds this item.
    media.identify(file);
    media.commit();
    return media.mediaID();
}

QString TestMediaLookup::storedPath(int mediaID) const
{
    return SqliteTest::value(db(),
                             QStringLiteral("SELECT location || filename FROM media JOIN "
                                            "media_location USING (location_id) WHERE media_id = "
                                            "?1;"),
                             { mediaID })
            .toString();
}

QString TestMediaLookup::storedTitle(int mediaID) const
{
    return SqliteTest::value(db(), QStringLiteral("SELECT title FROM media WHERE media_id = ?1;"),
                             { mediaID })
            .toString();
}

int TestMediaLookup::rowCount(const QString &table) const
{
    return SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM %1;").arg(table)).toInt();
}

void TestMediaLookup::setPlayCount(int mediaID, int playCount)
{
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET playcount = ?2 WHERE media_id = ?1;"),
                             { mediaID, playCount }),
             SQLITE_OK);
}

int TestMediaLookup::playCount(int mediaID) const
{
    return SqliteTest::value(db(),
                             QStringLiteral("SELECT playcount FROM media WHERE media_id = ?1;"),
                             { mediaID })
            .toInt();
}

// A file without read permission for the scanning user (the test takes the
// identity of "nobody" for it when it runs as root, to whom every file is
// readable) gets its row; its modification time stays the same once it is
// readable, and the next lookup reads it all the same.
void TestMediaLookup::unreadableFileIsIdentifiedAgainOnceReadable()
{
    const QString song = writeSong(QStringLiteral("a/locked.song"), QStringLiteral("Locked"));
    QVERIFY(!song.isEmpty());
    // With no permissions at all nothing can be read, while the file's modification time stays as
    // written.
    QVERIFY(QFile::setPermissions(song, QFileDevice::Permissions()));

    // Root reads any file whatever its permissions, so only then does the test switch to another
    // effective user.
    const bool root = ::geteuid() == 0;
    if (root) {
        // The song is reached through its folders; the database's journal
        // is opened for the transaction while this is still root.
        // (The group too: the group of the files is root's, which stays
        // this process's group.)
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // The temporary folder and a/ are opened to others so that the other user can reach the
        // file through them.
        QVERIFY(QFile::setPermissions(folder_->path(), open));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("a")), open));
        // The insert is a write, so the update's transaction is already writing before the user
        // changes.
        database()->beginUpdate();
        QCOMPARE(SqliteTest::exec(db(),
                                  QStringLiteral("INSERT INTO media_location (location) VALUES "
                                                 "('/made/');")),
                 SQLITE_OK);
        // Only the effective user changes; the real user stays root, so seteuid(0) below can
        // switch back.
        QCOMPARE(::seteuid(65534), 0);
    }
    const int id = database()->mediaIDForFile(song, 0, false);
    if (root) {
        // Back to root before endUpdate, which ends the transaction begun as root.
        QCOMPARE(::seteuid(0), 0);
        database()->endUpdate();
    }
    // The unreadable file still gets a row.
    QVERIFY(id > 0);
    QCOMPARE(storedPath(id), song);
    // No tags: the title is the file name.
    QCOMPARE(storedTitle(id), QStringLiteral("locked.song"));

    // Readable again, but setPermissions leaves the modification time as it was, so by time alone
    // the file looks unchanged.
    QVERIFY(QFile::setPermissions(song, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    identifier_.clearCalls();
    // The same id comes back and the file is read this time.
    QCOMPARE(database()->mediaIDForFile(song, 0, false), id);
    QCOMPARE(identifier_.identifyCalls(), QStringList{ song });
    QCOMPARE(storedTitle(id), QStringLiteral("Locked"));
    // The stored time is still the base time, so no change of time caused the new identification.
    QCOMPARE(database()->modifiedDateByID(id), baseTime);
}

void TestMediaLookup::newFileGetsRowAndIsIdentified()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    QVERIFY(!song.isEmpty());

    const int id = database()->mediaIDForFile(song, 0, false);

    QVERIFY(id > 0);
    QCOMPARE(identifier_.identifyCalls(), QStringList{ song });
    QCOMPARE(storedPath(id), song);
    QCOMPARE(storedTitle(id), QStringLiteral("One"));
    // The row's hash column equals what pathHash computes for the same full path, which is what
    // lookups by hash search for.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT hash FROM media WHERE media_id = ?1;"),
                               { id })
                     .toInt(),
             MediaDatabase::pathHash(song));
    QCOMPARE(database()->modifiedDateByID(id), baseTime);
    // The lookup leaves the new item in the cache.
    QVERIFY(database()->isMediaCached(id));

    const QString other = writeSong(QStringLiteral("a/two.song"), QStringLiteral("Two"));
    const int otherID = database()->mediaIDForFile(other, 0, false);
    QVERIFY(otherID > 0);
    QVERIFY(otherID != id);
    QCOMPARE(rowCount(QStringLiteral("media")), 2);
    // Both files sit in a/, so a single location row serves them.
    QCOMPARE(rowCount(QStringLiteral("media_location")), 1);
}

// Stored dates are whole seconds, file times have milliseconds: the
// difference counts in whole seconds, rounded towards zero.
void TestMediaLookup::unchangedFileKeepsRow_data()
{
    QTest::addColumn<qint64>("milliseconds");
    // The base time is exact to the second, so these offsets are the whole difference from the
    // stored date.
    QTest::newRow("same time") << qint64(0);
    QTest::newRow("one second later") << qint64(1000);
    QTest::newRow("one second earlier") << qint64(-1000);
    // 1999 ms counts as 1 second, still below the 2 that make a change.
    QTest::newRow("1.999 seconds later") << qint64(1999);
    QTest::newRow("1.999 seconds earlier") << qint64(-1999);
}

void TestMediaLookup::unchangedFileKeepsRow()
{
    QFETCH(qint64, milliseconds);
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    setPlayCount(id, 4);
    identifier_.clearCalls();

    // New contents that only a new identification would see.
    QVERIFY(VelloraTest::writeFile(song, "TITLE=Changed\n"));
    QVERIFY(setModified(song, baseTime.addMSecs(milliseconds)));

    QCOMPARE(database()->mediaIDForFile(song, 0, false), id);
    // The same with the row's own id as hint.
    QCOMPARE(database()->mediaIDForFile(song, id, false), id);
    QVERIFY(identifier_.identifyCalls().isEmpty());
    QCOMPARE(storedTitle(id), QStringLiteral("One"));
    // The statistic set before survives, so the row was not rewritten.
    QCOMPARE(playCount(id), 4);
    QCOMPARE(rowCount(QStringLiteral("media")), 1);
}

void TestMediaLookup::changedFileIsIdentifiedAgainUnderItsID_data()
{
    QTest::addColumn<qint64>("milliseconds");
    // Two whole seconds is the smallest difference that counts as a change.
    QTest::newRow("two seconds later") << qint64(2000);
    QTest::newRow("two seconds earlier") << qint64(-2000);
    // 2500 ms truncates to 2 seconds and counts as a change too.
    QTest::newRow("2.5 seconds later") << qint64(2500);
    QTest::newRow("a day later") << qint64(86400000);
    QTest::newRow("a day earlier") << qint64(-86400000);
}

void TestMediaLookup::changedFileIsIdentifiedAgainUnderItsID()
{
    QFETCH(qint64, milliseconds);
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    // What the listener did with the song outlives a new tag.
    const QList<QVariantList> statisticsBefore = SqliteTest::rows(
            db(),
            QStringLiteral("UPDATE media SET playcount = 7, rating = 4, lastplay_date = "
                           "1300000000, added_date = 1200000000 WHERE media_id = ?1 "
                           "RETURNING added_date, lastplay_date, playcount, rating;"),
            { id });
    // RETURNING hands back the values just written as one row, kept to compare after the new
    // identification.
    QCOMPARE(statisticsBefore.size(), 1);
    // Looking the item up puts the old one in the cache, so the test can show it is replaced.
    QCOMPARE(database()->mediaByID(id)->title(), QStringLiteral("One"));
    identifier_.clearCalls();

    QVERIFY(VelloraTest::writeFile(song, "TITLE=Changed\n@codec=changed\n"));
    QVERIFY(setModified(song, baseTime.addMSecs(milliseconds)));

    QCOMPARE(database()->mediaIDForFile(song, 0, false), id);
    QCOMPARE(identifier_.identifyCalls(), QStringList{ song });
    QCOMPARE(storedTitle(id), QStringLiteral("Changed"));
    // Stored in whole seconds, the milliseconds cut off.
    QCOMPARE(database()->modifiedDateByID(id),
             QDateTime::fromSecsSinceEpoch(baseTime.addMSecs(milliseconds).toMSecsSinceEpoch()
                                           / 1000));
    // The audio properties row is rewritten with the new codec.
    QCOMPARE(SqliteTest::value(
                     db(), QStringLiteral("SELECT acodec FROM media_audio WHERE media_id = ?1;"),
                     { id })
                     .toString(),
             QStringLiteral("changed"));
    QCOMPARE(rowCount(QStringLiteral("media")), 1);

    // Added date, last play, play count and rating are unchanged after the new identification.
    QCOMPARE(SqliteTest::rows(db(),
                              QStringLiteral("SELECT added_date, lastplay_date, playcount, rating "
                                             "FROM media WHERE media_id = ?1;"),
                              { id }),
             statisticsBefore);

    // The cache now holds the newly identified item, statistics included:
    // nothing of the old item's tags or date is left in it.
    const SharedMediaPointer after = database()->mediaByID(id);
    QCOMPARE(after->title(), QStringLiteral("Changed"));
    // The new contents have no ARTIST line, so an empty artist shows the cached item was rebuilt
    // from the new identification.
    QCOMPARE(after->artist(), QString());
    QCOMPARE(after->lastModified(), database()->modifiedDateByID(id));
    QCOMPARE(after->playCount(), 7);
    QCOMPARE(after->rating(), 4);
    QCOMPARE(after->lastPlayed(), QDateTime::fromSecsSinceEpoch(1300000000));
    QCOMPARE(after->addedDate(), QDateTime::fromSecsSinceEpoch(1200000000));
}

void TestMediaLookup::forceIdentifiesUnchangedFileAgain()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    identifier_.clearCalls();
    QVERIFY(VelloraTest::writeFile(song, "TITLE=Forced\n"));
    // The time is set back to the base time, so only force can lead to the new identification.
    QVERIFY(setModified(song, baseTime));

    // force makes the lookup read the file again under its old id, without a new row.
    QCOMPARE(database()->mediaIDForFile(song, 0, true), id);
    QCOMPARE(identifier_.identifyCalls(), QStringList{ song });
    QCOMPARE(storedTitle(id), QStringLiteral("Forced"));
    QCOMPARE(rowCount(QStringLiteral("media")), 1);
}

void TestMediaLookup::urlIsNeverIdentifiedAgain_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("http") << QStringLiteral("http://radio.example/live/stream.mp3");
    QTest::newRow("https") << QStringLiteral("https://radio.example/live");
}

void TestMediaLookup::urlIsNeverIdentifiedAgain()
{
    QFETCH(QString, url);
    // A URL gets a row although no file is read.
    const int id = database()->mediaIDForFile(url, 0, false);
    QVERIFY(id > 0);
    QCOMPARE(storedPath(id), url);
    setPlayCount(id, 9);

    QCOMPARE(database()->mediaIDForFile(url, 0, false), id);
    // Neither force nor a hint rewrites a URL's row; the play count set above stays.
    QCOMPARE(database()->mediaIDForFile(url, 0, true), id);
    QCOMPARE(database()->mediaIDForFile(url, id, true), id);
    QCOMPARE(playCount(id), 9);
    QCOMPARE(rowCount(QStringLiteral("media")), 1);
    // URLs never reach the identifiers.
    QVERIFY(identifier_.identifyCalls().isEmpty());
}

void TestMediaLookup::vanishedFileKeepsRow_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("unforced") << false;
    QTest::newRow("forced") << true;
}

// A file that disappears between the scan that found it and its lookup keeps
// its row, tags and statistics.
void TestMediaLookup::vanishedFileKeepsRow()
{
    QFETCH(bool, force);
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    setPlayCount(id, 3);
    identifier_.clearCalls();
    // The file is removed after it got its row, as between a scan and its lookup.
    QVERIFY(QFile::remove(song));

    // With or without force, the missing file returns its old id and its row is left as it was.
    QCOMPARE(database()->mediaIDForFile(song, 0, force), id);
    QVERIFY(identifier_.identifyCalls().isEmpty());
    QCOMPARE(storedTitle(id), QStringLiteral("One"));
    QCOMPARE(playCount(id), 3);
}

void TestMediaLookup::hintIDOfSamePathIsUsed()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    // Even a row whose hash no longer fits is found through the hint.
    QCOMPARE(SqliteTest::run(db(), QStringLiteral("UPDATE media SET hash = 5 WHERE media_id = ?1;"),
                             { id }),
             SQLITE_OK);
    // The trace starts here, so only the lookup's own statements are recorded.
    SqliteTest::Trace trace(db());

    QCOMPARE(database()->mediaIDForFile(song, id, false), id);
    const QString byHash = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByHashAndPath));
    // The statement that searches by hash never ran: the row named by the hint was taken for this
    // path without it.
    QVERIFY(!trace.statements().contains(byHash));
    QCOMPARE(rowCount(QStringLiteral("media")), 1);
}

void TestMediaLookup::hintIDOfDeletedRowFallsBackToHash()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    identifier_.clearCalls();

    // id + 100 has no row, so the lookup falls back to the hash, finds the real row unchanged, and
    // identifies nothing.
    QCOMPARE(database()->mediaIDForFile(song, id + 100, false), id);
    QVERIFY(identifier_.identifyCalls().isEmpty());
    QCOMPARE(rowCount(QStringLiteral("media")), 1);
}

// A hint from a stale list that names another file's row must not hand that
// row over to this path.
void TestMediaLookup::hintIDOfOtherPathIsNotUsed()
{
    const QString first = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const QString second = writeSong(QStringLiteral("b/two.song"), QStringLiteral("Two"));
    const int firstID = database()->mediaIDForFile(first, 0, false);

    // firstID is the row of another path: the lookup must leave it alone and make a new row.
    const int secondID = database()->mediaIDForFile(second, firstID, false);
    QVERIFY(secondID > 0);
    QVERIFY(secondID != firstID);
    QCOMPARE(storedPath(firstID), first);
    QCOMPARE(storedTitle(firstID), QStringLiteral("One"));
    QCOMPARE(storedPath(secondID), second);

    // The same with force, which would otherwise re-identify the other row.
    QCOMPARE(database()->mediaIDForFile(second, firstID, true), secondID);
    QCOMPARE(storedPath(firstID), first);
}

void TestMediaLookup::collidingHashesGetTheirOwnRows_data()
{
    QTest::addColumn<bool>("inOneUpdate");
    QTest::newRow("lookups one by one") << false;
    // As a scan makes them: the folder's rows are read at once.
    QTest::newRow("lookups in one update") << true;
}

// The path hash has 28 bits: different paths can share it. Each must still
// get a row of its own and find it again.
void TestMediaLookup::collidingHashesGetTheirOwnRows()
{
    QFETCH(bool, inOneUpdate);
    const QString folder = path(QStringLiteral("c/"));
    // seen maps each hash met so far to the name that gave it; the first repeat supplies the pair.
    QHash<int, QString> seen;
    QString first;
    QString second;
    // At most 26 × 26 two-letter names in folder c/; both loops stop as soon as a pair is found.
    for (char a = 'a'; a <= 'z' && second.isEmpty(); ++a) {
        for (char b = 'a'; b <= 'z' && second.isEmpty(); ++b) {
            const QString name = QString::fromLatin1(QByteArray() + a + b) + ".song";
            const int hash = MediaDatabase::pathHash(folder + name);
            if (seen.contains(hash)) {
                first = seen.value(hash);
                second = name;
            }
            seen.insert(hash, name);
        }
    }
    // The case rests on finding such a pair; without one it fails with this message.
    QVERIFY2(!second.isEmpty(), "no two short names with the same hash");
    // first and second turn here from bare names into full paths of written songs.
    first = writeSong(QStringLiteral("c/") + first, QStringLiteral("First"));
    second = writeSong(QStringLiteral("c/") + second, QStringLiteral("Second"));
    QCOMPARE(MediaDatabase::pathHash(first), MediaDatabase::pathHash(second));

    if (inOneUpdate)
        database()->beginUpdate();
    const int firstID = database()->mediaIDForFile(first, 0, false);
    const int secondID = database()->mediaIDForFile(second, 0, false);
    QVERIFY(firstID > 0);
    QVERIFY(secondID > 0);
    QVERIFY(secondID != firstID);
    QCOMPARE(storedPath(firstID), first);
    QCOMPARE(storedTitle(firstID), QStringLiteral("First"));
    QCOMPARE(storedPath(secondID), second);
    QCOMPARE(storedTitle(secondID), QStringLiteral("Second"));

    identifier_.clearCalls();
    QCOMPARE(database()->mediaIDForFile(first, 0, false), firstID);
    QCOMPARE(database()->mediaIDForFile(second, 0, false), secondID);
    // Each hint names the other colliding row; each lookup must still return its own.
    QCOMPARE(database()->mediaIDForFile(second, firstID, false), secondID);
    QCOMPARE(database()->mediaIDForFile(first, secondID, false), firstID);
    QVERIFY(identifier_.identifyCalls().isEmpty());

    // A changed file is identified again under its own id, not the other's.
    QVERIFY(setModified(second, baseTime.addSecs(10)));
    QCOMPARE(database()->mediaIDForFile(second, 0, false), secondID);
    QCOMPARE(identifier_.identifyCalls(), QStringList{ second });
    QCOMPARE(storedTitle(firstID), QStringLiteral("First"));
    QCOMPARE(rowCount(QStringLiteral("media")), 2);
    // endUpdate only where beginUpdate ran.
    if (inOneUpdate)
        database()->endUpdate();
}

// A scan looks up many files of a folder in one update: their rows are read
// once, and an unchanged file then costs no statement of its own, neither for
// its id nor for its type.
void TestMediaLookup::scanOfKnownFolderReadsItsRowsOnce()
{
    QStringList songs;
    QList<int> ids;
    // Four files in a/, each stored by its own lookup outside any update.
    for (const QString &name : { QStringLiteral("one"), QStringLiteral("two"),
                                 QStringLiteral("three"), QStringLiteral("four") }) {
        songs.append(writeSong(QStringLiteral("a/") + name + QStringLiteral(".song"), name));
        ids.append(database()->mediaIDForFile(songs.last(), 0, false));
    }
    identifier_.clearCalls();
    const QString byHash = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByHashAndPath));
    const QString folderRows = QString::fromLatin1(MediaDatabase::knownFolderStatementText());

    database()->beginUpdate();
    // The trace starts after beginUpdate, so only the lookups' and type reads' statements are
    // recorded.
    SqliteTest::Trace trace(db());
    for (int i = 0; i < songs.size(); ++i) {
        QCOMPARE(database()->mediaIDForFile(songs.at(i), 0, false), ids.at(i));
        QCOMPARE(database()->mediaType(ids.at(i)), int(Media::TypeAudio));
    }
    // The first file by itself, as a single lookup would be; the folder's
    // rows at the second.
    const QString fileType =
            QString::fromLatin1(MediaDatabase::statementText(MediaDatabase::StmtFileFactsByID));
    // Three statements serve four lookups and four type reads.
    QCOMPARE(trace.statements(), (QStringList{ byHash, fileType, folderRows }));
    database()->endUpdate();
    QVERIFY(identifier_.identifyCalls().isEmpty());
}

// A folder scan compares a folder's rows with the files it found there
// before it looks them up: the one read of the rows serves both.
void TestMediaLookup::folderRowsGiveTotalsAndServeTheLookups()
{
    QStringList songs;
    QList<int> ids;
    // Stored in this order; by name "a", "b", "c", "\u00e9" (bytes C3 A9),
    // "\U0001f3b5" (F0 9F 8E B5).
    for (const QString &name :
         { QStringLiteral("c"), QStringLiteral("\U0001f3b5"), QStringLiteral("a"),
           QStringLiteral("\u00e9"), QStringLiteral("b") }) {
        songs.append(writeSong(QStringLiteral("f/") + name + QStringLiteral(".song"), name));
        ids.append(database()->mediaIDForFile(songs.last(), 0, false));
    }
    // byName lists the ids in the byte order of their names; a, b, c, é and the last name were
    // stored third, fifth, first, fourth and second.
    const MediaIDList byName{ ids.at(2), ids.at(4), ids.at(0), ids.at(3), ids.at(1) };
    // Sizes beyond 32 bits wrap as the scan's own sum does.
    const qint64 big = (qint64(1) << 32) + 5;
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET filesize = ?2 WHERE media_id = ?1;"),
                             { ids.at(0), big }),
             SQLITE_OK);
    // Only the low 32 bits of big count, so 2^32 + 5 contributes 5, and each other file's size is
    // added modulo 2^32.
    quint32 sum = quint32(quint64(big));
    for (int i = 1; i < songs.size(); ++i)
        sum += quint32(QFileInfo(songs.at(i)).size());
    identifier_.clearCalls();
    const QString folderRows = QString::fromLatin1(MediaDatabase::knownFolderStatementText());
    const QString folder = path(QStringLiteral("f/"));

    // Outside an update the rows are read and not kept.
    MediaDatabase::FolderRows rows;
    {
        SqliteTest::Trace trace(db());
        QVERIFY(database()->folderRows(folder, &rows));
        QCOMPARE(trace.statements(), QStringList{ folderRows });
    }
    QCOMPARE(rows.count, 5);
    // The sum is compared as a signed 32-bit number.
    QCOMPARE(rows.sizeSum, qint32(sum));
    QCOMPARE(rows.idsByName, byName);

    database()->beginUpdate();
    {
        SqliteTest::Trace trace(db());
        // Inside the update the same read happens once more, and its rows then answer every lookup
        // below.
        QVERIFY(database()->folderRows(folder, &rows));
        QCOMPARE(rows.count, 5);
        QCOMPARE(rows.sizeSum, qint32(sum));
        QCOMPARE(rows.idsByName, byName);
        // Every file of the folder is found among the rows read, the first
        // one too, and so is its type.
        for (int i = songs.size() - 1; i >= 0; --i) {
            QCOMPARE(database()->mediaIDForFile(songs.at(i), 0, false), ids.at(i));
            QCOMPARE(database()->mediaType(ids.at(i)), int(Media::TypeAudio));
        }
        // Still the one folder read: neither a lookup nor a type read needed a statement of its
        // own.
        QCOMPARE(trace.statements(), QStringList{ folderRows });
    }
    // A folder the library does not know.
    QVERIFY(database()->folderRows(path(QStringLiteral("none/")), &rows));
    QCOMPARE(rows.count, 0);
    QCOMPARE(rows.sizeSum, 0);
    QVERIFY(rows.idsByName.isEmpty());
    database()->endUpdate();
    QVERIFY(identifier_.identifyCalls().isEmpty());
}

void TestMediaLookup::folderRowsOfManyFolders_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("inUpdate");
    QTest::newRow("one folder") << 1 << false;
    // KnownFolderBatch folders are read by one statement; these rows sit at and just past that
    // boundary.
    QTest::newRow("one full batch") << MediaDatabase::KnownFolderBatch << false;
    QTest::newRow("a batch and one more") << MediaDatabase::KnownFolderBatch + 1 << false;
    QTest::newRow("three batches, in an update") << 2 * MediaDatabase::KnownFolderBatch + 5 << true;
}

// Many folders' rows read together are each folder's rows as a read of that
// folder alone gives them, whichever batch its rows came in; in an update
// they serve the lookups of the folders' files as well.
void TestMediaLookup::folderRowsOfManyFolders()
{
    QFETCH(int, folders);
    QFETCH(bool, inUpdate);
    // Folder i holds i % 3 + 1 files; names beyond ASCII in some, since the
    // rows are told apart by their folder's bytes.
    QStringList directories;
    QStringList songs;
    QList<int> ids;
    for (int folder = 0; folder < folders; ++folder) {
        // Zero-padded to three digits: folder 7 becomes "007".
        const QString number = QStringLiteral("%1").arg(folder, 3, 10, QLatin1Char('0'));
        // Folders whose number leaves 1 or 3 after division by 5 get names beyond ASCII.
        const QString name = folder % 5 == 1 ? QStringLiteral("f\u00e9") + number + u'/'
                : folder % 5 == 3            ? QStringLiteral("\U0001f3b5") + number + u'/'
                                             : QStringLiteral("f") + number + u'/';
        directories.append(path(name));
        // folder % 3 + 1 files: folder 0 holds one, folder 1 two, folder 2 three, folder 3 one
        // again.
        for (int file = 0; file <= folder % 3; ++file) {
            songs.append(writeSong(name + QString::asprintf("s%d.song", file),
                                   QString::asprintf("%d-%d", folder, file)));
            ids.append(database()->mediaIDForFile(songs.last(), 0, false));
        }
    }
    // A folder the library does not know, and one named twice.
    const qsizetype unknown = directories.size() / 2;
    directories.insert(unknown, path(QStringLiteral("none/")));
    // The first folder is named again at the end.
    directories.append(directories.first());
    QList<MediaDatabase::FolderRows> expected;
    // Each expected entry comes from a read of that folder alone, before any update.
    for (const QString &directory : directories) {
        MediaDatabase::FolderRows rows;
        QVERIFY(database()->folderRows(directory, &rows));
        expected.append(rows);
    }
    QCOMPARE(expected.at(unknown).count, 0);
    identifier_.clearCalls();

    if (inUpdate)
        database()->beginUpdate();
    QList<MediaDatabase::FolderRows> rows;
    {
        SqliteTest::Trace trace(db());
        QVERIFY(database()->folderRows(directories, &rows));
        // Every folder once, however often it is named.
        const int distinct = folders + 1;
        const int batches =
                (distinct + MediaDatabase::KnownFolderBatch - 1) / MediaDatabase::KnownFolderBatch;
        QCOMPARE(trace.statements(),
                 QStringList(batches,
                             QString::fromLatin1(MediaDatabase::knownFoldersStatementText())));
    }
    // One result per name given, repeats included, in the order given.
    QCOMPARE(rows.size(), directories.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).count, expected.at(i).count);
        QCOMPARE(rows.at(i).sizeSum, expected.at(i).sizeSum);
        QCOMPARE(rows.at(i).idsByName, expected.at(i).idsByName);
    }
    if (inUpdate) {
        // Every file and its type found among the rows read, without a
        // statement of its own.
        SqliteTest::Trace trace(db());
        for (int i = int(songs.size()) - 1; i >= 0; --i) {
            QCOMPARE(database()->mediaIDForFile(songs.at(i), 0, false), ids.at(i));
            QCOMPARE(database()->mediaType(ids.at(i)), int(Media::TypeAudio));
        }
        // Not a single statement: every folder's rows were read before the first lookup.
        QCOMPARE(trace.statements(), QStringList());
        database()->endUpdate();
    }
    QVERIFY(identifier_.identifyCalls().isEmpty());
}

// A scan asks for the type of each file it looked up: the row a lookup has
// just written tells it without a statement of its own, as long as nothing
// was written after it.
void TestMediaLookup::typeOfRowJustWritten()
{
    const QString one = writeSong(QStringLiteral("w/one.song"), QStringLiteral("One"));
    const QString two = writeSong(QStringLiteral("w/two.song"), QStringLiteral("Two"));
    const QString fileType =
            QString::fromLatin1(MediaDatabase::statementText(MediaDatabase::StmtFileFactsByID));

    database()->beginUpdate();
    SqliteTest::Trace trace(db());
    const int oneID = database()->mediaIDForFile(one, 0, false);
    QVERIFY(oneID > 0);
    // The type of the row this lookup just wrote needs no statement.
    QCOMPARE(database()->mediaType(oneID), int(Media::TypeAudio));
    QCOMPARE(trace.statements().count(fileType), 0);

    // Another row written since: the first one's type is read.
    const int twoID = database()->mediaIDForFile(two, 0, false);
    // two's row was written since, so one's type is read: the count is now 1.
    QCOMPARE(database()->mediaType(oneID), int(Media::TypeAudio));
    QCOMPARE(trace.statements().count(fileType), 1);

    // A write of the row itself after the lookup is seen.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET type = ?2 WHERE media_id = ?1;"),
                             { twoID, int(Media::TypeVideo) }),
             SQLITE_OK);
    // After a direct UPDATE of two's row the type is read again and shows video; the count is now
    // 2.
    QCOMPARE(database()->mediaType(twoID), int(Media::TypeVideo));
    QCOMPARE(trace.statements().count(fileType), 2);
    database()->endUpdate();

    // Outside an update every answer is read.
    trace.clear();
    // trace.clear() empties the record while the trace keeps running, so the count below starts
    // again from 0.
    const QString three = writeSong(QStringLiteral("w/three.song"), QStringLiteral("Three"));
    const int threeID = database()->mediaIDForFile(three, 0, false);
    QCOMPARE(database()->mediaType(threeID), int(Media::TypeAudio));
    // Outside the update even the row just written has its type read.
    QCOMPARE(trace.statements().count(fileType), 1);
}

void TestMediaLookup::lookupsInOneUpdateFollowChanges_data()
{
    QTest::addColumn<QString>("change");
    // What happens after the folder's rows were read inside the update; the
    // lookups then must see the library and the files as they are.
    QTest::newRow("changed file") << QStringLiteral("changed");
    QTest::newRow("file deleted") << QStringLiteral("vanished");
    QTest::newRow("file added") << QStringLiteral("added");
    QTest::newRow("row deleted") << QStringLiteral("row deleted");
    QTest::newRow("file moved away, another in its place") << QStringLiteral("moved");
    QTest::newRow("folder renamed, another file at an old path")
            << QStringLiteral("folder renamed");
    QTest::newRow("folder's row deleted") << QStringLiteral("location deleted");
    // Not a change: a library where two rows name one file.
    QTest::newRow("two rows of one file") << QStringLiteral("two rows");
}

void TestMediaLookup::lookupsInOneUpdateFollowChanges()
{
    QFETCH(QString, change);
    const QString one = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const QString two = writeSong(QStringLiteral("a/two.song"), QStringLiteral("Two"));
    const QString three = writeSong(QStringLiteral("a/three.song"), QStringLiteral("Three"));
    const int oneID = database()->mediaIDForFile(one, 0, false);
    const int twoID = database()->mediaIDForFile(two, 0, false);
    const int threeID = database()->mediaIDForFile(three, 0, false);
    // Play count 5 on three shows whether its row keeps its statistics through each change.
    setPlayCount(threeID, 5);
    int sameFileID = 0;
    if (change == QLatin1String("two rows")) {
        // A second row copying three's hash, folder, name, type and date, so that two rows name
        // the same file.
        sameFileID = SqliteTest::value(db(),
                                       QStringLiteral("INSERT INTO media (hash, location_id, "
                                                      "filename, type, modified_date) SELECT hash, "
                                                      "location_id, filename, type, modified_date "
                                                      "FROM media WHERE media_id = ?1 RETURNING "
                                                      "media_id;"),
                                       { threeID })
                             .toInt();
        // The copy's id is higher, so the two rows can be told apart below.
        QVERIFY(sameFileID > threeID);
    }
    identifier_.clearCalls();

    database()->beginUpdate();
    QCOMPARE(database()->mediaIDForFile(one, 0, false), oneID);
    // With another row's id as hint, two's own row must still come back; by now the folder's rows
    // have been read, and every change below comes after that read.
    QCOMPARE(database()->mediaIDForFile(two, oneID, false), twoID);

    if (change == QLatin1String("changed")) {
        QVERIFY(VelloraTest::writeFile(three, "TITLE=Changed\n"));
        QVERIFY(setModified(three, baseTime.addSecs(10)));
        // The file's time moved 10 seconds, so it is identified again under its old id, keeping
        // its play count.
        QCOMPARE(database()->mediaIDForFile(three, threeID, false), threeID);
        QCOMPARE(identifier_.identifyCalls(), QStringList{ three });
        QCOMPARE(storedTitle(threeID), QStringLiteral("Changed"));
        QCOMPARE(playCount(threeID), 5);
        // Identified once, and then known as it is now.
        QCOMPARE(database()->mediaIDForFile(three, 0, false), threeID);
        // The second lookup does not identify again: the new date now counts as known within the
        // update.
        QCOMPARE(identifier_.identifyCalls(), QStringList{ three });
    } else if (change == QLatin1String("vanished")) {
        QVERIFY(QFile::remove(three));
        // The deleted file keeps its row, title and play count even inside the update.
        QCOMPARE(database()->mediaIDForFile(three, 0, false), threeID);
        QVERIFY(identifier_.identifyCalls().isEmpty());
        QCOMPARE(storedTitle(threeID), QStringLiteral("Three"));
        QCOMPARE(playCount(threeID), 5);
    } else if (change == QLatin1String("added")) {
        const QString four = writeSong(QStringLiteral("a/four.song"), QStringLiteral("Four"));
        // four was not among the rows read earlier, yet it gets its own row and is found again
        // without a second identification.
        const int fourID = database()->mediaIDForFile(four, 0, false);
        QVERIFY(fourID > 0);
        QVERIFY(fourID != oneID && fourID != twoID && fourID != threeID);
        QCOMPARE(database()->mediaIDForFile(four, 0, false), fourID);
        QCOMPARE(database()->mediaIDForFile(three, 0, false), threeID);
        QCOMPARE(identifier_.identifyCalls(), QStringList{ four });
        QCOMPARE(storedPath(fourID), four);
        QCOMPARE(rowCount(QStringLiteral("media")), 4);
    } else if (change == QLatin1String("row deleted")) {
        database()->deleteMediaIDs({ threeID });
        // The deleted row's type reads as -1, though the row was among those read earlier.
        QCOMPARE(database()->mediaType(threeID), -1);
        // The file then gets a new row with its tags read again.
        const int newID = database()->mediaIDForFile(three, 0, false);
        QVERIFY(newID > 0);
        QCOMPARE(storedPath(newID), three);
        QCOMPARE(storedTitle(newID), QStringLiteral("Three"));
        QCOMPARE(database()->mediaType(newID), int(Media::TypeAudio));
    } else if (change == QLatin1String("moved")) {
        QVERIFY(QDir().mkpath(path(QStringLiteral("b"))));
        const QString moved = path(QStringLiteral("b/three.song"));
        QVERIFY(QFile::rename(three, moved));
        // The file in b/ is found as three's row, moved.
        QCOMPARE(database()->mediaIDForFile(moved, 0, false), threeID);
        QVERIFY(!writeSong(QStringLiteral("a/three.song"), QStringLiteral("Other")).isEmpty());
        // "Other" has as many bytes as "Three", so the later time is what sets the new file apart
        // from what was stored for this path.
        QVERIFY(setModified(three, baseTime.addSecs(100)));
        const int otherID = database()->mediaIDForFile(three, 0, false);
        QVERIFY(otherID != threeID);
        QCOMPARE(storedPath(otherID), three);
        QCOMPARE(storedTitle(otherID), QStringLiteral("Other"));
        QCOMPARE(storedPath(threeID), moved);
        QCOMPARE(storedTitle(threeID), QStringLiteral("Three"));
        QCOMPARE(playCount(threeID), 5);
    } else if (change == QLatin1String("folder renamed")) {
        QVERIFY(QDir().rename(path(QStringLiteral("a")), path(QStringLiteral("r"))));
        const QString renamed = path(QStringLiteral("r/three.song"));
        // Both files of the renamed folder keep their old ids under the new paths.
        QCOMPARE(database()->mediaIDForFile(renamed, 0, false), threeID);
        QCOMPARE(database()->mediaIDForFile(path(QStringLiteral("r/two.song")), 0, false), twoID);
        QVERIFY(!writeSong(QStringLiteral("a/two.song"), QStringLiteral("Other")).isEmpty());
        // The new file at two's old path is given a later time so it differs from two's old row.
        QVERIFY(setModified(two, baseTime.addSecs(100)));
        const int otherID = database()->mediaIDForFile(two, 0, false);
        QVERIFY(otherID != twoID);
        QCOMPARE(storedPath(otherID), two);
        QCOMPARE(storedTitle(otherID), QStringLiteral("Other"));
        QCOMPARE(storedPath(twoID), path(QStringLiteral("r/two.song")));
        QCOMPARE(storedTitle(twoID), QStringLiteral("Two"));
        QCOMPARE(storedPath(threeID), renamed);
        // Only the new file is identified; the files of the renamed folder are not read again.
        QCOMPARE(identifier_.identifyCalls(), QStringList{ two });
    } else if (change == QLatin1String("location deleted")) {
        // Deleting a/'s location row leaves the media rows of one, two and three pointing at no
        // folder.
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("DELETE FROM media_location WHERE location = ?1;"),
                                 { path(QStringLiteral("a/")) }),
                 SQLITE_OK);
        // The old rows name no file any more; the file gets a row that does.
        const int newID = database()->mediaIDForFile(three, 0, false);
        QVERIFY(newID > 0);
        QCOMPARE(storedPath(newID), three);
    } else if (change == QLatin1String("two rows")) {
        const int id = database()->mediaIDForFile(three, 0, false);
        // Without a hint either row of the file may come back; with three's id as hint, three's
        // row does.
        QVERIFY(id == threeID || id == sameFileID);
        QCOMPARE(database()->mediaIDForFile(three, threeID, false), threeID);
        QVERIFY(identifier_.identifyCalls().isEmpty());
        // No row is added or merged: three rows plus the copy.
        QCOMPARE(rowCount(QStringLiteral("media")), 4);
    } else {
        QFAIL("unknown change");
    }
    database()->endUpdate();
}

void TestMediaLookup::fileMovedToNewFolder()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const QString stays = writeSong(QStringLiteral("a/stays.song"), QStringLiteral("Stays"));
    const int id = database()->mediaIDForFile(song, 0, false);
    const int staysID = database()->mediaIDForFile(stays, 0, false);
    setPlayCount(id, 6);
    // The old location id is kept to check below that stays.song still uses it.
    const qint64 oldLocation =
            SqliteTest::value(db(),
                              QStringLiteral("SELECT location_id FROM media WHERE media_id = ?1;"),
                              { id })
                    .toLongLong();
    identifier_.clearCalls();

    QVERIFY(QDir().mkpath(path(QStringLiteral("new"))));
    const QString moved = path(QStringLiteral("new/one.song"));
    QVERIFY(QFile::rename(song, moved));

    // Found as the same row under the new path, keeping its title and play count, without
    // identification.
    QCOMPARE(database()->mediaIDForFile(moved, 0, false), id);
    QVERIFY(identifier_.identifyCalls().isEmpty());
    QCOMPARE(storedPath(id), moved);
    QCOMPARE(storedTitle(id), QStringLiteral("One"));
    QCOMPARE(playCount(id), 6);
    QCOMPARE(storedPath(staysID), stays);
    // A new location row for new/, while a/ stays because stays.song still lives there.
    QCOMPARE(rowCount(QStringLiteral("media_location")), 2);
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT location_id FROM media WHERE media_id = ?1;"),
                               { staysID })
                     .toLongLong(),
             oldLocation);

    // The row now carries the hash of its new path.
    int byHash = 0;
    // nullptr skips the date, which this check does not need.
    QVERIFY(database()->findMediaByHash(MediaDatabase::pathHash(moved), &byHash, nullptr));
    QCOMPARE(byHash, id);
    QCOMPARE(database()->mediaIDForFile(moved, 0, false), id);
    // The second lookup found the row again; the move added no media row.
    QCOMPARE(rowCount(QStringLiteral("media")), 2);
}

void TestMediaLookup::lastFileMovedToKnownFolder()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const QString known = writeSong(QStringLiteral("b/known.song"), QStringLiteral("Known"));
    const int id = database()->mediaIDForFile(song, 0, false);
    database()->mediaIDForFile(known, 0, false);
    // a/ and b/ each have a location row before the move.
    QCOMPARE(rowCount(QStringLiteral("media_location")), 2);

    const QString moved = path(QStringLiteral("b/one.song"));
    QVERIFY(QFile::rename(song, moved));

    // The moved file takes b/'s existing location row.
    QCOMPARE(database()->mediaIDForFile(moved, 0, false), id);
    QCOMPARE(storedPath(id), moved);
    // The emptied folder's row is gone.
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT location FROM media_location;")),
             QVariantList{ path(QStringLiteral("b/")) });
}

void TestMediaLookup::fileMovedToKnownFolderKeepsOldFolderOfPresentFiles()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const QString stays = writeSong(QStringLiteral("a/stays.song"), QStringLiteral("Stays"));
    const QString known = writeSong(QStringLiteral("b/known.song"), QStringLiteral("Known"));
    const int id = database()->mediaIDForFile(song, 0, false);
    const int staysID = database()->mediaIDForFile(stays, 0, false);
    database()->mediaIDForFile(known, 0, false);

    const QString moved = path(QStringLiteral("b/one.song"));
    QVERIFY(QFile::rename(song, moved));

    QCOMPARE(database()->mediaIDForFile(moved, 0, false), id);
    QCOMPARE(storedPath(id), moved);
    QCOMPARE(storedPath(staysID), stays);
    // Still two location rows: a/ kept for stays.song, and b/ reused without a new row.
    QCOMPARE(rowCount(QStringLiteral("media_location")), 2);
}

void TestMediaLookup::wholeFolderMoved()
{
    const QString first = writeSong(QStringLiteral("album/first.song"), QStringLiteral("First"));
    const QString second = writeSong(QStringLiteral("album/second.song"), QStringLiteral("Second"));
    const int firstID = database()->mediaIDForFile(first, 0, false);
    const int secondID = database()->mediaIDForFile(second, 0, false);
    // Only one location row exists here, so this reads its id.
    const QVariant locationID =
            SqliteTest::value(db(), QStringLiteral("SELECT location_id FROM media_location;"));
    identifier_.clearCalls();

    QVERIFY(QDir().rename(path(QStringLiteral("album")), path(QStringLiteral("renamed"))));
    const QString movedFirst = path(QStringLiteral("renamed/first.song"));
    const QString movedSecond = path(QStringLiteral("renamed/second.song"));

    // Only the first file is looked up here.
    QCOMPARE(database()->mediaIDForFile(movedFirst, 0, false), firstID);
    // The folder's one location row took the new path, and the second file
    // moved along with the first, hash and all.
    const QList<QVariantList> expected{ { locationID, path(QStringLiteral("renamed/")) } };
    QCOMPARE(SqliteTest::rows(db(),
                              QStringLiteral("SELECT location_id, location FROM "
                                             "media_location;")),
             expected);
    QCOMPARE(storedPath(secondID), movedSecond);
    int byHash = 0;
    // The second row already carries the hash of its new path, before any lookup of its own.
    QVERIFY(database()->findMediaByHash(MediaDatabase::pathHash(movedSecond), &byHash, nullptr));
    QCOMPARE(byHash, secondID);

    QCOMPARE(database()->mediaIDForFile(movedSecond, 0, false), secondID);
    QVERIFY(identifier_.identifyCalls().isEmpty());
    QCOMPARE(rowCount(QStringLiteral("media")), 2);
}

void TestMediaLookup::copiedFileGetsNewID()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    setPlayCount(id, 2);
    identifier_.clearCalls();

    QVERIFY(QDir().mkpath(path(QStringLiteral("copy"))));
    const QString copy = path(QStringLiteral("copy/one.song"));
    QVERIFY(QFile::copy(song, copy));
    // The copy gets the original's time and has its size, but the original still exists at its own
    // path.
    QVERIFY(setModified(copy, baseTime));

    // The copy must get a row of its own and be identified.
    const int copyID = database()->mediaIDForFile(copy, 0, false);
    QVERIFY(copyID > 0);
    QVERIFY(copyID != id);
    QCOMPARE(identifier_.identifyCalls(), QStringList{ copy });
    QCOMPARE(storedPath(id), song);
    QCOMPARE(playCount(id), 2);
    QCOMPARE(storedPath(copyID), copy);
    // The new row starts with play count 0; the original keeps its 2.
    QCOMPARE(playCount(copyID), 0);
    QCOMPARE(rowCount(QStringLiteral("media")), 2);
}

// A missing path has size 0 and no time, like the row of another missing
// file of that name; it is no moved file and gets a row of its own.
void TestMediaLookup::missingPathDoesNotTakeOverRowOfMissingFile()
{
    const QString first = path(QStringLiteral("gone/x.song"));
    const QString second = path(QStringLiteral("elsewhere/x.song"));
    // Neither path exists; the first still gets a row.
    const int firstID = database()->mediaIDForFile(first, 0, false);
    QCOMPARE(storedPath(firstID), first);

    int moved = 0;
    QDateTime modified;
    // findMovedMedia must not offer the first missing file's row for the second missing path.
    QVERIFY(!database()->findMovedMedia(second, &moved, &modified));
    const int secondID = database()->mediaIDForFile(second, 0, false);
    QVERIFY(secondID != firstID);
    QCOMPARE(storedPath(firstID), first);
    QCOMPARE(storedPath(secondID), second);
}

void TestMediaLookup::movedFileLargerThanFourGiB()
{
    // A sparse file: its size is what counts, not its blocks. The suffix is
    // one the identifier does not read.
    const qint64 size = (qint64(1) << 32) + 100;
    const QString big = path(QStringLiteral("a/big.raw"));
    QVERIFY(VelloraTest::writeFile(big, QByteArray()));
    {
        QFile file(big);
        // resize extends the empty file without writing data.
        QVERIFY(file.resize(size));
    }
    QVERIFY(setModified(big, baseTime));
    // The suffix "raw" has no answer, so the row is made without identification but with the full
    // 64-bit size.
    const int id = database()->mediaIDForFile(big, 0, false);
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT filesize FROM media WHERE media_id = ?1;"),
                               { id })
                     .toLongLong(),
             size);
    // A row whose size matches only the low 32 bits must not be taken.
    const QString small = path(QStringLiteral("s/big.raw"));
    QVERIFY(VelloraTest::writeFile(small, QByteArray(100, 'x')));
    QVERIFY(setModified(small, baseTime));
    // Same name, same time, and a size equal to the big file's low 32 bits.
    const int smallID = database()->mediaIDForFile(small, 0, false);

    const QString moved = path(QStringLiteral("b/big.raw"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("b"))));
    QVERIFY(QFile::rename(big, moved));

    // Only the full 64-bit size matches: the big file's row is taken and the small file's row
    // stays where it was.
    QCOMPARE(database()->mediaIDForFile(moved, 0, false), id);
    QCOMPARE(storedPath(id), moved);
    QCOMPARE(storedPath(smallID), small);
}

void TestMediaLookup::moveDropsStaleItemFromCache()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    // held keeps the cached item alive across the move.
    const SharedMediaPointer held = database()->mediaByID(id);
    QCOMPARE(held->location(), song);

    QVERIFY(QDir().rename(path(QStringLiteral("a")), path(QStringLiteral("b"))));
    const QString moved = path(QStringLiteral("b/one.song"));
    QCOMPARE(database()->mediaIDForFile(moved, 0, false), id);

    // The cache now gives a new item with the new path.
    QCOMPARE(database()->mediaByID(id)->location(), moved);
    // Whoever held the old item keeps it.
    QCOMPARE(held->location(), song);
}

void TestMediaLookup::modifiedDateByID()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    QCOMPARE(database()->modifiedDateByID(id), baseTime);
    // id + 1 has no row and gives a null date.
    QVERIFY(database()->modifiedDateByID(id + 1).isNull());

    // A row without a date reads as the start of 1970, a valid date.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET modified_date = NULL WHERE media_id "
                                            "= ?1;"),
                             { id }),
             SQLITE_OK);
    const QDateTime epoch = database()->modifiedDateByID(id);
    QVERIFY(epoch.isValid());
    QCOMPARE(epoch.toSecsSinceEpoch(), 0);
    // That date comes back in local time, not UTC.
    QCOMPARE(epoch.timeSpec(), Qt::LocalTime);

    // Such a row counts as changed against the real file.
    identifier_.clearCalls();
    // The NULL date differs from the file's time, so the file is read again.
    QCOMPARE(database()->mediaIDForFile(song, 0, false), id);
    QCOMPARE(identifier_.identifyCalls(), QStringList{ song });
}

void TestMediaLookup::storedDateOutsideAnyDate_data()
{
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<bool>("identifiedAgain");

    // Seconds whose milliseconds do not fit 64 bits make no valid date,
    // which compares as no difference at all.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << false;
    // max / 1000 + 1 seconds times 1000 exceeds the largest qint64: the first value without a
    // millisecond date.
    QTest::newRow("first without milliseconds")
            << std::numeric_limits<qint64>::max() / 1000 + 1 << false;
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << false;
    // A date that exists but lies too far away to subtract is a change.
    QTest::newRow("last with milliseconds") << std::numeric_limits<qint64>::max() / 1000 << true;
    QTest::newRow("first with milliseconds") << std::numeric_limits<qint64>::min() / 1000 << true;
}

void TestMediaLookup::storedDateOutsideAnyDate()
{
    QFETCH(qint64, stored);
    QFETCH(bool, identifiedAgain);

    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET modified_date = ?2 WHERE media_id "
                                            "= ?1;"),
                             { id, stored }),
             SQLITE_OK);
    identifier_.clearCalls();

    QCOMPARE(database()->mediaIDForFile(song, 0, false), id);
    // One identification where the stored value counts as a change, none otherwise.
    QCOMPARE(identifier_.identifyCalls().size(), identifiedAgain ? 1 : 0);
}

void TestMediaLookup::findersWithoutRow()
{
    // -1 and a null date show whether a finder that finds nothing leaves its outputs alone.
    int id = -1;
    QDateTime modified;
    QVERIFY(!database()->findMediaByHash(12345, &id, &modified));
    QVERIFY(!database()->findMediaByPath(path(QStringLiteral("none.song")), &id, &modified));
    // A URL is never found as a moved file.
    QVERIFY(!database()->findMovedMedia(QStringLiteral("http://radio.example/x"), &id, &modified));
    QCOMPARE(id, -1);
    QVERIFY(modified.isNull());

    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int stored = database()->mediaIDForFile(song, 0, false);
    QVERIFY(database()->findMediaByPath(song, &id, &modified));
    QCOMPARE(id, stored);
    QCOMPARE(modified, baseTime);
}

void TestMediaLookup::getMedia_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("loadDirect");
    QTest::addColumn<bool>("useCache");
    QTest::addColumn<bool>("expectItem");

    // By these rows, loadDirect gives an item for any id, while without it only an id with a row
    // gives one.
    QTest::newRow("stored, direct, cached") << true << true << true << true;
    QTest::newRow("stored, direct") << true << true << false << true;
    QTest::newRow("stored, if exists, cached") << true << false << true << true;
    QTest::newRow("stored, if exists") << true << false << false << true;
    QTest::newRow("unknown, direct, cached") << false << true << true << true;
    QTest::newRow("unknown, direct") << false << true << false << true;
    QTest::newRow("unknown, if exists, cached") << false << false << true << false;
    QTest::newRow("unknown, if exists") << false << false << false << false;
}

void TestMediaLookup::getMedia()
{
    QFETCH(bool, existing);
    QFETCH(bool, loadDirect);
    QFETCH(bool, useCache);
    QFETCH(bool, expectItem);

    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    // Stored without the cache, so cache state below comes from getMedia alone.
    int id = storeUncached(song);
    QVERIFY(id > 0);
    // 50 beyond the only row's id, so no row has it.
    if (!existing)
        id += 50;

    const SharedMediaPointer media = database()->getMedia(id, loadDirect, useCache);
    QCOMPARE(!media.isNull(), expectItem);
    if (media) {
        QCOMPARE(media->mediaID(), id);
        // An item made for an id without a row has empty location and title.
        QCOMPARE(media->location(), existing ? song : QString());
        QCOMPARE(media->title(), existing ? QStringLiteral("One") : QString());
        // The item lives on the thread that owns the database.
        QCOMPARE(media->thread(), database()->thread());
    }
    // Cached exactly when the cache was asked for and an item came back, and then the cache gives
    // this very item.
    QCOMPARE(database()->isMediaCached(id), useCache && expectItem);
    if (useCache && expectItem)
        QCOMPARE(database()->mediaByID(id).data(), media.data());
}

void TestMediaLookup::getMediaOnOtherThreadGivesItemOfDatabaseThread()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    SharedMediaPointer media;
    // getMedia without the cache, called on a worker thread.
    runOnThread([&] { media = database()->getMedia(id, false, false); });
    QVERIFY(media);
    // The item lives on the test thread, where init made the database, not on the worker that
    // asked.
    QCOMPARE(media->thread(), QThread::currentThread());
    QCOMPARE(media->location(), song);
}

void TestMediaLookup::cacheKeepsHundredMostRecentlyUsed()
{
    QList<SharedMediaPointer> items;
    // None of ids 1 to 100 has a row; loading direct makes and caches an item for each, filling
    // the cache.
    for (int id = 1; id <= 100; ++id)
        items.append(database()->getMedia(id, true, true));
    // A look-up makes the first the most recently used.
    QCOMPARE(database()->mediaByID(1).data(), items.at(0).data());

    // QPointer follows the item of id 2 and turns null once that item is deleted.
    const QPointer<Media> second = items.at(1).data();
    // A 101st entry drops the least recently used one, which after the look-up above is id 2, not
    // id 1.
    const SharedMediaPointer extra = database()->getMedia(101, true, true);
    QVERIFY(database()->isMediaCached(1));
    QVERIFY(!database()->isMediaCached(2));
    QVERIFY(database()->isMediaCached(101));
    // The dropped entry's item lives on while it is held elsewhere...
    QVERIFY(!second.isNull());
    // Asking again makes a new item rather than bringing back the dropped one.
    QVERIFY(database()->mediaByID(2).data() != second.data());
    // ...and goes with its last holder.
    items.clear();
    // Clearing the list drops the last holder, and the item is deleted.
    QVERIFY(second.isNull());
}

void TestMediaLookup::mediaByIDOnDatabaseThreadUsesCache()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const int id = database()->mediaIDForFile(song, 0, false);
    const SharedMediaPointer first = database()->mediaByID(id);
    QCOMPARE(first->location(), song);
    QCOMPARE(database()->mediaByID(id).data(), first.data());

    // An id without a row gives an item with that id and empty fields, which
    // the cache keeps too.
    const SharedMediaPointer unknown = database()->mediaByID(id + 7);
    // Unknown ids get items too, carrying the id asked for.
    QCOMPARE(unknown->mediaID(), id + 7);
    QVERIFY(unknown->location().isEmpty());
    QVERIFY(database()->isMediaCached(id + 7));
    QCOMPARE(database()->mediaByID(id + 7).data(), unknown.data());
}

void TestMediaLookup::mediaByIDOnOtherThreadGivesFreshItems()
{
    const QString song = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const QString other = writeSong(QStringLiteral("a/two.song"), QStringLiteral("Two"));
    const int id = database()->mediaIDForFile(song, 0, false);
    // other has a row but no cache entry.
    const int otherID = storeUncached(other);
    const SharedMediaPointer cached = database()->mediaByID(id);

    SharedMediaPointer first;
    SharedMediaPointer second;
    SharedMediaPointer uncached;
    // On another thread, each mediaByID call builds a new item, neither reading nor filling the
    // cache.
    runOnThread([&] {
        first = database()->mediaByID(id);
        second = database()->mediaByID(id);
        uncached = database()->mediaByID(otherID);
    });
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(first.data() != cached.data());
    QVERIFY(second.data() != first.data());
    QCOMPARE(first->location(), song);
    // The fresh items still live on the test thread, the database's own.
    QCOMPARE(first->thread(), QThread::currentThread());
    // The cached item is untouched by the worker's calls.
    QCOMPARE(database()->mediaByID(id).data(), cached.data());

    // An id the cache does not hold stays out of it.
    QCOMPARE(uncached->location(), other);
    // An id asked for only on the worker stays out of the cache.
    QVERIFY(!database()->isMediaCached(otherID));
}

// A scan on a pool thread identifies new files; their items reach the cache
// for the interface, so they must live on the database's thread.
void TestMediaLookup::lookupOnWorkerThreadCachesItemForDatabaseThread()
{
    QStringList songs;
    for (int i = 0; i < 20; ++i)
        songs.append(writeSong(QStringLiteral("w/%1.song").arg(i), QStringLiteral("T%1").arg(i)));
    QList<int> ids;
    // The worker writes ids while the test thread only reads it after wait() returns.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        database()->beginUpdate();
        for (const QString &song : songs)
            ids.append(database()->mediaIDForFile(song, 0, false));
        database()->endUpdate();
    }));
    worker->start();
    // The interface keeps using the cache while the scan runs.
    while (!worker->isFinished()) {
        // The test thread reads ids 1 to 20 while the scan runs, so both threads use the cache at
        // once; an id asked before its row exists gets an item with empty fields.
        for (int id = 1; id <= 20; ++id)
            database()->mediaByID(id);
        QThread::yieldCurrentThread();
    }
    // ids is read only after this wait, once the worker has finished appending.
    QVERIFY(worker->wait(30000));
    worker.reset();

    QCOMPARE(ids.size(), songs.size());
    for (int i = 0; i < ids.size(); ++i) {
        // Each id now gives its song's path, so the scan's items replaced any empty ones cached
        // while the test thread was polling.
        const SharedMediaPointer media = database()->mediaByID(ids.at(i));
        QCOMPARE(media->location(), songs.at(i));
        // Items made by the worker's lookups live on the test thread, the database's own.
        QCOMPARE(media->thread(), QThread::currentThread());
    }
    QCOMPARE(rowCount(QStringLiteral("media")), songs.size());
}

void TestMediaLookup::deleteMediaIDs()
{
    const QString first = writeSong(QStringLiteral("a/one.song"), QStringLiteral("One"));
    const QString second = writeSong(QStringLiteral("a/two.song"), QStringLiteral("Two"));
    const QString third = writeSong(QStringLiteral("a/three.song"), QStringLiteral("Three"));
    const int firstID = database()->mediaIDForFile(first, 0, false);
    const int secondID = database()->mediaIDForFile(second, 0, false);
    const int thirdID = database()->mediaIDForFile(third, 0, false);
    // held keeps the first file's item alive through its deletion.
    const SharedMediaPointer held = database()->mediaByID(firstID);
    // The identifier stored the first file's audio properties.
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM media_audio WHERE media_id = "
                                              "?1;"),
                               { firstID })
                     .toInt(),
             1);
    SqliteTest::Trace trace(db());

    // 999 has no row and is passed over; both real rows go in one transaction.
    database()->deleteMediaIDs({ firstID, thirdID, 999 });

    // A single BEGIN and COMMIT for all three ids.
    QCOMPARE(trace.transactionCommands(), (QStringList{ "BEGIN;", "COMMIT;" }));
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT media_id FROM media;")),
             QVariantList{ secondID });
    // Their media_audio rows go with them.
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT media_id FROM media_audio;")),
             QVariantList{ secondID });
    QVERIFY(!database()->isMediaCached(firstID));
    QVERIFY(!database()->isMediaCached(thirdID));
    // Only the deleted ids leave the cache; the second file's entry stays.
    QVERIFY(database()->isMediaCached(secondID));
    // The held item keeps its location, while the cache gives a new item for the deleted id.
    QCOMPARE(held->location(), first);
    QVERIFY(database()->mediaByID(firstID).data() != held.data());
    // No transaction is left open afterwards.
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestMediaLookup::deleteMediaIDsOfEmptyListOpensNoTransaction()
{
    SqliteTest::Trace trace(db());
    database()->deleteMediaIDs({});
    // An empty list runs no statement at all, not even BEGIN.
    QVERIFY(trace.statements().isEmpty());
    QCOMPARE(database()->transactionDepth(), 0);
}

VELLORA_TEST_MAIN(TestMediaLookup)
#include "tst_medialookup.moc"
