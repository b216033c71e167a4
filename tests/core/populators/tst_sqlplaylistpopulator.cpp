#include "populators/abstractplaylistpopulator.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "playlistsettling.h"
#include "populators/playlistpopulatorregistry.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "populators/sqlplaylistpopulator.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const QString classLine = QStringLiteral("#!SQL");

// How a run is asked to quit (quitStopsTheRun).
enum Quit { QuitRequested, RunningLinesStopped, QuitRequestedBefore };

QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList result;
    for (const char *text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

} // namespace

// The SQL populator filling dynamic playlists of a real media database in a
// temporary folder, with media made by the media library.
class TestSQLPlayListPopulator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fillsDynamicPlayList();
    void definitionLines_data();
    void definitionLines();
    void deleteAndInsertAreOneTransaction();
    void fullDiskWhenTheRowsAreWrittenBack();
    void rowsPutBackAsTheyWereAreNotWritten_data();
    void rowsPutBackAsTheyWereAreNotWritten();
    void linesStartFromRowsNotCommittedYet_data();
    void linesStartFromRowsNotCommittedYet();
    void repopulationWaitsForTheOpenUpdate_data();
    void repopulationWaitsForTheOpenUpdate();
    void refusedWhileRunning();
    void forceUpdateChangesNothing();
    void textOfLinesIsUtf8();
    void statisticsScript_data();
    void statisticsScript();
    void hostileLinesTouchOnlyTheirTable_data();
    void hostileLinesTouchOnlyTheirTable();
    void triggerLeftFromEarlierRunIsDropped();
    void boundedLines_data();
    void boundedLines();
    void quitStopsTheRun_data();
    void quitStopsTheRun();
    void eventsAreServedWhileALineRuns();
    void commitAskedForWaitsForTheLines();

private:
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    int storeSong(const QString &name, const QByteArray &tags);
    MediaIDList tableMediaIDs(const QString &identifier) const;
    // Every row of every table and the schema, except the rows of the
    // playlist's own table.
    QList<QVariantList> libraryContent() const;
    // Hands the lines to the populator as the playlist does: the playlist's
    // update lock first, released by the populator's completion, which it
    // waits for.
    bool populate(PlayList *playList, AbstractPlayListPopulator *populator,
                  const QStringList &input, bool forceUpdate = false);

    TestMediaIdentifier identifier_{ QStringLiteral("SQLPopulator"), false };
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<PlayList> playList_;
    QSharedPointer<AbstractPlayListPopulator> populator_;
};

void TestSQLPlayListPopulator::initTestCase()
{
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
    // Populators are found by class name, as start-up registers them.
    initializeSingletons(singletonCreators());
}

void TestSQLPlayListPopulator::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    // Every song and playlist change is a commit, each with its syncs (two
    // thousand in this test); none of these tests is about what reaches the
    // disk, and on a machine busy writing each sync waits behind the others.
    // The lines' own connection reads what was committed all the same.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("PRAGMA synchronous = OFF;")), SQLITE_OK);
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    playList_ = std::make_unique<PlayList>(nullptr, database(), QStringLiteral("dynamic"));
    playList_->setType(PlayList::Dynamic);
    populator_ = playList_->createPopulator(QStringLiteral("SQL"));
    QVERIFY(populator_.objectCast<SQLPlayListPopulator>());
}

void TestSQLPlayListPopulator::cleanup()
{
    SettingsGroup::settings()->remove(SQLPlayListPopulator::lineTimeLimitKey());
    SettingsGroup::settings()->remove(SQLPlayListPopulator::runTimeLimitKey());
    SettingsGroup::settings()->remove(SQLPlayListPopulator::runByteLimitKey());
    SettingsGroup::settings()->remove(SQLPlayListPopulator::rowLimitKey());
    SQLPlayListPopulator::clearQuitRequest();
    populator_.reset();
    playList_.reset();
    fixture_.reset();
    folder_.reset();
}

int TestSQLPlayListPopulator::storeSong(const QString &name, const QByteArray &tags)
{
    return SongLibrary::storeSong(database(), folder_->filePath(name), tags);
}

MediaIDList TestSQLPlayListPopulator::tableMediaIDs(const QString &identifier) const
{
    MediaIDList ids;
    const QVariantList column =
            SqliteTest::column(db(),
                               QStringLiteral("SELECT media_id FROM \"") + identifier
                                       + QStringLiteral("\" ORDER BY idx, playlist_id;"));
    for (const QVariant &id : column)
        ids.append(id.toInt());
    return ids;
}

QList<QVariantList> TestSQLPlayListPopulator::libraryContent() const
{
    QList<QVariantList> content = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name;"));
    const QVariantList tables = SqliteTest::column(
            db(),
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name != "
                           "'dynamic' ORDER BY name;"));
    for (const QVariant &table : tables) {
        content.append(QVariantList{ table });
        content += SqliteTest::rows(
                db(), QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid;").arg(table.toString()));
    }
    return content;
}

bool TestSQLPlayListPopulator::populate(PlayList *playList, AbstractPlayListPopulator *populator,
                                        const QStringList &input, bool forceUpdate)
{
    QSignalSpy completed(populator, &AbstractPlayListPopulator::populationCompleted);
    playList->lockUpdates();
    if (populator->interpret(input, forceUpdate))
        return !completed.isEmpty() || completed.wait(300000);
    playList->unlockUpdates();
    return false;
}

void TestSQLPlayListPopulator::fillsDynamicPlayList()
{
    const int c = storeSong(QStringLiteral("c.song"), "TITLE=Gamma\nARTIST=Alpha\n");
    const int a = storeSong(QStringLiteral("a.song"), "TITLE=Aleph\nARTIST=Alpha\n");
    const int other = storeSong(QStringLiteral("o.song"), "TITLE=Omega\nARTIST=Beta\n");
    const int b = storeSong(QStringLiteral("b.song"), "TITLE=Beth\nARTIST=Alpha\n");
    QVERIFY(a > 0 && b > 0 && c > 0 && other > 0);
    playList_->appendMediaIDs(MediaIDList{ other });

    QSignalSpy completed(populator_.data(), &AbstractPlayListPopulator::populationCompleted);
    QSignalSpy busy(populator_.data(), &AbstractPlayListPopulator::repopulatingChanged);
    QSignalSpy changed(playList_.get(), &PlayList::playListChanged);
    QSignalSpy repopulated(playList_.get(), &PlayList::repopulationCompleted);

    playList_->lockUpdates();
    QVERIFY(populator_->interpret(
            { classLine, QStringLiteral("DELETE FROM dynamic;"),
              QStringLiteral("INSERT INTO dynamic (idx, media_id) SELECT ROW_NUMBER() "
                             "OVER (ORDER BY title), media_id FROM media WHERE artist "
                             "= 'Alpha';") }));

    // The lines run on their own: interpret() has only started them.
    QCOMPARE(busy.size(), 1);
    QVERIFY(populator_->repopulating());
    QVERIFY(playList_->isLocked());
    QVERIFY(completed.isEmpty());
    QVERIFY(repopulated.isEmpty());
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), MediaIDList{ other });

    QVERIFY(completed.wait(60000));
    QCOMPARE(busy.size(), 2);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(repopulated.size(), 1);
    QVERIFY(!populator_->repopulating());
    QVERIFY(!playList_->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
    QVERIFY(!database()->inTransaction());

    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), (MediaIDList{ a, b, c }));
    QCOMPARE(mediaIDsFromItemList(playList_->items()), (MediaIDList{ a, b, c }));
    QCOMPARE(playList_->effectiveItemCount(), 3);
    QCOMPARE(playList_->items().first()->media()->title(), QStringLiteral("Aleph"));
}

