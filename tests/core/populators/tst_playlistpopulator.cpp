/*
 * Tests the populator base class, the factories and the registry that lists populator classes by
 * name, using a populator that appends the ids given as its input lines. The registry singleton
 * and a "Recording" factory are set up once in initTestCase and shared by every test. Each test
 * gets a new media database fixture in init, which cleanup drops. Most tests hand lines over as
 * the playlist does: they lock the playlist's updates, call interpret(), and then check the signal
 * order, the transaction depth and the table rows.
 */
#include "populators/abstractplaylistpopulator.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "playlists/playlist.h"
#include "populators/playlistpopulatorregistry.h"
#include "signallog.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "populators/sqlplaylistpopulator.h"
#include "testsupport.h"

#include <memory>

using VelloraTest::SignalLog;

// A populator that appends the media ids given as its input lines to the
// playlist. When deferred, it keeps its update lock after interpret() until
// finish() is called, as a populator that works on a pool thread does.
class RecordingPopulator : public AbstractPlayListPopulator
{
    Q_OBJECT

public:
    explicit RecordingPopulator(PlayList *playList) : AbstractPlayListPopulator(playList) { }

    QString name() const override { return QStringLiteral("Recording"); }

    // Refuses while busy and returns false without emitting anything. Otherwise it takes the
    // update lock, counts the run and records forceUpdate. Each line is converted with toInt(), so
    // a line that is not a number appends id 0. When not deferred, it finishes inside the call, so
    // completion has already been emitted when interpret() returns.
    bool interpret(const QStringList &input, bool forceUpdate = false) override
    {
        // secondInterpretWhileBusyIsRefused relies on this check: while a deferred run holds the
        // lock, calls with or without forceUpdate return false and leave runs unchanged.
        if (repopulating())
            return false;
        lockUpdates();
        ++runs;
        lastForceUpdate = forceUpdate;
        MediaIDList ids;
        for (const QString &line : input)
            ids.append(line.toInt());
        playList()->appendMediaIDs(ids);
        if (!deferred)
            finish();
        return true;
    }

    // Unlocks before emitting populationCompleted. Listeners therefore see repopulatingChanged
    // (idle) first, as the "idle" step comes before "completed" in populationIsOneNestedUpdate.
    void finish()
    {
        unlockUpdates();
        emit populationCompleted();
    }

    // When true, interpret() keeps the update lock until finish() is called, which leaves the
    // populator busy between the two calls.
    bool deferred = false;
    // Counts only the interpret() calls that were accepted.
    int runs = 0;
    // Holds the forceUpdate of the last accepted call; invokableInterpret reads it to see which
    // overload the meta-object call reached.
    bool lastForceUpdate = false;
    // Logs each statement slot call, with "elsewhere" when the handle passed is not this
    // populator's own database connection.
    QStringList statementCalls;

protected slots:
    // Compares the handle with mediaDatabase()->db(), so the log shows whether the notice came for
    // the database this populator uses.
    void mediaDatabasePreparingStatements(sqlite3 *db) override
    {
        statementCalls.append(db == mediaDatabase()->db() ? QStringLiteral("preparing")
                                                          : QStringLiteral("preparing elsewhere"));
    }
    void mediaDatabaseFinalizingStatements(sqlite3 *db) override
    {
        statementCalls.append(db == mediaDatabase()->db() ? QStringLiteral("finalizing")
                                                          : QStringLiteral("finalizing elsewhere"));
    }
};

// A second populator class, to tell apart which factory made a populator.
class OtherPopulator : public RecordingPopulator
{
    Q_OBJECT

public:
    using RecordingPopulator::RecordingPopulator;
};

