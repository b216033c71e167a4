/*
 * Exercises MediaDatabase's SQLite layer through QtTest: its static helpers for path hashes,
 * escaping and dates, its table of shared prepared statements and their renewal after schema
 * changes, its counted nested transactions with failed and busy commits, use from several threads
 * at once, and the row write log that tells which media rows changed since a mark. init builds a
 * fresh MediaDatabaseFixture before each test function and data row, and cleanup drops it, so
 * nothing carries over between tests. Tests reach the raw connection through db() and check it
 * with SqliteTest helpers, statement traces and a second Connection on the same file.
 */
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

#include <memory>

using SqliteTest::Connection;

// Holds one fixture per test; the private accessors forward to it and are only usable between init
// and cleanup.
class TestMediaDatabaseStatements : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row; an invalid fixture fails the test here
    // so later steps never reach a missing database.
    void init();
    void cleanup();

    void pathHash_data();
    void pathHash();
    void pathHashStaysInTwentyEightBits();
    void escapeString_data();
    void escapeString();
    void escapedLikePatternMatchesLiterally_data();
    void escapedLikePatternMatchesLiterally();
    void dateConversions_data();
    void dateConversions();

    void allStatementsPrepare();
    void statementsFitTheSchema();
    void noStatementsWhileClosed();
    void checkStatements_data();
    void checkStatements();

    void nestedTransactionsIssueOneBeginAndCommit();
    void endUpdateWithoutTransactionOnlyCounts();
    void failedCommitIsRolledBack();
    void failedBeginIsReported();
    void busyCommitIsRetried();
    void threadsShareTransactionsAndStatements();

    void locationAndDeleteMedia();

    void rowWriteLogTellsMediaWrites_data();
    void rowWriteLogTellsMediaWrites();
    void rowWriteLogForgetsOnReopen();

private:
    // These forward to the fixture and dereference fixture_ without a check, so they rely on init
    // having succeeded.
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    QString databaseFile() const { return fixture_->fileName(); }

    // Owned by the test object, replaced in init and reset to null in cleanup.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
};

void TestMediaDatabaseStatements::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
}

void TestMediaDatabaseStatements::cleanup()
{
    fixture_.reset();
}

void TestMediaDatabaseStatements::pathHash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expected");

    // The empty path hashes to 1, not 0, which matches the lower bound checked in
    // pathHashStaysInTwentyEightBits.
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("a") << QStringLiteral("a") << 0x61;
    QTest::newRow("ab") << QStringLiteral("ab") << 0x672;
    QTest::newRow("eight units") << QStringLiteral("abcdefgh") << 0x89abaa8;
    // Nine units go past what eight fill, and the result still stays below 0x10000000.
    QTest::newRow("high bits fold back") << QStringLiteral("abcdefghi") << 0x9abaa69;
    QTest::newRow("long path") << QStringLiteral(
            "/home/user/MyDocs/Music/Artist/Album/01 Track.mp3")
                               << 0x9a27e23;
    QTest::newRow("url") << QStringLiteral("http://radio.example/stream") << 0x45c54ed;
    QTest::newRow("non-ASCII") << QStringLiteral("/music/Bj\u00f6rk/Homogenic/J\u00f3ga.flac")
                               << 0xdeafd03;
    // The note symbol lies outside the Basic Multilingual Plane, so the QString holds it as two
    // UTF-16 units.
    QTest::newRow("surrogate pair") << QStringLiteral("/music/\U0001F3B5.mp3") << 0x43cf9e3;
}

void TestMediaDatabaseStatements::pathHash()
{
    QFETCH(QString, path);
    QFETCH(int, expected);

    // pathHash is bound into the stored file facts (see statementsFitTheSchema), so these fixed
    // values pin the hash that rows are written with.
    QCOMPARE(MediaDatabase::pathHash(path), expected);
}

void TestMediaDatabaseStatements::pathHashStaysInTwentyEightBits()
{
    // The fixed seed gives the same 2000 paths on every run, so any failure can be reproduced.
    QRandomGenerator generator(12345);
    for (int i = 0; i < 2000; ++i) {
        QString path;
        const int length = int(generator.bounded(1, 200));
        for (int j = 0; j < length; ++j)
            path += QChar(char16_t(generator.bounded(1, 0x10000)));
        const int hash = MediaDatabase::pathHash(path);
        // On failure the offending hash is printed with the message.
        QVERIFY2(hash >= 1 && hash <= 0x0FFFFFFF, qPrintable(QString::number(hash)));
    }
}