void TestSQLPlayListPopulator::definitionLines_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<MediaIDList>("expected");

    // The table holds 1 and 2 before each run.
    QTest::newRow("no lines at all") << QStringList() << MediaIDList{ 1, 2 };
    QTest::newRow("only the class line") << QStringList{ classLine } << MediaIDList{ 1, 2 };
    QTest::newRow("first line never runs")
            << lines({ "DELETE FROM dynamic;" }) << MediaIDList{ 1, 2 };
    QTest::newRow("first line of any text")
            << lines({ "DELETE FROM dynamic;", "INSERT INTO dynamic VALUES(5, NULL, 5);" })
            << MediaIDList{ 1, 2, 5 };
    QTest::newRow("several statements on one line")
            << lines({ "#!SQL",
                       "DELETE FROM dynamic; INSERT INTO dynamic VALUES(0, NULL, 3); "
                       "INSERT INTO dynamic VALUES(1, NULL, 4);" })
            << MediaIDList{ 3, 4 };
    QTest::newRow("syntax error does not stop the next lines")
            << lines({ "#!SQL", "DELETE FROM dynamic;", "INSRT INTO dynamic VALUES(0, NULL, 6);",
                       "INSERT INTO dynamic VALUES(1, NULL, 7);" })
            << MediaIDList{ 7 };
    QTest::newRow("failing statement ends its own line")
            << lines({ "#!SQL",
                       "INSERT INTO dynamic VALUES(3, NULL, 8); INSERT INTO nowhere VALUES(1); "
                       "INSERT INTO dynamic VALUES(4, NULL, 9);",
                       "INSERT INTO dynamic VALUES(5, NULL, 10);" })
            << MediaIDList{ 1, 2, 8, 10 };
    QTest::newRow("constraint failure keeps what ran before") << lines(
            { "#!SQL", "DELETE FROM dynamic WHERE media_id = 1;",
              "INSERT INTO dynamic VALUES(7, 2, 99);", "INSERT INTO dynamic VALUES(8, NULL, 11);" })
                                                              << MediaIDList{ 2, 11 };
    QTest::newRow("empty result") << lines(
            { "#!SQL", "DELETE FROM dynamic;",
              "INSERT INTO dynamic SELECT 0, NULL, media_id FROM media WHERE title = "
              "'no such title';" })
                                  << MediaIDList{};
    QTest::newRow("empty, blank and comment lines")
            << lines({ "#!SQL", "", "   ", "-- nothing to do", "/* nor here */",
                       "INSERT INTO dynamic VALUES(9, NULL, 12);" })
            << MediaIDList{ 1, 2, 12 };
    QTest::newRow("query without a callback")
            << lines({ "#!SQL", "SELECT * FROM dynamic;", "DELETE FROM dynamic WHERE idx = 0;" })
            << MediaIDList{ 2 };
}

void TestSQLPlayListPopulator::definitionLines()
{
    QFETCH(QStringList, input);
    QFETCH(MediaIDList, expected);
    playList_->appendMediaIDs(MediaIDList{ 1, 2 });
    QSignalSpy completed(populator_.data(), &AbstractPlayListPopulator::populationCompleted);
    QSignalSpy changed(playList_.get(), &PlayList::playListChanged);
    QSignalSpy repopulated(playList_.get(), &PlayList::repopulationCompleted);

    QVERIFY(populate(playList_.get(), populator_.data(), input));

    QCOMPARE(completed.size(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(repopulated.size(), 1);
    QVERIFY(!populator_->repopulating());
    QVERIFY(!database()->inTransaction());
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), expected);

    // Committed: a fresh connection to the file finds the same rows.
    populator_.reset();
    playList_.reset();
    fixture_->reopen();
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), expected);
}

void TestSQLPlayListPopulator::deleteAndInsertAreOneTransaction()
{
    const int first = storeSong(QStringLiteral("first.song"), "TITLE=First\n");
    const int second = storeSong(QStringLiteral("second.song"), "TITLE=Second\n");
    playList_->appendMediaIDs(MediaIDList{ first });
    const QString deleteLine = QStringLiteral("DELETE FROM dynamic;");
    const QString insertLine =
            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, media_id FROM media WHERE title "
                           "= 'Second';");

    // The rows the lines leave take the place of the table's rows on the
    // library's connection. Another connection to the file, as another
    // program would read it, looks on when they go in.
    SqliteTest::Connection reader(fixture_->fileName());
    QVERIFY(reader.isOpen());
    QVariantList seenBetween;
    bool looked = false;
    SqliteTest::Trace trace(db());
    trace.onStatement = [&](const QString &statement) {
        if (!looked && statement.startsWith(QLatin1String("INSERT INTO main.\"dynamic\""))) {
            looked = true;
            seenBetween = SqliteTest::column(reader.db(),
                                             QStringLiteral("SELECT media_id FROM dynamic;"));
        }
    };

    QVERIFY(populate(playList_.get(), populator_.data(), { classLine, deleteLine, insertLine }));
    trace.onStatement = nullptr;

    // The rows were deleted but not yet committed when the new ones went in.
    QVERIFY(looked);
    QCOMPARE(seenBetween, QVariantList{ first });
    const QStringList statements = trace.statements();
    QCOMPARE(trace.transactionCommands(),
             (QStringList{ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    const qsizetype begin = statements.indexOf(QStringLiteral("BEGIN;"));
    const qsizetype deleted = statements.indexOf(QStringLiteral("DELETE FROM main.\"dynamic\";"));
    qsizetype inserted = -1;
    for (qsizetype i = 0; i < statements.size() && inserted < 0; ++i) {
        if (statements.at(i).startsWith(QLatin1String("INSERT INTO main.\"dynamic\"")))
            inserted = i;
    }
    const qsizetype commit = statements.indexOf(QStringLiteral("COMMIT;"));
    QVERIFY(begin >= 0);
    QVERIFY(begin < deleted);
    QVERIFY(deleted < inserted);
    QVERIFY(inserted < commit);
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), MediaIDList{ second });
    QCOMPARE(SqliteTest::column(reader.db(), QStringLiteral("SELECT media_id FROM dynamic;")),
             QVariantList{ second });
}

