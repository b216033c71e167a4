/*
 * Tests a playlist's dynamic definition from end to end: how the class is read from a leading "#!"
 * line, when a repopulation becomes due and when it runs, how the work goes to the populator of
 * that class, and direct adds, folder adds and removals, and re-identification. Each test starts
 * from a fresh music folder and database (init makes them, cleanup drops them), copies audio
 * fixtures into it and makes a playlist table. It then drives the playlist and checks the logged
 * signal names, the table's rows, the lock and the transaction depth. The gate is registered as a
 * media identifier: a test closes it at a file name and acts once identification reaches that
 * file, so calls can be made while a populator is busy.
 */
#include "populators/abstractplaylistpopulator.h"
#include "addonmanager.h"
#include "audiofixtures.h"
#include "debugtrace.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "gateidentifier.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "musicfolder.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "playlistsettling.h"
#include "signallog.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "populators/sqlplaylistpopulator.h"
#include "testsupport.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

using VelloraTest::SignalLog;

namespace {

// Collects every line the debug trace writes while captureTrace is the output callback; cleanup
// empties it so each traceShowsArguments row searches only its own output.
QStringList traceLines;

// Installed with setDebugOutputCallback in traceShowsArguments; cleanup sets the callback back to
// nullptr.
void captureTrace(const QString &line)
{
    traceLines.append(line);
}

// Used both as a definition line and as a static item; the tests expect it back exactly as
// written, never turned into a path.
const QString streamUrl = QStringLiteral("http://radio.example/live.mp3");

} // namespace

// Signal names, in order, for one piece of work handed over and finished in a single update:
// repopulatingChanged comes twice because repopulating() goes true, then false. Where the run also
// ends a due repopulation, tests insert repopulationRequiredChanged at index 1, straight after
// playListAboutToChange.
static const QStringList handOverSignals{
    QStringLiteral("playListAboutToChange"), QStringLiteral("repopulatingChanged"),
    QStringLiteral("repopulatingChanged"),   QStringLiteral("playListChanged"),
    QStringLiteral("repopulationCompleted"),
};

// A playlist's definition, its repopulation through the populator that the
// definition names, direct adds and re-identification, on real folders of
// real audio files identified by the TagLib scanner into a real database.
class TestPlayListDefinition : public QObject, private MusicFolderTest, private GateTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void classIdentifier_data();
    void classIdentifier();
    void definitionIgnored_data();
    void definitionIgnored();
    void repopulationRequiredUntilRun();
    void repopulatesAutomatically();
    void automaticRepopulationWaitsForOpenUpdate();
    void emptyDefinitionRepopulatesNothing();
    void severalRequestsOneRun_data();
    void severalRequestsOneRun();
    void simpleDefinitionFillsRows();
    void classPopulatorKeptAcrossSimpleDefinition();
    void unknownClassLeavesRowsAndLock_data();
    void unknownClassLeavesRowsAndLock();
    void busyPopulatorDropsWork();
    void busySimplePopulatorWithIdleClassPopulator();
    void classChangeAnnouncesBusyPopulator();
    void directAddsOnDynamicPlayList_data();
    void directAddsOnDynamicPlayList();
    void addFileOnStaticPlayList();
    void addDirOnStaticPlayList_data();
    void addDirOnStaticPlayList();
    void filesWithoutAudioAreNotListed();
    void addFolder_data();
    void addFolder();
    void addFolderFromHome();
    void removeFolder();
    void addURLAndMissingFileOnStaticPlayList();
    void reidentifyMediaIDs();
    void reidentifyAll();
    void traceShowsArguments_data();
    void traceShowsArguments();

private:
    // Copies go over earlier ones: a file changes under its name.
    void copy(const QString &fixture, const QString &relative);
    // music/a.mp3, music/b.ogg, music/sub/c.flac.
    void makeMusic();
    int mediaIDOf(const QString &relative) const;
    // Waits for the next repopulationCompleted() of the playlist.
    static bool waitForCompletion(PlayList *playList, int count = 1);
};

// The gate must be registered before the singletons and add-ons are set up; the check for two
// identifiers then counts the gate and the one the add-ons register.
void TestPlayListDefinition::initTestCase()
{
    MediaIdentifier::instance()->registerIdentifier(&gate_);
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    QCOMPARE(MediaIdentifier::instance()->identifiers().size(), 2);

    // Marks ogg, flac, mp3 and wav as playable, so these extensions are the only ones folder scans
    // accept; rebuildSupportedExtensions makes the new configuration count. This is why notes.txt
    // is left out in addDirOnStaticPlayList.
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    configurations->addConfiguration(QStringLiteral("ogg,flac,mp3,wav"), QStringLiteral("Test"));
    configurations->rebuildSupportedExtensions();
}

void TestPlayListDefinition::init()
{
    // Each test gets an empty folder and a gate with no closing point and no recorded calls.
    QVERIFY(makeFolder());
    resetGate();
}

void TestPlayListDefinition::cleanup()
{
    // The gate is released before the folder goes, and trace output is switched off and unhooked,
    // so nothing from one test reaches the next.
    releaseGate();
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    traceLines.clear();
    dropFolder();
}

void TestPlayListDefinition::cleanupTestCase()
{
    AddOnManager::instance()->deinit();
}

void TestPlayListDefinition::copy(const QString &fixture, const QString &relative)
{
    // Removing the file first lets a fixture replace one already copied under the same name; the
    // re-identification tests rely on this to change tags without changing the path.
    QFile::remove(path(relative));
    MusicFolderTest::copy(fixture, relative);
}

void TestPlayListDefinition::makeMusic()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("music/a.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("music/b.ogg"));
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("music/sub/c.flac"));
}

int TestPlayListDefinition::mediaIDOf(const QString &relative) const
{
    // The media table keeps the folder and the file name apart, so the query joins the location
    // and compares location || filename with the full path. Tests treat a result above 0 as "found
    // in the library".
    const QString full = path(relative);
    return SqliteTest::value(db(),
                             QStringLiteral("SELECT media_id FROM media JOIN media_location ON "
                                            "media.location_id = media_location.location_id "
                                            "WHERE media_location.location || media.filename "
                                            "= ?1;"),
                             { full })
            .toInt();
}