void TestMediaDatabaseStatements::escapeString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("forLike");
    QTest::addColumn<QString>("expected");

    // Without forLike only double quotes are doubled; with it, %, _ and backslash each also get a
    // backslash in front.
    QTest::newRow("plain") << QStringLiteral("Playlist 1") << false << QStringLiteral("Playlist 1");
    QTest::newRow("double quote") << QStringLiteral("say \"hi\"") << false
                                  << QStringLiteral("say \"\"hi\"\"");
    // Single quotes, %, _, backslash, semicolon and comment dashes all pass through unchanged when
    // forLike is false.
    QTest::newRow("others stay") << QStringLiteral("it's 50% a_b \\ ; --") << false
                                 << QStringLiteral("it's 50% a_b \\ ; --");
    QTest::newRow("like wildcards")
            << QStringLiteral("50% a_b") << true << QStringLiteral("50\\% a\\_b");
    QTest::newRow("like backslash") << QStringLiteral("a\\b") << true << QStringLiteral("a\\\\b");
    // Both rules apply together: each quote is doubled and the % is escaped, giving "" \% "".
    QTest::newRow("like with quote")
            << QStringLiteral("\"%\"") << true << QStringLiteral("\"\"\\%\"\"");
    QTest::newRow("empty") << QString() << true << QString();
}

void TestMediaDatabaseStatements::escapeString()
{
    QFETCH(QString, text);
    QFETCH(bool, forLike);
    QFETCH(QString, expected);

    QCOMPARE(MediaDatabase::escapeString(text, forLike), expected);
}

void TestMediaDatabaseStatements::escapedLikePatternMatchesLiterally_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QVariantList>("matches");

    QTest::newRow("percent") << QStringLiteral("100%")
                             << QVariantList({ QStringLiteral("100% pure") });
    QTest::newRow("underscore") << QStringLiteral("a_b") << QVariantList({ QStringLiteral("a_b") });
    QTest::newRow("backslash") << QStringLiteral("back\\slash")
                               << QVariantList({ QStringLiteral("back\\slash") });
    QTest::newRow("plain word") << QStringLiteral(
            "pure") << QVariantList({ QStringLiteral("100 pure"), QStringLiteral("100% pure") });
}

void TestMediaDatabaseStatements::escapedLikePatternMatchesLiterally()
{
    QFETCH(QString, word);
    QFETCH(QVariantList, matches);

    // The rows mix near misses for each case: '100 pure' against '100% pure', 'axb' against 'a_b',
    // and words with zero, one and two backslashes.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TABLE words (title TEXT);"
                                             "INSERT INTO words VALUES ('100% pure'), ('100 "
                                             "pure'), ('a_b'), ('axb'), ('back\\slash'), "
                                             "('backslash'), ('back\\\\slash');")),
             SQLITE_OK);
    // Wrapping in % makes a substring search; for "100%" the pattern is %100\%%, which with ESCAPE
    // '\' matches '100% pure' but not '100 pure'.
    const QString pattern =
            QLatin1Char('%') + MediaDatabase::escapeString(word, true) + QLatin1Char('%');
    // ORDER BY fixes the row order for the list compare; for "pure" '100 pure' sorts before '100%
    // pure' because a space comes before %.
    QCOMPARE(SqliteTest::column(db(),
                                QStringLiteral("SELECT title FROM words WHERE title LIKE ?1 "
                                               "ESCAPE '\\' ORDER BY title;"),
                                { pattern }),
             matches);
}

void TestMediaDatabaseStatements::dateConversions_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<qint64>("secs");

    QTest::newRow("epoch + 1") << QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC)
                               << qint64(1);
    QTest::newRow("2012") << QDateTime(QDate(2012, 1, 31), QTime(23, 59, 59), Qt::UTC)
                          << qint64(1328054399);
    // Beyond 32 bits.
    QTest::newRow("2100") << QDateTime(QDate(2100, 1, 1), QTime(0, 0, 0), Qt::UTC)
                          << qint64(4102444800);
    // One hour before the epoch checks negative seconds.
    QTest::newRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 0, 0), Qt::UTC)
                                 << qint64(-3600);
}

void TestMediaDatabaseStatements::dateConversions()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(qint64, secs);

    // The first row is one second past the epoch because 0 is the null value, as the checks below
    // show.
    QCOMPARE(dateTimeToSecs(dateTime), secs);
    // Milliseconds are cut off.
    QCOMPARE(dateTimeToSecs(dateTime.addMSecs(999)), secs + (secs < 0 ? 1 : 0));
    // secsToDateTime hands back local time, so the result is compared after conversion to UTC.
    const QDateTime back = secsToDateTime(secs);
    QCOMPARE(back.timeSpec(), Qt::LocalTime);
    QCOMPARE(back.toUTC(), dateTime);

    // A null QDateTime maps to 0 and 0 maps back to a null one, so the exact epoch instant cannot
    // round-trip.
    QCOMPARE(dateTimeToSecs(QDateTime()), qint64(0));
    QVERIFY(secsToDateTime(0).isNull());
    // Truncation goes toward zero, also before 1970.
    QCOMPARE(dateTimeToSecs(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), qint64(-1));
}

