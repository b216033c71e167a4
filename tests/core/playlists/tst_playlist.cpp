/*
 * Tests PlayList against a real SQLite database opened by MediaDatabaseFixture, together with a
 * temporary folder for song files. Each playlist keeps its items in a table named exactly by its
 * identifier, with the columns idx, playlist_id (the primary key) and media_id. The tests read
 * that table directly through SqliteTest, so what is stored is checked apart from the playlist's
 * own item list. They cover the table's schema under awkward identifiers and the refusal of
 * library names, as well as how positions and row ids are given out by append, insert, store,
 * delete and move. They also check that each change is one committed transaction bracketed by
 * playListAboutToChange and playListChanged, that nested update locks yield a single pair, and
 * they cover the item cache, album groups, the QVariantList forms callable by name, and trace
 * output. init gives every test a fresh database, folder and trace buffer, and cleanup turns
 * tracing off before the database goes.
 */
#include "coverartprovider.h"
#include "debugtrace.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "signallog.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <memory>

using VelloraTest::SignalLog;

namespace {

// A name as an SQL identifier, quoted here independently of the program.
QString quoted(const QString &name)
{
    QString inner = name;
    // Embedded double quotes are doubled, so that My "best" becomes "My ""best""" and any
    // identifier names the same table the playlist made.
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Filled by captureTrace while traceLinesOfAnUpdate has the trace callback installed, and emptied
// in init.
QStringList traceLines;

void captureTrace(const QString &line)
{
    traceLines.append(line);
}

} // namespace

// The two change signals, in this order, that one completed playlist change emits, in the form
// SignalLog records names.
static const QStringList onePair{ QStringLiteral("playListAboutToChange"),
                                  QStringLiteral("playListChanged") };

// The playlist's item table on a real database in a temporary folder.
class TestPlayList : public QObject
{
    Q_OBJECT

public:
    // Each value selects one playlist call in operationIsOneCommittedTransaction. Q_ENUM lets the
    // enum serve as a QTest data column.
    enum Operation {
        Append,
        Insert,
        DeletePlayListIDs,
        DeleteMediaIDs,
        MovePlayListIDs,
        StoreItemList,
        ClearTable,
        Clear,
        TakeFirstItem,
        SetType
    };
    Q_ENUM(Operation)

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tableUnderAnyIdentifier_data();
    void tableUnderAnyIdentifier();
    void existingTableKeepsItsRows();
    void libraryTablesAreRefused_data();
    void libraryTablesAreRefused();
    void failedStatementsAreLogged();
    void appendContinuesAfterHighestIndex_data();
    void appendContinuesAfterHighestIndex();
    void sameMediaTwiceAndDeleteByMedia();
    void insertMediaIDs_data();
    void insertMediaIDs();
    void storeItemListKeepsRowIDs();
    void storeItemListWithNegativeIDs();
    void storeEmptyItemListEmptiesTable();
    void deletePlayListIDs_data();
    void deletePlayListIDs();
    void movePlayListIDs_data();
    void movePlayListIDs();
    void operationIsOneCommittedTransaction_data();
    void operationIsOneCommittedTransaction();
    void nestedLocksGiveOnePair();
    void batchOfAppendsAndInsertsKeepsEveryRow();
    void rowsWrittenByOthersShowAfterTheUpdate();
    void firstItemOfEmptyPlayList();
    void firstItemAndTakeFirstItem();
    void findIndexByPlayListID();
    void clearAndResetSignalOrder();
    void setTypeResetsPlayList();
    void setTypeInsideOuterLock();
    void displayNameAndRepopulateAutomatically();
    void itemsResolveMediaThroughCache();
    void albumGroupsOfEmptyPlayList();
    void albumGroups();
    void invokableFormsSkipNonNumbers();
    void listHelpers();
    void traceLinesOfAnUpdate();

private:
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    std::unique_ptr<PlayList> makePlayList(const QString &identifier);
    // (idx, playlist_id, media_id) of every row, by position.
    QList<QVariantList> tableRows(const QString &identifier) const;
    MediaIDList tableMediaIDs(const QString &identifier) const;
    static MediaIDList itemMediaIDs(PlayList *playList);
    int storeSong(const QString &name, const QByteArray &tags);