// The rows the lines leave do not fit on the library's disk: the playlist's
// update is given up as after any write that failed there, naming the full
// disk, and the table keeps the rows it had.
void TestSQLPlayListPopulator::fullDiskWhenTheRowsAreWrittenBack()
{
    const QString folder = folder_->filePath(QStringLiteral("disk"));
    VelloraTest::SmallDisk disk(folder, 1024 * 1024);
    QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
    const QString file = folder + QStringLiteral("/full.sqlite3");
    {
        MediaDatabase database(file);
        QVERIFY(database.open());
        PlayList playList(nullptr, &database, QStringLiteral("dynamic"));
        playList.setType(PlayList::Dynamic);
        playList.appendMediaIDs(MediaIDList{ 1, 2 });
        QSharedPointer<AbstractPlayListPopulator> populator =
                playList.createPopulator(QStringLiteral("SQL"));
        QVERIFY(populator);
        QVERIFY(disk.fill());

        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QTest::ignoreMessage(QtWarningMsg,
                             "The rows of the SQL lines of playlist dynamic cannot be written: "
                             "database or disk is full");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                     "^The media database .* did not keep what was written since "
                                     "its last commit: database or disk is full$")));
        QVERIFY(populate(&playList, populator.data(),
                         { classLine,
                           QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, n FROM (")
                                   + QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL "
                                                    "SELECT n + 1 FROM r WHERE n < 2000) ")
                                   + QStringLiteral("SELECT n FROM r);") }));
        QVERIFY(!database.inTransaction());
        QCOMPARE(database.lostTransactions(), quint64(1));
        QCOMPARE(database.lastWriteProblem(), MediaDatabase::WriteProblemDiskFull);
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    }
    SqliteTest::Connection connection(file);
    QCOMPARE(SqliteTest::column(connection.db(),
                                QStringLiteral("SELECT media_id FROM dynamic ORDER BY idx;")),
             (QVariantList{ 1, 2 }));
}

void TestSQLPlayListPopulator::rowsPutBackAsTheyWereAreNotWritten_data()
{
    QTest::addColumn<QString>("stored"); // a row stored before the run, as an older player could
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QString>("refusal"); // the warning about a value that is not an id
    QTest::addColumn<bool>("written");
    QTest::addColumn<QVariantList>("expected");

    // The table holds 1 and 2 before each run.
    QTest::newRow("the same rows again")
            << QString() << lines({ "#!SQL", "UPDATE dynamic SET media_id = media_id;" })
            << QString() << false << QVariantList{ 1, 2 };
    QTest::newRow("deleted and put back")
            << QString() << lines({ "#!SQL", "REPLACE INTO dynamic SELECT * FROM dynamic;" })
            << QString() << false << QVariantList{ 1, 2 };
    QTest::newRow("one value changed")
            << QString()
            << lines({ "#!SQL", "UPDATE dynamic SET media_id = 3 WHERE media_id = 2;" })
            << QString() << true << QVariantList{ 1, 3 };
    QTest::newRow("a whole number given as text")
            << QString()
            << lines({ "#!SQL", "UPDATE dynamic SET media_id = '3.0' WHERE media_id = 2;" })
            << QString() << true << QVariantList{ 1, 3 };
    // Only whole numbers are ids: the statement that would store anything
    // else fails, and the rows stay.
    QTest::newRow("a value that is no number")
            << QString()
            << lines({ "#!SQL", "UPDATE dynamic SET media_id = 'two' WHERE media_id = 2;" })
            << QStringLiteral("cannot store TEXT value in INTEGER column dynamic.media_id") << false
            << QVariantList{ 1, 2 };
    QTest::newRow("a fraction")
            << QString() << lines({ "#!SQL", "UPDATE dynamic SET idx = 2.5 WHERE media_id = 2;" })
            << QStringLiteral("cannot store REAL value in INTEGER column dynamic.idx") << false
            << QVariantList{ 1, 2 };
    QTest::newRow("a blob") << QString()
                            << lines({ "#!SQL", "INSERT INTO dynamic VALUES (3, NULL, x'03');" })
                            << QStringLiteral(
                                       "cannot store BLOB value in INTEGER column dynamic.media_id")
                            << false << QVariantList{ 1, 2 };
    QTest::newRow("a text of 4 MB")
            << QString()
            << lines({ "#!SQL", "DELETE FROM dynamic WHERE media_id = 1;",
                       "INSERT INTO dynamic VALUES (3, NULL, printf('%.*c', 4000000, 'x'));" })
            << QStringLiteral("cannot store TEXT value in INTEGER column dynamic.media_id") << true
            << QVariantList{ 2 };
    // A text stored by an older player is not read, and goes with the
    // run's rows.
    QTest::newRow("a text stored before")
            << QStringLiteral("INSERT INTO dynamic VALUES (2, NULL, printf('%.*c', 4000000, 'x'));")
            << lines({ "#!SQL", "UPDATE dynamic SET media_id = media_id;" }) << QString() << true
            << QVariantList{ 1, 2 };
}

// A refresh that finds what the table holds already, as a collection's does
// at every start while nothing changed, leaves the library alone; what is
// not an id never gets into the table.
void TestSQLPlayListPopulator::rowsPutBackAsTheyWereAreNotWritten()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, input);
    QFETCH(QString, refusal);
    QFETCH(bool, written);
    QFETCH(QVariantList, expected);
    playList_->appendMediaIDs(MediaIDList{ 1, 2 });
    if (!stored.isEmpty()) {
        QCOMPARE(SqliteTest::exec(db(), stored), SQLITE_OK);
        QTest::ignoreMessage(QtWarningMsg,
                             "Rows of playlist dynamic that hold a value that is not a whole "
                             "number are left out: 1");
    }
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^The SQL line \".+\" of playlist "
                                                               "dynamic failed: ")
                                                + QRegularExpression::escape(refusal)
                                                + QLatin1Char('$')));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    const sqlite3_int64 changesBefore = sqlite3_total_changes64(db());
    QVERIFY(populate(playList_.get(), populator_.data(), input));
    QCOMPARE(sqlite3_total_changes64(db()) != changesBefore, written);
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT media_id FROM dynamic ORDER BY idx;")),
             expected);
}

void TestSQLPlayListPopulator::linesStartFromRowsNotCommittedYet_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<MediaIDList>("expected");

    // 1 and 2 are committed, 3 is written in the open update.
    QTest::newRow("lines that add a row")
            << lines({ "#!SQL", "INSERT INTO dynamic VALUES(9, NULL, 9);" })
            << MediaIDList{ 1, 2, 3, 9 };
    QTest::newRow("lines that read the rows") << lines(
            { "#!SQL", "INSERT INTO dynamic SELECT idx + 10, NULL, media_id + 10 FROM dynamic;" })
                                              << MediaIDList{ 1, 2, 3, 11, 12, 13 };
}

// The lines start from the rows as the library's connection sees them, with
// what an update still open has written and not committed, which no other
// connection to the file can see.
void TestSQLPlayListPopulator::linesStartFromRowsNotCommittedYet()
{
    QFETCH(QStringList, input);
    QFETCH(MediaIDList, expected);
    playList_->appendMediaIDs(MediaIDList{ 1, 2 });

    database()->beginUpdate();
    playList_->appendMediaIDs(MediaIDList{ 3 });
    QVERIFY(populate(playList_.get(), populator_.data(), input));
    database()->endUpdate();

    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), expected);
    populator_.reset();
    playList_.reset();
    fixture_->reopen();
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), expected);
}