void TestMediaDatabaseStatements::allStatementsPrepare()
{
    // At the signal, listeners find every shared statement ready.
    int readyAtSignal = -1;
    // A separate database, so the signal can be connected before open prepares anything.
    MediaDatabase fresh(fixture_->filePath(QStringLiteral("fresh.sqlite3")));
    // The lambda runs while open emits preparingStatements and counts the statements already
    // prepared at that moment.
    connect(&fresh, &MediaDatabase::preparingStatements, &fresh, [&] {
        readyAtSignal = 0;
        for (int i = 0; i < MediaDatabase::SharedStatementCount; ++i)
            readyAtSignal += fresh.statement(MediaDatabase::SharedStatement(i)) ? 1 : 0;
    });
    fresh.open();
    // Adding or removing a shared statement changes this count and the expected number ready at
    // the signal.
    QCOMPARE(int(MediaDatabase::SharedStatementCount), 28);
    QCOMPARE(readyAtSignal, 28);

    for (int i = 0; i < MediaDatabase::SharedStatementCount; ++i) {
        const auto which = MediaDatabase::SharedStatement(i);
        sqlite3_stmt *stmt = fresh.statement(which);
        QVERIFY2(stmt, fresh.statementText(which));
        // sqlite3_sql gives back the text the statement was prepared from, so each prepared
        // statement must come from exactly its statementText.
        QCOMPARE(sqlite3_sql(stmt), fresh.statementText(which));
    }

    // The named accessors follow the order.
    QCOMPARE(fresh.stmtMediaExists(), fresh.statement(MediaDatabase::StmtMediaExists));
    QCOMPARE(fresh.stmtLocationIDByPath(), fresh.statement(MediaDatabase::StmtLocationIDByPath));
    QCOMPARE(QByteArray(sqlite3_sql(fresh.stmtMediaExists())),
             QByteArray("SELECT media_id FROM media WHERE media_id = ?1;"));
    QCOMPARE(QByteArray(sqlite3_sql(fresh.stmtLocationIDByPath())),
             QByteArray("SELECT location_id FROM media_location WHERE location = ?1;"));
    // Parameter and result column counts pin the shape that binding and reading code depends on:
    // 12 for the tag update, 3 for the moved-file search, 20 columns from the load.
    QCOMPARE(sqlite3_bind_parameter_count(fresh.stmtUpdateTags()), 12);
    QCOMPARE(sqlite3_bind_parameter_count(fresh.stmtFindMovedFile()), 3);
    QCOMPARE(sqlite3_column_count(fresh.stmtLoadMedia()), 20);
}

// Writes a row through the shared statements the way media items do and reads
// it back: the statements and the version-8 columns agree, and sizes and dates
// keep 64 bits.
void TestMediaDatabaseStatements::statementsFitTheSchema()
{
    // 3 GiB and a date in 2100 both exceed a 32-bit signed int, so they only read back intact
    // through 64-bit binds and columns.
    const qint64 threeGiB = qint64(3) * 1024 * 1024 * 1024;
    const qint64 modified = qint64(4102444800);
    // Shared statements hold bindings and cursor state, so each bind-step-reset sequence runs
    // under the database mutex.
    QMutexLocker locker(database()->mutex());

    sqlite3_stmt *insertLocation = database()->stmtInsertLocation();
    // A NULL key lets SQLite choose the rowid, which sqlite3_last_insert_rowid then reports.
    sqlite3_bind_null(insertLocation, 1);
    sqlite3_bind_text(insertLocation, 2, "/music/", -1, SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(insertLocation), SQLITE_DONE);
    const qint64 locationID = sqlite3_last_insert_rowid(db());
    // Each statement is reset after its step so the next user of the shared statement finds it
    // ready to run again.
    sqlite3_reset(insertLocation);

    sqlite3_stmt *insert = database()->stmtInsertMedia();
    sqlite3_bind_null(insert, 1);
    QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
    const int mediaID = int(sqlite3_last_insert_rowid(db()));
    sqlite3_reset(insert);

    // Parameters used here: 1 media id, 2 path hash, 3 location id, 4 file name, 6 size and 7 and
    // 8 dates.
    sqlite3_stmt *facts = database()->stmtUpdateFileFacts();
    sqlite3_bind_int(facts, 1, mediaID);
    sqlite3_bind_int(facts, 2, MediaDatabase::pathHash(QStringLiteral("/music/big.flac")));
    sqlite3_bind_int64(facts, 3, locationID);
    sqlite3_bind_text(facts, 4, "big.flac", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(facts, 5, 1);
    sqlite3_bind_int64(facts, 6, threeGiB);
    sqlite3_bind_int64(facts, 7, modified);
    sqlite3_bind_int64(facts, 8, modified);
    QCOMPARE(sqlite3_step(facts), SQLITE_DONE);
    sqlite3_reset(facts);

    sqlite3_stmt *load = database()->stmtLoadMedia();
    sqlite3_bind_int(load, 1, mediaID);
    QCOMPARE(sqlite3_step(load), SQLITE_ROW);
    // In the load result column 1 is the location path, 2 the file name, 4 the size and 5 the
    // modified date.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(load, 1))),
             QByteArray("/music/"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(load, 2))),
             QByteArray("big.flac"));
    QCOMPARE(qint64(sqlite3_column_int64(load, 4)), threeGiB);
    QCOMPARE(qint64(sqlite3_column_int64(load, 5)), modified);
    sqlite3_reset(load);
    locker.unlock();

    // location joins the location row's path and the file name: '/music/' and 'big.flac' give
    // '/music/big.flac'.
    QCOMPARE(database()->location(mediaID), QStringLiteral("/music/big.flac"));
}