    // The second argument is passed as false at construction, and the object is registered once
    // with MediaIdentifier in initTestCase.
    TestMediaIdentifier identifier_{ QStringLiteral("PlayList"), false };
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestPlayList::initTestCase()
{
    // Registered before any test stores a song, so that storeSong's files named *.song are
    // identified with all their tags.
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
}

void TestPlayList::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // Each test starts with an empty trace buffer, so that lines from an earlier test cannot
    // satisfy its checks.
    traceLines.clear();
}

void TestPlayList::cleanup()
{
    // Tracing and the callback are removed even when a test failed midway, so that later tests do
    // not write into traceLines.
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    // The database is closed before the folder holding the song files is deleted.
    fixture_.reset();
    folder_.reset();
}

std::unique_ptr<PlayList> TestPlayList::makePlayList(const QString &identifier)
{
    return std::make_unique<PlayList>(nullptr, database(), identifier);
}

QList<QVariantList> TestPlayList::tableRows(const QString &identifier) const
{
    // Ordering by playlist_id after idx keeps rows that share a position in a fixed order, so that
    // comparisons stay stable.
    return SqliteTest::rows(db(),
                            QStringLiteral("SELECT idx, playlist_id, media_id FROM ")
                                    + quoted(identifier)
                                    + QStringLiteral(" ORDER BY idx, playlist_id;"));
}

MediaIDList TestPlayList::tableMediaIDs(const QString &identifier) const
{
    MediaIDList ids;
    // Column 2 of each row is media_id.
    for (const QVariantList &row : tableRows(identifier))
        ids.append(row.at(2).toInt());
    return ids;
}

MediaIDList TestPlayList::itemMediaIDs(PlayList *playList)
{
    return mediaIDsFromItemList(playList->items());
}

int TestPlayList::storeSong(const QString &name, const QByteArray &tags)
{
    // The song file is created inside this test's temporary folder. The returned media id is
    // checked to be above 0 by the callers.
    return SongLibrary::storeSong(database(), folder_->filePath(name), tags);
}

void TestPlayList::tableUnderAnyIdentifier_data()
{
    QTest::addColumn<QString>("identifier");
    // Each row carries characters that would break or change an unquoted SQL statement, so the
    // test passes only if every statement quotes the identifier.
    QTest::newRow("plain") << QStringLiteral("playlist");
    QTest::newRow("underscores") << QStringLiteral("playback_queue");
    QTest::newRow("quotes") << QStringLiteral("My \"best\" songs");
    QTest::newRow("single quote") << QStringLiteral("\"");
    QTest::newRow("two quotes") << QStringLiteral("\"\"");
    QTest::newRow("blanks") << QStringLiteral("  with  blanks ");
    QTest::newRow("comment") << QStringLiteral("x -- y");
    QTest::newRow("statement end") << QStringLiteral("x; DROP TABLE media; --");
    QTest::newRow("breaking out") << QStringLiteral("x\" (a); DROP TABLE media; --");
    QTest::newRow("apostrophe") << QStringLiteral("it's");
    QTest::newRow("column name") << QStringLiteral("media_id");
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcödé ♫");
}

void TestPlayList::tableUnderAnyIdentifier()
{
    QFETCH(QString, identifier);
    const int song = storeSong(QStringLiteral("one.song"), "TITLE=One\nALBUM=First\n");
    QVERIFY(song > 0);
    const QVariant mediaRows =
            SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;"));

    auto playList = makePlayList(identifier);
    QCOMPARE(playList->identifier(), identifier);
    // Creating the playlist and its table leaves no transaction open.
    QCOMPARE(database()->transactionDepth(), 0);
    QVERIFY(!database()->inTransaction());

    // The table has exactly the identifier as its name, with its three
    // columns and the row id as primary key.
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                              "type = 'table' AND name = ?1;"),
                               { identifier })
                     .toInt(),
             1);
    const QList<QVariantList> columns =
            SqliteTest::rows(db(), QStringLiteral("PRAGMA table_info(") + quoted(identifier) + ")");
    QCOMPARE(columns.size(), 3);
    const QStringList names{ QStringLiteral("idx"), QStringLiteral("playlist_id"),
                             QStringLiteral("media_id") };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(columns.at(i).at(1).toString(), names.at(i));
        QCOMPARE(columns.at(i).at(2).toString(), QStringLiteral("INTEGER"));
        // Column 5 of table_info is the primary-key position, and only playlist_id holds it.
        QCOMPARE(columns.at(i).at(5).toInt(), i == 1 ? 1 : 0);
    }

    // One index, on media_id.
    const QString indexName = QStringLiteral("idx_") + identifier + QStringLiteral("_media_id");
    QCOMPARE(SqliteTest::column(db(),
                                QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                               "'index' AND tbl_name = ?1;"),
                                { identifier }),
             QVariantList{ indexName });
    const QList<QVariantList> indexed =
            SqliteTest::rows(db(), QStringLiteral("PRAGMA index_info(") + quoted(indexName) + ")");
    QCOMPARE(indexed.size(), 1);
    QCOMPARE(indexed.first().at(2).toString(), QStringLiteral("media_id"));

    // Every operation works on that table and nowhere else.
    playList->appendMediaIDs(MediaIDList{ song, 77 });
    // Inserting at position 1 puts 78 between song and 77.
    playList->insertMediaIDs(MediaIDList{ 78 }, 1);
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ song, 78, 77 }));
    QCOMPARE(playList->effectiveItemCount(), 3);
    // The insert rewrote the positions to 0..2, so the next free position is 3.
    QCOMPARE(playList->getNextIndex(), 3);
    const QVariantList groups = playList->albumGroupsAsVariant();
    QCOMPARE(groups.size(), 2);
    playList->deleteMediaIDs(MediaIDList{ 77 });
    // The item list is already in order, so the first item is song's row, and deleting it leaves
    // only 78.
    playList->deletePlayListIDs(PlayListIDList{ playList->items().first()->playListID() });
    QCOMPARE(tableMediaIDs(identifier), MediaIDList{ 78 });
    playList->clear();
    QCOMPARE(playList->effectiveItemCount(), 0);

    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media_location")));
    // An unchanged media row count shows that no identifier text reached a statement on library
    // tables.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")), mediaRows);
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestPlayList::libraryTablesAreRefused_data()
{
    QTest::addColumn<QString>("identifier");
    // Run on the connection before the playlist is made.
    QTest::addColumn<QString>("setup");
    // Names differing only in case are refused too, as are indexes, triggers and the schema table.
    // The setup column creates objects outside the library (another playlist's index, a view, a
    // foreign table, a temporary table) that must be refused as well.
    QTest::newRow("media") << QStringLiteral("media") << QString();
    QTest::newRow("another case") << QStringLiteral("Media") << QString();
    QTest::newRow("locations") << QStringLiteral("media_location") << QString();
    QTest::newRow("metadata") << QStringLiteral("media_metadata_ext") << QString();
    QTest::newRow("audio") << QStringLiteral("media_audio") << QString();
    QTest::newRow("states") << QStringLiteral("session_states") << QString();
    QTest::newRow("search index") << QStringLiteral("ngram_index") << QString();
    QTest::newRow("pending search work") << QStringLiteral("ngram_index_pending") << QString();
    QTest::newRow("SQLite's schema") << QStringLiteral("sqlite_master") << QString();
    QTest::newRow("index of the library") << QStringLiteral("idx_media_title") << QString();
    QTest::newRow("trigger of the library") << QStringLiteral("TRG_DELETE_MEDIA") << QString();
    QTest::newRow("another playlist's index")
            << QStringLiteral("idx_other_media_id")
            << QStringLiteral("CREATE TABLE other (idx INTEGER, playlist_id INTEGER PRIMARY KEY, "
                              "media_id INTEGER); CREATE INDEX idx_other_media_id ON "
                              "other(media_id);");
    QTest::newRow("view") << QStringLiteral("recent")
                          << QStringLiteral("CREATE VIEW recent AS SELECT media_id FROM media;");
    QTest::newRow("table of another kind")
            << QStringLiteral("notes") << QStringLiteral("CREATE TABLE notes (media_id, text);");
    QTest::newRow("temporary table")
            << QStringLiteral("scratch") << QStringLiteral("CREATE TEMP TABLE scratch (a);");
}

// A playlist named like a table of the library must not take that table for
// its own: clearing it would empty the library.
void TestPlayList::libraryTablesAreRefused()
{
    QFETCH(QString, identifier);
    QFETCH(QString, setup);
    if (!setup.isEmpty())
        QCOMPARE(SqliteTest::exec(db(), setup), SQLITE_OK);
    QVERIFY(storeSong(QStringLiteral("one.song"), "TITLE=One\n") > 0);
    database()->saveState(QStringLiteral("kept"), { QStringLiteral("state") });
    // Captures the whole schema together with every row of the library tables and session_states,
    // so that any change the playlist makes shows up as a difference.
    const auto content = [this] {
        QList<QVariantList> all = SqliteTest::rows(
                db(), QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name;"));
        for (const char *table :
             { "media", "media_location", "media_metadata_ext", "media_audio", "session_states" }) {
            all += SqliteTest::rows(
                    db(),
                    QStringLiteral("SELECT * FROM %1 ORDER BY rowid;").arg(QLatin1String(table)));
        }
        return all;
    };
    const QList<QVariantList> before = content();

    // The warning is registered before makePlayList, because the constructor emits it.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("The playlist identifier \"%1\" is a name "
                                                   "the library uses; the playlist keeps no rows.")
                                            .arg(identifier)));
    auto playList = makePlayList(identifier);
    QVERIFY(!playList->hasOwnTable());
    // Every writing call, then reset and destruction, must leave the snapshot as it was.
    playList->appendMediaIDs(MediaIDList{ 1, 2 });
    playList->insertMediaIDs(MediaIDList{ 3 }, 0);
    playList->deleteMediaIDs(MediaIDList{ 1 });
    playList->deletePlayListIDs(PlayListIDList{ 1 });
    playList->clear();
    playList->reset();
    playList.reset();

    QCOMPARE(content(), before);
}