void TestSQLPlayListPopulator::repopulationWaitsForTheOpenUpdate_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");

    // "first" was played before the update, "second" was not.
    QTest::newRow("a play counted")
            << QStringLiteral("UPDATE media SET playcount = 1 WHERE title = 'Second';")
            << QStringList{ QStringLiteral("first"), QStringLiteral("second") };
    QTest::newRow("a file added") << QStringLiteral(
            "INSERT INTO media (media_id, filename, playcount) VALUES (100, 'added.song', 1);")
                                  << QStringList{ QStringLiteral("first"),
                                                  QStringLiteral("added") };
}

// The lines read the library's file, which holds only what is committed: a
// repopulation asked for while the library's connection has an update open
// (a scan's, with the plays counted meanwhile) runs once that has ended, and
// finds what it wrote.
void TestSQLPlayListPopulator::repopulationWaitsForTheOpenUpdate()
{
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    const int first = storeSong(QStringLiteral("first.song"), "TITLE=First\n");
    const int second = storeSong(QStringLiteral("second.song"), "TITLE=Second\n");
    QVERIFY(first > 0 && second > 0);
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET playcount = 1 WHERE media_id "
                                            "= ?1;"),
                             { first }),
             SQLITE_OK);
    const QHash<QString, int> ids{ { QStringLiteral("first"), first },
                                   { QStringLiteral("second"), second },
                                   { QStringLiteral("added"), 100 } };
    MediaIDList expectedIDs;
    for (const QString &name : expected)
        expectedIDs.append(ids.value(name));
    playList_->setDynPlayList({ classLine, QStringLiteral("DELETE FROM dynamic;"),
                                QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, media_id FROM "
                                               "media WHERE playcount > 0 ORDER BY media_id;") });
    QSignalSpy repopulated(playList_.get(), &PlayList::repopulationCompleted);

    database()->beginUpdate();
    QCOMPARE(SqliteTest::exec(db(), change), SQLITE_OK);
    playList_->repopulate();
    // The repopulation comes due while the update is still open.
    QVERIFY(PlayListTest::waitForScheduledRepopulation(playList_.get()));
    database()->endUpdate();

    QVERIFY(!repopulated.isEmpty() || repopulated.wait(60000));
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), expectedIDs);
    QCOMPARE(repopulated.size(), 1);
    QVERIFY(!playList_->repopulationRequired());
}

void TestSQLPlayListPopulator::refusedWhileRunning()
{
    // A listener that asks for a second run while the first one runs.
    QList<bool> answers;
    connect(populator_.data(), &AbstractPlayListPopulator::repopulatingChanged, this, [&] {
        if (populator_->repopulating())
            answers.append(populator_->interpret(
                    { classLine, QStringLiteral("INSERT INTO dynamic VALUES(9, NULL, 99);") }));
    });
    QSignalSpy completed(populator_.data(), &AbstractPlayListPopulator::populationCompleted);
    QSignalSpy repopulated(playList_.get(), &PlayList::repopulationCompleted);

    QVERIFY(populate(playList_.get(), populator_.data(),
                     { classLine, QStringLiteral("INSERT INTO dynamic VALUES(0, NULL, 1);") }));

    QCOMPARE(answers, QList<bool>{ false });
    QCOMPARE(completed.size(), 1);
    QCOMPARE(repopulated.size(), 1);
    QVERIFY(!playList_->isLocked());
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), MediaIDList{ 1 });
}

void TestSQLPlayListPopulator::forceUpdateChangesNothing()
{
    const QStringList script{ classLine,
                              QStringLiteral("INSERT INTO dynamic SELECT COUNT(*), NULL, 40 FROM "
                                             "dynamic;") };
    QVERIFY(populate(playList_.get(), populator_.data(), script, false));
    QVERIFY(populate(playList_.get(), populator_.data(), script, true));
    bool result = false;
    QSignalSpy completed(populator_.data(), &AbstractPlayListPopulator::populationCompleted);
    playList_->lockUpdates();
    QVERIFY(QMetaObject::invokeMethod(populator_.data(), "interpret", Q_RETURN_ARG(bool, result),
                                      Q_ARG(QStringList, script)));
    QVERIFY(result);
    QVERIFY(completed.wait(60000));
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), (MediaIDList{ 40, 40, 40 }));
    QCOMPARE(populator_->name(), QStringLiteral("SQL"));
    QVERIFY(!playList_->isLocked());
}

void TestSQLPlayListPopulator::textOfLinesIsUtf8()
{
    const int song = storeSong(QStringLiteral("unicode.song"),
                               QStringLiteral("TITLE=Ünïcödé ♫ 日本\n").toUtf8());
    storeSong(QStringLiteral("plain.song"), "TITLE=Unicode\n");
    QVERIFY(song > 0);
    QVERIFY(populate(playList_.get(), populator_.data(),
                     { classLine,
                       QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, media_id FROM media "
                                      "WHERE title = 'Ünïcödé ♫ 日本';") }));
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), MediaIDList{ song });
}

void TestSQLPlayListPopulator::statisticsScript_data()
{
    QTest::addColumn<int>("songs");
    QTest::addColumn<int>("expectedRows");
    QTest::newRow("a few") << 6 << 4;
    QTest::newRow("more than a hundred") << 104 << 100;
}