bool TestPlayListDefinition::waitForCompletion(PlayList *playList, int count)
{
    // The spy only counts signals sent after this call starts, so the caller must start work that
    // completes later from the event loop, as the scheduled repopulations do. Each wait allows up
    // to 60 s; a timeout returns false at once, even when count is above 1.
    QSignalSpy completed(playList, &PlayList::repopulationCompleted);
    while (completed.size() < count) {
        if (!completed.wait(60000))
            return false;
    }
    return true;
}

void TestPlayListDefinition::classIdentifier_data()
{
    // The rows fix the class rule: the text after "#!" on the first line, up to the first blank,
    // with its case kept. No mark at position 0 means "Simple", and a mark with nothing or a blank
    // after it gives an empty class.
    QTest::addColumn<QStringList>("definition");
    QTest::addColumn<QString>("classIdentifier");

    QTest::newRow("no definition") << QStringList() << QStringLiteral("Simple");
    // The mark only counts on the first line: here "#!SQL" is the second line, so the class stays
    // "Simple".
    QTest::newRow("folder lines") << QStringList{ QStringLiteral("/music/**"),
                                                  QStringLiteral("#!SQL") }
                                  << QStringLiteral("Simple");
    QTest::newRow("SQL") << QStringList{ QStringLiteral("#!SQL"), QStringLiteral("SELECT 1;") }
                         << QStringLiteral("SQL");
    QTest::newRow("SQL and more text")
            << QStringList{ QStringLiteral("#!SQL statistics of the week") }
            << QStringLiteral("SQL");
    QTest::newRow("SQL and a tab")
            << QStringList{ QStringLiteral("#!SQL\tx") } << QStringLiteral("SQL");
    QTest::newRow("nothing after the mark") << QStringList{ QStringLiteral("#!") } << QString();
    QTest::newRow("blank after the mark") << QStringList{ QStringLiteral("#! SQL") } << QString();
    QTest::newRow("case kept") << QStringList{ QStringLiteral("#!sql") } << QStringLiteral("sql");
    QTest::newRow("plain comment")
            << QStringList{ QStringLiteral("# SQL") } << QStringLiteral("Simple");
    QTest::newRow("mark not at the start")
            << QStringList{ QStringLiteral(" #!SQL") } << QStringLiteral("Simple");
}

void TestPlayListDefinition::classIdentifier()
{
    QFETCH(QStringList, definition);
    QFETCH(QString, classIdentifier);

    // The table starts with an empty definition, so writing an empty list is no change and sends
    // no dynPlayListChanged; every other row sends exactly one.
    auto playList = makePlayList(QStringLiteral("classes"), PlayList::Dynamic);
    QSignalSpy changed(playList.get(), &PlayList::dynPlayListChanged);
    playList->setDynPlayList(definition);
    QCOMPARE(changed.size(), definition.isEmpty() ? 0 : 1);
    QCOMPARE(playList->dynPlayList(), definition);
    QCOMPARE(playList->dynPlayListClassIdentifier(), classIdentifier);
    QCOMPARE(playList->isDynPlayListSimpleClass(), classIdentifier == QLatin1String("Simple"));
    // As QML reads them.
    QCOMPARE(playList->property("dynPlayListClassIdentifier").toString(), classIdentifier);
    QCOMPARE(playList->property("isDynPlayListSimpleClass").toBool(),
             classIdentifier == QLatin1String("Simple"));
}

void TestPlayListDefinition::definitionIgnored_data()
{
    QTest::addColumn<PlayList::Type>("type");
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("written");

    // The static row writes real lines to a static playlist; the other rows write the definition
    // the playlist already holds.
    const QStringList lines{ QStringLiteral("#!SQL"), QStringLiteral("SELECT 1;") };
    QTest::newRow("static playlist") << PlayList::Static << QStringList() << lines;
    QTest::newRow("same lines") << PlayList::Dynamic << lines << lines;
    QTest::newRow("same empty definition") << PlayList::Dynamic << QStringList() << QStringList();
}

void TestPlayListDefinition::definitionIgnored()
{
    QFETCH(PlayList::Type, type);
    QFETCH(QStringList, current);
    QFETCH(QStringList, written);

    auto playList = makePlayList(QStringLiteral("ignoring"), PlayList::Dynamic);
    // The definition is set while the playlist is still dynamic and only then is the type
    // switched; the static row expects the switch to have emptied it.
    playList->setDynPlayList(current);
    playList->setType(type);
    if (type == PlayList::Static)
        QVERIFY(playList->dynPlayList().isEmpty());
    const bool required = playList->repopulationRequired();
    // With automatic repopulation on, a write that counted would schedule a run. Waiting until the
    // playlist settles gives any such run time to start, so an empty log shows that none was
    // scheduled.
    playList->setRepopulateAutomatically(true);

    SignalLog log(playList.get());
    // Written through the property system, so the property's write path gets the same ignore rule
    // as setDynPlayList.
    QVERIFY(playList->setProperty("dynPlayList", written));
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    QCOMPARE(log.names, QStringList());
    QCOMPARE(playList->dynPlayList(), type == PlayList::Static ? QStringList() : current);
    QCOMPARE(playList->repopulationRequired(), required);
}

