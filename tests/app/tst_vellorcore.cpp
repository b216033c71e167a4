/*
 * Tests of the player core: each test builds a VellorCore on the global configuration's database
 * file, which init() deletes first, next to a fresh temporary folder holding four audio fixtures.
 * initTestCase must run first: it sets up the singletons, the add-on manager, a playback
 * configuration for ogg, flac and mp3, and the global configuration, and cleanupTestCase undoes
 * the add-on manager. The helpers in the anonymous namespace read a controller's playlist
 * identifiers, find the search filter and sorted renderer of a view by their identifiers, and list
 * item titles. scanMusic points the collection at the fixture folder and waits for both the scan
 * and the search index. Several tests destroy one core and build another on the same files, to
 * check what the first one stored.
 */
#include "addonmanager.h"
#include "audiofixtures.h"
#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectsearchfilter.h"
#include "playlists/playlistcontroller.h"
#include "populators/sqlplaylistpopulator.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "signallog.h"
#include "testsupport.h"
#include "vellorcore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

namespace {

// Walks the controller's playlists by index, so the list keeps the controller's order, and tests
// compare it against fixed lists where that order counts.
QStringList identifiers(PlayListController *controller)
{
    QStringList list;
    for (int i = 0; i < controller->playListCount(); ++i)
        list.append(controller->playList(i)->identifier());
    return list;
}

// The parts of a view of the default chain that the tests work with.
PlayListAspectSearchFilter *searchOf(PlayListAspect *view)
{
    // qobject_cast turns an element of any other type into null, so callers check the result with
    // QVERIFY before they use it.
    return qobject_cast<PlayListAspectSearchFilter *>(
            view->findByIdentifier(QStringLiteral("textfilter")));
}

// Looks up the element with the identifier "listview_sorted" and casts it in the same way, giving
// null for an element of another type.
PlayListAspectListViewRenderer *rendererOf(PlayListAspect *view)
{
    return qobject_cast<PlayListAspectListViewRenderer *>(
            view->findByIdentifier(QStringLiteral("listview_sorted")));
}

// Titles come in the items' own order, so a comparison checks the sorting and the filtering of a
// view together.
QStringList titles(PlayListItemList &items)
{
    QStringList list;
    for (PlayListItem *item : items)
        list.append(item->media()->title());
    return list;
}

} // namespace

// The player core as the interface starts and stops it: the core object on
// the database of the global configuration (in the test's private home),
// music scanned from real files, a playlist and a view of the user's, and
// everything found again by the next start from the same files.
class TestVellorCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstStartSetsUpDefaults();
    void networkAccessManager();
    void playerCoreComesBackAsItWasLeft();
    void firstStartMusicFolder_data();
    void firstStartMusicFolder();
    void musicFoldersAddedOnceAndRemoved();
    void rescanFollowsTheDisk();
    void statisticsListsFollowScansAndStarts();
    void statisticsListsHoldOnlyTheCollection();
    void clickedSearchResultThenNext();
    void resetDatabaseStartsAfresh();
    void libraryWriteProblemIsToldOnceWhileItLasts();

    void countChildren_data();
    void countChildren();
    void resolveFileForPlatform_data();
    void resolveFileForPlatform();
    void versionData();
    void resizeAndActivationSignals();
    void closedWindowStopsLaterDefinitionLines_data();
    void closedWindowStopsLaterDefinitionLines();

private:
    // The path of the current test's temporary folder. It is valid only between init() and
    // cleanup(), because cleanup() resets music_.
    QString musicFolder() const { return music_->path(); }
    // Scans the fixture folder into the music collection and waits until the
    // search index, which its worker thread writes after each save, holds
    // every media of it.
    bool scanMusic(PlayListController *controller) const;

    // Recreated by each init(), so every test starts with the same four fixtures. Resetting it
    // deletes the folder and everything in it.
    std::unique_ptr<QTemporaryDir> music_;
};

bool TestVellorCore::scanMusic(PlayListController *controller) const
{
    // The built-in collection playlist. It has the identifier "playlist", as the default lists
    // checked in firstStartSetsUpDefaults show.
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    // Replaces the whole definition with the one fixture folder, so the default music folder is no
    // longer part of the scan.
    music->setDynPlayList({ musicFolder() });
    // The spy is made before repopulate(), so a completion that comes before wait() is still
    // counted.
    QSignalSpy completed(music, &PlayList::repopulationCompleted);
    music->repopulate();
    // Gives up after 60 seconds and returns false, so the caller's QVERIFY fails instead of
    // hanging.
    if (!completed.wait(60000))
        return false;
    sqlite3 *db = controller->mediaDatabase()->db();
    // Counts the distinct media IDs in token_index. The count only reaches the number of scanned
    // items once the index's worker has written every one of them.
    const auto indexed = [db] {
        return SqliteTest::value(db,
                                 QStringLiteral("SELECT COUNT(DISTINCT media_id) FROM "
                                                "token_index;"))
                .toInt();
    };
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms until both counts agree. For the four fixtures this means until four
    // distinct media IDs are indexed.
    while (indexed() != music->effectiveItemCount()) {
        // A second limit, 30 seconds, for the indexing alone.
        if (waited.elapsed() > 30000)
            return false;
        QTest::qWait(50);
    }
    return true;
}