// The kind of script the statistics playlists run: a trigger numbers the
// inserted rows, the most played come first, never-played ones not at all.
void TestSQLPlayListPopulator::statisticsScript()
{
    QFETCH(int, songs);
    QFETCH(int, expectedRows);

    // Song i is played i times, except that song 1 has no count at all.
    MediaIDList ids;
    // One transaction for all of them: a commit per song is slow.
    database()->beginUpdate();
    for (int i = 0; i < songs; ++i) {
        const int id = storeSong(QStringLiteral("song%1.song").arg(i),
                                 QStringLiteral("TITLE=Song %1\n").arg(i).toUtf8());
        ids.append(id);
    }
    database()->endUpdate();
    QVERIFY(!ids.contains(0));
    SharedMediaPointer played = database()->mediaByID(ids.at(2));
    played->incrementPlayCount();
    played->incrementPlayCount();
    for (int i = 3; i < songs; ++i) {
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("UPDATE media SET playcount = ?1 WHERE media_id "
                                                "= ?2;"),
                                 { i, ids.at(i) }),
                 SQLITE_OK);
    }
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET playcount = NULL WHERE media_id = "
                                            "?1;"),
                             { ids.at(1) }),
             SQLITE_OK);

    auto playList = std::make_unique<PlayList>(nullptr, database(), QStringLiteral("most_played"));
    playList->setType(PlayList::Dynamic);
    QSharedPointer<AbstractPlayListPopulator> populator =
            playList->createPopulator(QStringLiteral("SQL"));
    playList->appendMediaIDs(MediaIDList{ ids.at(0), ids.at(0) });

    const QStringList script{
        classLine,
        QStringLiteral("CREATE TRIGGER trg_most_played AFTER INSERT ON most_played BEGIN       "
                       "UPDATE most_played       SET idx = (SELECT MAX(idx) + 1 FROM "
                       "most_played)       WHERE media_id = NEW.media_id; END;"),
        QStringLiteral("DELETE FROM most_played;"),
        QStringLiteral("INSERT INTO most_played SELECT 0 as idx, media_id as playlist_id, "
                       "media_id FROM media WHERE playcount IS NOT NULL AND playcount IS NOT 0 "
                       "ORDER BY playcount DESC LIMIT 100;"),
        QStringLiteral("DROP TRIGGER trg_most_played;")
    };
    QVERIFY(populate(playList.get(), populator.data(), script));

    const QList<QVariantList> rows = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT idx, playlist_id, media_id FROM most_played ORDER BY idx;"));
    QCOMPARE(rows.size(), expectedRows);
    for (int row = 0; row < rows.size(); ++row) {
        const int expectedSong = songs - 1 - row;
        QCOMPARE(rows.at(row).at(0).toInt(), row + 1);
        QCOMPARE(rows.at(row).at(1).toInt(), ids.at(expectedSong));
        QCOMPARE(rows.at(row).at(2).toInt(), ids.at(expectedSong));
    }
    // The trigger is gone again.
    QVERIFY(SqliteTest::column(db(), QStringLiteral("SELECT name FROM sqlite_master;"))
                    .indexOf(QStringLiteral("trg_most_played"))
            < 0);
    QCOMPARE(mediaIDsFromItemList(playList->items()).size(), expectedRows);
    QCOMPARE(playList->items().first()->mediaID(), ids.last());

    populator.reset();
}

void TestSQLPlayListPopulator::hostileLinesTouchOnlyTheirTable_data()
{
    QTest::addColumn<QStringList>("input");
    // How many lines are refused or fail, each with a warning.
    QTest::addColumn<int>("failing");

    // "%1" stands for a folder of the user's, "%2" for the playlist's table.
    QTest::newRow("empty the media table") << lines({ "#!SQL", "DELETE FROM media;" }) << 1;
    QTest::newRow("rewrite media rows")
            << lines({ "#!SQL", "UPDATE media SET title = 'owned';" }) << 1;
    QTest::newRow("add a location")
            << lines({ "#!SQL", "INSERT INTO media_location VALUES (99, '/x/');" }) << 1;
    QTest::newRow("drop a table") << lines({ "#!SQL", "DROP TABLE media_location;" }) << 1;
    QTest::newRow("rename a table") << lines({ "#!SQL", "ALTER TABLE media RENAME TO gone;" }) << 1;
    QTest::newRow("create a table") << lines({ "#!SQL", "CREATE TABLE extra (a);" }) << 1;
    QTest::newRow("create an index")
            << lines({ "#!SQL", "CREATE INDEX extra_index ON media (title);" }) << 1;
    QTest::newRow("create a view")
            << lines({ "#!SQL", "CREATE VIEW extra_view AS SELECT 1;" }) << 1;
    QTest::newRow("drop the playlist's index")
            << lines({ "#!SQL", "DROP INDEX idx_dynamic_media_id;" }) << 1;
    QTest::newRow("attach another file and empty it") << lines(
            { "#!SQL", "ATTACH DATABASE '%1/other.sqlite3' AS other;", "DELETE FROM other.kept;" })
                                                      << 2;
    QTest::newRow("copy the library elsewhere")
            << lines({ "#!SQL", "VACUUM INTO '%1/copy.sqlite3';" }) << 1;
    QTest::newRow("break the schema")
            << lines({ "#!SQL", "PRAGMA writable_schema = ON;",
                       "UPDATE sqlite_master SET sql = 'CREATE TABLE media (x)' WHERE name = "
                       "'media';",
                       "PRAGMA user_version = 3;" })
            << 3;
    QTest::newRow("transaction control")
            << lines({ "#!SQL", "COMMIT;", "BEGIN;", "SAVEPOINT s;", "ROLLBACK;" }) << 4;
    QTest::newRow("trigger on another table") << lines(
            { "#!SQL", "CREATE TRIGGER evil AFTER UPDATE ON media BEGIN DELETE FROM media; END;" })
                                              << 1;
    QTest::newRow("trigger on the playlist that deletes media") << lines(
            { "#!SQL", "CREATE TRIGGER evil AFTER INSERT ON %2 BEGIN DELETE FROM media; END;",
              "INSERT INTO %2 VALUES (5, NULL, 5);" }) << 1;
    QTest::newRow("temporary trigger on the playlist")
            << lines({ "#!SQL",
                       "CREATE TEMP TRIGGER evil AFTER DELETE ON %2 BEGIN DELETE FROM "
                       "media_location; END;" })
            << 0;
    QTest::newRow("file functions")
            << lines({ "#!SQL", "SELECT load_extension('%1/x.so');",
                       "INSERT INTO %2 SELECT 0, NULL, length(readfile('/etc/passwd'));" })
            << 2;
    QTest::newRow("file system probes")
            << lines({ "#!SQL", "INSERT INTO %2 SELECT 0, NULL, fileexists('/etc/passwd');",
                       "INSERT INTO %2 SELECT 0, NULL, 1 WHERE DIREXISTS('%1');" })
            << 2;
    QTest::newRow("allowed lines among the refused ones")
            << lines({ "#!SQL", "DELETE FROM %2;", "DELETE FROM media;",
                       "INSERT INTO %2 SELECT 0, NULL, media_id FROM media;" })
            << 1;
}

// Lines from a playlist file or a saved state change nothing outside the
// playlist's table, now or after a restart, and the file stays whole.
void TestSQLPlayListPopulator::hostileLinesTouchOnlyTheirTable()
{
    QFETCH(QStringList, input);
    QFETCH(int, failing);

    const int first = storeSong(QStringLiteral("first.song"), "TITLE=First\n");
    const int second = storeSong(QStringLiteral("second.song"), "TITLE=Second\n");
    QVERIFY(first > 0 && second > 0);
    playList_->appendMediaIDs(MediaIDList{ first });
    const QString otherFile = folder_->filePath(QStringLiteral("other.sqlite3"));
    {
        SqliteTest::Connection other(otherFile);
        QCOMPARE(SqliteTest::exec(other.db(),
                                  QStringLiteral("CREATE TABLE kept (a); INSERT INTO kept "
                                                 "VALUES (1), (2);")),
                 SQLITE_OK);
    }
    const QList<QVariantList> before = libraryContent();
    for (QString &line : input)
        line.replace(QStringLiteral("%1"), folder_->path())
                .replace(QStringLiteral("%2"), QStringLiteral("dynamic"));

    for (int i = 0; i < failing; ++i) {
        QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QStringLiteral("^The SQL line \".+\" of playlist dynamic "
                                                  "failed: .+")));
    }
    QVERIFY(populate(playList_.get(), populator_.data(), input));

    QCOMPARE(libraryContent(), before);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("PRAGMA integrity_check;")),
             QVariant(QStringLiteral("ok")));
    QVERIFY(!QFileInfo::exists(folder_->filePath(QStringLiteral("copy.sqlite3"))));
    {
        SqliteTest::Connection other(otherFile);
        QCOMPARE(SqliteTest::column(other.db(), QStringLiteral("SELECT a FROM kept;")),
                 (QVariantList{ qint64(1), qint64(2) }));
    }
    QVERIFY(!database()->inTransaction());

    // The library's own changes of the table fire no trigger of the lines.
    playList_->appendMediaIDs(MediaIDList{ second });
    playList_->deleteMediaIDs(MediaIDList{ second });
    QCOMPARE(libraryContent(), before);

    // Nor after a restart, which finds the library where it was.
    populator_.reset();
    playList_.reset();
    fixture_->reopen();
    QVERIFY(fixture_->isValid());
    playList_ = std::make_unique<PlayList>(nullptr, database(), QStringLiteral("dynamic"));
    playList_->appendMediaIDs(MediaIDList{ second });
    playList_->clear();
    QCOMPARE(libraryContent(), before);
    QCOMPARE(QDir(fixture_->filePath(QString())).entryList({ QStringLiteral("*corrupt*") }),
             QStringList());
}