void TestPlayListDefinition::repopulationRequiredUntilRun()
{
    auto playList = makePlayList(QStringLiteral("due"), PlayList::Dynamic);
    // Rows are (position, NULL, media ID). One row with media 41 lets the test see whether
    // anything ran before repopulate().
    SqliteTest::run(db(), QStringLiteral("INSERT INTO \"due\" VALUES(0, NULL, 41);"));
    SignalLog log(playList.get());

    // The first write marks the repopulation as due, so it sends both the definition change and
    // the change of repopulationRequired.
    playList->setDynPlayList({ QStringLiteral("#!SQL"), QStringLiteral("DELETE FROM \"due\";"),
                               QStringLiteral("INSERT INTO \"due\" VALUES(0, NULL, 7);") });
    QVERIFY(playList->repopulationRequired());
    QCOMPARE(log.names,
             (QStringList{ QStringLiteral("dynPlayListChanged"),
                           QStringLiteral("repopulationRequiredChanged") }));

    // Already due: only the definition changes, and nothing ran yet.
    log.names.clear();
    playList->setDynPlayList({ QStringLiteral("#!SQL"), QStringLiteral("DELETE FROM \"due\";"),
                               QStringLiteral("INSERT INTO \"due\" VALUES(0, NULL, 8);"),
                               QStringLiteral("INSERT INTO \"due\" VALUES(1, NULL, 9);") });
    QCOMPARE(log.names, QStringList{ QStringLiteral("dynPlayListChanged") });
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    QCOMPARE(log.names, QStringList{ QStringLiteral("dynPlayListChanged") });
    // Still the one row with media 41: a due repopulation waits for an explicit request when
    // automatic repopulation is off.
    QCOMPARE(rows(QStringLiteral("due")).size(), 1);

    log.names.clear();
    // Only the latest definition runs: its DELETE removes row 41 and its inserts give media 8 and
    // 9, not the 7 of the first write.
    playList->repopulate();
    QVERIFY(waitForCompletion(playList.get()));
    QVERIFY(!playList->repopulationRequired());
    QStringList expected = handOverSignals;
    expected.insert(1, QStringLiteral("repopulationRequiredChanged"));
    QCOMPARE(log.names, expected);
    QCOMPARE(playList->items().size(), 2);
    QCOMPARE(playList->items().at(0)->mediaID(), 8);
    QCOMPARE(playList->items().at(1)->mediaID(), 9);
    QVERIFY(!playList->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestPlayListDefinition::repopulatesAutomatically()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("automatic"), PlayList::Dynamic);
    // Automatic repopulation runs each definition change without first flagging it as due, which
    // is why no repopulationRequiredChanged is recorded.
    playList->setRepopulateAutomatically(true);
    QSignalSpy required(playList.get(), &PlayList::repopulationRequiredChanged);
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);

    playList->setDynPlayList({ path(QStringLiteral("music")) + QStringLiteral("/**") });
    // Scheduled, not run inside the write.
    QCOMPARE(completed.size(), 0);
    QVERIFY(completed.wait(60000));
    QCOMPARE(required.size(), 0);
    QCOMPARE(rowLocations(QStringLiteral("automatic")),
             (QStringList{ QStringLiteral("~/music/a.mp3"), QStringLiteral("~/music/b.ogg"),
                           QStringLiteral("~/music/sub/c.flac") }));
    // The title comes from the file's tags, which shows the rows point at identified media and not
    // just at names.
    QCOMPARE(title(playList->items().at(0)->mediaID()), QStringLiteral("Tone in A"));
}

void TestPlayListDefinition::automaticRepopulationWaitsForOpenUpdate()
{
    auto playList = makePlayList(QStringLiteral("held"), PlayList::Dynamic);
    playList->setRepopulateAutomatically(true);
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);

    // While an update is open, a definition change only marks the repopulation as due. Unlocking
    // does not start it, and it waits for the repopulate() below.
    playList->lockUpdates();
    playList->setDynPlayList({ QStringLiteral("#!SQL"),
                               QStringLiteral("INSERT INTO \"held\" VALUES(0, NULL, 3);") });
    QVERIFY(playList->repopulationRequired());
    playList->unlockUpdates();

    // Marked as due, not run when the update ends.
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    QCOMPARE(completed.size(), 0);
    QVERIFY(rows(QStringLiteral("held")).isEmpty());

    playList->repopulate();
    QVERIFY(completed.wait(10000));
    QVERIFY(!playList->repopulationRequired());
    QCOMPARE(rows(QStringLiteral("held")).size(), 1);
}

void TestPlayListDefinition::emptyDefinitionRepopulatesNothing()
{
    auto playList = makePlayList(QStringLiteral("undefined"), PlayList::Dynamic);
    // Media 4 and 5 are added directly; with no definition, repopulate() has nothing to do, so
    // these rows must survive untouched and no signal is sent.
    playList->appendMediaIDs(MediaIDList{ 4, 5 });
    const QList<QVariantList> before = rows(QStringLiteral("undefined"));
    SignalLog log(playList.get());

    playList->repopulate();
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    QCOMPARE(log.names, QStringList());
    QVERIFY(!playList->repopulationRequired());
    QCOMPARE(rows(QStringLiteral("undefined")), before);
}

void TestPlayListDefinition::severalRequestsOneRun_data()
{
    QTest::addColumn<bool>("simpleClass");
    QTest::newRow("SQL") << false;
    QTest::newRow("Simple") << true;
}

void TestPlayListDefinition::severalRequestsOneRun()
{
    QFETCH(bool, simpleClass);

    makeMusic();
    auto playList = makePlayList(QStringLiteral("requested"), PlayList::Dynamic);
    if (simpleClass) {
        // "music/" without "**" lists only the folder's own files, a.mp3 and b.ogg: two rows
        // whatever the number of runs, since the "Simple" populator empties the table first.
        playList->setDynPlayList({ path(QStringLiteral("music/")) });
    } else {
        // Each run adds one row to what the runs before it left.
        playList->setDynPlayList({ QStringLiteral("#!SQL"),
                                   QStringLiteral("INSERT INTO requested VALUES(0, NULL, 1);") });
    }
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);

    // Three requests before the event loop runs merge into one run. In the SQL row each run adds a
    // row, so one row afterwards proves a single run.
    playList->repopulate();
    playList->repopulate();
    playList->repopulate();
    QVERIFY(completed.wait(60000));
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    QCOMPARE(completed.size(), 1);
    QCOMPARE(rows(QStringLiteral("requested")).size(), simpleClass ? 2 : 1);

    // The next request is a run of its own.
    playList->repopulate();
    QVERIFY(completed.wait(60000));
    QCOMPARE(completed.size(), 2);
    QCOMPARE(rows(QStringLiteral("requested")).size(), 2);
}