void TestVellorCore::initTestCase()
{
    // Runs first, because every following line reaches its object through instance().
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    // Registers a configuration named "Test" for ogg, flac and mp3, the extensions of the
    // fixtures. The supported extensions are rebuilt only after the configuration has been added.
    configurations->addConfiguration(QStringLiteral("ogg,flac,mp3"), QStringLiteral("Test"));
    configurations->rebuildSupportedExtensions();
    // Initialised last. Its databaseFile() and configDir() are what the tests below compare
    // against.
    GlobalConfiguration::instance()->init();
}

void TestVellorCore::cleanupTestCase()
{
    // Pairs with the init() in initTestCase().
    AddOnManager::instance()->deinit();
}

void TestVellorCore::init()
{
    // Every core's shut-down marks the process as quitting.
    SQLPlayListPopulator::clearQuitRequest();
    // Without the database file, each test's core starts as on a first start.
    QFile::remove(GlobalConfiguration::instance()->databaseFile());
    // A new folder per test, so files that one test removes or adds do not reach the next test.
    music_ = std::make_unique<QTemporaryDir>();
    QVERIFY(music_->isValid());
    // Each fixture is copied under its own name. An empty result from copyAs counts as a failure.
    for (const QString &fixture :
         { QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("vorbis.ogg"),
           QStringLiteral("flac-picture.flac"), QStringLiteral("mp3-id3v1.mp3") })
        QVERIFY(!AudioFixtures::copyAs(fixture, musicFolder(), fixture).isEmpty());
}

void TestVellorCore::cleanup()
{
    // Deletes the temporary folder together with its files.
    music_.reset();
}

void TestVellorCore::firstStartSetsUpDefaults()
{
    VellorCore core;
    // The constructor already makes the core the instance, before init() is called.
    QCOMPARE(VellorCore::instance(), &core);
    core.init();
    PlayListController *controller = core.playListController();
    QVERIFY(controller);
    // The controller is a child of the core, so it goes away together with the core.
    QCOMPARE(controller->parent(), &core);
    QCOMPARE(controller->mediaDatabase()->fileName(),
             GlobalConfiguration::instance()->databaseFile());
    // The six built-in playlists, in the controller's order.
    QCOMPARE(identifiers(controller),
             (QStringList{ QStringLiteral("playlist"), QStringLiteral("onthego_playlist"),
                           QStringLiteral("playback_queue"), QStringLiteral("recently_played"),
                           QStringLiteral("recently_added"), QStringLiteral("most_played") }));

    PlayList *music = controller->playList(QStringLiteral("playlist"));
    QCOMPARE(music->type(), PlayList::Dynamic);
    // The collection's definition lives in the configuration folder as "playlist.dynplaylist", and
    // the start has already written it.
    QCOMPARE(music->fileName(),
             GlobalConfiguration::instance()->configDir() + QStringLiteral("playlist.dynplaylist"));
    QVERIFY(QFileInfo::exists(music->fileName()));
    // The test's home has neither music folder, so the phone's folder is named (see
    // firstStartMusicFolder).
    QVERIFY(music->dynPlayList()
                    .join(QLatin1Char('\n'))
                    .contains(QDir::homePath() + QStringLiteral("/MyDocs/Music")));

    // A second init() does nothing.
    core.init();
    QCOMPARE(core.playListController(), controller);
    // Still six lists, so the second call added no duplicates.
    QCOMPARE(controller->playListCount(), 6);
}

void TestVellorCore::networkAccessManager()
{
    {
        // Without an engine, the core makes its own manager. Each call returns the same manager,
        // and it lives in the core's thread.
        VellorCore core;
        QNetworkAccessManager *own = core.networkAccessManager();
        QVERIFY(own);
        QCOMPARE(core.networkAccessManager(), own);
        QCOMPARE(own->thread(), core.thread());
    }
    // Destroying the core cleared the instance, so a second core can be built.
    QVERIFY(!VellorCore::instance());
    QQmlEngine engine;
    // Given an engine, the core hands out the engine's manager instead of one of its own.
    VellorCore core(&engine);
    QCOMPARE(core.networkAccessManager(), engine.networkAccessManager());
}