// The populator base class, the factories and the registry of populator
// classes, with playlists on a real database in a temporary folder.
class TestPlayListPopulator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unknownNamesGiveNull_data();
    void unknownNamesGiveNull();
    void createsSQLPopulatorForPlayList();
    void firstFactoryOfANameStays();
    void destroyedFactoryIsUnlisted();
    void exitCleanUpUnlistsFactories();
    void populationIsOneNestedUpdate();
    void nestedPopulatorLocksAnnounceOnce();
    void secondInterpretWhileBusyIsRefused();
    void statementSlotsFollowTheDatabase();
    void invokableInterpret();

private:
    MediaDatabase *database() const { return fixture_->database(); }
    std::unique_ptr<PlayList> makePlayList(const QString &identifier);
    QSharedPointer<RecordingPopulator> recordingPopulator(PlayList *playList);
    MediaIDList tableMediaIDs(const QString &identifier) const;

    // The process-wide registry, fetched in initTestCase; every test sees the factories listed in
    // it.
    PlayListPopulatorRegistry *registry_ = nullptr;
    // Kept for the whole test case so that the name "Recording" stays listed; destroying a factory
    // unlists its name, as destroyedFactoryIsUnlisted shows.
    std::unique_ptr<PlayListPopulatorFactory<RecordingPopulator>> recordingFactory_;
    // Recreated for each test in init, so each test starts from an empty database.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
};

void TestPlayListPopulator::initTestCase()
{
    registry_ = PlayListPopulatorRegistry::instance();
    // instance() must give the same pointer on each call.
    QCOMPARE(PlayListPopulatorRegistry::instance(), registry_);

    // Nothing in this program names the SQL populator's factory: only the
    // core library's own registration, run by the start-up list as start-up
    // runs it, can list it.
    QVERIFY(!registry_->factory(QStringLiteral("SQL")));
    // Runs the start-up list, which registers the SQL populator's factory.
    initializeSingletons(singletonCreators());
    AbstractPlayListPopulatorFactory *sql = registry_->factory(QStringLiteral("SQL"));
    QVERIFY(sql);
    QCOMPARE(sql->name(), QStringLiteral("SQL"));
    QVERIFY(registry_->factories().contains(sql));

    // Constructing the factory is enough to list it, as the next check shows.
    recordingFactory_ = std::make_unique<PlayListPopulatorFactory<RecordingPopulator>>(
            QStringLiteral("Recording"));
    QCOMPARE(registry_->factory(QStringLiteral("Recording")), recordingFactory_.get());
}

void TestPlayListPopulator::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
}

void TestPlayListPopulator::cleanup()
{
    fixture_.reset();
}

std::unique_ptr<PlayList> TestPlayListPopulator::makePlayList(const QString &identifier)
{
    // The playlist has no parent, uses the fixture's database, and keeps its rows in a table named
    // after the identifier.
    return std::make_unique<PlayList>(nullptr, database(), identifier);
}

QSharedPointer<RecordingPopulator> TestPlayListPopulator::recordingPopulator(PlayList *playList)
{
    // objectCast gives a null pointer when no populator was made or it is of another class.
    return playList->createPopulator(QStringLiteral("Recording")).objectCast<RecordingPopulator>();
}

MediaIDList TestPlayListPopulator::tableMediaIDs(const QString &identifier) const
{
    MediaIDList ids;
    // Reads the playlist table's media_id column in idx order, so the order of appended ids can be
    // compared.
    const QVariantList column =
            SqliteTest::column(fixture_->db(),
                               QStringLiteral("SELECT media_id FROM \"") + identifier
                                       + QStringLiteral("\" ORDER BY idx;"));
    for (const QVariant &id : column)
        ids.append(id.toInt());
    return ids;
}

void TestPlayListPopulator::unknownNamesGiveNull_data()
{
    // Each row is near a listed name: another case, a blank, or the class-line prefix. All of them
    // must miss, so lookup is by exact name.
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("lower case") << QStringLiteral("sql");
    QTest::newRow("mixed case") << QStringLiteral("Sql");
    QTest::newRow("trailing blank") << QStringLiteral("SQL ");
    QTest::newRow("leading blank") << QStringLiteral(" SQL");
    QTest::newRow("class line") << QStringLiteral("#!SQL");
    QTest::newRow("lower case test class") << QStringLiteral("recording");
    QTest::newRow("no such class") << QStringLiteral("Nothing");
}