// A statement that fails says which one and why; nothing else changes.
void TestPlayList::failedStatementsAreLogged()
{
    auto playList = makePlayList(QStringLiteral("gone"));
    // The table is dropped behind the playlist's back, so each later statement fails.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("DROP TABLE gone;")), SQLITE_OK);

    // Appending runs two statements: reading the next position, then inserting with a NULL row id
    // for SQLite to assign. Each failure is logged with its statement and SQLite's message.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^The playlist statement \"SELECT MAX\\(idx\\)\\+1 FROM "
                                 "\"gone\";\" failed: no such table: gone$")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^The playlist statement \"INSERT INTO \"gone\" VALUES\\(\\?1, "
                                 "NULL, \\?2\\);\" failed: no such table: gone$")));
    playList->appendMediaIDs(MediaIDList{ 1 });
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^The playlist statement \"DELETE FROM \"gone\";\" failed: no "
                                 "such table: gone$")));
    playList->clear();
    // The failed statements still leave no transaction open.
    QVERIFY(!database()->inTransaction());
}

void TestPlayList::existingTableKeepsItsRows()
{
    PlayListIDList rowIDs;
    {
        auto playList = makePlayList(QStringLiteral("kept"));
        playList->appendMediaIDs(MediaIDList{ 3, 1, 2 });
        // The row ids are taken while the object lives. It is destroyed at the end of the block,
        // yet its table stays in the database.
        rowIDs = playListIDsFromItemList(playList->items());
    }
    // The object is gone, its table is not.
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("kept")));

    // Reopening the database makes the new playlist read its rows from the file rather than from a
    // cache.
    fixture_->reopen();
    auto again = makePlayList(QStringLiteral("kept"));
    QCOMPARE(itemMediaIDs(again.get()), (MediaIDList{ 3, 1, 2 }));
    // Loading an existing table keeps its row ids as stored.
    QCOMPARE(playListIDsFromItemList(again->items()), rowIDs);
    QCOMPARE(again->effectiveItemCount(), 3);

    auto other = makePlayList(QStringLiteral("other"));
    // A second identifier gets a table of its own, so it sees none of kept's rows.
    QVERIFY(other->items().isEmpty());
    QCOMPARE(other->effectiveItemCount(), 0);
}

void TestPlayList::appendContinuesAfterHighestIndex_data()
{
    QTest::addColumn<QList<int>>("existingIndexes");
    QTest::addColumn<QList<int>>("expectedIndexes");
    // The next position is the highest idx plus one, or 0 for an empty table. Gaps are never
    // filled, so a table holding only 4 continues with 5, 6, 7.
    QTest::newRow("empty table") << QList<int>{} << QList<int>{ 0, 1, 2 };
    QTest::newRow("highest is 7") << QList<int>{ 2, 7, 5 } << QList<int>{ 8, 9, 10 };
    QTest::newRow("gap at the front") << QList<int>{ 4 } << QList<int>{ 5, 6, 7 };
}

void TestPlayList::appendContinuesAfterHighestIndex()
{
    QFETCH(QList<int>, existingIndexes);
    QFETCH(QList<int>, expectedIndexes);
    auto playList = makePlayList(QStringLiteral("appended"));
    for (int idx : existingIndexes) {
        // Rows are written straight into the table with a NULL row id and media 100, which marks
        // them so they can be left out below.
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("INSERT INTO appended VALUES(?1, NULL, 100);"),
                                 { idx }),
                 SQLITE_OK);
    }
    // The highest row id before the append. Every appended row must get an id above it.
    const int existingMax =
            SqliteTest::value(db(),
                              QStringLiteral("SELECT IFNULL(MAX(playlist_id), 0) FROM appended;"))
                    .toInt();
    // getNextIndex is read from the table before appending; for the indexes 2, 7, 5 it gives 8.
    QCOMPARE(playList->getNextIndex(), expectedIndexes.first());

    playList->appendMediaIDs(MediaIDList{ 21, 22, 23 });

    const QList<QVariantList> rows = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT idx, playlist_id, media_id FROM appended WHERE media_id <> 100 "
                           "ORDER BY idx;"));
    QCOMPARE(rows.size(), 3);
    QSet<int> rowIDs;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rows.at(i).at(0).toInt(), expectedIndexes.at(i));
        QCOMPARE(rows.at(i).at(2).toInt(), 21 + i);
        // New rows never reuse a row id below the existing highest one.
        QVERIFY(rows.at(i).at(1).toInt() > existingMax);
        rowIDs.insert(rows.at(i).at(1).toInt());
    }
    QCOMPARE(rowIDs.size(), 3);
    QCOMPARE(playList->items().size(), existingIndexes.size() + 3);
    // After 8, 9, 10 are used, the next position is 11.
    QCOMPARE(playList->getNextIndex(), expectedIndexes.last() + 1);
}

void TestPlayList::sameMediaTwiceAndDeleteByMedia()
{
    auto playList = makePlayList(QStringLiteral("twice"));
    playList->appendMediaIDs(MediaIDList{ 5, 6, 5 });
    const QList<QVariantList> rows = tableRows(QStringLiteral("twice"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).at(2).toInt(), 5);
    QCOMPARE(rows.at(2).at(2).toInt(), 5);
    // The same media appended twice gets two distinct row ids.
    QVERIFY(rows.at(0).at(1) != rows.at(2).at(1));

    SignalLog log(playList.get());
    // Deleting by media removes every row holding that media, here both rows of 5.
    playList->deleteMediaIDs(MediaIDList{ 5 });
    QCOMPARE(log.names, onePair);
    const QList<QVariantList> left = tableRows(QStringLiteral("twice"));
    QCOMPARE(left.size(), 1);
    // The remaining row keeps its position; the gap stays.
    QCOMPARE(left.first(), rows.at(1));
    QCOMPARE(itemMediaIDs(playList.get()), MediaIDList{ 6 });
}

void TestPlayList::insertMediaIDs_data()
{
    QTest::addColumn<MediaIDList>("existing");
    QTest::addColumn<MediaIDList>("inserted");
    QTest::addColumn<int>("index");
    QTest::addColumn<MediaIDList>("expected");

    const MediaIDList xyz{ 11, 12, 13 };
    const MediaIDList ab{ 21, 22 };
    QTest::newRow("middle") << xyz << ab << 1 << MediaIDList{ 11, 21, 22, 12, 13 };
    QTest::newRow("front") << xyz << ab << 0 << MediaIDList{ 21, 22, 11, 12, 13 };
    // Positions are clamped, so 99 appends at the end and -3 inserts at the front.
    QTest::newRow("one past the end") << xyz << ab << 3 << MediaIDList{ 11, 12, 13, 21, 22 };
    QTest::newRow("far beyond the end")
            << MediaIDList{ 11, 12 } << ab << 99 << MediaIDList{ 11, 12, 21, 22 };
    // The new items keep their order also before the front.
    QTest::newRow("before the front")
            << MediaIDList{ 11, 12 } << ab << -3 << MediaIDList{ 21, 22, 11, 12 };
    QTest::newRow("empty table") << MediaIDList{} << ab << 5 << ab;
    QTest::newRow("media already there")
            << MediaIDList{ 11 } << MediaIDList{ 11 } << 0 << MediaIDList{ 11, 11 };
}

