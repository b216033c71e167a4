/*
 * Tests how MediaDatabase keeps session states: saveState stores a list of strings under a state
 * id as rows of session_states with their index, and loadState appends them to a caller's list.
 * The table is created on the first save, which emits finalizingStatements and then
 * preparingStatements. Saves made inside an outer beginUpdate/endUpdate become part of that
 * transaction. The static helpers createTemporaryTableStatement, dropTableStatement and
 * escapeString build quoted table statements, and rowCount counts rows. Each test gets a new
 * fixture in init, and cleanup destroys it.
 */
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QSignalSpy>

#include <memory>

using SqliteTest::Connection;

class TestSessionStates : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void saveAndLoad_data();
    void saveAndLoad();
    void shorterListReplacesLonger();
    void emptyListRemovesRows();
    void loadAppends();
    void loadUnknownState();
    void firstSaveRenewsStatements();
    void savesInsideOuterTransactionCommitTogether();
    void statesSurviveReopening();
    void hostileStateIDs_data();
    void hostileStateIDs();

    void tableStatementTexts();
    void hostileTableNames_data();
    void hostileTableNames();
    void rowCountOfEmptyAndMissingTables();

private:
    // These accessors forward to fixture_, so they are usable only between init and cleanup.
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    QString databaseFile() const { return fixture_->fileName(); }
    // Reads the raw rows, bypassing loadState, so tests can check stored indices and leftover
    // rows.
    QList<QVariantList> stateRows(const QString &stateID) const;

    std::unique_ptr<MediaDatabaseFixture> fixture_;
};

void TestSessionStates::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    // A failing fixture stops the test before its body runs.
    QVERIFY(fixture_->isValid());
}

void TestSessionStates::cleanup()
{
    fixture_.reset();
}

QList<QVariantList> TestSessionStates::stateRows(const QString &stateID) const
{
    // The id is bound as parameter ?1, so ids with quotes need no escaping in this query.
    return SqliteTest::rows(db(),
                            QStringLiteral("SELECT state_index, state_value FROM session_states "
                                           "WHERE state_id = ?1 ORDER BY rowid;"),
                            { stateID });
}