void TestMediaDatabaseStatements::noStatementsWhileClosed()
{
    QSignalSpy finalizing(database(), &MediaDatabase::finalizingStatements);
    // Closing emits finalizingStatements once and clears the connection and every shared
    // statement.
    database()->close();
    QCOMPARE(finalizing.count(), 1);
    QVERIFY(!database()->db());
    for (int i = 0; i < MediaDatabase::SharedStatementCount; ++i)
        QVERIFY(!database()->statement(MediaDatabase::SharedStatement(i)));

    // With no connection, location gives an empty string and deleteMedia reports failure.
    QCOMPARE(database()->location(1), QString());
    QVERIFY(!database()->deleteMedia(1));
    // A second close is a no-op: no second finalizing signal.
    database()->close();
    QCOMPARE(finalizing.count(), 1);
}

void TestMediaDatabaseStatements::checkStatements_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("renewed");

    // Creating or dropping a table, temporary ones too, changes the schema, so checkStatements
    // must finalize and prepare again.
    QTest::newRow("table created") << QStringLiteral("CREATE TABLE extra (a INTEGER);") << true;
    QTest::newRow("table dropped") << QStringLiteral("DROP TABLE media_video;") << true;
    QTest::newRow("temporary table created")
            << MediaDatabase::createTemporaryTableStatement(QStringLiteral("aspect"))
                    + QStringLiteral("(a INTEGER);")
            << true;
    // Writing rows leaves the schema alone, so the statements are kept.
    QTest::newRow("rows written") << QStringLiteral(
            "INSERT INTO media_location VALUES (NULL, '/x/');")
                                  << false;
    // The drop succeeds on a table that does not exist and leaves the schema unchanged, so no
    // renewal follows.
    QTest::newRow("missing table dropped")
            << MediaDatabase::dropTableStatement(QStringLiteral("nothing")) << false;
    QTest::newRow("nothing") << QString() << false;
}

void TestMediaDatabaseStatements::checkStatements()
{
    QFETCH(QString, change);
    QFETCH(bool, renewed);

    QStringList events;
    QObject listener; // goes first, and its connections with it
    connect(database(), &MediaDatabase::finalizingStatements, &listener,
            [&events] { events << QStringLiteral("finalizing"); });
    connect(database(), &MediaDatabase::preparingStatements, &listener,
            [&events] { events << QStringLiteral("preparing"); });

    // An empty change means checkStatements runs against an untouched schema.
    if (!change.isEmpty())
        QCOMPARE(SqliteTest::exec(db(), change), SQLITE_OK);
    // When renewing, finalizing is signalled before preparing, which the event order below checks.
    database()->checkStatements();

    if (renewed) {
        QCOMPARE(events,
                 QStringList({ QStringLiteral("finalizing"), QStringLiteral("preparing") }));
    } else {
        QCOMPARE(events, QStringList());
    }
    // Whichever path was taken, the shared statements are usable afterwards.
    QVERIFY(database()->stmtModifiedDateByPath());

    // Once renewed, a second check finds nothing to do.
    events.clear();
    database()->checkStatements();
    QCOMPARE(events, QStringList());
}