void TestPlayListDefinition::simpleDefinitionFillsRows()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("folders"), PlayList::Dynamic);
    playList->appendMediaIDs(MediaIDList{ 77 });
    // The comment line is skipped; "music/sub/" lists that folder alone; the file and the URL
    // become one row each, in the order of the lines. Media 77 is dropped because the table is
    // emptied first.
    playList->setDynPlayList({ QStringLiteral("# my music"), path(QStringLiteral("music/sub/")),
                               path(QStringLiteral("music/a.mp3")), streamUrl });
    QVERIFY(playList->repopulationRequired());
    SignalLog log(playList.get());
    QList<bool> busy;
    // Records repopulating() at each change; the run must show exactly one true followed by one
    // false.
    connect(playList.get(), &PlayList::repopulatingChanged, this,
            [&] { busy.append(playList->repopulating()); });

    playList->repopulate();
    QVERIFY(waitForCompletion(playList.get()));

    QStringList expected = handOverSignals;
    expected.insert(1, QStringLiteral("repopulationRequiredChanged"));
    QCOMPARE(log.names, expected);
    QCOMPARE(busy, (QList<bool>{ true, false }));
    // The old rows went; the new ones follow the lines.
    QCOMPARE(rowLocations(QStringLiteral("folders")),
             (QStringList{ QStringLiteral("~/music/sub/c.flac"), QStringLiteral("~/music/a.mp3"),
                           streamUrl }));
    // After the hand-over the playlist is unlocked again and no transaction is left open.
    QVERIFY(!playList->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestPlayListDefinition::classPopulatorKeptAcrossSimpleDefinition()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("switching"), PlayList::Dynamic);
    playList->setRepopulateAutomatically(true);
    // No SQL populator exists before the first SQL definition; it is created as a child of the
    // playlist when needed.
    QVERIFY(playList->findChildren<SQLPlayListPopulator *>().isEmpty());

    playList->setDynPlayList({ QStringLiteral("#!SQL"),
                               QStringLiteral("INSERT INTO \"switching\" VALUES(0, NULL, 11);") });
    QVERIFY(waitForCompletion(playList.get()));
    const QList<SQLPlayListPopulator *> created = playList->findChildren<SQLPlayListPopulator *>();
    QCOMPARE(created.size(), 1);
    QPointer<SQLPlayListPopulator> sqlPopulator = created.first();
    QCOMPARE(rows(QStringLiteral("switching")).size(), 1);

    // Folder lines go to the "Simple" populator, which empties the table
    // first; the SQL populator stays.
    playList->setDynPlayList({ path(QStringLiteral("music")) + QStringLiteral("/*") });
    QVERIFY(waitForCompletion(playList.get()));
    QCOMPARE(rowLocations(QStringLiteral("switching")),
             (QStringList{ QStringLiteral("~/music/a.mp3"), QStringLiteral("~/music/b.ogg") }));
    // The QPointer would be null had the SQL populator been deleted when the class changed to
    // "Simple".
    QVERIFY(sqlPopulator);

    // The SQL populator does not empty the table itself, so this definition deletes first. Without
    // that the two folder rows would remain beside media 12.
    playList->setDynPlayList({ QStringLiteral("#!SQL"),
                               QStringLiteral("DELETE FROM \"switching\";"),
                               QStringLiteral("INSERT INTO \"switching\" VALUES(0, NULL, 12);") });
    QVERIFY(waitForCompletion(playList.get()));
    // The same populator object is used again; no second SQL populator is created.
    QCOMPARE(playList->findChildren<SQLPlayListPopulator *>(),
             QList<SQLPlayListPopulator *>{ sqlPopulator.data() });
    QCOMPARE(rows(QStringLiteral("switching")).size(), 1);
    QCOMPARE(rows(QStringLiteral("switching")).first().at(2).toInt(), 12);
}

void TestPlayListDefinition::unknownClassLeavesRowsAndLock_data()
{
    QTest::addColumn<QString>("classLine");
    // "#!sql" fails too: the class lookup matches case, and only "SQL" is registered.
    QTest::newRow("unregistered") << QStringLiteral("#!Nothing");
    QTest::newRow("empty class") << QStringLiteral("#!");
    QTest::newRow("other case") << QStringLiteral("#!sql");
}

void TestPlayListDefinition::unknownClassLeavesRowsAndLock()
{
    QFETCH(QString, classLine);

    auto playList = makePlayList(QStringLiteral("unknown"), PlayList::Dynamic);
    playList->appendMediaIDs(MediaIDList{ 3, 1 });
    const QList<QVariantList> before = rows(QStringLiteral("unknown"));
    // The DELETE shows nothing ran: had any populator taken this work, the two rows would be gone.
    playList->setDynPlayList({ classLine, QStringLiteral("DELETE FROM \"unknown\";") });
    QVERIFY(playList->repopulationRequired());
    SignalLog log(playList.get());

    playList->repopulate();
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    // Nothing to hand the work to: no update was opened, so none is left
    // open, and the repopulation is still due.
    QCOMPARE(log.names, QStringList());
    QVERIFY(!playList->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
    QVERIFY(playList->repopulationRequired());
    QCOMPARE(rows(QStringLiteral("unknown")), before);
    // Still one populator child, so none was created for the unknown class.
    QCOMPARE(playList->findChildren<AbstractPlayListPopulator *>().size(), 1);

    // The playlist still works.
    playList->appendMediaIDs(MediaIDList{ 9 });
    // Two rows from before and one new: direct appends still work after the refused repopulation.
    QCOMPARE(rows(QStringLiteral("unknown")).size(), 3);
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestPlayListDefinition::busyPopulatorDropsWork()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("busy"), PlayList::Dynamic);
    // A tree definition, so the first run lists all three files.
    const QStringList definition{ path(QStringLiteral("music")) + QStringLiteral("/**") };
    playList->setDynPlayList(definition);
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);
    QSignalSpy definitionChanged(playList.get(), &PlayList::dynPlayListChanged);

    bool wasRepopulating = false;
    // Identification stops at b.ogg, so the callback below runs while the first repopulation is
    // under way.
    gate_.closeAt(QStringLiteral("b.ogg"));
    whenGateReached([&] {
        wasRepopulating = playList->repopulating();
        // Made while the populator is busy: the definition change and the repopulation are
        // dropped. The definition stays as it was and no second completion comes.
        playList->setDynPlayList({ path(QStringLiteral("music/sub/")) });
        playList->repopulate();
        // Both the whole playlist and media of it: the populator is busy, so
        // none of it is handed over and no lock waits for it.
        playList->reidentifyAll();
        // On a dynamic playlist this only appends a definition line, without a signal; that line
        // is the one change that outlasts the busy period.
        playList->addDir(path(QStringLiteral("music/sub")), false);
    });
    // Starts the run that reaches the gate; the callback works inside this run.
    playList->repopulate();
    QVERIFY(completed.wait(60000));
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));

    QVERIFY(wasRepopulating);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(definitionChanged.size(), 0);
    // The add on a dynamic playlist joined the definition all the same.
    QCOMPARE(playList->dynPlayList(),
             definition + QStringList{ path(QStringLiteral("music/sub/")) });
    // The rows follow the first definition alone: nothing queued during the busy period ran later.
    QCOMPARE(rowLocations(QStringLiteral("busy")),
             (QStringList{ QStringLiteral("~/music/a.mp3"), QStringLiteral("~/music/b.ogg"),
                           QStringLiteral("~/music/sub/c.flac") }));
    QVERIFY(!playList->repopulating());
    QVERIFY(!playList->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestPlayListDefinition::busySimplePopulatorWithIdleClassPopulator()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("returning"), PlayList::Dynamic);
    playList->setRepopulateAutomatically(true);
    // "#!SQL" with no statements creates the SQL populator and runs it without changing any rows.
    playList->setDynPlayList({ QStringLiteral("#!SQL") });
    QVERIFY(waitForCompletion(playList.get()));
    QCOMPARE(playList->findChildren<SQLPlayListPopulator *>().size(), 1);

    // Back to folder lines: while the "Simple" populator scans, the playlist
    // counts as busy although the SQL populator is idle.
    const QStringList folders{ path(QStringLiteral("music/")) };
    bool wasRepopulating = false;
    QList<bool> busy;
    connect(playList.get(), &PlayList::repopulatingChanged, this,
            [&] { busy.append(playList->repopulating()); });
    // Stops the "Simple" scan at a.mp3 so the callback runs while that populator is busy.
    gate_.closeAt(QStringLiteral("a.mp3"));
    whenGateReached([&] {
        wasRepopulating = playList->repopulating();
        // Dropped like any definition change during a repopulation, although the populator of that
        // class is idle; the folder definition stays.
        playList->setDynPlayList({ QStringLiteral("#!SQL") });
    });
    // With automatic repopulation on, this write starts the folder scan that reaches the gate.
    playList->setDynPlayList(folders);
    QVERIFY(waitForCompletion(playList.get()));

    QVERIFY(wasRepopulating);
    QCOMPARE(busy, (QList<bool>{ true, false }));
    QCOMPARE(playList->dynPlayList(), folders);
    // "music/" without "**": the two files of the folder itself.
    QCOMPARE(rowLocations(QStringLiteral("returning")),
             (QStringList{ QStringLiteral("~/music/a.mp3"), QStringLiteral("~/music/b.ogg") }));
}