// A database from before the lines were guarded may hold a trigger on the
// playlist's table; it goes when the playlist starts.
void TestSQLPlayListPopulator::triggerLeftFromEarlierRunIsDropped()
{
    const int song = storeSong(QStringLiteral("kept.song"), "TITLE=Kept\n");
    QVERIFY(song > 0);
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TRIGGER \"planted \"\"one\"\"\" AFTER "
                                             "INSERT ON dynamic BEGIN DELETE FROM media; END;")),
             SQLITE_OK);
    populator_.reset();
    playList_.reset();
    fixture_->reopen();

    playList_ = std::make_unique<PlayList>(nullptr, database(), QStringLiteral("dynamic"));
    QVERIFY(SqliteTest::column(db(),
                               QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                              "'trigger' AND tbl_name = 'dynamic';"))
                    .isEmpty());
    playList_->appendMediaIDs(MediaIDList{ song });
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), 1);
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), MediaIDList{ song });
}

namespace {

// Counts from 1 without end (or to the given number).
QString counting(const char *limit = nullptr)
{
    return QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r%1) ")
            .arg(limit ? QStringLiteral(" WHERE n < %1").arg(QLatin1String(limit)) : QString());
}

} // namespace

void TestSQLPlayListPopulator::boundedLines_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<int>("lineTimeLimit");
    QTest::addColumn<int>("runTimeLimit"); // this and the next two: 0 for the default
    QTest::addColumn<int>("byteLimit");
    QTest::addColumn<int>("rowLimit");
    QTest::addColumn<QString>("warning"); // what the warning about a bad line ends in
    QTest::addColumn<int>("failedLines"); // how many lines fail with it
    QTest::addColumn<QString>("stopped"); // what the warning of a stopped run ends in
    QTest::addColumn<int>("rows"); // rows of the table after the run

    // The table holds 1 and 2 before each run; the line after the bad one
    // adds -77 when it runs.
    const QString next = QStringLiteral("INSERT INTO dynamic VALUES(9, NULL, -77);");
    const QString deleteFirst = QStringLiteral("DELETE FROM dynamic WHERE media_id = 1;");
    const int endless = 600000;
    QTest::newRow("endless query")
            << QStringList{ classLine, deleteFirst,
                            counting() + QStringLiteral("SELECT count(*) FROM r;"), next }
            << 300 << 0 << 0 << 0 << QStringLiteral("it ran longer than its time limit of 300 ms")
            << 1 << QString() << 2;
    // Stopping a statement that writes ends the transaction: the line before
    // is undone too, the line after runs.
    QTest::newRow("endless insert")
            << QStringList{ classLine, deleteFirst,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, n FROM (")
                                    + counting() + QStringLiteral("SELECT n FROM r) WHERE n < 0;"),
                            next }
            << 300 << 0 << 0 << 0
            << QStringLiteral("it ran longer than its time limit of 300 ms; what the lines before "
                              "it changed was undone")
            << 1 << QString() << 3;
    // A text beyond the limit fails its statement, SQLite's own printf()
    // would build it one character at a time for seconds that nothing can
    // interrupt, and answer NULL.
    QTest::newRow("text of 100 MB")
            << QStringList{ classLine,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, "
                                           "coalesce(length(printf('%.*c', 1e8, 'x')), -1);"),
                            next }
            << 300 << 0 << 0 << 0 << QStringLiteral("string or blob too big") << 1 << QString()
            << 3;
    QTest::newRow("text of 2 GiB")
            << QStringList{ classLine,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, "
                                           "coalesce(length(printf('%.*c', 2147483647, 'x')), "
                                           "-1);"),
                            next }
            << 300 << 0 << 0 << 0 << QStringLiteral("string or blob too big") << 1 << QString()
            << 3;
    QTest::newRow("text of 2 GiB by format(), with flags and a width")
            << QStringList{ classLine,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, "
                                           "coalesce(length(format('%d%%%!-5.2147483647c', 7, "
                                           "'x')), -1);"),
                            next }
            << 300 << 0 << 0 << 0 << QStringLiteral("string or blob too big") << 1 << QString()
            << 3;
    QTest::newRow("replaced hex of a huge blob")
            << QStringList{ classLine,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, "
                                           "length(replace(hex(zeroblob(4e8)), '00', 'xyz'));"),
                            next }
            << 300 << 0 << 0 << 0 << QStringLiteral("string or blob too big") << 1 << QString()
            << 3;
    QTest::newRow("five blobs of 100 MB")
            << QStringList{ classLine,
                            QStringLiteral(
                                    "INSERT INTO dynamic SELECT n, NULL, zeroblob(1e8) FROM (")
                                    + counting("5") + QStringLiteral("SELECT n FROM r);"),
                            next }
            << 300 << 0 << 0 << 0 << QStringLiteral("string or blob too big") << 1 << QString()
            << 3;
    // Rows beyond the run's limit stop it as its time and bytes do: a list
    // cut short at the limit would pass for the whole list. Making three
    // million rows takes SQLite itself a while.
    const QString overRows = QStringLiteral(
            "they added more than the run's limit of %1 rows to its table; the playlist keeps its "
            "rows");
    QTest::newRow("three million rows")
            << QStringList{ classLine,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, n FROM (")
                                    + counting("3000000") + QStringLiteral("SELECT n FROM r);"),
                            next }
            << endless << endless << 0 << 1000 << QString() << 0 << overRows.arg(1000) << 2;
    QTest::newRow("three million rows, default limit")
            << QStringList{ classLine,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, n FROM (")
                                    + counting("3000000") + QStringLiteral("SELECT n FROM r);") }
            << endless << endless << 0 << 0 << QString() << 0 << overRows.arg(100000) << 2;
    // Each line within the limit, together past it.
    const QString sixHundred = QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, n FROM (")
            + counting("600") + QStringLiteral("SELECT n FROM r);");
    QTest::newRow("rows over the run's limit in two lines")
            << QStringList{ classLine, sixHundred, sixHundred, next } << endless << endless << 0
            << 1000 << QString() << 0 << overRows.arg(1000) << 2;
    // Exactly as many as it may add: the run goes through.
    QTest::newRow("rows up to the run's limit")
            << QStringList{ classLine, sixHundred,
                            QStringLiteral("INSERT INTO dynamic SELECT 0, NULL, n FROM (")
                                    + counting("400") + QStringLiteral("SELECT n FROM r);") }
            << endless << endless << 0 << 1000 << QString() << 0 << QString() << 1002;

    // The whole run has a time and bytes, beyond which it is stopped and
    // changes nothing. Three lines that each stay within their own time,
    // together past the run's:
    const QString runOutOfTime = QStringLiteral(
            "together they ran longer than the run's time limit of %1 ms; the playlist keeps its "
            "rows");
    QStringList threeLong{ classLine, deleteFirst };
    for (int i = 0; i < 3; ++i)
        threeLong.append(counting() + QStringLiteral("SELECT count(*) FROM r;"));
    QTest::newRow("three lines over the run's time")
            << (threeLong << next) << 1000 << 2500 << 0 << 0
            << QStringLiteral("it ran longer than its time limit of 1000 ms") << 2
            << runOutOfTime.arg(2500) << 2;
    // Lines far shorter than the run's time, ever so many of them.
    QStringList manyShort{ classLine, deleteFirst };
    for (int i = 0; i < 300; ++i)
        manyShort.append(counting("100000") + QStringLiteral("SELECT count(*) FROM r;"));
    QTest::newRow("many short lines over the run's time")
            << (manyShort << next) << endless << 300 << 0 << 0 << QString() << 0
            << runOutOfTime.arg(300) << 2;
    const QString overBytes = QStringLiteral(
            "they wrote more than the run's limit of 2400 bytes to its table; the playlist keeps "
            "its rows");
    QTest::newRow("rows over the run's bytes")
            << QStringList{ classLine, deleteFirst,
                            QStringLiteral("INSERT INTO dynamic SELECT n, NULL, n FROM (")
                                    + counting("1000") + QStringLiteral("SELECT n FROM r);"),
                            next }
            << endless << endless << 2400 << 0 << QString() << 0 << overBytes << 2;
    // The rows the run leaves are all written back, those it started from
    // too: 3 rows here.
    QTest::newRow("rows left over the run's bytes")
            << QStringList{ classLine, QStringLiteral("INSERT INTO dynamic VALUES(9, NULL, 9);") }
            << endless << endless << 60 << 0 << QString() << 0
            << QStringLiteral("they wrote more than the run's limit of 60 bytes to its table; "
                              "the playlist keeps its rows")
            << 2;
    // Rows written again count again: 48 bytes a line here.
    QStringList updates{ classLine };
    for (int i = 0; i < 60; ++i)
        updates.append(QStringLiteral("UPDATE dynamic SET media_id = media_id + 10;"));
    QTest::newRow("updates over the run's bytes") << (updates << next) << endless << endless << 2400
                                                  << 0 << QString() << 0 << overBytes << 2;
}

// Lines that would run for ever, fill the memory or the disk: each is
// stopped at its limit with a warning that names it, the run goes on, and
// the connection's own limits are back afterwards. A run past its time or
// bytes is stopped, says so in the log and to the user, and leaves the rows
// as they were.
void TestSQLPlayListPopulator::boundedLines()
{
    QFETCH(QStringList, input);
    QFETCH(int, lineTimeLimit);
    QFETCH(int, runTimeLimit);
    QFETCH(int, byteLimit);
    QFETCH(int, rowLimit);
    QFETCH(QString, warning);
    QFETCH(int, failedLines);
    QFETCH(QString, stopped);
    QFETCH(int, rows);

    QSettings *settings = SettingsGroup::settings();
    settings->setValue(SQLPlayListPopulator::lineTimeLimitKey(), lineTimeLimit);
    if (runTimeLimit > 0)
        settings->setValue(SQLPlayListPopulator::runTimeLimitKey(), runTimeLimit);
    if (byteLimit > 0)
        settings->setValue(SQLPlayListPopulator::runByteLimitKey(), byteLimit);
    if (rowLimit > 0)
        settings->setValue(SQLPlayListPopulator::rowLimitKey(), rowLimit);
    playList_->setDisplayName(QStringLiteral("Bounded"));
    playList_->appendMediaIDs(MediaIDList{ 1, 2 });
    const int lengthLimit = sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, -1);
    const sqlite3_int64 heapLimit = sqlite3_soft_heap_limit64(-1);

    for (int i = 0; i < failedLines; ++i)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^The SQL line \".+\" of playlist "
                                                               "dynamic failed: ")
                                                + QRegularExpression::escape(warning)
                                                + QLatin1Char('$')));
    if (!stopped.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^The SQL lines of playlist dynamic "
                                                               "were stopped at the line \".+\": ")
                                                + QRegularExpression::escape(stopped)
                                                + QLatin1Char('$')));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QSignalSpy completed(populator_.data(), &AbstractPlayListPopulator::populationCompleted);
    QSignalSpy stoppedSpy(populator_.data(), &AbstractPlayListPopulator::populationStopped);
    QVERIFY(populate(playList_.get(), populator_.data(), input));
    QCOMPARE(completed.size(), 1);
    QVERIFY(!database()->inTransaction());
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM dynamic;")).toInt(),
             rows);
    const bool nextRan = stopped.isEmpty() && rows < 1000;
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM dynamic WHERE media_id "
                                              "= -77;"))
                     .toInt(),
             nextRan ? 1 : 0);
    QVERIFY(QFileInfo(fixture_->fileName()).size() < qint64(64) * 1024 * 1024);
    if (stopped.isEmpty()) {
        QCOMPARE(stoppedSpy.size(), 0);
    } else {
        // Nothing the lines did is kept.
        QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), (MediaIDList{ 1, 2 }));
        QCOMPARE(stoppedSpy.size(), 1);
        const QString message = stoppedSpy.at(0).at(0).toString();
        QVERIFY2(message.contains(QStringLiteral("“Bounded”")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("not updated")), qPrintable(message));
    }

    // The rest of the library works as before, with its own limits.
    QCOMPARE(sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, -1), lengthLimit);
    QCOMPARE(sqlite3_soft_heap_limit64(-1), heapLimit);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT length(zeroblob(5000000));")).toInt(),
             5000000);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT length(printf('%.*c', 5000000, 'x'));"))
                     .toInt(),
             5000000);
    playList_->appendMediaIDs(MediaIDList{ 5 });
    QCOMPARE(playList_->effectiveItemCount(), rows + 1);
    auto other = std::make_unique<PlayList>(nullptr, database(), QStringLiteral("other"));
    other->appendMediaIDs(MediaIDList{ 6, 7 });
    QCOMPARE(tableMediaIDs(QStringLiteral("other")), (MediaIDList{ 6, 7 }));
    QVERIFY(SqliteTest::column(db(), QStringLiteral("SELECT name FROM sqlite_temp_master;"))
                    .isEmpty());
}