void TestPlayListPopulator::unknownNamesGiveNull()
{
    QFETCH(QString, name);
    auto playList = makePlayList(QStringLiteral("unknown"));
    // Counted before the lookups, so that a failed createPopulator is seen to leave no child
    // object behind.
    const qsizetype children = playList->children().size();

    QVERIFY(!registry_->factory(name));
    QVERIFY(!registry_->create(name, playList.get()));
    QVERIFY(playList->createPopulator(name).isNull());
    QCOMPARE(playList->children().size(), children);
}

void TestPlayListPopulator::createsSQLPopulatorForPlayList()
{
    auto playList = makePlayList(QStringLiteral("created"));
    QVERIFY(!playList->repopulating());

    // Two create calls for one name give two separate objects, each parented to the playlist and
    // owned here by the unique_ptr.
    std::unique_ptr<AbstractPlayListPopulator> first(
            registry_->create(QStringLiteral("SQL"), playList.get()));
    std::unique_ptr<AbstractPlayListPopulator> second(
            registry_->create(QStringLiteral("SQL"), playList.get()));
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(first != second);
    for (const auto *populator : { first.get(), second.get() }) {
        QVERIFY(qobject_cast<const SQLPlayListPopulator *>(populator));
        QCOMPARE(populator->name(), QStringLiteral("SQL"));
        QCOMPARE(populator->parent(), playList.get());
        QCOMPARE(populator->playList(), playList.get());
        QCOMPARE(populator->mediaDatabase(), database());
        QVERIFY(!populator->repopulating());
        // repopulating is also readable as a Qt property, with the same value.
        QCOMPARE(populator->property("repopulating"), QVariant(false));
    }

    // Through the playlist: the same class, and the playlist hears it.
    QSharedPointer<AbstractPlayListPopulator> held =
            playList->createPopulator(QStringLiteral("SQL"));
    QVERIFY(held.objectCast<SQLPlayListPopulator>());
    QCOMPARE(held->parent(), playList.get());
}

void TestPlayListPopulator::firstFactoryOfANameStays()
{
    const qsizetype listed = registry_->factories().size();
    {
        // Both names are taken already: neither factory is added, and the lookup still gives the
        // factory listed first.
        PlayListPopulatorFactory<OtherPopulator> sameName(QStringLiteral("Recording"));
        PlayListPopulatorFactory<OtherPopulator> sqlAgain(QStringLiteral("SQL"));
        QCOMPARE(registry_->factories().size(), listed);
        QCOMPARE(registry_->factory(QStringLiteral("Recording")), recordingFactory_.get());

        auto playList = makePlayList(QStringLiteral("first"));
        std::unique_ptr<AbstractPlayListPopulator> recording(
                registry_->create(QStringLiteral("Recording"), playList.get()));
        QVERIFY(recording);
        // The populator comes from the first factory, so it is not an OtherPopulator.
        QVERIFY(!qobject_cast<OtherPopulator *>(recording.get()));
        std::unique_ptr<AbstractPlayListPopulator> sql(
                registry_->create(QStringLiteral("SQL"), playList.get()));
        QVERIFY(qobject_cast<SQLPlayListPopulator *>(sql.get()));
    }
    // The refused factories are gone; the ones listed first stay listed.
    QCOMPARE(registry_->factories().size(), listed);
    QCOMPARE(registry_->factory(QStringLiteral("Recording")), recordingFactory_.get());
    QVERIFY(registry_->factory(QStringLiteral("SQL")));
}