void TestVellorCore::playerCoreComesBackAsItWasLeft()
{
    QStringList viewTitles;
    QList<int> userRows;
    QStringList playListsBefore;
    {
        // Destroyed at the end of the block, so the second core below sees only what the first one
        // stored on disk.
        auto core = std::make_unique<VellorCore>();
        core->init();
        PlayListController *controller = core->playListController();

        // Scan the fixture folder into the music collection.
        PlayList *music = controller->playList(QStringLiteral("playlist"));
        QVERIFY(scanMusic(controller));
        // One item for each of the four fixtures.
        QCOMPARE(music->effectiveItemCount(), 4);

        // Its identifier comes from the display name: "Road Trip" is found again below as
        // "pl_road_trip".
        PlayList *trip = controller->createPlayListWithDisplayName(QStringLiteral("Road Trip"));
        QVERIFY(trip);
        // Takes all four media of the collection, and the IDs in the playlist's order are kept for
        // the comparison after the restart.
        trip->appendMediaIDs(mediaIDsFromItemList(music->items()));
        userRows = mediaIDsFromItemList(trip->items());
        QCOMPARE(userRows.size(), 4);

        // A default chain named "tones" with the display name "Tones". It has the "textfilter" and
        // "listview_sorted" elements the helpers look for.
        PlayListAspect *view = controller->createDefaultAspectForPlayList(
                trip, QStringLiteral("tones"), QStringLiteral("Tones"));
        QVERIFY(view);
        PlayListAspectSearchFilter *search = searchOf(view);
        PlayListAspectListViewRenderer *renderer = rendererOf(view);
        QVERIFY(search);
        QVERIFY(renderer);
        // "ton" leaves out the track titled "Only Version One" and keeps three.
        search->setFilterText(QStringLiteral("ton"));
        // false sorts by title descending, which gives Vorbis Tone, Tone in A, FLAC Tone.
        renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
        view->update();
        viewTitles = titles(renderer->items());
        QCOMPARE(viewTitles,
                 (QStringList{ QStringLiteral("Vorbis Tone"), QStringLiteral("Tone in A"),
                               QStringLiteral("FLAC Tone") }));

        PlaybackController *playback = controller->playbackController();
        // Attaching playback to the renderer is part of the state that must come back.
        playback->attachTo(renderer);
        QCOMPARE(playback->aspectSource(), renderer);

        // Taken just before the shut-down, so the new list "pl_road_trip" is included.
        playListsBefore = identifiers(controller);
        QSignalSpy shuttingDown(core.get(), &VellorCore::shuttingDown);
        // The second call must not announce the shut-down again: the spy sees exactly one signal.
        core->shutdown();
        core->shutdown();
        QCOMPARE(shuttingDown.size(), 1);
    }
    QVERIFY(!VellorCore::instance());

    VellorCore core;
    core.init();
    PlayListController *controller = core.playListController();
    // The same playlists come back, in the same order.
    QCOMPARE(identifiers(controller), playListsBefore);
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    // The definition saved by the scan is the fixture folder alone, not the default folder.
    QCOMPARE(music->dynPlayList(), QStringList{ musicFolder() });
    QCOMPARE(music->effectiveItemCount(), 4);

    PlayList *trip = controller->playList(QStringLiteral("pl_road_trip"));
    QVERIFY(trip);
    QCOMPARE(trip->displayName(), QStringLiteral("Road Trip"));
    // Same media, same order.
    QCOMPARE(mediaIDsFromItemList(trip->items()), userRows);

    PlayListAspect *view = controller->playListAspect(trip, QStringLiteral("tones"));
    QVERIFY(view);
    QCOMPARE(view->displayName(), QStringLiteral("Tones"));
    // A stored view that was not the only one: no main view was added.
    QVERIFY(!controller->playListAspect(trip, QStringLiteral("aspect")));
    PlayListAspectSearchFilter *search = searchOf(view);
    PlayListAspectListViewRenderer *renderer = rendererOf(view);
    QVERIFY(search);
    QVERIFY(renderer);
    // The filter text and the descending title sort are both restored from the stored view.
    QCOMPARE(search->filterText(), QStringLiteral("ton"));
    QCOMPARE(renderer->sortedColumn(), int(PlayListAspectListViewRenderer::SortTitle));
    QVERIFY(!renderer->isSortAscending());
    // States are loaded without running the chains; the interface runs them.
    view->update();
    QCOMPARE(titles(renderer->items()), viewTitles);

    PlaybackController *playback = controller->playbackController();
    playback->attachTo(renderer);
    QCOMPARE(playback->aspectSource(), renderer);
    // The controller and playback share one playback queue after the restart.
    QCOMPARE(playback->playbackQueue(), controller->playbackQueue());
}

void TestVellorCore::firstStartMusicFolder_data()
{
    // Folders of the home that are on the disk at the first start.
    QTest::addColumn<bool>("desktopMusic"); // ~/Music
    QTest::addColumn<bool>("phoneMusic"); // ~/MyDocs/Music
    // What the collection's definition names, and what the window lists.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("listed");
    // Neither folder on the disk: the phone's folder is named anyway, and the list of folders
    // stays empty.
    QTest::newRow("neither") << false << false << QStringLiteral("/MyDocs/Music/**")
                             << QStringList();
    QTest::newRow("only ~/Music") << true << false << QStringLiteral("/Music/**")
                                  << QStringList{ QStringLiteral("/Music") };
    QTest::newRow("only ~/MyDocs/Music") << false << true << QStringLiteral("/MyDocs/Music/**")
                                         << QStringList{ QStringLiteral("/MyDocs/Music") };
    // With both folders present, the desktop's folder wins.
    QTest::newRow("both") << true << true << QStringLiteral("/Music/**")
                          << QStringList{ QStringLiteral("/Music") };
}

