/*
 * Checks MemoryRowsTable. rows() exposes its rows as (playlist_id, media_id, idx) triples, and
 * show() makes them readable as a table of a given name on an SQLite connection. Each test opens
 * its own file database with three media rows, shows a table, changes its rows and reads them back
 * through SQL. The tests check that a read sees the rows as they are at that moment and gets them
 * in idx order without a sort. They also check that only other temporary tables of the name are
 * replaced, that any connection can show the table, and that it stays readable after its owner is
 * deleted.
 */
#include "aspects/memoryrowstable.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QTemporaryDir>

#include <memory>

#include <sqlite3.h>

namespace {

// A connection of its own on a file in a temporary folder.
struct Connection
{
    // sqlite3_open can hand back a handle even when it fails, so it is closed here and db left
    // null, which init() checks.
    explicit Connection(const QString &file)
    {
        if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
    }
    // sqlite3_close on a null handle does nothing, so a failed open needs no special case.
    ~Connection() { sqlite3_close(db); }
    sqlite3 *db = nullptr;
};

// The first column of each result row, read as 64-bit integers.
QList<qint64> mediaIDs(sqlite3 *db, const QString &sql)
{
    QList<qint64> ids;
    for (const QVariant &id : SqliteTest::column(db, sql))
        ids.append(id.toLongLong());
    return ids;
}

} // namespace

// The table through which a link hands rows it keeps in memory to the next.
class TestMemoryRowsTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheRowsAsTheyAre();
    void readByIdx_data();
    void readByIdx();
    void replacesOtherTablesOfItsNameOnly();
    void everyConnectionGetsTheTable();
    void keepsTheLastRowsWhenItsOwnerGoes();

private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<Connection> connection_;
    sqlite3 *db() const { return connection_->db; }
};

void TestMemoryRowsTable::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    connection_ = std::make_unique<Connection>(folder_->filePath(QStringLiteral("a.sqlite3")));
    QVERIFY(db());
    // Media ids 1 to 3 give the joins in the tests rows to match.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TABLE media (media_id INTEGER PRIMARY KEY, "
                                             "title TEXT); INSERT INTO media VALUES (1, 'one'), "
                                             "(2, 'two'), (3, 'three');")),
             SQLITE_OK);
}

void TestMemoryRowsTable::cleanup()
{
    // The connection closes before the folder holding its file goes.
    connection_.reset();
    folder_.reset();
}

void TestMemoryRowsTable::showsTheRowsAsTheyAre()
{
    MemoryRowsTable table;
    // Shown while it has no rows: the table exists and is empty.
    QVERIFY(table.show(db(), QStringLiteral("out put")));
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM \"out put\";")),
             QVariant(qint64(0)));
    // Rows set after show() are what the next query reads, with no second show().
    table.rows() = { { 10, 3, 0 }, { 11, 1, 1 }, { 12, 3, 2 } };
    QCOMPARE(SqliteTest::rows(db(), QStringLiteral("SELECT * FROM \"out put\";")),
             QList<QVariantList>({ { qint64(10), qint64(3), qint64(0) },
                                   { qint64(11), qint64(1), qint64(1) },
                                   { qint64(12), qint64(3), qint64(2) } }));
    // Two rows have media id 3, the media row titled 'three', so the join yields 3 twice.
    QCOMPARE(mediaIDs(db(),
                      QStringLiteral("SELECT o.media_id FROM \"out put\" AS o, media WHERE "
                                     "o.media_id = media.media_id AND title = 'three';")),
             QList<qint64>({ 3, 3 }));

    // Other rows, shown again: nothing is defined or written anew.
    SqliteTest::Trace trace(db());
    table.rows() = { { 20, 2, 5 } };
    QVERIFY(table.show(db(), QStringLiteral("out put")));
    // Showing the same name again after new rows only reads from the database; no CREATE or INSERT
    // is traced.
    for (const QString &statement : trace.statements())
        QVERIFY2(statement.startsWith(QLatin1String("SELECT")), qPrintable(statement));
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM \"out put\";")),
             QList<qint64>({ 2 }));
}

void TestMemoryRowsTable::readByIdx_data()
{
    QTest::addColumn<QList<qint64>>("idxs");
    QTest::addColumn<QList<qint64>>("playListIDs");

    // Playlist ids 10, 11, ... in the order of the rows, by idx.
    QTest::newRow("in idx order") << QList<qint64>({ 0, 1, 2, 5 })
                                  << QList<qint64>({ 10, 11, 12, 13 });
    // Ids 10 to 13 with idxs 4, 0, 9, 2 read back in idx order 0, 2, 4, 9, giving 11, 13, 10, 12.
    QTest::newRow("out of order") << QList<qint64>({ 4, 0, 9, 2 })
                                  << QList<qint64>({ 11, 13, 10, 12 });
    // The two idx-1 rows (ids 11 and 13) come first in their own order, then the two idx-3 rows
    // (ids 10 and 12).
    QTest::newRow("equal idxs keep their row order")
            << QList<qint64>({ 3, 1, 3, 1 }) << QList<qint64>({ 11, 13, 10, 12 });
}