void TestPlayListPopulator::destroyedFactoryIsUnlisted()
{
    // Snapshot of the list, compared whole after the factory is destroyed.
    const QList<AbstractPlayListPopulatorFactory *> before = registry_->factories();
    auto factory =
            std::make_unique<PlayListPopulatorFactory<OtherPopulator>>(QStringLiteral("Scoped"));
    QCOMPARE(registry_->factories().size(), before.size() + 1);
    // A newly listed factory goes at the end of the list.
    QCOMPARE(registry_->factories().last(), factory.get());
    QCOMPARE(registry_->factory(QStringLiteral("Scoped")), factory.get());

    // Destroying the factory removes it from the list; create() for its name then gives null.
    factory.reset();
    QVERIFY(!registry_->factory(QStringLiteral("Scoped")));
    auto playList = makePlayList(QStringLiteral("scoped"));
    QVERIFY(!registry_->create(QStringLiteral("Scoped"), playList.get()));
    QCOMPARE(registry_->factories(), before);

    // The name is free again.
    PlayListPopulatorFactory<OtherPopulator> again(QStringLiteral("Scoped"));
    QCOMPARE(registry_->factory(QStringLiteral("Scoped")), &again);
}

void TestPlayListPopulator::exitCleanUpUnlistsFactories()
{
    // Runs a helper program in its own process, so its exit clean-up unlists factories there and
    // not in this test's registry.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("populatorexitprobe")));
    QVERIFY2(result.exitedWith(0), result.standardError.constData());
    const QStringList lines =
            QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0),
             QStringLiteral("before start-up: SQL factory listed: no, factories listed: 0"));
    // Only the prefix is checked; the factory count after start-up is not compared.
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("after start-up: SQL factory listed: yes, ")),
             qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2),
             QStringLiteral("after clean-up: SQL factory listed: no, factories listed: 0"));
}