void TestPlayListDefinition::classChangeAnnouncesBusyPopulator()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("announced"), PlayList::Dynamic);
    playList->setDynPlayList({ QStringLiteral("#!SQL") });
    playList->repopulate();
    QVERIFY(waitForCompletion(playList.get()));
    // Gives the table a file row so that reidentifyAll below has a file to read.
    playList->appendMediaIDs(MediaIDList{
            database()->mediaIDForFile(path(QStringLiteral("music/a.mp3")), 0, false) });

    // The "Simple" populator identifies the rows again while the SQL one is
    // the populator in use.
    QList<bool> busy;
    connect(playList.get(), &PlayList::repopulatingChanged, this,
            [&] { busy.append(playList->repopulating()); });
    gate_.closeAt(QStringLiteral("a.mp3"));
    // Re-identification goes to the "Simple" populator even though the playlist's class is SQL;
    // the gate holds it at a.mp3.
    playList->reidentifyAll();
    QTRY_VERIFY_WITH_TIMEOUT(gate_.reached(), 30000);
    // A busy populator that is not the one in use does not count: the playlist does not report
    // repopulating.
    QVERIFY(!playList->repopulating());

    // Folder lines make the busy one the populator in use: that is announced.
    playList->setDynPlayList({ path(QStringLiteral("music/")) });
    QVERIFY(playList->repopulating());
    QCOMPARE(busy, (QList<bool>{ false, true }));

    gate_.open();
    QVERIFY(waitForCompletion(playList.get()));
    // The false comes when the held re-identification completes. The folder definition itself has
    // not run, so the repopulation stays due.
    QCOMPARE(busy, (QList<bool>{ false, true, false }));
    QVERIFY(playList->repopulationRequired());
    QVERIFY(!playList->isLocked());
}

void TestPlayListDefinition::directAddsOnDynamicPlayList_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("subdir");
    QTest::addColumn<QString>("entry");

    QTest::newRow("folder tree") << "addDir"
                                 << "/data/music" << true << "/data/music/**";
    QTest::newRow("folder tree, slash") << "addDir"
                                        << "/data/music/" << true << "/data/music/**";
    QTest::newRow("folder") << "addDir"
                            << "/data/music" << false << "/data/music/";
    QTest::newRow("folder, slash") << "addDir"
                                   << "/data/music/" << false << "/data/music/";
    // "@" stands for the test's root: a relative file name is made absolute against the working
    // directory.
    QTest::newRow("relative file") << "addFile"
                                   << "songs/x.mp3" << false << "@/songs/x.mp3";
    QTest::newRow("absolute file") << "addFile"
                                   << "/data/y.ogg" << false << "/data/y.ogg";
    QTest::newRow("url") << "addURL" << streamUrl << false << streamUrl;
    // URLs are written as given, spaces and all.
    QTest::newRow("url kept as it is") << "addURL"
                                       << "mms://a b/" << false << "mms://a b/";
}

void TestPlayListDefinition::directAddsOnDynamicPlayList()
{
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QFETCH(bool, subdir);
    QFETCH(QString, entry);

    // Relative file names are taken against the working directory.
    const QString previous = QDir::currentPath();
    // The working directory is set to the root for the relative-file row and put back right after
    // the call.
    QVERIFY(QDir::setCurrent(root_));
    entry.replace(QLatin1Char('@'), root_);

    auto playList = makePlayList(QStringLiteral("adding"), PlayList::Dynamic);
    const QString first = path(QStringLiteral("music/**"));
    playList->setDynPlayList({ first });
    playList->appendMediaIDs(MediaIDList{ 2 });
    SignalLog log(playList.get());

    if (operation == QLatin1String("addDir")) {
        // Called by name through the meta-object system, so each add must be invokable from QML as
        // well as from C++.
        QVERIFY(QMetaObject::invokeMethod(playList.get(), "addDir", Q_ARG(QString, argument),
                                          Q_ARG(bool, subdir)));
    } else {
        QVERIFY(QMetaObject::invokeMethod(playList.get(), operation.toLatin1().constData(),
                                          Q_ARG(QString, argument)));
    }
    QVERIFY(QDir::setCurrent(previous));

    // The new line is appended after the existing one.
    QCOMPARE(playList->dynPlayList(), (QStringList{ first, entry }));
    // Announced by no signal of its own; the repopulation was already due.
    QCOMPARE(log.names, QStringList());
    QVERIFY(playList->repopulationRequired());
    // Still just media 2: a direct add on a dynamic playlist scans nothing.
    QCOMPARE(rows(QStringLiteral("adding")).size(), 1);
}