void TestMediaDatabaseStatements::nestedTransactionsIssueOneBeginAndCommit()
{
    // The trace records every statement run on the connection, so BEGIN and COMMIT can be counted.
    SqliteTest::Trace trace(db());

    // Only the outermost beginUpdate issues BEGIN; autocommit 0 confirms SQLite has a transaction
    // open.
    database()->beginUpdate();
    QCOMPARE(trace.transactionCommands(), QStringList({ QStringLiteral("BEGIN;") }));
    QCOMPARE(sqlite3_get_autocommit(db()), 0);
    // A nested beginUpdate only raises the depth and runs no SQL.
    database()->beginUpdate();
    QCOMPARE(database()->transactionDepth(), 2);
    QVERIFY(database()->inTransaction());

    QCOMPARE(
            SqliteTest::exec(db(), QStringLiteral("INSERT INTO media_location VALUES (1, '/a/');")),
            SQLITE_OK);
    // A second connection on the same file does not see the uncommitted row, which shows the
    // insert really is inside the transaction.
    Connection other(databaseFile());
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM media_location;")),
             QVariant(qint64(0)));

    // The inner endUpdate only lowers the depth; nothing is committed yet.
    database()->endUpdate();
    QCOMPARE(trace.transactionCommands(), QStringList({ QStringLiteral("BEGIN;") }));
    QCOMPARE(sqlite3_get_autocommit(db()), 0);
    QCOMPARE(database()->transactionDepth(), 1);

    // The outermost endUpdate commits, after which the other connection sees the row.
    database()->endUpdate();
    QCOMPARE(trace.transactionCommands(),
             QStringList({ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    QCOMPARE(sqlite3_get_autocommit(db()), 1);
    QCOMPARE(database()->transactionDepth(), 0);
    QVERIFY(!database()->inTransaction());
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM media_location;")),
             QVariant(qint64(1)));
}

void TestMediaDatabaseStatements::endUpdateWithoutTransactionOnlyCounts()
{
    SqliteTest::Trace trace(db());
    // An unmatched endUpdate drops the depth to -1 and runs no statement; the count is not held at
    // zero, so begins and ends must be paired.
    database()->endUpdate();
    QCOMPARE(database()->transactionDepth(), -1);
    QVERIFY(!database()->inTransaction());
    QCOMPARE(trace.statements(), QStringList());
    QCOMPARE(sqlite3_get_autocommit(db()), 1);
}

void TestMediaDatabaseStatements::failedCommitIsRolledBack()
{
    // A deferred foreign key fails only at COMMIT, and SQLite then keeps the
    // transaction open.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("PRAGMA foreign_keys = ON;"
                                             "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                                             "CREATE TABLE child (parent_id INTEGER REFERENCES "
                                             "parent(id) DEFERRABLE INITIALLY DEFERRED);")),
             SQLITE_OK);
    // The trace starts after the schema setup, so only the transaction commands below are
    // recorded.
    SqliteTest::Trace trace(db());

    database()->beginUpdate();
    // Parent 42 does not exist, but the deferred check lets the insert pass until COMMIT.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("INSERT INTO child VALUES (42);")), SQLITE_OK);
    // The warning carries SQLite's error text after a fixed prefix.
    QTest::ignoreMessage(QtWarningMsg,
                         "Cannot commit to the media database: FOREIGN KEY constraint failed");
    // After the failed COMMIT, endUpdate issues ROLLBACK, which returns the connection to
    // autocommit, resets the depth to 0 and discards the child row.
    database()->endUpdate();

    QCOMPARE(trace.transactionCommands(),
             QStringList({ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;"),
                           QStringLiteral("ROLLBACK;") }));
    QCOMPARE(sqlite3_get_autocommit(db()), 1);
    QVERIFY(!database()->inTransaction());
    QCOMPARE(database()->transactionDepth(), 0);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM child;")),
             QVariant(qint64(0)));

    // The next transaction starts afresh.
    trace.clear();
    database()->beginUpdate();
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("INSERT INTO parent VALUES (1);")), SQLITE_OK);
    // Depth and state are clean again, so this pair yields exactly one BEGIN and one COMMIT.
    database()->endUpdate();
    QCOMPARE(trace.transactionCommands(),
             QStringList({ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM parent;")),
             QVariant(qint64(1)));
}

void TestMediaDatabaseStatements::failedBeginIsReported()
{
    // Somebody else's transaction is open on the connection.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("BEGIN;")), SQLITE_OK);
    // Traced only after the outside BEGIN, so every BEGIN recorded comes from the database itself.
    SqliteTest::Trace trace(db());

    QTest::ignoreMessage(QtWarningMsg,
                         "Cannot begin a transaction on the media database: cannot start a "
                         "transaction within a transaction");
    // The BEGIN fails, yet the depth still counts 1 so the matching endUpdate stays paired, while
    // inTransaction stays false.
    database()->beginUpdate();
    QCOMPARE(database()->transactionDepth(), 1);
    QVERIFY(!database()->inTransaction());

    // Not ours to commit.
    database()->endUpdate();
    // The one BEGIN traced is the failed attempt; endUpdate issues no COMMIT, so the outside
    // transaction stays open until this test rolls it back.
    QCOMPARE(trace.transactionCommands(), QStringList({ QStringLiteral("BEGIN;") }));
    QCOMPARE(sqlite3_get_autocommit(db()), 0);
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("ROLLBACK;")), SQLITE_OK);
}