// The first start names the desktop's music folder when there is one, else
// the phone's. Without either on the disk the phone's is named all the same,
// so that music put there later is found, but no folder is listed: the user
// never chose one, and a missing folder would only puzzle them.
void TestVellorCore::firstStartMusicFolder()
{
    QFETCH(bool, desktopMusic);
    QFETCH(bool, phoneMusic);
    QFETCH(QString, stored);
    QFETCH(QStringList, listed);

    const QString home = QDir::homePath();
    const QString desktopFolder = home + QStringLiteral("/Music");
    const QString phoneFolder = home + QStringLiteral("/MyDocs/Music");
    // A precondition of every row. A home that already has either folder would make the rows
    // meaningless.
    QVERIFY2(!QFileInfo::exists(desktopFolder) && !QFileInfo::exists(phoneFolder),
             "the test's home must have neither music folder");
    // Removes both folders, and the MyDocs parent with them, on any exit, also on a failed check,
    // so the next row starts clean.
    const auto removeFolders = qScopeGuard([&] {
        QDir(desktopFolder).removeRecursively();
        QDir(home + QStringLiteral("/MyDocs")).removeRecursively();
    });
    if (desktopMusic)
        QVERIFY(QDir().mkpath(desktopFolder));
    if (phoneMusic)
        QVERIFY(QDir().mkpath(phoneFolder));
    QCOMPARE(VellorCore::defaultMusicFolder(), home + stored.chopped(3));

    VellorCore core;
    core.init();
    PlayList *music = core.playListController()->playList(QStringLiteral("playlist"));
    QCOMPARE(music->dynPlayList(), QStringList{ home + stored });
    QStringList listedFolders;
    for (const QString &folder : listed)
        listedFolders.append(home + folder);
    QCOMPARE(core.musicFolders(), listedFolders);
    // Only the "neither" row goes on from here.
    if (!listed.isEmpty())
        return;

    // Once there, the named folder is scanned and listed as any other.
    QVERIFY(QDir().mkpath(phoneFolder));
    QVERIFY(!AudioFixtures::copyAs(QStringLiteral("vorbis.ogg"), phoneFolder,
                                   QStringLiteral("vorbis.ogg"))
                     .isEmpty());
    QSignalSpy foldersChanged(&core, &VellorCore::musicFoldersChanged);
    QSignalSpy completed(music, &PlayList::repopulationCompleted);
    // True means a rescan was started.
    QVERIFY(core.rescanMusicFolders());
    QVERIFY(completed.wait(60000));
    QCOMPARE(music->effectiveItemCount(), 1);
    // The folder showing up on the disk is announced once.
    QCOMPARE(foldersChanged.size(), 1);
    QCOMPARE(core.musicFolders(), QStringList{ phoneFolder });
}

void TestVellorCore::musicFoldersAddedOnceAndRemoved()
{
    VellorCore core;
    // Before init() there is no collection, so the request is refused with a message rather than
    // an empty string.
    QCOMPARE(core.addMusicFolder(musicFolder()),
             QStringLiteral("The music collection is not ready yet."));
    core.init();
    PlayList *music = core.playListController()->playList(QStringLiteral("playlist"));
    // The default folder is taken out by its "~" form.
    QVERIFY(core.removeMusicFolder(QStringLiteral("~/MyDocs/Music")));
    QVERIFY(core.musicFolders().isEmpty());
    QSignalSpy foldersChanged(&core, &VellorCore::musicFoldersChanged);
    QSignalSpy completed(music, &PlayList::repopulationCompleted);

    // musicFolders() lists resolved paths, so the expectation is resolved too, for example when
    // the temporary path goes through a link.
    const QString folder = QDir(musicFolder()).canonicalPath();
    QCOMPARE(core.addMusicFolder(QStringLiteral("file://") + musicFolder()), QString());
    // At least once; the test does not depend on how many times the signal comes.
    QVERIFY(foldersChanged.size() >= 1);
    QCOMPARE(core.musicFolders(), QStringList{ folder });
    // Adding a folder starts the scan by itself.
    QVERIFY(completed.wait(60000));
    QCOMPARE(music->effectiveItemCount(), 4);
    // Saved for the next start.
    QVERIFY(VelloraTest::readTextFile(music->fileName()).contains(QFileInfo(folder).fileName()));

    // Again, by other names of the same folder, or a folder inside it.
    const QString link = musicFolder() + QStringLiteral("-link");
    // A second name for the same folder. The guard below removes the link on any exit.
    QVERIFY(QFile::link(musicFolder(), link));
    const auto removeLink = qScopeGuard([&] { QFile::remove(link); });
    QVERIFY(QDir().mkpath(musicFolder() + QStringLiteral("/more")));
    const QString already = QStringLiteral("This folder is already in the music collection.");
    QCOMPARE(core.addMusicFolder(musicFolder()), already);
    QCOMPARE(core.addMusicFolder(musicFolder() + QStringLiteral("/")), already);
    // The spaces around the name are dropped and the link is resolved to the folder already
    // listed.
    QCOMPARE(core.addMusicFolder(QStringLiteral(" ") + link + QStringLiteral(" ")), already);
    QCOMPARE(core.addMusicFolder(musicFolder() + QStringLiteral("/more")),
             QStringLiteral("This folder is inside a folder that is already in the music "
                            "collection."));
    const QString gone = musicFolder() + QStringLiteral("/gone");
    // A missing folder is refused, with its name quoted in the message.
    QCOMPARE(core.addMusicFolder(gone),
             QStringLiteral("There is no folder \"") + gone + QStringLiteral("\"."));
    // None of the refused requests changed the list.
    QCOMPARE(core.musicFolders(), QStringList{ folder });
    music->repopulate();
    QVERIFY(completed.wait(60000));
    // Still four after a fresh scan, so nothing was added twice.
    QCOMPARE(music->effectiveItemCount(), 4);

    // Out of the collection, still on the disk.
    QVERIFY(!core.removeMusicFolder(gone));
    // Removing the folder through the link's name finds the listed folder.
    QVERIFY(core.removeMusicFolder(link));
    QVERIFY(core.musicFolders().isEmpty());
    // The items go at once, and the files stay on the disk.
    QCOMPARE(music->effectiveItemCount(), 0);
    QVERIFY(QFileInfo::exists(musicFolder() + QStringLiteral("/vorbis.ogg")));
}