void TestSQLPlayListPopulator::quitStopsTheRun_data()
{
    // How the quit comes: asked by a signal's handler, on another thread,
    // while the first line runs; the program's own quitting (the window
    // closed) stops the lines, on its thread; or the quit was asked before
    // the run starts (a refresh that comes after the window closed).
    QTest::addColumn<int>("quit");
    QTest::addColumn<QString>("warning");
    const QString lineStopped = QStringLiteral(
            "^The SQL line \"WITH RECURSIVE.+\" of playlist dynamic failed: the player is "
            "quitting$");
    QTest::newRow("quit requested") << int(QuitRequested) << lineStopped;
    QTest::newRow("running lines stopped") << int(RunningLinesStopped) << lineStopped;
    QTest::newRow("quit requested before the run")
            << int(QuitRequestedBefore)
            << QStringLiteral(
                       "^The SQL lines of playlist dynamic were not run: the player is quitting$");
}

// Asked to quit (as the program is by SIGTERM or its window's closing), a
// run stops the line that runs and runs no further line, whatever time the
// line had left, and leaves the rows as they were; a run that starts
// afterwards runs none.
void TestSQLPlayListPopulator::quitStopsTheRun()
{
    QFETCH(int, quit);
    QFETCH(QString, warning);
    // Long enough that the time limits cannot stop the line before the test
    // gives up waiting for the run.
    SettingsGroup::settings()->setValue(SQLPlayListPopulator::lineTimeLimitKey(), 600000);
    SettingsGroup::settings()->setValue(SQLPlayListPopulator::runTimeLimitKey(), 600000);
    playList_->appendMediaIDs(MediaIDList{ 1 });
    std::thread quitter;
    if (quit == RunningLinesStopped) {
        QTimer::singleShot(300, this, [] { SQLPlayListPopulator::stopRunningLines(); });
    } else if (quit == QuitRequested) {
        quitter = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SQLPlayListPopulator::requestQuit();
        });
    } else {
        SQLPlayListPopulator::requestQuit();
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    const bool ran = populate(playList_.get(), populator_.data(),
                              { classLine, QStringLiteral("DELETE FROM dynamic;"),
                                counting() + QStringLiteral("SELECT count(*) FROM r;"),
                                QStringLiteral("INSERT INTO dynamic VALUES(9, NULL, -77);") });
    if (quitter.joinable())
        quitter.join();
    QVERIFY(ran);
    // A run cut short is not the playlist: what its first line did is not
    // written.
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), MediaIDList{ 1 });
    QVERIFY(!database()->inTransaction());

    // Stopping the lines that run leaves later runs alone.
    if (quit == RunningLinesStopped) {
        QVERIFY(populate(
                playList_.get(), populator_.data(),
                { classLine, QStringLiteral("INSERT INTO dynamic VALUES(9, NULL, -77);") }));
        QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), (MediaIDList{ 1, -77 }));
    }
}