void TestPlayList::insertMediaIDs()
{
    QFETCH(MediaIDList, existing);
    QFETCH(MediaIDList, inserted);
    QFETCH(int, index);
    QFETCH(MediaIDList, expected);

    auto playList = makePlayList(QStringLiteral("inserted"));
    playList->appendMediaIDs(existing);
    const PlayListIDList oldIDs = playListIDsFromItemList(playList->items());
    // The highest existing row id; inserted rows are expected to take the ids directly above it.
    int highest = 0;
    for (int id : oldIDs)
        highest = qMax(highest, id);

    SignalLog log(playList.get());
    playList->insertMediaIDs(inserted, index);
    QCOMPARE(log.names, onePair);

    const QList<QVariantList> rows = tableRows(QStringLiteral("inserted"));
    QCOMPARE(tableMediaIDs(QStringLiteral("inserted")), expected);
    PlayListIDList keptIDs;
    PlayListIDList newIDs;
    for (int i = 0; i < rows.size(); ++i) {
        // Positions are contiguous again after the rewrite.
        QCOMPARE(rows.at(i).at(0).toInt(), i);
        const int rowID = rows.at(i).at(1).toInt();
        if (oldIDs.contains(rowID))
            keptIDs.append(rowID);
        else
            newIDs.append(rowID);
    }
    // Old rows keep their ids and order; new ones get the ids above them.
    QCOMPARE(keptIDs, oldIDs);
    QCOMPARE(newIDs.size(), inserted.size());
    for (int i = 0; i < newIDs.size(); ++i)
        QCOMPARE(newIDs.at(i), highest + 1 + i);
    QCOMPARE(itemMediaIDs(playList.get()), expected);
}

void TestPlayList::storeItemListKeepsRowIDs()
{
    auto playList = makePlayList(QStringLiteral("stored"));
    playList->appendMediaIDs(MediaIDList{ 11, 12, 13 });
    const PlayListIDList ids = playListIDsFromItemList(playList->items());

    // A sorted view writing back its order, with one row dropped and two
    // new items.
    PlayListItemList list{ new PlayListItem(database(), 13, ids.at(2)),
                           new PlayListItem(database(), 21),
                           new PlayListItem(database(), 11, ids.at(0)),
                           new PlayListItem(database(), 22) };
    SignalLog log(playList.get());
    playList->storeItemList(list);
    QCOMPARE(log.names, onePair);

    // The highest id still in use is that of 13, the last row appended, so the new items take the
    // ids after it.
    const int next = ids.at(2) + 1;
    const QList<QVariantList> expected{
        { 0, ids.at(2), 13 }, { 1, next, 21 }, { 2, ids.at(0), 11 }, { 3, next + 1, 22 }
    };
    QList<QVariantList> rows = tableRows(QStringLiteral("stored"));
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i) {
        for (int c = 0; c < 3; ++c)
            QCOMPARE(rows.at(i).at(c).toInt(), expected.at(i).at(c).toInt());
    }
    // The new ids are written into the items too.
    QCOMPARE(playListIDsFromItemList(list),
             (PlayListIDList{ ids.at(2), next, ids.at(0), next + 1 }));
    QCOMPARE(playListIDsFromItemList(playList->items()), playListIDsFromItemList(list));
    deletePlayListItems(list);
    QVERIFY(list.isEmpty());
}

void TestPlayList::storeItemListWithNegativeIDs()
{
    auto playList = makePlayList(QStringLiteral("negative"));
    PlayListItemList list{ new PlayListItem(database(), 11, -5), new PlayListItem(database(), 12) };
    playList->storeItemList(list);
    // A negative row id given by the caller is stored as it stands, and the item without an id
    // gets 1 in the empty table.
    QCOMPARE(playListIDsFromItemList(playList->items()), (PlayListIDList{ -5, 1 }));
    deletePlayListItems(list);
}

void TestPlayList::storeEmptyItemListEmptiesTable()
{
    auto playList = makePlayList(QStringLiteral("emptied"));
    playList->appendMediaIDs(MediaIDList{ 1, 2 });
    SignalLog log(playList.get());
    PlayListItemList empty;
    // An empty list empties the table, and the change is still announced with one pair.
    playList->storeItemList(empty);
    QCOMPARE(log.names, onePair);
    QVERIFY(tableRows(QStringLiteral("emptied")).isEmpty());
    QVERIFY(playList->items().isEmpty());
}

void TestPlayList::deletePlayListIDs_data()
{
    // Positions of the rows whose ids are deleted; -1 is an id of no row.
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<MediaIDList>("remaining");
    QTest::addColumn<QList<int>>("remainingIndexes");
    QTest::addColumn<QStringList>("signalNames");

    // Deleting does not renumber, so the survivors keep positions 0 and 2. An id of no row still
    // announces a change, while an empty list emits nothing.
    QTest::newRow("middle") << QList<int>{ 1 } << MediaIDList{ 11, 13 } << QList<int>{ 0, 2 }
                            << onePair;
    QTest::newRow("first and last")
            << QList<int>{ 0, 2 } << MediaIDList{ 12 } << QList<int>{ 1 } << onePair;
    QTest::newRow("unknown id") << QList<int>{ -1 } << MediaIDList{ 11, 12, 13 }
                                << QList<int>{ 0, 1, 2 } << onePair;
    QTest::newRow("empty list") << QList<int>{} << MediaIDList{ 11, 12, 13 }
                                << QList<int>{ 0, 1, 2 } << QStringList{};
}

void TestPlayList::deletePlayListIDs()
{
    QFETCH(QList<int>, positions);
    QFETCH(MediaIDList, remaining);
    QFETCH(QList<int>, remainingIndexes);
    QFETCH(QStringList, signalNames);

    auto playList = makePlayList(QStringLiteral("deleted"));
    playList->appendMediaIDs(MediaIDList{ 11, 12, 13 });
    const PlayListIDList ids = playListIDsFromItemList(playList->items());
    PlayListIDList doomed;
    for (int position : positions)
        doomed.append(position < 0 ? 999 : ids.at(position));

    SignalLog log(playList.get());
    playList->deletePlayListIDs(doomed);
    QCOMPARE(log.names, signalNames);
    QCOMPARE(tableMediaIDs(QStringLiteral("deleted")), remaining);
    QList<int> indexes;
    for (const QVariantList &row : tableRows(QStringLiteral("deleted")))
        indexes.append(row.at(0).toInt());
    QCOMPARE(indexes, remainingIndexes);
    QCOMPARE(itemMediaIDs(playList.get()), remaining);
}