// A rescan reads the folders as the disk has them now. Asked for while a
// scan runs, it is refused: that scan reads the disk already.
void TestVellorCore::rescanFollowsTheDisk()
{
    VellorCore core;
    core.init();
    PlayList *music = core.playListController()->playList(QStringLiteral("playlist"));
    // Leaves only the fixture folder in the collection.
    for (const QString &folder : core.musicFolders())
        QVERIFY(core.removeMusicFolder(folder));
    QSignalSpy completed(music, &PlayList::repopulationCompleted);
    QCOMPARE(core.addMusicFolder(musicFolder()), QString());
    QVERIFY(completed.wait(60000));
    // Sorted, so the comparison does not depend on the order of the items.
    const auto fileNames = [music] {
        QStringList names;
        for (PlayListItem *item : music->items())
            names.append(QFileInfo(item->media()->location()).fileName());
        names.sort();
        return names;
    };
    QCOMPARE(fileNames(),
             QStringList({ "flac-picture.flac", "mp3-id3v1.mp3", "mp3-id3v2.mp3", "vorbis.ogg" }));

    // One file gone and one new file in a subfolder, which the rescan has to reach.
    QVERIFY(QFile::remove(musicFolder() + QStringLiteral("/mp3-id3v1.mp3")));
    QVERIFY(QDir().mkpath(musicFolder() + QStringLiteral("/later")));
    QVERIFY(!AudioFixtures::copyAs(QStringLiteral("vorbis.ogg"),
                                   musicFolder() + QStringLiteral("/later"),
                                   QStringLiteral("late.ogg"))
                     .isEmpty());
    int askedWhileScanning = 0;
    bool refusedWhileScanning = false;
    // Each time a scan starts, the handler asks for another rescan while that scan is running.
    connect(music, &PlayList::repopulatingChanged, &core, [&] {
        if (!music->repopulating())
            return;
        ++askedWhileScanning;
        refusedWhileScanning = !core.rescanMusicFolders();
    });
    // Counted before the rescan, so the wait below needs a new completion.
    const qsizetype scans = completed.size();
    QVERIFY(core.rescanMusicFolders());
    QTRY_VERIFY_WITH_TIMEOUT(completed.size() > scans, 60000);
    // The rescan started exactly one scan, and the request made during that scan was refused.
    QCOMPARE(askedWhileScanning, 1);
    QVERIFY(refusedWhileScanning);
    // mp3-id3v1.mp3 is gone and late.ogg from the subfolder is there.
    QCOMPARE(fileNames(),
             QStringList({ "flac-picture.flac", "late.ogg", "mp3-id3v2.mp3", "vorbis.ogg" }));
}

// Nothing has to show the statistics lists for them to be filled: a scan of
// the collection runs them again, and so does the next start.
void TestVellorCore::statisticsListsFollowScansAndStarts()
{
    int played = 0;
    {
        VellorCore core;
        core.init();
        PlayListController *controller = core.playListController();
        PlayList *added = controller->playList(QStringLiteral("recently_added"));
        QVERIFY(added);
        // The start's run, on a library without files, ends before the scan.
        QSignalSpy refreshed(added, &PlayList::repopulationCompleted);
        // The run that the start made on the still empty library.
        QVERIFY(refreshed.wait(30000));
        QCOMPARE(added->effectiveItemCount(), 0);
        QCOMPARE(core.addMusicFolder(musicFolder()), QString());
        // The statistics list fills with the four scanned media while nothing shows it.
        QTRY_COMPARE_WITH_TIMEOUT(added->effectiveItemCount(), 4, 60000);

        // A media from the collection, given plays straight in the database.
        played = controller->playList(QStringLiteral("playlist"))->firstItem().mediaID();
        QVERIFY(played > 0);
        // The UPDATE must succeed, or the next start would have nothing to list.
        QCOMPARE(SqliteTest::run(controller->mediaDatabase()->db(),
                                 QStringLiteral("UPDATE media SET playcount = 2, lastplay_date = "
                                                "1700000000 WHERE media_id = ?1;"),
                                 { played }),
                 SQLITE_OK);
    }
    // The first core's shut-down marked the process as quitting, and the second start has to run
    // its lines again.
    SQLPlayListPopulator::clearQuitRequest();

    VellorCore core;
    core.init();
    PlayListController *controller = core.playListController();
    for (const QString &identifier :
         { QStringLiteral("recently_played"), QStringLiteral("most_played") }) {
        PlayList *list = controller->playList(identifier);
        QVERIFY(list);
        // Both statistics lists hold exactly the played media after the new start.
        QTRY_COMPARE_WITH_TIMEOUT(mediaIDsFromItemList(list->items()), MediaIDList{ played },
                                  30000);
    }
}