void TestPlayListDefinition::addFileOnStaticPlayList()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("static"), PlayList::Static);
    playList->appendMediaIDs(MediaIDList{ 5, 6 });
    const QList<QVariantList> before = rows(QStringLiteral("static"));
    SignalLog log(playList.get());

    const QString previous = QDir::currentPath();
    // A relative name with ".." is taken against the working directory and cleaned: "sub/../b.ogg"
    // from music gives music/b.ogg.
    QVERIFY(QDir::setCurrent(path(QStringLiteral("music"))));
    playList->addFile(QStringLiteral("sub/../b.ogg"));
    QVERIFY(QDir::setCurrent(previous));

    // Done before the call returns, in one update.
    QCOMPARE(log.names, handOverSignals);
    QVERIFY(!playList->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
    const QList<QVariantList> after = rows(QStringLiteral("static"));
    // Two old rows at positions 0 and 1 stay as they were; the new row gets position 2 and the
    // identified media of b.ogg.
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.mid(0, 2), before);
    QCOMPARE(after.at(2).at(0).toInt(), 2);
    QCOMPARE(rowLocations(QStringLiteral("static")).at(2), QStringLiteral("~/music/b.ogg"));
    QCOMPARE(title(after.at(2).at(2).toInt()), QStringLiteral("Vorbis Tone"));
    // A static playlist keeps no definition, so the add leaves it empty and sets no repopulation
    // due.
    QVERIFY(playList->dynPlayList().isEmpty());
    QVERIFY(!playList->repopulationRequired());
}

void TestPlayListDefinition::addDirOnStaticPlayList_data()
{
    QTest::addColumn<bool>("subdir");
    QTest::addColumn<QStringList>("expected");

    // Without subfolders only a.mp3 and b.ogg are listed; the tree adds sub/c.flac.
    QTest::newRow("folder") << false
                            << QStringList{ QStringLiteral("~/music/a.mp3"),
                                            QStringLiteral("~/music/b.ogg") };
    QTest::newRow("tree") << true
                          << QStringList{ QStringLiteral("~/music/a.mp3"),
                                          QStringLiteral("~/music/b.ogg"),
                                          QStringLiteral("~/music/sub/c.flac") };
}

void TestPlayListDefinition::addDirOnStaticPlayList()
{
    QFETCH(bool, subdir);
    QFETCH(QStringList, expected);

    makeMusic();
    // Not audio for any backend: left out of the folder's items.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("music/notes.txt")), "notes\n"));
    auto playList = makePlayList(QStringLiteral("folder"), PlayList::Static);
    SignalLog log(playList.get());

    // On a static playlist the folder is scanned and its files appended before addDir returns, in
    // one update.
    playList->addDir(path(QStringLiteral("music")), subdir);
    QCOMPARE(log.names, handOverSignals);
    QCOMPARE(rowLocations(QStringLiteral("folder")), expected);

    // A second add appends.
    playList->addDir(path(QStringLiteral("music/sub/")), false);
    QCOMPARE(rowLocations(QStringLiteral("folder")),
             expected + QStringList{ QStringLiteral("~/music/sub/c.flac") });
}

void TestPlayListDefinition::filesWithoutAudioAreNotListed()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("music/a.mp3"));
    // Three files with an audio extension but no readable audio: text under an mp3 name, an empty
    // file, and a cut WAV. None may be listed.
    copy(QStringLiteral("not-audio.mp3"), QStringLiteral("music/b-text.mp3"));
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("music/c-empty.mp3")), QByteArray()));
    // A WAV file cut to 3,000 bytes: its header promises more than is there.
    QFile wav(AudioFixtures::path(QStringLiteral("wav-id3.wav")));
    QVERIFY(wav.open(QIODevice::ReadOnly));
    // Only the first 3,000 bytes of the WAV fixture are written.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("music/d-cut.wav")), wav.read(3000)));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("music/e.ogg"));

    auto playList = makePlayList(QStringLiteral("collection"), PlayList::Dynamic);
    playList->setDynPlayList({ path(QStringLiteral("music/**")) });
    playList->repopulate();
    QVERIFY(waitForCompletion(playList.get()));
    QCOMPARE(rowLocations(QStringLiteral("collection")),
             (QStringList{ QStringLiteral("~/music/a.mp3"), QStringLiteral("~/music/e.ogg") }));
    // Found and kept in the library all the same, as files that are no audio.
    QVERIFY(mediaIDOf(QStringLiteral("music/c-empty.mp3")) > 0);
    QCOMPARE(database()->mediaType(mediaIDOf(QStringLiteral("music/d-cut.wav"))),
             int(Media::TypeUnidentified));
    QCOMPARE(database()->mediaType(mediaIDOf(QStringLiteral("music/a.mp3"))),
             int(Media::TypeAudio));
}