void TestPlayListPopulator::populationIsOneNestedUpdate()
{
    auto playList = makePlayList(QStringLiteral("filled"));
    playList->setType(PlayList::Dynamic);
    // Row 1 is there before the run, so the result 1, 7, 8 shows that the populator appends to the
    // rows.
    playList->appendMediaIDs(MediaIDList{ 1 });
    QSharedPointer<RecordingPopulator> populator = recordingPopulator(playList.get());
    QVERIFY(populator);

    SignalLog playListLog(playList.get());
    SignalLog populatorLog(populator.data());
    // Where the transaction stands at each step that listeners see.
    QStringList steps;
    // Records the database's transaction depth and state at the moment each listener runs.
    auto step = [&](const char *what) {
        steps.append(QString::asprintf("%s: depth %d, %s", what, database()->transactionDepth(),
                                       database()->inTransaction() ? "open" : "closed"));
    };
    connect(populator.data(), &AbstractPlayListPopulator::repopulatingChanged, this,
            [&] { step(populator->repopulating() ? "busy" : "idle"); });
    connect(populator.data(), &AbstractPlayListPopulator::populationCompleted, this,
            [&] { step("completed"); });
    connect(playList.get(), &PlayList::playListChanged, this, [&] { step("changed"); });
    // Records the SQL sent on the fixture's connection, to count BEGIN and COMMIT.
    SqliteTest::Trace trace(fixture_->db());

    // The hand-over as the playlist makes it: its own lock first, released
    // by the populator's notice of completion.
    playList->lockUpdates();
    // Not deferred, so the whole run and its completion happen inside this call.
    QVERIFY(populator->interpret({ QStringLiteral("7"), QStringLiteral("8") }));

    // Lock, unlock, completion: the two repopulatingChanged signals are the populator going busy
    // and then idle.
    QCOMPARE(populatorLog.names,
             (QStringList{ QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("populationCompleted") }));
    QCOMPARE(playListLog.names,
             (QStringList{ QStringLiteral("playListAboutToChange"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"), QStringLiteral("playListChanged"),
                           QStringLiteral("repopulationCompleted") }));
    // The populator's update is nested in the playlist's (it reports itself
    // idle before it closes its level); the commit comes with the end of the
    // playlist's update, after the populator has ended, and the playlist's
    // slot runs before other listeners of the notice.
    QCOMPARE(steps,
             (QStringList{ QStringLiteral("busy: depth 2, open"),
                           QStringLiteral("idle: depth 2, open"),
                           QStringLiteral("changed: depth 0, closed"),
                           QStringLiteral("completed: depth 0, closed") }));
    // Two nested locks, the playlist's and the populator's, give one transaction: a single BEGIN
    // and a single COMMIT.
    QCOMPARE(trace.transactionCommands(),
             (QStringList{ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    QVERIFY(!populator->repopulating());
    QVERIFY(!playList->isLocked());
    QCOMPARE(populator->runs, 1);
    QCOMPARE(tableMediaIDs(QStringLiteral("filled")), (MediaIDList{ 1, 7, 8 }));
    // The table and the playlist's items agree after the commit.
    QCOMPARE(mediaIDsFromItemList(playList->items()), (MediaIDList{ 1, 7, 8 }));
}

void TestPlayListPopulator::nestedPopulatorLocksAnnounceOnce()
{
    auto playList = makePlayList(QStringLiteral("nested"));
    QSharedPointer<RecordingPopulator> populator = recordingPopulator(playList.get());
    QSignalSpy changes(populator.data(), &AbstractPlayListPopulator::repopulatingChanged);

    populator->lockUpdates();
    populator->lockUpdates();
    // The second nested lock emits nothing more.
    QCOMPARE(changes.size(), 1);
    QVERIFY(populator->repopulating());
    // One database update per population, however the locks nest.
    QCOMPARE(database()->transactionDepth(), 1);
    QVERIFY(database()->inTransaction());

    // The outer lock is still held, so the populator stays busy and the transaction stays open.
    populator->unlockUpdates();
    QCOMPARE(changes.size(), 1);
    QVERIFY(populator->repopulating());
    // Only the last unlock announces idle and closes the transaction.
    populator->unlockUpdates();
    QCOMPARE(changes.size(), 2);
    QVERIFY(!populator->repopulating());
    QCOMPARE(database()->transactionDepth(), 0);
    QVERIFY(!database()->inTransaction());
}

void TestPlayListPopulator::secondInterpretWhileBusyIsRefused()
{
    auto playList = makePlayList(QStringLiteral("busy"));
    QSharedPointer<RecordingPopulator> populator = recordingPopulator(playList.get());
    // Deferred, so the populator is still busy after interpret() returns and the next calls meet a
    // held lock.
    populator->deferred = true;
    SignalLog playListLog(playList.get());
    SignalLog populatorLog(populator.data());

    // The playlist's own lock comes first; the populator's completion is what releases it.
    playList->lockUpdates();
    QVERIFY(populator->interpret({ QStringLiteral("3") }));
    QVERIFY(populator->repopulating());
    // Snapshots of the signal logs, to show that the refused calls emit nothing.
    const QStringList populatorSoFar = populatorLog.names;
    const QStringList playListSoFar = playListLog.names;
    QCOMPARE(populatorSoFar, QStringList{ QStringLiteral("repopulatingChanged") });

    // Refused: nothing runs, nothing is emitted, and no completion follows.
    QVERIFY(!populator->interpret({ QStringLiteral("4") }));
    QVERIFY(!populator->interpret({ QStringLiteral("4") }, true));
    QCOMPARE(populator->runs, 1);
    QCOMPARE(populatorLog.names, populatorSoFar);
    QCOMPARE(playListLog.names, playListSoFar);
    // The deferred run still holds its transaction open.
    QVERIFY(database()->inTransaction());

    // finish() ends the run, and the playlist sees one completion and one change.
    populator->finish();
    QCOMPARE(populatorLog.names.count(QStringLiteral("populationCompleted")), 1);
    QCOMPARE(playListLog.names.count(QStringLiteral("repopulationCompleted")), 1);
    QCOMPARE(playListLog.names.count(QStringLiteral("playListChanged")), 1);
    QVERIFY(!playList->isLocked());
    QVERIFY(!database()->inTransaction());
    QCOMPARE(tableMediaIDs(QStringLiteral("busy")), MediaIDList{ 3 });

    // Idle again: the next hand-over is taken.
    playList->lockUpdates();
    // Accepted again now that the populator is idle; 4 is appended after 3.
    QVERIFY(populator->interpret({ QStringLiteral("4") }));
    populator->finish();
    QCOMPARE(tableMediaIDs(QStringLiteral("busy")), (MediaIDList{ 3, 4 }));
    QCOMPARE(populatorLog.names.count(QStringLiteral("populationCompleted")), 2);
}

void TestPlayListPopulator::statementSlotsFollowTheDatabase()
{
    auto playList = makePlayList(QStringLiteral("statements"));
    QSharedPointer<RecordingPopulator> populator = recordingPopulator(playList.get());
    // A second populator is created and its handle dropped at once; only the first one's log is
    // checked below.
    QSharedPointer<RecordingPopulator> gone = recordingPopulator(playList.get());
    gone.reset();

    // A new table expires the shared statements; the database renews them
    // and tells everyone who keeps statements of their own.
    QCOMPARE(SqliteTest::exec(fixture_->db(), QStringLiteral("CREATE TABLE renewal (x);")),
             SQLITE_OK);
    database()->checkStatements();
    // Finalizing comes before preparing, and both name this populator's own database.
    QCOMPARE(populator->statementCalls,
             (QStringList{ QStringLiteral("finalizing"), QStringLiteral("preparing") }));

    // Nothing changed: nothing to renew.
    database()->checkStatements();
    // The second check finds no change, so no slot runs.
    QCOMPARE(populator->statementCalls.size(), 2);
}

void TestPlayListPopulator::invokableInterpret()
{
    const QMetaObject &meta = AbstractPlayListPopulator::staticMetaObject;
    // interpret is reachable through the meta-object both with and without the bool argument.
    QVERIFY(meta.indexOfMethod("interpret(QStringList,bool)") >= 0);
    QVERIFY(meta.indexOfMethod("interpret(QStringList)") >= 0);
    const int repopulating = meta.indexOfProperty("repopulating");
    QVERIFY(repopulating >= 0);
    // repopulating is read-only, and repopulatingChanged notifies its changes.
    QVERIFY(!meta.property(repopulating).isWritable());
    QCOMPARE(meta.property(repopulating).notifySignal().name(), QByteArray("repopulatingChanged"));

    auto playList = makePlayList(QStringLiteral("invoked"));
    QSharedPointer<RecordingPopulator> populator = recordingPopulator(playList.get());

    bool result = false;
    // Each run needs the playlist's lock, which its completion releases, so the lock is taken
    // again before the second call.
    playList->lockUpdates();
    // Called without the bool, so forceUpdate takes its default of false.
    QVERIFY(QMetaObject::invokeMethod(populator.data(), "interpret", Q_RETURN_ARG(bool, result),
                                      Q_ARG(QStringList, QStringList{ QStringLiteral("5") })));
    QVERIFY(result);
    QVERIFY(!populator->lastForceUpdate);

    result = false;
    playList->lockUpdates();
    QVERIFY(QMetaObject::invokeMethod(populator.data(), "interpret", Q_RETURN_ARG(bool, result),
                                      Q_ARG(QStringList, QStringList{ QStringLiteral("6") }),
                                      Q_ARG(bool, true)));
    QVERIFY(result);
    QVERIFY(populator->lastForceUpdate);
    QCOMPARE(tableMediaIDs(QStringLiteral("invoked")), (MediaIDList{ 5, 6 }));
    // Both runs completed and released the locks, so the playlist is unlocked again.
    QVERIFY(!playList->isLocked());
}

VELLORA_TEST_MAIN(TestPlayListPopulator)
#include "tst_playlistpopulator.moc"