void TestSessionStates::saveAndLoad_data()
{
    QTest::addColumn<QStringList>("values");

    QTest::newRow("one") << QStringList({ QStringLiteral("only") });
    QTest::newRow("several") << QStringList(
            { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") });
    QTest::newRow("empty strings") << QStringList({ QString(), QStringLiteral("x"), QString() });
    QTest::newRow("non-ASCII and quotes")
            << QStringList({ QStringLiteral("Bj\u00f6rk \u20ac"), QStringLiteral("it's \"quoted\""),
                             QStringLiteral("line\nbreak") });
}

void TestSessionStates::saveAndLoad()
{
    QFETCH(QStringList, values);

    database()->saveState(QStringLiteral("PlayList_Main"), values);
    QStringList loaded;
    database()->loadState(QStringLiteral("PlayList_Main"), loaded);
    QCOMPARE(loaded, values);
    // Zero depth and SQLite autocommit mode together show that save and load left no transaction
    // open.
    QCOMPARE(database()->transactionDepth(), 0);
    QCOMPARE(sqlite3_get_autocommit(db()), 1);
}

void TestSessionStates::shorterListReplacesLonger()
{
    database()->saveState(QStringLiteral("state"),
                          { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") });
    database()->saveState(QStringLiteral("other"), { QStringLiteral("kept") });
    // Saving "state" again with two values must leave exactly indices 0 and 1, with the old third
    // row gone, and must not touch rows of "other".
    database()->saveState(QStringLiteral("state"), { QStringLiteral("x"), QStringLiteral("y") });

    QCOMPARE(stateRows(QStringLiteral("state")),
             QList<QVariantList>(
                     { { qint64(0), QStringLiteral("x") }, { qint64(1), QStringLiteral("y") } }));
    QStringList other;
    database()->loadState(QStringLiteral("other"), other);
    QCOMPARE(other, QStringList({ QStringLiteral("kept") }));
}

void TestSessionStates::emptyListRemovesRows()
{
    database()->saveState(QStringLiteral("state"), { QStringLiteral("1"), QStringLiteral("2") });
    // An empty list deletes every row of the id rather than leaving the old ones.
    database()->saveState(QStringLiteral("state"), {});

    QVERIFY(stateRows(QStringLiteral("state")).isEmpty());
    QStringList loaded;
    database()->loadState(QStringLiteral("state"), loaded);
    QVERIFY(loaded.isEmpty());
}

void TestSessionStates::loadAppends()
{
    database()->saveState(QStringLiteral("state"), { QStringLiteral("b"), QStringLiteral("c") });
    // loadState appends after the existing "a" instead of clearing the list.
    QStringList values = { QStringLiteral("a") };
    database()->loadState(QStringLiteral("state"), values);
    QCOMPARE(values,
             QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
}

void TestSessionStates::loadUnknownState()
{
    // Before anything was saved there is not even the table.
    QVERIFY(!SqliteTest::tableExists(db(), QStringLiteral("session_states")));
    QStringList values = { QStringLiteral("before") };
    // With no table yet, loading adds nothing and keeps the caller's values.
    database()->loadState(QStringLiteral("state"), values);
    QCOMPARE(values, QStringList({ QStringLiteral("before") }));

    database()->saveState(QStringLiteral("other"), { QStringLiteral("x") });
    // Once the table exists, an id that was never saved still adds nothing.
    database()->loadState(QStringLiteral("state"), values);
    QCOMPARE(values, QStringList({ QStringLiteral("before") }));
}

void TestSessionStates::firstSaveRenewsStatements()
{
    QStringList events;
    QObject listener; // goes first, and its connections with it
    connect(database(), &MediaDatabase::finalizingStatements, &listener,
            [&events] { events << QStringLiteral("finalizing"); });
    connect(database(), &MediaDatabase::preparingStatements, &listener,
            [&events] { events << QStringLiteral("preparing"); });

    // The first save creates the table and is wrapped in finalizingStatements followed by
    // preparingStatements, in that order.
    database()->saveState(QStringLiteral("state"), { QStringLiteral("1") });
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("session_states")));
    QCOMPARE(events, QStringList({ QStringLiteral("finalizing"), QStringLiteral("preparing") }));

    events.clear();
    // With the table already in place, a later save emits neither signal.
    database()->saveState(QStringLiteral("state"), { QStringLiteral("2") });
    QCOMPARE(events, QStringList());
}

void TestSessionStates::savesInsideOuterTransactionCommitTogether()
{
    // Trace records the commands run on this connection, and `other` opens the same file
    // separately so it sees only committed data.
    SqliteTest::Trace trace(db());
    Connection other(databaseFile());

    database()->beginUpdate();
    database()->saveState(QStringLiteral("a"), { QStringLiteral("1") });
    database()->saveState(QStringLiteral("b"), { QStringLiteral("2") });
    // The second connection cannot see the table yet, so the saves did not commit on their own
    // inside the outer update.
    QVERIFY(!SqliteTest::tableExists(other.db(), QStringLiteral("session_states")));
    database()->endUpdate();

    // Only the outer BEGIN and COMMIT appear, so the two saves ran inside it.
    QCOMPARE(trace.transactionCommands(),
             QStringList({ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    // After endUpdate, the other connection sees one row for each saved id.
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM session_states;")),
             QVariant(qint64(2)));
}

void TestSessionStates::statesSurviveReopening()
{
    database()->saveState(QStringLiteral("state"), { QStringLiteral("1"), QStringLiteral("2") });
    // The states must be stored in the database file, because they are read back after reopening.
    fixture_->reopen();

    QStringList values;
    database()->loadState(QStringLiteral("state"), values);
    QCOMPARE(values, QStringList({ QStringLiteral("1"), QStringLiteral("2") }));
}

void TestSessionStates::hostileStateIDs_data()
{
    QTest::addColumn<QString>("stateID");

    QTest::newRow("single quote") << QStringLiteral("it's");
    QTest::newRow("double quote") << QStringLiteral("say \"x\"");
    // These ids would end a quoted literal or start a comment if they were pasted into SQL text.
    QTest::newRow("closes the quote") << QStringLiteral("x'; DELETE FROM session_states; --");
    QTest::newRow("closes a double quote") << QStringLiteral("y\"; DROP TABLE media; --");
    QTest::newRow("spaces and semicolons") << QStringLiteral("  a ; b  ");
    QTest::newRow("comment") << QStringLiteral("-- not a comment");
}

void TestSessionStates::hostileStateIDs()
{
    QFETCH(QString, stateID);

    database()->saveState(QStringLiteral("victim"), { QStringLiteral("v1"), QStringLiteral("v2") });
    // Two rows are saved and then replaced by one, so the replacement must match this exact id.
    database()->saveState(stateID, { QStringLiteral("first"), QStringLiteral("second") });
    database()->saveState(stateID, { QStringLiteral("replaced") });

    QStringList values;
    database()->loadState(stateID, values);
    QCOMPARE(values, QStringList({ QStringLiteral("replaced") }));
    QCOMPARE(stateRows(stateID),
             QList<QVariantList>({ { qint64(0), QStringLiteral("replaced") } }));

    QStringList victim;
    database()->loadState(QStringLiteral("victim"), victim);
    QCOMPARE(victim, QStringList({ QStringLiteral("v1"), QStringLiteral("v2") }));
    // Two victim rows plus one row for the hostile id make 3; any other count means rows were
    // deleted or left behind.
    QCOMPARE(database()->rowCount(QStringLiteral("session_states")), 3);
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));
}

void TestSessionStates::tableStatementTexts()
{
    // The name is wrapped in double quotes, and the statement ends with a space so a column list
    // can follow.
    QCOMPARE(MediaDatabase::createTemporaryTableStatement(QStringLiteral("aspect_1")),
             QStringLiteral("CREATE TEMPORARY TABLE \"aspect_1\" "));
    // An embedded double quote is doubled, so a"b becomes "a""b".
    QCOMPARE(MediaDatabase::createTemporaryTableStatement(QStringLiteral("a\"b")),
             QStringLiteral("CREATE TEMPORARY TABLE \"a\"\"b\" "));
    // The drop text adds IF EXISTS and ends the statement with a semicolon.
    QCOMPARE(MediaDatabase::dropTableStatement(QStringLiteral("aspect_1")),
             QStringLiteral("DROP TABLE IF EXISTS \"aspect_1\"; "));
    QCOMPARE(MediaDatabase::dropTableStatement(QStringLiteral("a\"b")),
             QStringLiteral("DROP TABLE IF EXISTS \"a\"\"b\"; "));
}

void TestSessionStates::hostileTableNames_data()
{
    QTest::addColumn<QString>("tableName");

    QTest::newRow("plain") << QStringLiteral("aspect_1");
    QTest::newRow("double quote") << QStringLiteral("a\"b");
    QTest::newRow("closes the quote") << QStringLiteral("x\" (a); DROP TABLE media; --");
    QTest::newRow("single quote") << QStringLiteral("it's");
    QTest::newRow("spaces") << QStringLiteral(" My Play List ");
    QTest::newRow("semicolon and comment") << QStringLiteral("a;--b");
    QTest::newRow("percent and backslash") << QStringLiteral("50% \\ off");
}

void TestSessionStates::hostileTableNames()
{
    QFETCH(QString, tableName);

    // The same quoting is used for the raw INSERT below, so it names the same table.
    const QString quoted =
            QLatin1Char('"') + MediaDatabase::escapeString(tableName) + QLatin1Char('"');

    // Each text holds exactly one statement.
    const QByteArray create = (MediaDatabase::createTemporaryTableStatement(tableName)
                               + QStringLiteral("(a INTEGER);"))
                                      .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db(), create.constData(), -1, &stmt, &tail), SQLITE_OK);
    // sqlite3_prepare_v2 sets tail just after the first statement, so an empty tail means the name
    // did not break out of its quotes into a second statement.
    QCOMPARE(QByteArray(tail).trimmed(), QByteArray());
    QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    database()->checkStatements();

    QVERIFY(SqliteTest::tableExists(db(), tableName));
    // rowCount works on the quoted table name and gives 0 while the table is empty.
    QCOMPARE(database()->rowCount(tableName), 0);
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("INSERT INTO %1 VALUES (1), (2);").arg(quoted)),
             SQLITE_OK);
    QCOMPARE(database()->rowCount(tableName), 2);
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));

    const QByteArray drop = MediaDatabase::dropTableStatement(tableName).toUtf8();
    QCOMPARE(sqlite3_prepare_v2(db(), drop.constData(), -1, &stmt, &tail), SQLITE_OK);
    QCOMPARE(QByteArray(tail).trimmed(), QByteArray());
    QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    database()->checkStatements();

    QVERIFY(!SqliteTest::tableExists(db(), tableName));
    // A dropped table counts as 0 rows, just like one that never existed.
    QCOMPARE(database()->rowCount(tableName), 0);
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));
    // After both direct schema changes and the checkStatements calls, the database still has its
    // media loading statement.
    QVERIFY(database()->stmtLoadMedia());
}

void TestSessionStates::rowCountOfEmptyAndMissingTables()
{
    QCOMPARE(database()->rowCount(QStringLiteral("media")), 0);
    // A missing table gives 0 rather than an error.
    QCOMPARE(database()->rowCount(QStringLiteral("no_such_table")), 0);
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("INSERT INTO media_location VALUES (1, '/a/'), (2, "
                                             "'/b/'), (3, '/c/');")),
             SQLITE_OK);
    QCOMPARE(database()->rowCount(QStringLiteral("media_location")), 3);
}

VELLORA_TEST_MAIN(TestSessionStates)
#include "tst_sessionstates.moc"