// The statistics lists hold only what the collection lists: not the files
// it leaves out as no audio, nor the tracks of a folder taken out of it.
void TestVellorCore::statisticsListsHoldOnlyTheCollection()
{
    // A zero-byte file and a text file, both named like MP3s.
    QVERIFY(VelloraTest::writeFile(musicFolder() + QStringLiteral("/empty.mp3"), QByteArray()));
    QVERIFY(VelloraTest::writeFile(musicFolder() + QStringLiteral("/notes.mp3"),
                                   QByteArray("Not one MPEG frame in here.\n")));
    VellorCore core;
    core.init();
    PlayListController *controller = core.playListController();
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    PlayList *added = controller->playList(QStringLiteral("recently_added"));
    QVERIFY(music);
    QVERIFY(added);
    QSignalSpy refreshed(added, &PlayList::repopulationCompleted);
    // Waits for the start's own run to finish.
    QVERIFY(refreshed.wait(30000));
    // Only this test's folder in the collection, so that taking it out
    // below leaves none.
    for (const QString &folder : core.musicFolders())
        QVERIFY(core.removeMusicFolder(folder));
    QCOMPARE(core.addMusicFolder(musicFolder()), QString());
    // Four media: the two fake MP3 files are left out of the collection.
    QTRY_COMPARE_WITH_TIMEOUT(music->effectiveItemCount(), 4, 60000);
    // The run that follows the scan.
    QTRY_VERIFY_WITH_TIMEOUT(!added->repopulating() && added->effectiveItemCount() > 0, 30000);
    MediaIDList listed = mediaIDsFromItemList(added->items());
    MediaIDList collection = mediaIDsFromItemList(music->items());
    std::sort(listed.begin(), listed.end());
    std::sort(collection.begin(), collection.end());
    // Both lists are sorted first, so only their members are compared, not their order.
    QCOMPARE(listed, collection);

    // The last folder taken out: no scan runs, the lists empty all the same.
    // The media rows stay, with their play counts, should the folder come
    // back.
    const int runs = int(refreshed.count());
    // The folder is removed by its resolved path, as musicFolders() lists it.
    QVERIFY(core.removeMusicFolder(QDir(musicFolder()).canonicalPath()));
    QVERIFY(core.musicFolders().isEmpty());
    // Waits for a run that is newer than the ones counted before, and for it to finish.
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() > runs && !added->repopulating(), 30000);
    QCOMPARE(added->effectiveItemCount(), 0);
}

void TestVellorCore::clickedSearchResultThenNext()
{
    VellorCore core;
    core.init();
    PlayListController *controller = core.playListController();
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    QVERIFY(scanMusic(controller));

    // "aspect" is the view the collection already has after the start.
    PlayListAspect *view = controller->playListAspect(music, QStringLiteral("aspect"));
    QVERIFY(view);
    PlayListAspectSearchFilter *search = searchOf(view);
    PlayListAspectListViewRenderer *renderer = rendererOf(view);
    QVERIFY(search);
    QVERIFY(renderer);
    PlaybackController *playback = controller->playbackController();
    playback->attachTo(renderer);
    // true sorts the titles ascending, so "Only Version One" is the second of the four rows.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, true);
    view->update();
    QCOMPARE(renderer->items().size(), 4);
    // "Only Version One", which the search below leaves out.
    renderer->setSelectedItemIndex(1);

    // The search results: the row that was selected is not among them.
    search->setFilterText(QStringLiteral("ton"));
    view->update();
    const QStringList results = titles(renderer->items());
    // Ascending, with the selected row filtered out.
    QCOMPARE(results,
             (QStringList{ QStringLiteral("FLAC Tone"), QStringLiteral("Tone in A"),
                           QStringLiteral("Vorbis Tone") }));

    // A click on the first result, as the interface makes it.
    playback->setActiveItemIndex(0);
    // The same two calls the interface makes when a result is clicked.
    playback->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(playback->activeItemIndex(), 0);
    QCOMPARE(playback->activeMediaID(), renderer->items().at(0)->mediaID());
    // The next track follows the order of the results, not the row that was selected before the
    // search.
    PlayListItem *next = playback->nextItem(false);
    QVERIFY(next);
    QCOMPARE(next->media()->title(), QStringLiteral("Tone in A"));
}

void TestVellorCore::resetDatabaseStartsAfresh()
{
    VellorCore core;
    core.init();
    PlayListController *controller = core.playListController();
    // A seventh list, on top of the six built-in ones.
    controller->createPlayListWithDisplayName(QStringLiteral("Gone Soon"));
    QCOMPARE(controller->playListCount(), 7);

    // Afterwards only the six built-in lists are back, with the collection's file and the playback
    // queue in place again.
    core.resetDatabase();
    QCOMPARE(controller->playListCount(), 6);
    QVERIFY(!controller->playList(QStringLiteral("pl_gone_soon")));
    QVERIFY(!controller->playList(QStringLiteral("playlist"))->fileName().isEmpty());
    QVERIFY(controller->playbackQueue());
}