void TestMediaDatabaseStatements::busyCommitIsRetried()
{
    QCOMPARE(
            SqliteTest::exec(db(), QStringLiteral("INSERT INTO media_location VALUES (1, '/a/');")),
            SQLITE_OK);

    // A reader in the middle of a query holds a shared lock on the file.
    Connection reader(databaseFile());
    // Stepping once and not resetting leaves the reader's query open, which keeps the file locked
    // against the writer's COMMIT.
    sqlite3_stmt *reading = nullptr;
    QCOMPARE(
            sqlite3_prepare_v2(reader.db(), "SELECT * FROM media_location;", -1, &reading, nullptr),
            SQLITE_OK);
    QCOMPARE(sqlite3_step(reading), SQLITE_ROW);

    // The reader lets go once the first commit attempt has given up and the
    // second one has started.
    QSemaphore secondAttempt;
    int attempts = 0;
    SqliteTest::Trace trace(db());
    // The trace callback counts COMMIT statements and frees the releaser on the second one, so the
    // first attempt must fail as busy.
    trace.onStatement = [&](const QString &statement) {
        if (statement == QLatin1String("COMMIT;") && ++attempts == 2)
            secondAttempt.release();
    };
    // The releaser waits for the second COMMIT, then resets the reader's query, which lets that
    // attempt go through.
    std::unique_ptr<QThread> releaser(QThread::create([&] {
        secondAttempt.acquire();
        sqlite3_reset(reading);
    }));
    releaser->start();

    database()->beginUpdate();
    QCOMPARE(
            SqliteTest::exec(db(), QStringLiteral("INSERT INTO media_location VALUES (2, '/b/');")),
            SQLITE_OK);
    // endUpdate only returns once a COMMIT succeeds; without a retry the releaser would never wake
    // and the wait below would time out.
    database()->endUpdate();
    // The reader statement is finalized only once the releaser thread has finished using it.
    QVERIFY(releaser->wait(30000));
    sqlite3_finalize(reading);

    QVERIFY(attempts >= 2);
    QCOMPARE(sqlite3_get_autocommit(db()), 1);
    QVERIFY(!database()->inTransaction());
    // The reader connection sees both rows, so the retried COMMIT wrote the transaction.
    QCOMPARE(SqliteTest::value(reader.db(), QStringLiteral("SELECT COUNT(*) FROM media_location;")),
             QVariant(qint64(2)));
}

// Worker threads and the GUI thread open and close transactions and run
// bind-step-reset sequences on one shared statement at the same time. A
// sequence cut by another thread's bind writes that thread's location twice
// and its own never; a transaction count cut by another thread's leaves the
// count off zero or a transaction open.
void TestMediaDatabaseStatements::threadsShareTransactionsAndStatements()
{
    // 1500 rounds by 6 workers gives the 9000 distinct location rows expected at the end.
    constexpr int rounds = 1500;
    constexpr int workers = 6;

    // Every thread waits at the barrier until all of them are there.
    QSemaphore arrived;
    QSemaphore start;
    // Updates that found no transaction open while they were inside it.
    std::atomic<int> outsideTransaction{ 0 };
    // Each call works as one thread; worker 0 runs on the GUI thread and workers 1 to 5 on their
    // own threads.
    auto work = [this, &arrived, &start, &outsideTransaction](int worker) {
        // arrived tells the GUI thread this worker is ready; start then holds it until all are.
        arrived.release();
        start.acquire();
        for (int i = 0; i < rounds; ++i) {
            // Short updates of their own: the outermost level begins and
            // commits the transaction, which takes long enough for the other
            // threads to come between the count and the transaction.
            for (int short_ = 0; short_ < 10; ++short_) {
                database()->beginUpdate();
                // The check is made inside the thread's own outermost update, so both the
                // database's flag and SQLite's autocommit state must show an open transaction.
                if (!database()->inTransaction() || sqlite3_get_autocommit(db()))
                    ++outsideTransaction;
                database()->endUpdate();
            }
            database()->beginUpdate();
            // Inner levels only count; many of them back to back make a cut
            // count likely.
            for (int level = 0; level < 200; ++level) {
                database()->beginUpdate();
                database()->endUpdate();
            }
            {
                // The mutex covers bind, step and reset together, so no other thread's bind can
                // land between this thread's bind and step.
                QMutexLocker locker(database()->mutex());
                sqlite3_stmt *stmt = database()->stmtInsertLocation();
                // The path is unique to each worker and round, so a lost or doubled write shows up
                // in the distinct count.
                const QByteArray location =
                        QStringLiteral("/worker%1/%2/").arg(worker).arg(i).toUtf8();
                sqlite3_bind_null(stmt, 1);
                sqlite3_bind_text(stmt, 2, location.constData(), int(location.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_step(stmt);
                sqlite3_reset(stmt);
            }
            database()->beginUpdate();
            // location reads the shared connection inside a nested update while other threads are
            // writing.
            database()->location(i);
            database()->endUpdate();
            database()->endUpdate();
        }
    };

    std::vector<std::unique_ptr<QThread>> threads;
    // Worker numbers start at 1 because 0 is taken by the GUI thread.
    for (int worker = 1; worker < workers; ++worker)
        threads.emplace_back(QThread::create(work, worker));
    for (auto &thread : threads)
        thread->start();
    // The GUI thread's own work passes the barrier as the last one.
    arrived.acquire(workers - 1);
    // Six permits: five for the waiting workers and one for the GUI thread's own work(0).
    start.release(workers);
    work(0);
    for (auto &thread : threads)
        QVERIFY(thread->wait(120000));

    // A zero depth, no transaction and autocommit back on show that no interleaving left the count
    // or the transaction unbalanced.
    QCOMPARE(outsideTransaction.load(), 0);
    QCOMPARE(database()->transactionDepth(), 0);
    QVERIFY(!database()->inTransaction());
    QCOMPARE(sqlite3_get_autocommit(db()), 1);
    // Row count and distinct count must both be 9000: every write landed once with its own path.
    QCOMPARE(database()->rowCount(QStringLiteral("media_location")), rounds * workers);
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(DISTINCT location) FROM "
                                              "media_location;")),
             QVariant(qint64(rounds * workers)));
}