void TestPlayListDefinition::addFolder_data()
{
    // Folders below the test's root; "link" is a symbolic link to "music".
    QTest::addColumn<QStringList>("definition");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("definitionAfter");

    const QStringList tree{ QStringLiteral("@music/**") };
    const int added = PlayList::FolderAdded;
    const int listed = PlayList::FolderAlreadyListed;
    const int inside = PlayList::FolderInsideListed;
    const int missing = PlayList::FolderMissing;
    // A folder already listed, however it is written: a trailing slash, a symbolic link or ".."
    // all lead to the same folder and give FolderAlreadyListed.
    QTest::newRow("the same path") << tree << "@music" << listed << tree;
    QTest::newRow("with a trailing slash") << tree << "@music/" << listed << tree;
    QTest::newRow("through a symbolic link") << tree << "@link" << listed << tree;
    QTest::newRow("the way round") << tree << "@music/sub/.." << listed << tree;
    QTest::newRow("as a folder of its own, without subfolders")
            << QStringList{ QStringLiteral("@music/") } << "@music" << listed
            << QStringList{ QStringLiteral("@music/") };
    QTest::newRow("inside a listed tree") << tree << "@music/sub" << inside << tree;
    QTest::newRow("inside, through the link") << tree << "@link/sub/" << inside << tree;
    // "music/" does not cover its subfolders, so music/sub is added as a tree of its own.
    QTest::newRow("inside a folder listed without subfolders")
            << QStringList{ QStringLiteral("@music/") } << "@music/sub" << added
            << QStringList{ QStringLiteral("@music/"), QStringLiteral("@music/sub/**") };
    QTest::newRow("a folder beside")
            << tree << "@other" << added
            << QStringList{ QStringLiteral("@music/**"), QStringLiteral("@other/**") };
    // music2 only shares the start of its name with music and is not inside it, so it is added.
    QTest::newRow("a name sharing the start")
            << tree << "@music2" << added
            << QStringList{ QStringLiteral("@music/**"), QStringLiteral("@music2/**") };
    // Adding the root as a tree removes the folder lines inside it and keeps the comment line, so
    // only "# mine" and the new tree remain.
    QTest::newRow("holding listed folders, which give way")
            << QStringList{ QStringLiteral("# mine"), QStringLiteral("@music/sub/**"),
                            QStringLiteral("@other/"), QStringLiteral("@music/") }
            << "@." << added << QStringList{ QStringLiteral("# mine"), QStringLiteral("@./**") };
    // A folder that is not there, a file, and an empty string all give FolderMissing and leave the
    // definition alone.
    QTest::newRow("missing") << tree << "@gone" << missing << tree;
    QTest::newRow("a file, not a folder") << tree << "@music/a.mp3" << missing << tree;
    QTest::newRow("empty") << tree << "" << missing << tree;
}

void TestPlayListDefinition::addFolder()
{
    QFETCH(QStringList, definition);
    QFETCH(QString, typed);
    QFETCH(int, result);
    QFETCH(QStringList, definitionAfter);

    makeMusic();
    QVERIFY(QDir().mkpath(path(QStringLiteral("other"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("music2"))));
    // "link" points at music, for the rows that reach music through another name.
    QVERIFY(QFile::link(path(QStringLiteral("music")), path(QStringLiteral("link"))));
    // Expands the "@" shorthand in definitions; the "/./" step turns the root written as "@." into
    // its plain path.
    const auto expand = [this](QStringList lines) {
        for (QString &line : lines) {
            line.replace(QLatin1Char('@'), root_ + QLatin1Char('/'));
            line.replace(QLatin1String("/./"), QLatin1String("/"));
        }
        return lines;
    };
    typed.replace(QLatin1Char('@'), root_ + QLatin1Char('/'));

    auto playList = makePlayList(QStringLiteral("collection"), PlayList::Dynamic);
    playList->setDynPlayList(expand(definition));
    QSignalSpy changed(playList.get(), &PlayList::dynPlayListChanged);
    QCOMPARE(int(playList->addFolder(typed)), result);
    QCOMPARE(playList->dynPlayList(), expand(definitionAfter));
    // Only FolderAdded changes the definition, so only it sends dynPlayListChanged.
    QCOMPARE(changed.size(), result == PlayList::FolderAdded ? 1 : 0);
}

void TestPlayListDefinition::addFolderFromHome()
{
    // Created under the real home folder, since addFolder expands a leading "~/" to it;
    // QTemporaryDir removes it when the test ends.
    QTemporaryDir music(QDir::homePath() + QStringLiteral("/music-XXXXXX"));
    QVERIFY(music.isValid());
    const QString name = QFileInfo(music.path()).fileName();
    auto playList = makePlayList(QStringLiteral("collection"), PlayList::Dynamic);
    QCOMPARE(playList->addFolder(QStringLiteral("~/") + name), PlayList::FolderAdded);
    const QString canonical = QDir(music.path()).canonicalPath();
    QCOMPARE(playList->dynPlayList(), QStringList{ canonical + QStringLiteral("/**") });
    QCOMPARE(playList->addFolder(music.path()), PlayList::FolderAlreadyListed);
    // Only a leading "~" stands for the home.
    QCOMPARE(playList->addFolder(QStringLiteral("~") + name), PlayList::FolderMissing);
    QCOMPARE(playList->definitionFolders(), QStringList{ canonical });
}

void TestPlayListDefinition::removeFolder()
{
    makeMusic();
    QVERIFY(QFile::link(path(QStringLiteral("music")), path(QStringLiteral("link"))));
    auto playList = makePlayList(QStringLiteral("collection"), PlayList::Dynamic);
    // A comment, a tree, a one-folder line for a folder that does not exist, and a URL;
    // definitionFolders lists only the two folders, in order.
    playList->setDynPlayList({ QStringLiteral("# mine"), path(QStringLiteral("music/**")),
                               path(QStringLiteral("gone/")), streamUrl });
    QCOMPARE(playList->definitionFolders(),
             (QStringList{ path(QStringLiteral("music")), path(QStringLiteral("gone")) }));

    QSignalSpy changed(playList.get(), &PlayList::dynPlayListChanged);
    // A folder inside a listed tree, or one not listed, cannot be removed: false and no signal.
    QVERIFY(!playList->removeFolder(path(QStringLiteral("music/sub"))));
    QVERIFY(!playList->removeFolder(path(QStringLiteral("elsewhere"))));
    QCOMPARE(changed.size(), 0);
    // By another name of the same folder, and a folder that is gone by the
    // name written.
    QVERIFY(playList->removeFolder(path(QStringLiteral("link/"))));
    QVERIFY(playList->removeFolder(path(QStringLiteral("gone"))));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(playList->dynPlayList(), (QStringList{ QStringLiteral("# mine"), streamUrl }));
    QVERIFY(playList->definitionFolders().isEmpty());
    // The files stay.
    QVERIFY(QFileInfo::exists(path(QStringLiteral("music/a.mp3"))));
}

void TestPlayListDefinition::addURLAndMissingFileOnStaticPlayList()
{
    auto playList = makePlayList(QStringLiteral("named"), PlayList::Static);
    // On a static playlist both calls add a row at once; the rows get positions 0 and 1.
    playList->addURL(streamUrl);
    // Not interpreted: a name is an item whether or not the file is there.
    playList->addFile(path(QStringLiteral("gone/missing.mp3")));
    QCOMPARE(rowLocations(QStringLiteral("named")),
             (QStringList{ streamUrl, QStringLiteral("~/gone/missing.mp3") }));
    const QList<QVariantList> table = rows(QStringLiteral("named"));
    QCOMPARE(table.at(0).at(0).toInt(), 0);
    QCOMPARE(table.at(1).at(0).toInt(), 1);
}

void TestPlayListDefinition::reidentifyMediaIDs()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("again"), PlayList::Static);
    playList->addDir(path(QStringLiteral("music")), false);
    const int a = mediaIDOf(QStringLiteral("music/a.mp3"));
    const int b = mediaIDOf(QStringLiteral("music/b.ogg"));
    QVERIFY(a > 0 && b > 0);
    QCOMPARE(title(a), QStringLiteral("Tone in A"));
    const QList<QVariantList> before = rows(QStringLiteral("again"));

    // New tags under the same names.
    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("music/a.mp3"));
    copy(QStringLiteral("vorbis-block-picture.ogg"), QStringLiteral("music/b.ogg"));
    // Forgets the reads made by addDir, so only the re-identification's reads are checked below.
    gate_.clearCalls();
    SignalLog log(playList.get());

    // Only media a is asked for; the string is not a media ID and is skipped. b.ogg changed too
    // but is not read again, so its title stays the old one.
    playList->reidentifyMediaIDs(QVariantList{ a, QStringLiteral("not an id") });
    QVERIFY(waitForCompletion(playList.get()));

    QCOMPARE(log.names, handOverSignals);
    QCOMPARE(gate_.calls(), QStringList{ path(QStringLiteral("music/a.mp3")) });
    QCOMPARE(title(a), QStringLiteral("Only Version One"));
    QCOMPARE(title(b), QStringLiteral("Vorbis Tone"));
    // The file keeps its media ID and the rows stay as they were: only the stored tags are
    // updated.
    QCOMPARE(mediaIDOf(QStringLiteral("music/a.mp3")), a);
    QCOMPARE(rows(QStringLiteral("again")), before);
    QVERIFY(!playList->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestPlayListDefinition::reidentifyAll()
{
    makeMusic();
    auto playList = makePlayList(QStringLiteral("everything"), PlayList::Static);
    playList->addDir(path(QStringLiteral("music")), true);
    playList->addURL(streamUrl);
    const QList<QVariantList> before = rows(QStringLiteral("everything"));
    // Three files from the tree and the URL.
    QCOMPARE(before.size(), 4);
    const int a = mediaIDOf(QStringLiteral("music/a.mp3"));
    const int b = mediaIDOf(QStringLiteral("music/b.ogg"));

    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("music/a.mp3"));
    copy(QStringLiteral("vorbis-block-picture.ogg"), QStringLiteral("music/b.ogg"));
    gate_.clearCalls();

    playList->reidentifyAll();
    QVERIFY(waitForCompletion(playList.get()));

    // Every file is read again, once; a stream has nothing to read. Files
    // ahead are read on other threads, so in no set order.
    QStringList calls = gate_.calls();
    calls.sort();
    QCOMPARE(calls,
             (QStringList{ path(QStringLiteral("music/a.mp3")), path(QStringLiteral("music/b.ogg")),
                           path(QStringLiteral("music/sub/c.flac")) }));
    QCOMPARE(title(a), QStringLiteral("Only Version One"));
    QCOMPARE(title(b), QStringLiteral("Block Picture Only"));
    // b.ogg keeps its media ID after being read again.
    QCOMPARE(mediaIDOf(QStringLiteral("music/b.ogg")), b);
    QCOMPARE(rows(QStringLiteral("everything")), before);
}