// Every write that another program's read keeps from the library is lost
// alike: the window hears of it once, and again only after a write has
// reached the file in between.
void TestVellorCore::libraryWriteProblemIsToldOnceWhileItLasts()
{
    VellorCore core;
    core.init();
    MediaDatabase *database = core.playListController()->mediaDatabase();
    QSignalSpy lost(database, &MediaDatabase::writeFailed);
    QSignalSpy storedAgain(database, &MediaDatabase::writesStoredAgain);
    QSignalSpy told(&core, &VellorCore::libraryWriteFailed);
    // Busy waits are limited to 500 so that each write gives up soon. The guard sets the limit
    // back to -1 on any exit.
    MediaDatabase::limitBusyWaits(500);
    const auto unlimited = qScopeGuard([] { MediaDatabase::limitBusyWaits(-1); });
    // Each write goes through beginUpdate() and endUpdate(), like the library's own writes.
    const auto write = [database](const QString &location) {
        database->beginUpdate();
        SqliteTest::run(database->db(),
                        QStringLiteral("INSERT INTO media_location VALUES (NULL, ?1);"),
                        { location });
        database->endUpdate();
    };
    // Starts the helper with the database file and a number of seconds. It is ready once its first
    // line reads "reading".
    const auto readFor = [database](QProcess &reader, int seconds) {
        reader.start(VelloraTest::helperProgram(QStringLiteral("libraryreaderprobe")),
                     { database->fileName(), QString::number(seconds) });
        return reader.waitForStarted() && reader.waitForReadyRead(30000)
                && reader.readLine().trimmed() == "reading";
    };
    const QRegularExpression givenUp(
            QStringLiteral("^Another program holds the media database .*: what was written "
                           "since its last commit is not saved"));

    QProcess reader;
    QVERIFY(readFor(reader, 60));
    // Three writes while the reader holds the file. Each write's warning is expected.
    for (const char *location : { "/first/", "/second/", "/third/" }) {
        QTest::ignoreMessage(QtWarningMsg, givenUp);
        write(QLatin1String(location));
    }
    QTRY_COMPARE(lost.size(), 3);
    // Three writes are lost, and the window is told only once.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().at(0).toInt(), int(MediaDatabase::WriteProblemBusy));
    // The signal carries the kind of problem and the database file.
    QCOMPARE(told.first().at(1).toString(), database->fileName());
    // The newline lets the reader finish early.
    reader.write("\n");
    QVERIFY(reader.waitForFinished(30000));

    // With the reader gone, this write reaches the file, which is announced as writes being stored
    // again.
    write(QStringLiteral("/stored/"));
    QTRY_COMPARE(storedAgain.size(), 1);
    QProcess another;
    QVERIFY(readFor(another, 60));
    QTest::ignoreMessage(QtWarningMsg, givenUp);
    write(QStringLiteral("/fourth/"));
    QTRY_COMPARE(lost.size(), 4);
    // After a stored write, the next lost write is told again.
    QCOMPARE(told.size(), 2);
    another.write("\n");
    QVERIFY(another.waitForFinished(30000));
}

void TestVellorCore::countChildren_data()
{
    QTest::addColumn<QList<int>>("branching"); // children of each object, level by level
    QTest::addColumn<int>("count");

    QTest::newRow("no children") << QList<int>{} << 0;
    // Two children, each with three of its own: 2 + 6 = 8.
    QTest::newRow("two with three each") << QList<int>{ 2, 3 } << 8;
    QTest::newRow("a chain four deep") << QList<int>{ 1, 1, 1, 1 } << 4;
    // 3 + 3·2 + 6·2 = 21. The root itself is not counted.
    QTest::newRow("three levels") << QList<int>{ 3, 2, 2 } << 3 + 6 + 12;
}

void TestVellorCore::countChildren()
{
    QFETCH(QList<int>, branching);
    QFETCH(int, count);

    QObject root;
    // Builds the tree level by level: each object of one level gets the given number of children,
    // and the new objects form the next level.
    QList<QObject *> level{ &root };
    for (int children : branching) {
        QList<QObject *> next;
        for (QObject *parent : level) {
            for (int i = 0; i < children; ++i)
                next.append(new QObject(parent));
        }
        level = next;
    }
    VellorCore core;
    QCOMPARE(core.countChildren(&root), count);
    // A null object counts as zero children.
    QCOMPARE(core.countChildren(nullptr), 0);
}

void TestVellorCore::resolveFileForPlatform_data()
{
    QTest::addColumn<QStringList>("files"); // below the interface folder
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("expected");

    // The platform's subfolder beside the file wins.
    QTest::newRow("platform variant")
            << QStringList{ "views/List.qml", "views/Harmattan/List.qml" } << "views/List.qml"
            << "views/Harmattan/List.qml";
    QTest::newRow("platform variant only")
            << QStringList{ "views/Harmattan/List.qml" } << "views/List.qml"
            << "views/Harmattan/List.qml";
    // A subfolder of another platform is ignored.
    QTest::newRow("common file") << QStringList{ "views/List.qml", "views/Other/List.qml" }
                                 << "views/List.qml"
                                 << "views/List.qml";
    // A variant counts only for the file of the same name.
    QTest::newRow("variant of another file")
            << QStringList{ "views/Grid.qml", "views/Harmattan/List.qml" } << "views/Grid.qml"
            << "views/Grid.qml";
    // Works at the top of the interface folder too.
    QTest::newRow("top level") << QStringList{ "Main.qml", "Harmattan/Main.qml" } << "Main.qml"
                               << "Harmattan/Main.qml";
    // When neither exists, the asked path is returned under the folder unchanged.
    QTest::newRow("neither exists") << QStringList{} << "views/List.qml"
                                    << "views/List.qml";
}

void TestVellorCore::resolveFileForPlatform()
{
    QFETCH(QStringList, files);
    QFETCH(QString, asked);
    QFETCH(QString, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString &file : files) {
        QVERIFY(QDir(folder.path()).mkpath(QFileInfo(file).path()));
        QVERIFY(VelloraTest::writeFile(folder.filePath(file), "Item {}\n"));
    }
    // The folder is the interface folder, and "Harmattan" is the platform's subfolder name.
    VellorCore core(nullptr, nullptr, nullptr, folder.path(), QStringLiteral("Harmattan"));
    QCOMPARE(core.resolveFileForPlatform(asked),
             QUrl::fromLocalFile(folder.path() + QLatin1Char('/') + expected));
}