void TestPlayList::movePlayListIDs_data()
{
    // Positions in the table 11..15 of the rows whose ids move, in the
    // order they are handed over; -1 is an id of no row.
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<int>("index");
    QTest::addColumn<MediaIDList>("expected");

    // Moved rows go before the row at the given position, counted in the table before the move.
    // Moving 12 to 3 therefore places it before 14, and 5 or more places it at the end.
    QTest::newRow("one up") << QList<int>{ 2 } << 1 << MediaIDList{ 11, 13, 12, 14, 15 };
    QTest::newRow("one down") << QList<int>{ 1 } << 3 << MediaIDList{ 11, 13, 12, 14, 15 };
    QTest::newRow("to the front") << QList<int>{ 4 } << 0 << MediaIDList{ 15, 11, 12, 13, 14 };
    QTest::newRow("to the end") << QList<int>{ 0 } << 5 << MediaIDList{ 12, 13, 14, 15, 11 };
    QTest::newRow("far beyond the end")
            << QList<int>{ 1 } << 99 << MediaIDList{ 11, 13, 14, 15, 12 };
    QTest::newRow("before the front") << QList<int>{ 3 } << -4 << MediaIDList{ 14, 11, 12, 13, 15 };
    // Rows apart come together, in the order of the playlist whatever the
    // order they were handed over in.
    QTest::newRow("two apart, up") << QList<int>{ 4, 2 } << 1 << MediaIDList{ 11, 13, 15, 12, 14 };
    QTest::newRow("two apart, down")
            << QList<int>{ 0, 2 } << 4 << MediaIDList{ 12, 14, 11, 13, 15 };
    // A target that moves itself: the rows go after the others before it.
    QTest::newRow("target among them")
            << QList<int>{ 1, 3 } << 3 << MediaIDList{ 11, 13, 12, 14, 15 };
    QTest::newRow("unknown id skipped")
            << QList<int>{ -1, 3 } << 0 << MediaIDList{ 14, 11, 12, 13, 15 };
    // Moving a row to its own position, or to the one just after it, changes nothing.
    QTest::newRow("before itself") << QList<int>{ 2 } << 2 << MediaIDList{ 11, 12, 13, 14, 15 };
    QTest::newRow("after itself") << QList<int>{ 2 } << 3 << MediaIDList{ 11, 12, 13, 14, 15 };
    QTest::newRow("unknown id only") << QList<int>{ -1 } << 0 << MediaIDList{ 11, 12, 13, 14, 15 };
    QTest::newRow("no ids") << QList<int>{} << 0 << MediaIDList{ 11, 12, 13, 14, 15 };
}

void TestPlayList::movePlayListIDs()
{
    QFETCH(QList<int>, positions);
    QFETCH(int, index);
    QFETCH(MediaIDList, expected);

    const MediaIDList before{ 11, 12, 13, 14, 15 };
    auto playList = makePlayList(QStringLiteral("moved"));
    playList->appendMediaIDs(before);
    const PlayListIDList ids = playListIDsFromItemList(playList->items());
    QVariantList moving;
    for (int position : positions)
        moving.append(position < 0 ? 999 : ids.at(position));
    // The row id that each media had: a move keeps it.
    QHash<int, int> idOfMedia;
    for (int i = 0; i < before.size(); ++i)
        idOfMedia.insert(before.at(i), ids.at(i));

    SignalLog log(playList.get());
    const bool moved = playList->movePlayListIDs(moving, index);
    // movePlayListIDs returns true, and announces the change, only when the order actually
    // changes.
    const bool changed = expected != before;
    QCOMPARE(moved, changed);
    QCOMPARE(log.names, changed ? onePair : QStringList());

    QCOMPARE(tableMediaIDs(QStringLiteral("moved")), expected);
    const QList<QVariantList> rows = tableRows(QStringLiteral("moved"));
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).at(0).toInt(), i);
        // A move rewrites positions 0..n-1 while each media keeps the row id it had.
        QCOMPARE(rows.at(i).at(1).toInt(), idOfMedia.value(rows.at(i).at(2).toInt()));
    }
    QCOMPARE(itemMediaIDs(playList.get()), expected);
}

void TestPlayList::operationIsOneCommittedTransaction_data()
{
    QTest::addColumn<Operation>("operation");
    // The row count, committed and in the list, after the operation on three rows. Storing a
    // single item keeps 1, and switching the type to dynamic clears everything.
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("append") << Append << 4;
    QTest::newRow("insert") << Insert << 4;
    QTest::newRow("delete playlist ids") << DeletePlayListIDs << 2;
    QTest::newRow("delete media ids") << DeleteMediaIDs << 2;
    QTest::newRow("move playlist ids") << MovePlayListIDs << 3;
    QTest::newRow("store item list") << StoreItemList << 1;
    QTest::newRow("clear table") << ClearTable << 0;
    QTest::newRow("clear") << Clear << 0;
    QTest::newRow("take first item") << TakeFirstItem << 2;
    QTest::newRow("set type") << SetType << 0;
}

void TestPlayList::operationIsOneCommittedTransaction()
{
    QFETCH(Operation, operation);
    QFETCH(int, rowsAfter);

    auto playList = makePlayList(QStringLiteral("committed"));
    playList->appendMediaIDs(MediaIDList{ 11, 12, 13 });
    const PlayListIDList ids = playListIDsFromItemList(playList->items());

    // A second connection sees only what was committed.
    SqliteTest::Connection reader(fixture_->fileName());
    QVERIFY(reader.isOpen());
    const auto committedRows = [&] {
        return SqliteTest::value(reader.db(), QStringLiteral("SELECT COUNT(*) FROM committed;"))
                .toInt();
    };
    QCOMPARE(committedRows(), 3);

    bool transactionAtStart = false;
    int depthAtEnd = -1;
    int committedAtEnd = -1;
    // A transaction is already open when the change begins.
    connect(playList.get(), &PlayList::playListAboutToChange, this,
            [&] { transactionAtStart = database()->inTransaction(); });
    // By playListChanged the transaction depth is back to 0 and the rows are visible to the
    // reader, so listeners see committed data.
    connect(playList.get(), &PlayList::playListChanged, this, [&] {
        depthAtEnd = database()->transactionDepth();
        committedAtEnd = committedRows();
    });
    SignalLog log(playList.get());

    // Built before the switch so that it can be freed after whichever branch ran. It reuses 12's
    // existing row id.
    PlayListItemList single{ new PlayListItem(database(), 12, ids.at(1)) };
    switch (operation) {
    case Append:
        playList->appendMediaIDs(MediaIDList{ 21 });
        break;
    case Insert:
        playList->insertMediaIDs(MediaIDList{ 21 }, 1);
        break;
    case DeletePlayListIDs:
        playList->deletePlayListIDs(PlayListIDList{ ids.at(0) });
        break;
    case DeleteMediaIDs:
        playList->deleteMediaIDs(MediaIDList{ 13 });
        break;
    case MovePlayListIDs:
        QVERIFY(playList->movePlayListIDs(PlayListIDList{ ids.at(2) }, 0));
        break;
    case StoreItemList:
        playList->storeItemList(single);
        break;
    case ClearTable:
        playList->clearTable();
        break;
    case Clear:
        playList->clear();
        break;
    case TakeFirstItem:
        QCOMPARE(playList->takeFirstItem().mediaID(), 11);
        break;
    case SetType:
        playList->setType(PlayList::Dynamic);
        break;
    }
    deletePlayListItems(single);

    // Whatever the operation, it emits exactly one change pair.
    QCOMPARE(log.changes(), onePair);
    QVERIFY(transactionAtStart);
    QCOMPARE(depthAtEnd, 0);
    QCOMPARE(committedAtEnd, rowsAfter);
    QCOMPARE(playList->effectiveItemCount(), rowsAfter);
    QCOMPARE(playList->items().size(), rowsAfter);
}