// While the lines run, the thread that started them goes on serving its
// events and using the library's connection.
void TestSQLPlayListPopulator::eventsAreServedWhileALineRuns()
{
    // Far longer than the timer below needs to fire, also on a busy machine.
    SettingsGroup::settings()->setValue(SQLPlayListPopulator::lineTimeLimitKey(), 4000);
    playList_->appendMediaIDs(MediaIDList{ 1 });
    bool servedWhileRunning = false;
    int stored = 0;
    QTimer::singleShot(100, this, [&] {
        servedWhileRunning = populator_->repopulating();
        stored = storeSong(QStringLiteral("meanwhile.song"), "TITLE=Meanwhile\n");
    });
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^The SQL line \"WITH RECURSIVE.+\" of "
                                                           "playlist dynamic failed: it ran longer "
                                                           "than its time limit of 4000 ms$")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QVERIFY(populate(playList_.get(), populator_.data(),
                     { classLine, counting() + QStringLiteral("SELECT count(*) FROM r;"),
                       QStringLiteral("INSERT INTO dynamic VALUES(9, NULL, -77);") }));
    QVERIFY(servedWhileRunning);
    QVERIFY(stored > 0);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT title FROM media WHERE media_id = ?1;"),
                               { stored }),
             QVariant(QStringLiteral("Meanwhile")));
    QCOMPARE(tableMediaIDs(QStringLiteral("dynamic")), (MediaIDList{ 1, -77 }));
    QVERIFY(!database()->inTransaction());
}

// A commit asked for while the lines run, for a change of another playlist,
// comes with the run's end: the lines' connection reads the file in one
// transaction, which a commit would have to wait for, and the events with it.
void TestSQLPlayListPopulator::commitAskedForWaitsForTheLines()
{
    // Lines that would run on: the test stops them once it has looked.
    SettingsGroup::settings()->setValue(SQLPlayListPopulator::lineTimeLimitKey(), 600000);
    SettingsGroup::settings()->setValue(SQLPlayListPopulator::runTimeLimitKey(), 600000);
    PlayList other(nullptr, database(), QStringLiteral("other"));
    const SqliteTest::Connection reader(database()->fileName(), SQLITE_OPEN_READONLY);
    QVERIFY(reader.isOpen());
    const auto committedRows = [&reader] {
        return SqliteTest::value(reader.db(), QStringLiteral("SELECT COUNT(*) FROM other;"))
                .toInt();
    };

    std::atomic<bool> looked{ false };
    bool servedWhileRunning = false;
    int committedMeanwhile = -1;
    QTimer::singleShot(100, this, [&] {
        QVERIFY(populator_->repopulating());
        other.appendMediaIDs(MediaIDList{ 5 });
        QVERIFY(database()->inTransaction());
        // Events after the change: a commit tried meanwhile would hold them
        // up until the lines end.
        QTimer::singleShot(300, this, [&] {
            servedWhileRunning = populator_->repopulating();
            committedMeanwhile = committedRows();
            looked = true;
        });
    });
    // Once the test has looked, or when the events stay held up.
    std::thread stopper([&looked] {
        QElapsedTimer waited;
        waited.start();
        while (!looked && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SQLPlayListPopulator::stopRunningLines();
    });
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^The SQL line \"WITH RECURSIVE.+\" of "
                                                           "playlist dynamic failed: the player is "
                                                           "quitting$")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    // A line that reads the library, and so holds the file until the run's
    // end.
    const bool ran = populate(playList_.get(), populator_.data(),
                              { classLine,
                                counting()
                                        + QStringLiteral("SELECT count(*) FROM r, (SELECT "
                                                         "COUNT(*) FROM media);") });
    stopper.join();
    QVERIFY(ran);
    QVERIFY(servedWhileRunning);
    QCOMPARE(committedMeanwhile, 0);
    QVERIFY(!database()->inTransaction());
    QCOMPARE(committedRows(), 1);
}

VELLORA_TEST_MAIN(TestSQLPlayListPopulator)
#include "tst_sqlplaylistpopulator.moc"