void TestMemoryRowsTable::readByIdx()
{
    QFETCH(QList<qint64>, idxs);
    QFETCH(QList<qint64>, playListIDs);
    MemoryRowsTable table;
    QVERIFY(table.show(db(), QStringLiteral("input")));
    for (int i = 0; i < idxs.size(); ++i)
        table.rows().push_back({ 10 + i, 1 + i % 3, idxs.at(i) });

    // As the list view orders the rows of its input: without a sort of
    // SQLite's, since the table hands them out by idx.
    const QString query = QStringLiteral(
            "SELECT input.playlist_id FROM input LEFT JOIN media ON media.media_id = "
            "input.media_id ORDER BY idx ASC;");
    QCOMPARE(mediaIDs(db(), query), playListIDs);
    QStringList plan;
    // The fourth column of EXPLAIN QUERY PLAN output is the step's text. A temporary B-tree for
    // ORDER BY would mean SQLite sorted the rows itself.
    for (const QVariantList &step :
         SqliteTest::rows(db(), QStringLiteral("EXPLAIN QUERY PLAN ") + query))
        plan.append(step.value(3).toString());
    QVERIFY2(!plan.contains(QStringLiteral("USE TEMP B-TREE FOR ORDER BY")),
             qPrintable(plan.join(QStringLiteral("; "))));

    // The rows as they are when read, also after the plan was made: a row
    // added at the end with the lowest idx comes first.
    sqlite3_stmt *stmt = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db(), "SELECT playlist_id FROM input ORDER BY idx;", -1, &stmt,
                                nullptr),
             SQLITE_OK);
    // Added after prepare and before the first step. With idx -1 it is the first row the statement
    // returns, so 99 leads.
    table.rows().push_back({ 99, 1, -1 });
    QList<qint64> read;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        read.append(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    QCOMPARE(read, QList<qint64>({ 99 }) + playListIDs);
}

void TestMemoryRowsTable::replacesOtherTablesOfItsNameOnly()
{
    // A table of the main schema that bears the name stays as it is.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TABLE out (media_id INTEGER); INSERT INTO "
                                             "out VALUES (7);")),
             SQLITE_OK);
    MemoryRowsTable first;
    first.rows() = { { 1, 1, 1 } };
    // The unqualified name reads the shown table ahead of main.out, since SQLite looks in temp
    // before main.
    QVERIFY(first.show(db(), QStringLiteral("out")));
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM out;")), QList<qint64>({ 1 }));

    // Another object's table of the name is replaced, and so is an ordinary
    // temporary table.
    MemoryRowsTable second;
    second.rows() = { { 2, 2, 2 } };
    QVERIFY(second.show(db(), QStringLiteral("out")));
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM out;")), QList<qint64>({ 2 }));
    // Dropping temp.out succeeds, so the shown table lives in the temp schema. An ordinary
    // temporary table then takes the name, holding 8.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("DROP TABLE temp.out; CREATE TEMPORARY TABLE out "
                                             "(media_id INTEGER); INSERT INTO temp.out VALUES "
                                             "(8);")),
             SQLITE_OK);
    // Showing again replaces that ordinary table, while main.out keeps its row 7.
    QVERIFY(second.show(db(), QStringLiteral("out")));
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM out;")), QList<qint64>({ 2 }));
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM main.out;")),
             QList<qint64>({ 7 }));
}

void TestMemoryRowsTable::everyConnectionGetsTheTable()
{
    MemoryRowsTable table;
    table.rows() = { { 1, 2, 3 } };
    QVERIFY(table.show(db(), QStringLiteral("out")));
    // A second connection on another file. After show() on it, both connections read media id 2.
    Connection other(folder_->filePath(QStringLiteral("b.sqlite3")));
    QVERIFY(other.db);
    QVERIFY(table.show(other.db, QStringLiteral("out")));
    QCOMPARE(mediaIDs(other.db, QStringLiteral("SELECT media_id FROM out;")), QList<qint64>({ 2 }));
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM out;")), QList<qint64>({ 2 }));
}

void TestMemoryRowsTable::keepsTheLastRowsWhenItsOwnerGoes()
{
    auto table = std::make_unique<MemoryRowsTable>();
    QVERIFY(table->show(db(), QStringLiteral("out")));
    table->rows() = { { 4, 3, 2 }, { 5, 1, 0 } };
    // The owner is gone, but the name still reads its last rows, media ids 3 and 1.
    table.reset();
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM out;")), QList<qint64>({ 3, 1 }));
    // And a new owner takes the name over.
    MemoryRowsTable next;
    // A new object showing the name replaces those rows with its own empty set.
    QVERIFY(next.show(db(), QStringLiteral("out")));
    QCOMPARE(mediaIDs(db(), QStringLiteral("SELECT media_id FROM out;")), QList<qint64>());
}

VELLORA_TEST_MAIN(TestMemoryRowsTable)

#include "tst_memoryrowstable.moc"