void TestPlayList::nestedLocksGiveOnePair()
{
    auto playList = makePlayList(QStringLiteral("batch"));
    SqliteTest::Connection reader(fixture_->fileName());
    QVERIFY(reader.isOpen());
    const auto committedRows = [&] {
        return SqliteTest::value(reader.db(), QStringLiteral("SELECT COUNT(*) FROM batch;"))
                .toInt();
    };
    SignalLog log(playList.get());

    // The first lock emits playListAboutToChange at once and opens a transaction.
    playList->lockUpdates();
    QCOMPARE(log.names, QStringList{ QStringLiteral("playListAboutToChange") });
    QVERIFY(playList->isLocked());
    QVERIFY(database()->inTransaction());
    playList->lockUpdates();
    playList->appendMediaIDs(MediaIDList{ 1, 2 });
    playList->insertMediaIDs(MediaIDList{ 3 }, 0);
    // The inner unlock only lowers the nesting count: it neither commits nor signals.
    playList->unlockUpdates();
    // After the insert at 0 the items are 3, 1, 2, so this deletes the row of 2.
    playList->deletePlayListIDs(PlayListIDList{ playList->items().last()->playListID() });
    playList->appendMediaIDs(MediaIDList{ 4 });
    QCOMPARE(log.names.size(), 1);
    // Nothing is visible on the reader until the outer lock is released.
    QCOMPARE(committedRows(), 0);
    // The count reads the table inside the open transaction: 3, 1 and 4.
    QCOMPARE(playList->effectiveItemCount(), 3);

    // The outer unlock commits and emits the one playListChanged.
    playList->unlockUpdates();
    QCOMPARE(log.names, onePair);
    QVERIFY(!playList->isLocked());
    QCOMPARE(committedRows(), 3);
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 3, 1, 4 }));
}

// Rows appended inside a batch are part of the list that a later insert of
// the same batch writes back.
void TestPlayList::batchOfAppendsAndInsertsKeepsEveryRow()
{
    auto playList = makePlayList(QStringLiteral("batch"));
    playList->lockUpdates();
    playList->appendMediaIDs(MediaIDList{ 1 });
    // Inside a lock the item list already shows rows appended earlier in the batch.
    QCOMPARE(itemMediaIDs(playList.get()), MediaIDList{ 1 });
    playList->appendMediaIDs(MediaIDList{ 2 });
    playList->insertMediaIDs(MediaIDList{ 3 }, 0);
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 3, 1, 2 }));
    playList->deleteMediaIDs(MediaIDList{ 1 });
    // 99 is clamped to the end, after 3 and 2.
    playList->insertMediaIDs(MediaIDList{ 4 }, 99);
    playList->unlockUpdates();
    QCOMPARE(tableMediaIDs(QStringLiteral("batch")), (MediaIDList{ 3, 2, 4 }));
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 3, 2, 4 }));
}

// What a populator does: it writes rows into the table inside the playlist's
// update, behind the playlist's back.
void TestPlayList::rowsWrittenByOthersShowAfterTheUpdate()
{
    auto playList = makePlayList(QStringLiteral("populated"));
    playList->appendMediaIDs(MediaIDList{ 1 });
    MediaIDList seenOnChange;
    connect(playList.get(), &PlayList::playListChanged, this,
            [&] { seenOnChange = itemMediaIDs(playList.get()); });

    playList->lockUpdates();
    QCOMPARE(itemMediaIDs(playList.get()), MediaIDList{ 1 });
    const int next = playList->getNextIndex();
    // The row goes in through the same connection and inside the open transaction, as a populator
    // does.
    QCOMPARE(SqliteTest::run(db(), QStringLiteral("INSERT INTO populated VALUES(?1, NULL, 7);"),
                             { next }),
             SQLITE_OK);
    // The count asks the table, not the list.
    QCOMPARE(playList->effectiveItemCount(), 2);
    playList->unlockUpdates();

    // When the lock is released the item list is read again from the table, so the foreign row
    // appears in the list seen from playListChanged.
    QCOMPARE(seenOnChange, (MediaIDList{ 1, 7 }));
    // The new row is found by its row id at its list position.
    QCOMPARE(playList->findIndexByPlayListID(playList->items().last()->playListID()), 1);
}

void TestPlayList::firstItemOfEmptyPlayList()
{
    auto playList = makePlayList(QStringLiteral("empty"));
    SignalLog log(playList.get());
    const PlayListItem first = playList->firstItem();
    // Taking from an empty playlist returns an empty item and announces nothing.
    const PlayListItem taken = playList->takeFirstItem();
    for (const PlayListItem &item : { first, taken }) {
        QVERIFY(item.isEmpty());
        QCOMPARE(item.mediaID(), 0);
        QCOMPARE(item.playListID(), 0);
        // An empty item has no database, so its media cannot be resolved.
        QVERIFY(!item.mediaDatabase());
        QVERIFY(!item.media());
    }
    QVERIFY(log.names.isEmpty());
}

void TestPlayList::firstItemAndTakeFirstItem()
{
    const int song = storeSong(QStringLiteral("first.song"), "TITLE=First\n");
    auto playList = makePlayList(QStringLiteral("queue"));
    playList->appendMediaIDs(MediaIDList{ song, 12, 13 });
    const PlayListIDList ids = playListIDsFromItemList(playList->items());
    SignalLog log(playList.get());

    // firstItem only reads; no signal is emitted and the table keeps all three rows.
    const PlayListItem first = playList->firstItem();
    QCOMPARE(first.mediaID(), song);
    QCOMPARE(first.playListID(), ids.at(0));
    QCOMPARE(first.mediaDatabase(), database());
    QVERIFY(!first.isEmpty());
    QVERIFY(log.names.isEmpty());
    QCOMPARE(tableMediaIDs(QStringLiteral("queue")), (MediaIDList{ song, 12, 13 }));

    // takeFirstItem deletes the first row and announces it with one pair. The returned item still
    // resolves its media through the database.
    const PlayListItem taken = playList->takeFirstItem();
    QCOMPARE(log.names, onePair);
    QCOMPARE(taken.mediaID(), song);
    QCOMPARE(taken.playListID(), ids.at(0));
    QCOMPARE(taken.mediaDatabase(), database());
    QCOMPARE(taken.media()->title(), QStringLiteral("First"));
    QCOMPARE(tableMediaIDs(QStringLiteral("queue")), (MediaIDList{ 12, 13 }));

    const PlayListItem next = playList->firstItem();
    QCOMPARE(next.mediaID(), 12);
    QCOMPARE(next.playListID(), ids.at(1));
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 12, 13 }));
}