void TestVellorCore::versionData()
{
    VellorCore core;
    const QVariantMap compound = core.versionCompound();
    QCOMPARE(compound.value(QStringLiteral("major")), QVariant(2));
    QCOMPARE(compound.value(QStringLiteral("minor")), QVariant(2));
    QCOMPARE(compound.value(QStringLiteral("label")), QVariant(QString()));
    // Four keys: major, minor, label and revision.
    QCOMPARE(compound.size(), 4);
    // This build fills in no revision: the placeholder stays out of both.
    QCOMPARE(compound.value(QStringLiteral("revision")), QVariant(QString()));
    // The empty label and revision leave "2.2".
    QCOMPARE(core.versionString(), QStringLiteral("2.2"));
    // The same through the properties the interface reads.
    QCOMPARE(core.property("versionString").toString(), QStringLiteral("2.2"));
    QCOMPARE(core.property("versionCompound").toMap(), compound);
}

void TestVellorCore::resizeAndActivationSignals()
{
    QQuickView view;
    // A core given the application, the view and its engine, so it hears their events.
    auto core = std::make_unique<VellorCore>(qApp, &view, view.engine(), QString(), QString());
    VelloraTest::SignalLog log(core.get());

    QResizeEvent resize(QSize(300, 200), QSize(200, 100));
    QCoreApplication::sendEvent(&view, &resize);
    // The view's resize is bracketed by two signals, in this order.
    QCOMPARE(log.names, (QStringList{ "beforeResize", "afterResize" }));

    log.names.clear();
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(qApp, &deactivate);
    // The change of the flag comes before the deactivation itself.
    QCOMPARE(log.names, (QStringList{ "appActiveChanged", "appDeactivated" }));
    QVERIFY(!core->isAppActive());
    QVERIFY(!core->property("isAppActive").toBool());
    // Every such event, also when the flag stays.
    QCoreApplication::sendEvent(qApp, &deactivate);
    // The repeated event adds two more signals.
    QCOMPARE(log.names.size(), 4);

    log.names.clear();
    QEvent activate(QEvent::ApplicationActivate);
    QCoreApplication::sendEvent(qApp, &activate);
    QCOMPARE(log.names, (QStringList{ "appActiveChanged", "appActivated" }));
    QVERIFY(core->isAppActive());

    // Events of other objects are not the core's business.
    log.names.clear();
    QWindow other;
    // The same resize, sent to another window.
    QCoreApplication::sendEvent(&other, &resize);
    QVERIFY(log.names.isEmpty());

    // After the shut-down the core no longer listens.
    core->shutdown();
    log.names.clear();
    QCoreApplication::sendEvent(&view, &resize);
    QCoreApplication::sendEvent(qApp, &deactivate);
    QVERIFY(log.names.isEmpty());
    // The flag keeps its last value, from the activation above.
    QVERIFY(core->isAppActive());
}

void TestVellorCore::closedWindowStopsLaterDefinitionLines_data()
{
    // Whether the collection's refresh was asked for before the window
    // closed (its start waits for the event loop) or only after it, as the
    // interface asks when its start comes late.
    QTest::addColumn<bool>("refreshAskedFirst");
    QTest::newRow("refresh pending at the close") << true;
    QTest::newRow("refresh asked after the close") << false;
}

void TestVellorCore::closedWindowStopsLaterDefinitionLines()
{
    QFETCH(bool, refreshAskedFirst);
    // Lines that would each count far beyond their time: run, every one
    // ends at the limit and says so.
    QSettings *settings = SettingsGroup::settings();
    // Each line's time limit is set to 1000. The guard removes the setting again on any exit.
    settings->setValue(SQLPlayListPopulator::lineTimeLimitKey(), 1000);
    const auto restore =
            qScopeGuard([settings] { settings->remove(SQLPlayListPopulator::lineTimeLimitKey()); });
    // "#!SQL" makes the definition's lines SQL lines.
    QStringList lines{ QStringLiteral("#!SQL") };
    for (int i = 0; i < 3; ++i) {
        // Counts up to 1000000000000, far beyond any limit if it ever ran.
        lines.append(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                    "FROM n WHERE i < 1000000000000) SELECT count(*) FROM n;"));
    }

    QQuickView view;
    auto core = std::make_unique<VellorCore>(qApp, &view, view.engine(), QString(), QString());
    core->init();
    PlayList *music = core->playListController()->playList(QStringLiteral("playlist"));
    QVERIFY(music);
    // The start's own run must already be over, so the only run still to come is the one asked for
    // below.
    QVERIFY(!music->repopulating());
    QSignalSpy completed(music, &PlayList::repopulationCompleted);
    QSignalSpy shuttingDown(core.get(), &VellorCore::shuttingDown);
    // Shown, so that closing it shuts down the core.
    view.show();

    // Nothing returns to the event loop between the close and the request,
    // so no line can have started before the close.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("time limit")));
    QTest::ignoreMessage(QtWarningMsg,
                         "The SQL lines of playlist playlist were not run: the player is "
                         "quitting");
    music->setDynPlayList(lines);
    if (refreshAskedFirst)
        music->repopulate();
    // The close shuts the core down, which marks the process as quitting.
    view.close();
    QCOMPARE(shuttingDown.size(), 1);
    if (!refreshAskedFirst)
        music->repopulate();

    // The run starts once the event loop gets to it, and ends at once.
    QVERIFY(completed.wait(20000));
    // The definition is kept even though its lines were not run.
    QCOMPARE(music->dynPlayList(), lines);
    // The core goes before the view it watches.
    core.reset();
}

VELLORA_TEST_MAIN(TestVellorCore)
#include "tst_vellorcore.moc"