void TestPlayListDefinition::traceShowsArguments_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");

    // Each row names one operation by its signature and the argument text its trace line must end
    // with; an empty text checks the signature alone.
    QTest::newRow("addURL") << "void PlayList::addURL(const QString&)"
                            << "[http://radio.example/live.mp3]";
    QTest::newRow("addFile") << "void PlayList::addFile(const QString&)"
                             << "[/nowhere/ä.mp3]";
    QTest::newRow("addDir") << "void PlayList::addDir(const QString&, bool)"
                            << "[/nowhere/dir, true]";
    QTest::newRow("repopulate") << "void PlayList::repopulate()"
                                << "";
    QTest::newRow("requireRepopulation") << "void PlayList::requireRepopulation()"
                                         << "";
    QTest::newRow("setDynPlayList") << "void PlayList::setDynPlayList(const QStringList&)"
                                    << "";
}

void TestPlayListDefinition::traceShowsArguments()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);

    auto playList = makePlayList(QStringLiteral("traced"), PlayList::Dynamic);
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    // On a dynamic playlist the adds only write definition lines, so the /nowhere paths are never
    // scanned. "#!Nothing" names no populator, so repopulate() runs nothing.
    playList->addURL(streamUrl);
    playList->addFile(QStringLiteral("/nowhere/ä.mp3"));
    playList->addDir(QStringLiteral("/nowhere/dir"), true);
    playList->setDynPlayList({ QStringLiteral("#!Nothing") });
    playList->repopulate();
    setDebugTraceEnabled(false);

    // The signature is spelled as the compiler spells it, and compilers
    // differ in the spaces ("const QString&" or "const QString &").
    const auto withoutSpaces = [](QString spelling) { return spelling.remove(QLatin1Char(' ')); };
    bool found = false;
    // Spaces are removed before the signatures are compared; the argument text must still follow "
    // : " exactly at the end of the line.
    for (const QString &line : std::as_const(traceLines)) {
        if (withoutSpaces(line).contains(withoutSpaces(operation))
            && (text.isEmpty() || line.endsWith(QLatin1String(" : ") + text)))
            found = true;
    }
    // On failure every captured line is printed, so the trace that came can be read.
    QVERIFY2(found, qPrintable(traceLines.join(QLatin1Char('\n'))));
}

VELLORA_TEST_MAIN(TestPlayListDefinition)
#include "tst_playlistdefinition.moc"