void TestPlayList::findIndexByPlayListID()
{
    auto playList = makePlayList(QStringLiteral("found"));
    playList->appendMediaIDs(MediaIDList{ 11, 12, 11 });
    const PlayListIDList ids = playListIDsFromItemList(playList->items());
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(playList->findIndexByPlayListID(ids.at(i)), i);
    // Unknown ids and 0 give -1.
    QCOMPARE(playList->findIndexByPlayListID(ids.last() + 100), -1);
    QCOMPARE(playList->findIndexByPlayListID(0), -1);

    playList->deletePlayListIDs(PlayListIDList{ ids.at(0) });
    QCOMPARE(playList->findIndexByPlayListID(ids.at(0)), -1);
    // The result is a position in the item list, not idx. After the first row is deleted, the
    // third row's item is at 1 although its idx stays 2.
    QCOMPARE(playList->findIndexByPlayListID(ids.at(2)), 1);
}

void TestPlayList::clearAndResetSignalOrder()
{
    auto playList = makePlayList(QStringLiteral("cleared"));
    playList->appendMediaIDs(MediaIDList{ 1, 2 });
    {
        SignalLog log(playList.get());
        playList->clear();
        // clear wraps the change pair in its own about-to-be-cleared and cleared signals.
        QCOMPARE(log.names,
                 (QStringList{ "playListAboutToBeCleared", "playListAboutToChange",
                               "playListChanged", "playListCleared" }));
        QVERIFY(tableRows(QStringLiteral("cleared")).isEmpty());
    }
    playList->appendMediaIDs(MediaIDList{ 3 });
    {
        SignalLog log(playList.get());
        playList->reset();
        // reset wraps clear the same way and also leaves fileName null.
        QCOMPARE(log.names,
                 (QStringList{ "playListAboutToBeReset", "playListAboutToBeCleared",
                               "playListAboutToChange", "playListChanged", "playListCleared",
                               "playListReset" }));
        QVERIFY(tableRows(QStringLiteral("cleared")).isEmpty());
        QVERIFY(playList->fileName().isNull());
    }
}

void TestPlayList::setTypeResetsPlayList()
{
    auto playList = makePlayList(QStringLiteral("typed"));
    QCOMPARE(playList->type(), PlayList::Static);
    playList->appendMediaIDs(MediaIDList{ 1, 2 });

    SignalLog log(playList.get());
    // Setting the current type is a no-op, so the rows stay and nothing is emitted.
    playList->setType(PlayList::Static);
    QVERIFY(log.names.isEmpty());
    QCOMPARE(playList->effectiveItemCount(), 2);

    // As the interface writes it.
    QVERIFY(playList->setProperty("type", QVariant::fromValue(PlayList::Dynamic)));
    QCOMPARE(log.names,
             (QStringList{ "typeChanged", "playListAboutToBeReset", "playListAboutToBeCleared",
                           "playListAboutToChange", "playListChanged", "playListCleared",
                           "playListReset" }));
    QCOMPARE(playList->type(), PlayList::Dynamic);
    QCOMPARE(playList->property("type").value<PlayList::Type>(), PlayList::Dynamic);
    QVERIFY(tableRows(QStringLiteral("typed")).isEmpty());
    QVERIFY(playList->dynPlayList().isEmpty());
    QVERIFY(playList->fileName().isEmpty());
}

// The core object sets up the default playlist with its update lock held: the
// change pair comes from that outer lock.
void TestPlayList::setTypeInsideOuterLock()
{
    auto playList = makePlayList(QStringLiteral("typed"));
    playList->appendMediaIDs(MediaIDList{ 1 });
    SignalLog log(playList.get());
    playList->lockUpdates();
    playList->setType(PlayList::Dynamic);
    playList->unlockUpdates();
    // With an outer lock held, the change pair comes from that lock and brackets the reset's
    // signals. The reset itself adds no second pair.
    QCOMPARE(log.names,
             (QStringList{ "playListAboutToChange", "typeChanged", "playListAboutToBeReset",
                           "playListAboutToBeCleared", "playListCleared", "playListReset",
                           "playListChanged" }));
    QCOMPARE(playList->effectiveItemCount(), 0);
}

void TestPlayList::displayNameAndRepopulateAutomatically()
{
    auto playList = makePlayList(QStringLiteral("pl_jazz"));
    QVERIFY(playList->displayName().isEmpty());
    QVERIFY(!playList->repopulateAutomatically());
    QVERIFY(!playList->repopulationRequired());
    SignalLog log(playList.get());

    playList->setDisplayName(QStringLiteral("Jazz"));
    // Setting the same display name again emits nothing.
    playList->setDisplayName(QStringLiteral("Jazz"));
    QCOMPARE(log.names, QStringList{ "displayNameChanged" });
    QCOMPARE(playList->displayName(), QStringLiteral("Jazz"));
    QCOMPARE(playList->identifier(), QStringLiteral("pl_jazz"));

    log.names.clear();
    playList->setRepopulateAutomatically(false);
    QVERIFY(playList->setProperty("repopulateAutomatically", true));
    playList->setRepopulateAutomatically(true);
    // Unlike setDisplayName, this setter signals on every call: false (already false), true, then
    // true again each emit once.
    QCOMPARE(log.names,
             (QStringList{ "repopulateAutomaticallyChanged", "repopulateAutomaticallyChanged",
                           "repopulateAutomaticallyChanged" }));
    QVERIFY(playList->repopulateAutomatically());
}

void TestPlayList::itemsResolveMediaThroughCache()
{
    const int one = storeSong(QStringLiteral("one.song"), "TITLE=One\n");
    const int two = storeSong(QStringLiteral("two.song"), "TITLE=Two\n");
    auto playList = makePlayList(QStringLiteral("cached"));
    playList->appendMediaIDs(MediaIDList{ two, one, 4711 });

    const PlayListItemList &items = playList->items();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0)->mediaDatabase(), database());
    const SharedMediaPointer media = items.at(0)->media();
    QVERIFY(media);
    QCOMPARE(media->title(), QStringLiteral("Two"));
    // Resolving an item's media caches it in the database, and the item shares the cached object.
    QVERIFY(database()->isMediaCached(two));
    QCOMPARE(database()->mediaByID(two).data(), media.data());
    QCOMPARE(items.at(1)->media()->title(), QStringLiteral("One"));
    // A row whose media left the library still has an item, without facts.
    const SharedMediaPointer missing = items.at(2)->media();
    QVERIFY(missing);
    // An id with no library row still yields a media object carrying that id, with an empty
    // location.
    QCOMPARE(missing->mediaID(), 4711);
    QVERIFY(missing->location().isEmpty());
}

void TestPlayList::albumGroupsOfEmptyPlayList()
{
    auto playList = makePlayList(QStringLiteral("albums"));
    QVERIFY(playList->albumGroupsAsVariant().isEmpty());
}