void TestMediaDatabaseStatements::locationAndDeleteMedia()
{
    // Media 1 has rows in every side table; media 2 points at location 77, which has no row, and
    // has one metadata row of its own.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("INSERT INTO media_location VALUES (1, '/music/');"
                                             "INSERT INTO media (media_id, location_id, filename) "
                                             "VALUES (1, 1, 'a.mp3'), (2, 77, 'lost.mp3');"
                                             "INSERT INTO media_audio VALUES (1, 'MP3', 128, "
                                             "44100, 2);"
                                             "INSERT INTO media_video VALUES (1, 'X', 1, 2, 3, "
                                             "4, 5);"
                                             "INSERT INTO media_metadata_ext VALUES (1, 'TITLE', "
                                             "'A'), (1, 'ARTIST', 'B'), (2, 'TITLE', 'C');")),
             SQLITE_OK);

    QCOMPARE(database()->location(1), QStringLiteral("/music/a.mp3"));
    // No location row, no media row.
    QVERIFY(database()->location(2).isEmpty());
    // Media 3 has no row at all.
    QVERIFY(database()->location(3).isEmpty());

    // Deleting media 1 also removes its audio, video and metadata rows and leaves media 2's
    // metadata in place.
    QVERIFY(database()->deleteMedia(1));
    QVERIFY(database()->location(1).isEmpty());
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT (SELECT COUNT(*) FROM media_audio) + "
                                              "(SELECT COUNT(*) FROM media_video);")),
             QVariant(qint64(0)));
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT media_id FROM media_metadata_ext;")),
             QVariantList{ qint64(2) });
    // Deleting an id without a row still runs to completion.
    QVERIFY(database()->deleteMedia(1));
    // deleteMedia reports success for an id that was never there.
    QVERIFY(database()->deleteMedia(999));
}

void TestMediaDatabaseStatements::rowWriteLogTellsMediaWrites_data()
{
    // What runs after the mark; whether the log can tell; the media ids
    // written, as "id+" for a row that exists after its last write and
    // "id-" for one that does not, in the order first written.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("told");
    QTest::addColumn<QStringList>("media");
    QTest::newRow("nothing") << QString() << true << QStringList();
    // Writes to a table that is neither media nor watched are told and list no media.
    QTest::newRow("other table") << QStringLiteral("INSERT INTO other VALUES (1);") << true
                                 << QStringList();
    QTest::newRow("in place") << QStringLiteral(
            "UPDATE media SET playcount = 1 WHERE media_id = 2;")
                              << true << QStringList({ QStringLiteral("2+") });
    // INSERT OR REPLACE rewrites row 2, which is still reported once, as existing.
    QTest::newRow("replaced") << QStringLiteral(
            "INSERT OR REPLACE INTO media (media_id, title) VALUES (2, 'x');")
                              << true << QStringList({ QStringLiteral("2+") });
    QTest::newRow("deleted") << QStringLiteral("DELETE FROM media WHERE media_id = 3;") << true
                             << QStringList({ QStringLiteral("3-") });
    // Row 3 is first written by the delete and row 4 after it, so 3 comes first; each ends as
    // existing.
    QTest::newRow("deleted and added back")
            << QStringLiteral("DELETE FROM media WHERE media_id = 3;"
                              "INSERT INTO media (media_id, title) VALUES (4, 'd');"
                              "INSERT INTO media (media_id, title) VALUES (3, 'c');")
            << true << QStringList({ QStringLiteral("3+"), QStringLiteral("4+") });
    // A row added and then deleted within the window is reported as gone.
    QTest::newRow("added and deleted")
            << QStringLiteral("INSERT INTO media (media_id, title) VALUES (9, 'n');"
                              "DELETE FROM media WHERE media_id = 9;")
            << true << QStringList({ QStringLiteral("9-") });
    // Writing the table the mark was taken for makes the log unable to tell.
    QTest::newRow("watched table written")
            << QStringLiteral("INSERT INTO watched VALUES (1);") << false << QStringList();
    // Views write their temporary tables by the hundred thousand rows.
    QTest::newRow("temporary table of that name written")
            << QStringLiteral("CREATE TEMPORARY TABLE watched (x); INSERT INTO temp.watched "
                              "VALUES (1); CREATE TEMPORARY TABLE media (media_id INTEGER "
                              "PRIMARY KEY); INSERT INTO temp.media VALUES (1);")
            << true << QStringList();
    // A rolled back write makes the log unable to tell.
    QTest::newRow("rolled back") << QStringLiteral(
            "BEGIN; UPDATE media SET playcount = 1 WHERE media_id = 2; "
            "ROLLBACK;") << false << QStringList();
    // A committed write is told like one in autocommit mode.
    QTest::newRow("committed") << QStringLiteral(
            "BEGIN; UPDATE media SET playcount = 1 WHERE media_id = 1; "
            "COMMIT;") << true << QStringList({ QStringLiteral("1+") });
    // One row more than MaxMediaWrites makes the log unable to tell.
    QTest::newRow("more than the log holds")
            << QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < %1) INSERT INTO media (media_id, title) SELECT 100 + i, "
                              "'n' FROM n;")
                       .arg(MediaRowWriteLog::MaxMediaWrites + 1)
            << false << QStringList();
}