void TestPlayList::albumGroups()
{
    struct Song
    {
        QString name;
        QString artist;
        QString album;
        int id;
    };
    // The two songs by Zed have no ALBUM tag, so they form a group whose album is an empty string.
    QList<Song> songs{ { "a1.song", "Xavier", "First", 0 },
                       { "a2.song", "Xavier", "First", 0 },
                       { "b.song", "Yvonne", "Second", 0 },
                       { "c1.song", "Zed", "", 0 },
                       { "c2.song", "Zed", "", 0 } };
    MediaIDList ids;
    for (Song &song : songs) {
        QByteArray tags = "TITLE=" + song.name.toUtf8() + "\nARTIST=" + song.artist.toUtf8() + "\n";
        if (!song.album.isEmpty())
            tags += "ALBUM=" + song.album.toUtf8() + "\n";
        song.id = storeSong(song.name, tags);
        QVERIFY(song.id > 0);
        ids.append(song.id);
    }
    // An awkward identifier: the statement has to quote it like all others.
    auto playList = makePlayList(QStringLiteral("my \"albums\" -- all"));
    playList->appendMediaIDs(MediaIDList{ ids.at(4), ids.at(2), ids.at(0), ids.at(3), ids.at(1) });

    const QVariantList groups = playList->albumGroupsAsVariant();
    QCOMPARE(groups.size(), 3);
    // The test expects the groups in this order, which is not the order of the playlist.
    const QStringList albums{ "First", "Second", "" };
    for (int i = 0; i < groups.size(); ++i) {
        const QVariantMap group = groups.at(i).toMap();
        // Each group map has exactly these keys. The filename and urlKey may come from any one
        // song of the group.
        QCOMPARE(group.keys(), (QStringList{ "album", "artist", "filename", "urlKey" }));
        QCOMPARE(group.value("album").toString(), albums.at(i));
        QStringList files;
        QStringList keys;
        for (const Song &song : songs) {
            if (song.album != albums.at(i))
                continue;
            QCOMPARE(group.value("artist").toString(), song.artist);
            files.append(folder_->filePath(song.name));
            keys.append(CoverArtProvider::urlKey(song.artist, song.album, song.id));
        }
        QVERIFY2(files.contains(group.value("filename").toString()),
                 qPrintable(group.value("filename").toString()));
        QVERIFY2(keys.contains(group.value("urlKey").toString()),
                 qPrintable(group.value("urlKey").toString()));
    }
}

void TestPlayList::invokableFormsSkipNonNumbers()
{
    auto playList = makePlayList(QStringLiteral("invoked"));
    SignalLog log(playList.get());
    // Entries that do not convert to an int are skipped: "two" and the null variant drop out,
    // while the string "3" counts.
    QVERIFY(QMetaObject::invokeMethod(
            playList.get(), "appendMediaIDs",
            Q_ARG(QVariantList, (QVariantList{ 1, "two", QStringLiteral("3"), QVariant(), 4 }))));
    QCOMPARE(log.names, onePair);
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 1, 3, 4 }));

    QVERIFY(QMetaObject::invokeMethod(playList.get(), "insertMediaIDs",
                                      Q_ARG(QVariantList, (QVariantList{ "x", 5 })),
                                      Q_ARG(int, 1)));
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 1, 5, 3, 4 }));

    const PlayListIDList ids = playListIDsFromItemList(playList->items());
    QVERIFY(QMetaObject::invokeMethod(playList.get(), "deletePlayListIDs",
                                      Q_ARG(QVariantList, (QVariantList{ "y", ids.at(0) }))));
    QVERIFY(QMetaObject::invokeMethod(playList.get(), "deleteMediaIDs",
                                      Q_ARG(QVariantList, (QVariantList{ QVariant(), 4 }))));
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 5, 3 }));

    int position = -2;
    QVERIFY(QMetaObject::invokeMethod(playList.get(), "findIndexByPlayListID",
                                      Q_RETURN_ARG(int, position), Q_ARG(int, ids.at(2))));
    QCOMPARE(position, 1);
    QCOMPARE(playList->property("effectiveItemCount").toInt(), 2);

    bool moved = false;
    QVERIFY(QMetaObject::invokeMethod(playList.get(), "movePlayListIDs", Q_RETURN_ARG(bool, moved),
                                      Q_ARG(QVariantList, (QVariantList{ "z", ids.at(2) })),
                                      Q_ARG(int, 0)));
    QVERIFY(moved);
    QCOMPARE(itemMediaIDs(playList.get()), (MediaIDList{ 3, 5 }));

    // Nothing that converts is nothing to do: no change announced.
    log.names.clear();
    // A list in which nothing converts is treated as nothing to do, so the only pair logged comes
    // from clear.
    QVERIFY(QMetaObject::invokeMethod(playList.get(), "appendMediaIDs",
                                      Q_ARG(QVariantList, (QVariantList{ "none" }))));
    QVERIFY(QMetaObject::invokeMethod(playList.get(), "clear"));
    QCOMPARE(log.changes(), onePair);
    QCOMPARE(playList->effectiveItemCount(), 0);
}

void TestPlayList::listHelpers()
{
    // Non-numbers and null variants are dropped, and 3.0 converts to 3.
    QCOMPARE(intListFromVariantList(QVariantList{ 1, "2", "x", QVariant(), 3.0 }),
             (QList<int>{ 1, 2, 3 }));
    const QVariantList variants = intListToVariantList(QList<int>{ 4, -5 });
    QCOMPARE(variants.size(), 2);
    QCOMPARE(variants.at(0).typeId(), int(QMetaType::Int));
    QCOMPARE(variants.at(1).toInt(), -5);

    PlayListItemList list{ new PlayListItem(database(), 7, 70),
                           new PlayListItem(database(), 8, 80) };
    QCOMPARE(mediaIDsFromItemList(list), (MediaIDList{ 7, 8 }));
    QCOMPARE(playListIDsFromItemList(list), (PlayListIDList{ 70, 80 }));
    // deletePlayListItems frees each item and empties the list.
    deletePlayListItems(list);
    QVERIFY(list.isEmpty());
}

void TestPlayList::traceLinesOfAnUpdate()
{
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    auto playList = makePlayList(QStringLiteral("traced"));
    playList->appendMediaIDs(MediaIDList{ 1 });
    playList->items();
    setDebugTraceEnabled(false);

    const QString all = traceLines.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QStringLiteral("Emitting playListAboutToChange()...")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("Emitting playListChanged()...")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("PlayList::appendMediaIDs(")), qPrintable(all));

    // "[Timing] " with the step left-aligned in 30 characters and the
    // milliseconds right-aligned in 5.
    const QRegularExpression timing(QStringLiteral("\\[Timing\\] (.{30}): ( *\\d+) ms$"));
    QStringList steps;
    for (const QString &line : std::as_const(traceLines)) {
        const QRegularExpressionMatch match = timing.match(line);
        if (!match.hasMatch())
            continue;
        QVERIFY(match.captured(2).size() >= 5);
        steps.append(match.captured(1).trimmed());
    }
    // One append traces two timed steps around each database update, then the two steps of reading
    // the item list back.
    QCOMPARE(steps,
             (QStringList{ "mediaDatabase_->beginUpdate()", "change propagation",
                           "mediaDatabase_->endUpdate()", "change propagation",
                           "updateItemList query", "updateItemList t update" }));
}

VELLORA_TEST_MAIN(TestPlayList)
#include "tst_playlist.moc"