void TestMediaDatabaseStatements::rowWriteLogTellsMediaWrites()
{
    QFETCH(QString, sql);
    QFETCH(bool, told);
    QFETCH(QStringList, media);
    // The setup writes run before the mark, so none of them count.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TABLE other (x); CREATE TABLE watched (x);"
                                             "INSERT INTO media (media_id, title) VALUES (1, "
                                             "'a'), (2, 'b'), (3, 'c');")),
             SQLITE_OK);
    // The log is read through a const pointer; mediaWrittenSince advances the caller's mark, not
    // the log.
    const MediaRowWriteLog *log = database()->rowWriteLog();
    MediaRowWriteLog::Mark mark = log->mark(QStringLiteral("watched"));
    if (!sql.isEmpty())
        QCOMPARE(SqliteTest::exec(db(), sql), SQLITE_OK);

    std::vector<MediaRowWriteLog::MediaWrite> written;
    // The return value says whether the log can tell; only then is written filled in.
    QCOMPARE(log->mediaWrittenSince(&mark, QStringLiteral("watched"), &written), told);
    if (!told)
        return;
    QStringList seen;
    for (const MediaRowWriteLog::MediaWrite &write : written)
        seen.append(QString::number(write.mediaID) + (write.exists ? u'+' : u'-'));
    QCOMPARE(seen, media);

    // The mark moved past what it told: told again, nothing is new.
    QVERIFY(log->mediaWrittenSince(&mark, QStringLiteral("watched"), &written));
    QVERIFY(written.empty());
    // A write naming the main schema explicitly is logged as media row 1.
    QCOMPARE(SqliteTest::exec(
                     db(),
                     QStringLiteral("UPDATE main.media SET playcount = 7 WHERE media_id = 1;")),
             SQLITE_OK);
    QVERIFY(log->mediaWrittenSince(&mark, QStringLiteral("watched"), &written));
    QCOMPARE(written.size(), size_t(1));
    QCOMPARE(written.front().mediaID, qint64(1));
}

void TestMediaDatabaseStatements::rowWriteLogForgetsOnReopen()
{
    // A mark taken on the first connection does not carry over to the reopened one.
    MediaRowWriteLog::Mark mark = database()->rowWriteLog()->mark(QStringLiteral("watched"));
    database()->close();
    database()->open();
    QVERIFY(db());
    std::vector<MediaRowWriteLog::MediaWrite> written;
    // The old mark cannot be answered after reopen, so the log reports that it cannot tell.
    QVERIFY(!database()->rowWriteLog()->mediaWrittenSince(&mark, QStringLiteral("watched"),
                                                          &written));
    // A new connection reports to the log as the first did.
    mark = database()->rowWriteLog()->mark(QStringLiteral("watched"));
    QCOMPARE(SqliteTest::exec(
                     db(), QStringLiteral("INSERT INTO media (media_id, title) VALUES (5, 'e');")),
             SQLITE_OK);
    QVERIFY(database()->rowWriteLog()->mediaWrittenSince(&mark, QStringLiteral("watched"),
                                                         &written));
    QCOMPARE(written.size(), size_t(1));
    // The new connection's insert of row 5 is reported, and as existing.
    QCOMPARE(written.front().mediaID, qint64(5));
    QVERIFY(written.front().exists);
}

VELLORA_TEST_MAIN(TestMediaDatabaseStatements)
#include "tst_mediadatabasestatements.moc"
