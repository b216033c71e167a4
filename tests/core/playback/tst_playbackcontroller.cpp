/*
 * Drives PlaybackController end to end over real playlists, renderers and a fixture media
 * database, with the recording backend logging every call it gets. Each test writes songs as tag
 * files into a temporary folder, identifies and commits them, and attaches a controller whose
 * clock reads clockMs_. It then pushes the controller through its slots and through the backend's
 * own signals (endOfMedia, currentPlayTime, errorMessage), and checks the backend's call log,
 * signal spies and media reread from the database. initTestCase registers the identifier, both
 * backend factories and the suffix-to-backend configurations once for the whole run. init and
 * cleanup rebuild the database, folder and object owner for every test.
 */
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectoverviewfilter.h"
#include "recordingplaybackbackend.h"
#include "singletoncreators.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

// The playback controller over real renderers of real playlists in a media
// database in a temporary folder, playing through the recording backend,
// which stands in for the audio engine. The controller's clock is the test's.
class TestPlaybackController : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests; the registrations it makes stay for the whole run, while init
    // and cleanup run around each test slot.
    void initTestCase();
    void init();
    void cleanup();

    void metaObjectSurface();
    void playOrders_data();
    void playOrders();
    void relativeIndexIsLimited();
    void shuffleWithFixedSeed();
    void randomOrderDrawsEvenly();
    void repeatRandomWraps();
    void reallyRandomKeepsChanging();
    void outOfRangeEnums();
    void toggles_data();
    void toggles();
    void activeItemFoundAgainByMediaID();
    void activeIndexBeyondCount();
    void detachKeepsMediaID();
    void deletedPlayListLeavesNoDanglingPointer();
    void deletedQueueLeavesNoDanglingPointer();
    void queueThenReturnRow();
    void queuePeekLeavesQueue();
    void queueReturnAtLastRow();
    void queuedAfterPrefetchPlaysFirst();
    void prefetchedQueueHeadPlaysOnce();
    void queuedRowChosenToPlay();
    void nextAfterBrowsing_data();
    void nextAfterBrowsing();
    void previousOfAHiddenItem();
    void volume_data();
    void volume();
    void playChosenRow();
    void rowMadeActiveByTheInterface_data();
    void rowMadeActiveByTheInterface();
    void stateBringsBackActiveItemAndVolume();
    void otherFileTypeSwitchesBackend();
    void stopReportRunsNestedStop();
    void stopKeepsIndex();
    void setPlayStatus();
    void restartOrPrevious_data();
    void restartOrPrevious();
    void prefetch_data();
    void prefetch();
    void prefetchNeedsSameBackend();
    void playTimeReportsThrottled();
    void repeatOneAtEnd();
    void resumePositions_data();
    void resumePositions();
    void resumeAtLastPlayPosition();
    void refusedStartRetriesFromEventLoop();
    void refusedStartSaysWhy_data();
    void refusedStartSaysWhy();
    void refusedStartWhilePlaying_data();
    void refusedStartWhilePlaying();
    void retryDroppedByNewerRequest();
    void retryDroppedByStop();
    void stopDropsPendingStart_data();
    void stopDropsPendingStart();
    void newStartDuringPendingStart_data();
    void newStartDuringPendingStart();
    void sixErrorsStopPlayback();
    void errorCounterSurvivesGoodTracks();
    void errorWhileNothingActive();
    void errorDuringPlaybackIsForTheUser();
    void itemCopiedBeforeTemporaryStop();
    void emptyItemPlaysNothing();
    void playCountedAfterTwoSeconds();

private:
    // The fixture's database, rebuilt by init for each test, so media ids and stored play
    // positions never leak from one test into the next.
    MediaDatabase *database() const { return fixture_->database(); }
    // A song of that length (seconds) and suffix; its media id.
    int addSong(const QString &name, int length, const QString &suffix = QStringLiteral("song"),
                const QString &genre = QString());
    // Songs s0..s(count-1), each of that length.
    MediaIDList addSongs(int count, int length);
    // Builds a playlist under owner_ with the given identifier; tests that delete it by hand check
    // what the controller does afterwards.
    PlayList *makePlayList(const QString &identifier, const MediaIDList &ids);
    // Gives the playlist a "main" aspect with a list-view renderer in list order, so row i shows
    // the i-th id passed in; null if the extension is not that renderer type.
    PlayListAspectListViewRenderer *makeRenderer(PlayList *playList);
    // A controller on the test's clock attached to a list of those media.
    PlaybackController *makeController(const MediaIDList &ids);
    // The same behind an overview filter, for browsing by genre; the filter
    // comes back.
    PlayListAspectOverviewFilter *makeBrowsingController(const MediaIDList &ids,
                                                         PlaybackController **controller);
    // The controller's current backend as the recording type, or null when it is some other
    // backend class.
    RecordingPlaybackBackend *backendOf(PlaybackController *controller) const;
    // Only the "play <id>" entries of a backend's call log, in order, so prefetch, seek and stop
    // calls do not disturb comparisons.
    QStringList playCalls(RecordingPlaybackBackend *backend) const;
    // A Media loaded by id from the database, giving what was stored rather than what the
    // controller's own item holds in memory.
    SharedMediaPointer freshMedia(int mediaID);

    // Answers identification for the song and other suffixes (set in initTestCase), which lets
    // addSong's tag files become media.
    TestMediaIdentifier identifier_{ QStringLiteral("PlaybackController"), false };
    // Registered first, so a controller with nothing played yet starts on this backend;
    // metaObjectSurface checks that its name is "Recording".
    RecordingBackendFactory recording_{ QStringLiteral("Recording") };
    // Also a recording factory, so after a switch to it backendOf and playCalls still read the new
    // backend's log.
    RecordingBackendFactory other_{ QStringLiteral("Other") };
    // Recreated in init and reset in cleanup after owner_, so playlists and controllers built on
    // the database are gone before it is.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    // Holds the song files; addSong and refusedStartSaysWhy write into it, and some tests remove
    // or replace files there after the scan.
    std::unique_ptr<QTemporaryDir> folder_;
    // Parent of every playlist and controller a test makes; resetting it in cleanup deletes them
    // all at once.
    std::unique_ptr<QObject> owner_;
    // Set by makeController or makeBrowsingController to the last renderer made;
    // deletedPlayListLeavesNoDanglingPointer clears it by hand once the playlist is gone.
    PlayListAspectListViewRenderer *renderer_ = nullptr;
    // The last main playlist made; tests change its contents (append, delete, repopulate) under an
    // attached controller.
    PlayList *playList_ = nullptr;
    // The time every controller built here reads; tests add to it to cross the update throttle,
    // the restart threshold and the prefetch point.
    qint64 clockMs_ = 0;
};

void TestPlaybackController::initTestCase()
{
    // Both suffixes are fully identified, so either kind of file reaches the database with its
    // title, genre and length.
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    identifier_.setAnswer(QStringLiteral("other"), TestMediaIdentifier::Everything);
    // Registered with the identifier registry before the singletons are created and before any
    // media is identified in init or the tests.
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
    initializeSingletons(singletonCreators());
    // Registration order sets the default: "Recording" comes first, so it is the backend a fresh
    // controller gets.
    PlaybackBackendRegistry::instance()->registerFactory(&recording_);
    PlaybackBackendRegistry::instance()->registerFactory(&other_);
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    // Defaults first, then the two suffix mappings, and only then the supported-extension list is
    // rebuilt so it includes them.
    configurations->setupDefaults();
    configurations->addConfiguration(QStringLiteral("song"), QStringLiteral("Recording"));
    configurations->addConfiguration(QStringLiteral("other"), QStringLiteral("Other"));
    configurations->rebuildSupportedExtensions();
}

void TestPlaybackController::init()
{
    // A fresh database per test; QVERIFY stops the test at once if the fixture could not be
    // opened.
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // A new owner per test, deleted first in cleanup, so controllers from the previous test are
    // gone.
    owner_ = std::make_unique<QObject>();
    renderer_ = nullptr;
    playList_ = nullptr;
    // A fixed starting time; tests only ever add to it, so every elapsed time they check is the
    // sum of their own increments.
    clockMs_ = 1000000;
}

void TestPlaybackController::cleanup()
{
    owner_.reset();
    fixture_.reset();
    folder_.reset();
}

int TestPlaybackController::addSong(const QString &name, int length, const QString &suffix,
                                    const QString &genre)
{
    // The file is <name>.<suffix> in the test folder; the suffix picks the backend through the
    // configurations set up in initTestCase.
    const QString path = folder_->filePath(name + QLatin1Char('.') + suffix);
    // Tag file read by the test identifier: a title, a length in seconds and, when given, a genre,
    // one "KEY=value" line each. addSong("s1", 200) writes "TITLE=s1", "@length=200".
    QByteArray tags = "TITLE=" + name.toUtf8() + "\n@length=" + QByteArray::number(length) + "\n";
    if (!genre.isEmpty())
        tags += "GENRE=" + genre.toUtf8() + "\n";
    // A file that cannot be written yields media id 0, which later comparisons against real ids
    // will reject.
    if (!VelloraTest::writeFile(path, tags))
        return 0;
    // Identify reads the file into the media and commit stores it; the id is only known after the
    // commit.
    Media media(database());
    media.identify(path);
    media.commit();
    return media.mediaID();
}

MediaIDList TestPlaybackController::addSongs(int count, int length)
{
    MediaIDList ids;
    // The batch of adds runs between beginUpdate and endUpdate. addSongs(3, 200) returns the ids
    // of s0, s1 and s2 in that order, each 200 s long.
    database()->beginUpdate();
    for (int i = 0; i < count; ++i)
        ids.append(addSong(QStringLiteral("s%1").arg(i), length));
    database()->endUpdate();
    return ids;
}

PlayList *TestPlaybackController::makePlayList(const QString &identifier, const MediaIDList &ids)
{
    auto *playList = new PlayList(owner_.get(), database(), identifier);
    // An empty list skips the append, which leaves a playlist with no rows for
    // emptyItemPlaysNothing.
    if (!ids.isEmpty())
        playList->appendMediaIDs(ids);
    return playList;
}

PlayListAspectListViewRenderer *TestPlaybackController::makeRenderer(PlayList *playList)
{
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    // The renderer is found by extension name; qobject_cast gives null if the extension is another
    // type, and then the sort step is skipped.
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    // SortNone keeps list order, so row i of the renderer is ids[i]; most expected rows in the
    // tests rely on this.
    if (renderer)
        renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    return renderer;
}

PlaybackController *TestPlaybackController::makeController(const MediaIDList &ids)
{
    // Overwrites playList_ and renderer_, so a test that calls this twice keeps only the second
    // list in those fields.
    playList_ = makePlayList(QStringLiteral("pl_main"), ids);
    renderer_ = makeRenderer(playList_);
    auto *controller = new PlaybackController(owner_.get());
    // The lambda reads clockMs_ on every call, so later increments in a test reach the controller
    // without resetting its clock.
    controller->setClock([this] { return clockMs_; });
    // Seed 7 makes the random play orders repeatable; shuffleWithFixedSeed builds a twin with the
    // same seed and expects the same round.
    controller->setShuffleSeed(7);
    // Clock and seed are set before attaching, so they are in place for the first index the
    // controller works out from the list.
    controller->attachTo(renderer_);
    return controller;
}

PlayListAspectOverviewFilter *
TestPlaybackController::makeBrowsingController(const MediaIDList &ids,
                                               PlaybackController **controller)
{
    playList_ = makePlayList(QStringLiteral("pl_main"), ids);
    // One aspect carries both the filter and the renderer, so choosing a genre in the filter
    // changes the rows the controller sees.
    auto *aspect = new PlayListAspect(playList_, QStringLiteral("main"));
    auto *filter = qobject_cast<PlayListAspectOverviewFilter *>(
            aspect->appendExtension(QStringLiteral("OverviewFilter")));
    renderer_ = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    // A null return makes the caller's QVERIFY(filter) fail before anything is played.
    if (!filter || !renderer_)
        return nullptr;
    renderer_->setSortParams(PlayListAspectListViewRenderer::SortNone);
    // The aspect is updated once both extensions exist, before the controller attaches; unlike
    // makeController, no shuffle seed is set here.
    aspect->update();
    *controller = new PlaybackController(owner_.get());
    (*controller)->setClock([this] { return clockMs_; });
    (*controller)->attachTo(renderer_);
    return filter;
}

RecordingPlaybackBackend *TestPlaybackController::backendOf(PlaybackController *controller) const
{
    // qobject_cast answers null when the controller runs a backend that is not a
    // RecordingPlaybackBackend.
    return qobject_cast<RecordingPlaybackBackend *>(controller->playbackBackend());
}

QStringList TestPlaybackController::playCalls(RecordingPlaybackBackend *backend) const
{
    QStringList plays;
    // Keeps only entries starting with "play " with its space: ["stop", "play 5", "prefetchNext
    // 6"] gives ["play 5"].
    for (const QString &call : backend->calls)
        if (call.startsWith(QLatin1String("play ")))
            plays.append(call);
    return plays;
}

SharedMediaPointer TestPlaybackController::freshMedia(int mediaID)
{
    // Read from the database file, not from the item the controller holds.
    SharedMediaPointer media(new Media(database()));
    // Only the id is set before load, so everything else comes from the stored row for that id.
    media->setMediaID(mediaID);
    media->load();
    return media;
}

static QString play(int mediaID)
{
    // The log line the recording backend writes for a play call, e.g. play(12) is "play 12".
    return QStringLiteral("play %1").arg(mediaID);
}

void TestPlaybackController::metaObjectSurface()
{
    const QMetaObject &meta = PlaybackController::staticMetaObject;
    // Property names an interface binds to by string; each must be on the meta-object, and a
    // missing one is named in the failure message.
    const char *properties[] = { "aspectSource",
                                 "activeItemIndex",
                                 "activeMediaID",
                                 "activeItemSet",
                                 "activeItem",
                                 "playStatus",
                                 "playOrder",
                                 "randomMode",
                                 "isRepeatOneActivated",
                                 "isRepeatAllActivated",
                                 "isRandomActivated",
                                 "minimalUpdateInterval",
                                 "minimalMediaLengthForResuming",
                                 "supportsVolume",
                                 "volume",
                                 "playbackQueue" };
    for (const char *name : properties)
        QVERIFY2(meta.indexOfProperty(name) >= 0, name);

    // The enum values are pinned because tests elsewhere pass them as plain ints (toggles_data,
    // outOfRangeEnums) and these checks keep those numbers honest.
    const QMetaEnum order = meta.enumerator(meta.indexOfEnumerator("PlayOrder"));
    QCOMPARE(order.keyToValue("PlayOrderRepeatRandom"), 4);
    QCOMPARE(order.keyToValue("PlayOrderMax"), 5);
    const QMetaEnum status = meta.enumerator(meta.indexOfEnumerator("PlayStatus"));
    QCOMPARE(status.keyToValue("PlayStatusPaused"), 2);
    const QMetaEnum mode = meta.enumerator(meta.indexOfEnumerator("RandomMode"));
    QCOMPARE(mode.keyToValue("RandomModeReallyRandom"), 1);

    // Slots and invokable methods are looked up by normalized signature, so a changed parameter
    // list fails here too.
    QVERIFY(meta.indexOfSlot("restartCurrentPlaybackOrPlayPreviousItem()") >= 0);
    QVERIFY(meta.indexOfSignal("activeItemHasLastPlayPosition(int)") >= 0);
    QVERIFY(meta.indexOfMethod("relativeActiveItemIndex(int,bool)") >= 0);
    QVERIFY(meta.indexOfMethod("resumeAtLastPlayPosition()") >= 0);

    // The first registered factory's backend, set up with the stored values.
    PlaybackController controller;
    QCOMPARE(controller.backendName(), QStringLiteral("Recording"));
    QVERIFY(backendOf(&controller));
    // Defaults with nothing attached: volume 100, a 500 ms update interval, a 600 s minimum length
    // for resuming, no active row and a stopped status.
    QCOMPARE(controller.volume(), 100);
    QCOMPARE(controller.minimalUpdateInterval(), 500);
    QCOMPARE(controller.minimalMediaLengthForResuming(), 600);
    QCOMPARE(controller.activeItemIndex(), -1);
    QVERIFY(!controller.activeItemSet());
    QCOMPARE(controller.playStatus(), PlaybackController::PlayStatusStopped);
}

void TestPlaybackController::playOrders_data()
{
    // One test row: play order, number of songs, active row set on the controller, selected row on
    // the renderer, and the expected next and previous rows.
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");

    const int normal = PlaybackController::PlayOrderNormal;
    const int all = PlaybackController::PlayOrderRepeatAll;
    const int one = PlaybackController::PlayOrderRepeatOne;
    const int random = PlaybackController::PlayOrderRandom;
    const int repeatRandom = PlaybackController::PlayOrderRepeatRandom;
    QTest::newRow("normal, middle") << normal << 5 << 2 << 0 << 3 << 1;
    QTest::newRow("normal, last row ends") << normal << 5 << 4 << 0 << -1 << 3;
    QTest::newRow("normal, nothing before the first") << normal << 5 << 0 << 0 << 1 << -1;
    // With no active row, normal order answers the selected row for both next and previous:
    // selected 3 gives 3 and 3.
    QTest::newRow("normal, no active row: the selected row itself")
            << normal << 5 << -1 << 3 << 3 << 3;
    QTest::newRow("repeat all, last wraps") << all << 5 << 4 << 0 << 0 << 3;
    // Repeat all wraps both ways: from row 0 of 5, previous is row 4; from row 4, next is row 0.
    QTest::newRow("repeat all, first wraps back") << all << 5 << 0 << 0 << 1 << 4;
    QTest::newRow("repeat one, the active row") << one << 5 << 2 << 0 << 2 << 2;
    QTest::newRow("repeat one, no active row: the selected") << one << 5 << -1 << 3 << 3 << 3;
    // Random order with a single row has no other row left to pick, so both directions end with
    // -1; repeat random plays that row again.
    QTest::newRow("random, one row ends") << random << 1 << 0 << 0 << -1 << -1;
    QTest::newRow("repeat random, one row again") << repeatRandom << 1 << 0 << 0 << 0 << 0;
}

void TestPlaybackController::playOrders()
{
    QFETCH(int, order);
    QFETCH(int, rows);
    QFETCH(int, active);
    QFETCH(int, selected);
    QFETCH(int, next);
    QFETCH(int, previous);

    PlaybackController *controller = makeController(addSongs(rows, 200));
    QVERIFY(renderer_);
    // The selection is checked before use, so a failure here points to the renderer and not to the
    // controller's answer.
    renderer_->setSelectedItemIndex(selected);
    QCOMPARE(renderer_->selectedItemIndex(), selected);
    // The order is set before the active row, then next and previous are read without moving
    // anything.
    controller->setPlayOrder(PlaybackController::PlayOrder(order));
    controller->setActiveItemIndex(active);
    QCOMPARE(controller->nextActiveItemIndex(), next);
    QCOMPARE(controller->previousActiveItemIndex(), previous);
}

void TestPlaybackController::relativeIndexIsLimited()
{
    PlaybackController *controller = makeController(addSongs(5, 200));
    controller->setActiveItemIndex(1);
    // Offsets are clamped to the rows there are: from row 1 of 5, -3 gives 0, +10 gives 4 and 0
    // stays at 1.
    QCOMPARE(controller->relativeActiveItemIndex(-3), 0);
    QCOMPARE(controller->relativeActiveItemIndex(10), 4);
    QCOMPARE(controller->relativeActiveItemIndex(0), 1);
    // With no list attached, next answers -1 and previousItem gives null.
    controller->detach();
    QCOMPARE(controller->nextActiveItemIndex(), -1);
    QVERIFY(!controller->previousItem(false));
}

void TestPlaybackController::shuffleWithFixedSeed()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    // Making row 7 active opens a shuffle round over the ten rows.
    controller->setActiveItemIndex(7);

    // Peeking does not move along the table.
    const int first = controller->nextActiveItemIndex(false);
    QCOMPARE(controller->nextActiveItemIndex(false), first);
    QVERIFY(first != 7);

    // One round visits every other row once, then ends.
    QList<int> round;
    // Nine steps cover the nine rows other than 7; the tenth step in plain random order ends the
    // round with -1.
    for (int i = 0; i < 9; ++i)
        round.append(controller->nextActiveItemIndex(true));
    QCOMPARE(round.first(), first);
    QCOMPARE(controller->nextActiveItemIndex(true), -1);
    QList<int> sorted = round;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, (QList<int>{ 0, 1, 2, 3, 4, 5, 6, 8, 9 }));
    // Going back walks the table backwards, to the row that opened it.
    QCOMPARE(controller->previousActiveItemIndex(true), round.at(7));

    // The same seed shuffles the same way.
    auto *twin = new PlaybackController(owner_.get());
    twin->setShuffleSeed(7);
    twin->attachTo(renderer_);
    twin->setPlayOrder(PlaybackController::PlayOrderRandom);
    twin->setActiveItemIndex(7);
    QList<int> twinRound;
    for (int i = 0; i < 9; ++i)
        twinRound.append(twin->nextActiveItemIndex(true));
    QCOMPARE(twinRound, round);
}

// The shuffle and the random steps take the standard uniform distributions
// over the controller's generator: the remainder of a raw draw would favour
// some rows over others.
void TestPlaybackController::randomOrderDrawsEvenly()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    // The new seed replaces the 7 set by makeController before the order and the active row start
    // the round.
    controller->setShuffleSeed(1234);
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    controller->setActiveItemIndex(4);

    // The expected round: rows 0..9 shuffled by std::shuffle over mt19937 seeded 1234, then the
    // active row 4 swapped to the front, since it opens the round; the controller's nine steps
    // must match the rest in order.
    std::vector<int> expected(10);
    std::iota(expected.begin(), expected.end(), 0);
    std::mt19937 generator(1234);
    std::shuffle(expected.begin(), expected.end(), generator);
    std::iter_swap(std::find(expected.begin(), expected.end(), 4), expected.begin());
    std::vector<int> round;
    round.reserve(9);
    for (int i = 0; i < 9; ++i)
        round.push_back(controller->nextActiveItemIndex(true));
    QCOMPARE(round, std::vector<int>(expected.begin() + 1, expected.end()));

    // In really random mode each step is one draw of uniform_int_distribution(0, 9) over the
    // generator, so ten rows map to 0..9.
    controller->setRandomMode(PlaybackController::RandomModeReallyRandom);
    // Seeding after switching modes restarts the generator, so the controller's draws line up one
    // by one with a fresh mt19937(99).
    controller->setShuffleSeed(99);
    std::mt19937 steps(99);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(controller->nextActiveItemIndex(true),
                 std::uniform_int_distribution<int>(0, 9)(steps));
}

void TestPlaybackController::repeatRandomWraps()
{
    PlaybackController *controller = makeController(addSongs(4, 200));
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatRandom);
    // From row 2 of 4 the round visits 0, 1 and 3 in some order; a set is compared, so the order
    // within the round does not matter.
    controller->setActiveItemIndex(2);
    QSet<int> seen;
    for (int i = 0; i < 3; ++i)
        seen.insert(controller->nextActiveItemIndex(true));
    QCOMPARE(seen, (QSet<int>{ 0, 1, 3 }));
    // Past the end of the table: its start, the row that was active.
    QCOMPARE(controller->nextActiveItemIndex(true), 2);
}

void TestPlaybackController::reallyRandomKeepsChanging()
{
    PlaybackController *controller = makeController(addSongs(10, 200));
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    controller->setRandomMode(PlaybackController::RandomModeReallyRandom);
    // Fifty draws over ten rows with seed 7; every row must be in range, and the spread of
    // distinct rows is checked after the loop.
    controller->setActiveItemIndex(9);
    QSet<int> seen;
    for (int i = 0; i < 50; ++i) {
        const int row = controller->nextActiveItemIndex(true);
        QVERIFY(row >= 0 && row < 10);
        seen.insert(row);
    }
    // Every step picks anew; a generator seeded again at each step would
    // answer the same row all along.
    QVERIFY2(seen.size() > 3, qPrintable(QString::number(seen.size())));
}

void TestPlaybackController::outOfRangeEnums()
{
    PlaybackController *controller = makeController(addSongs(3, 200));
    QSignalSpy orders(controller, &PlaybackController::playOrderChanged);
    // 9 is clamped to 4, the last order below PlayOrderMax, and -2 to 0; each clamp is a change,
    // so two signals arrive.
    controller->setPlayOrder(PlaybackController::PlayOrder(9));
    QCOMPARE(int(controller->playOrder()), 4);
    controller->setPlayOrder(PlaybackController::PlayOrder(-2));
    QCOMPARE(int(controller->playOrder()), 0);
    QCOMPARE(orders.count(), 2);

    // Other random modes are kept as they are and pick at random.
    controller->setPlayOrder(PlaybackController::PlayOrderRandom);
    // Random mode 5 is stored as is and still gives a valid next row; a negative mode such as -3
    // becomes 0.
    controller->setRandomMode(PlaybackController::RandomMode(5));
    QCOMPARE(int(controller->randomMode()), 5);
    QVERIFY(controller->nextActiveItemIndex() >= 0);
    controller->setRandomMode(PlaybackController::RandomMode(-3));
    QCOMPARE(int(controller->randomMode()), 0);

    // Through the property, as the interface writes it.
    QVERIFY(controller->setProperty("randomMode", 7));
    QCOMPARE(controller->property("randomMode").toInt(), 7);
}

void TestPlaybackController::toggles_data()
{
    // Start and expected are PlayOrder values: 0 normal, 1 repeat all, 2 repeat one, 3 random, 4
    // repeat random, as the flag checks in toggles() read them.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("announced");

    const QString order = QStringLiteral("togglePlayOrder");
    const QString repeat = QStringLiteral("toggleRepeatPlayOrder");
    const QString random = QStringLiteral("toggleRandomPlayOrder");
    QTest::newRow("order: normal") << 0 << order << 1 << true;
    QTest::newRow("order: repeat random to normal") << 4 << order << 0 << true;
    // The repeat toggle cycles 0, 1, 2, 0 while not random and swaps 3 and 4 while random.
    QTest::newRow("repeat: normal") << 0 << repeat << 1 << true;
    QTest::newRow("repeat: all") << 1 << repeat << 2 << true;
    QTest::newRow("repeat: one") << 2 << repeat << 0 << true;
    QTest::newRow("repeat: random") << 3 << repeat << 4 << true;
    QTest::newRow("repeat: repeat random") << 4 << repeat << 3 << true;
    // The random toggle adds or removes random and keeps repeat all: 0 to 3, 1 to 4, 3 to 0, 4 to
    // 1. Repeat one is left alone, with no signal.
    QTest::newRow("random: normal") << 0 << random << 3 << true;
    QTest::newRow("random: all") << 1 << random << 4 << true;
    QTest::newRow("random: random") << 3 << random << 0 << true;
    QTest::newRow("random: repeat random") << 4 << random << 1 << true;
    QTest::newRow("random: repeat one stays") << 2 << random << 2 << false;
}

void TestPlaybackController::toggles()
{
    QFETCH(int, start);
    QFETCH(QString, toggle);
    QFETCH(int, expected);
    QFETCH(bool, announced);

    // A controller with no list; only its order and flags are checked.
    PlaybackController controller;
    controller.setPlayOrder(PlaybackController::PlayOrder(start));
    // The spy is made after the initial setPlayOrder, so only the toggle's own signal is counted.
    QSignalSpy spy(&controller, &PlaybackController::playOrderChanged);
    // The toggle is called by name through the meta-object, the way an interface reaches a slot.
    QVERIFY(QMetaObject::invokeMethod(&controller, toggle.toLatin1().constData()));
    QCOMPARE(int(controller.playOrder()), expected);
    QCOMPARE(spy.count(), announced ? 1 : 0);
    // The three flags must agree with the resulting order value: random for 3 and 4, repeat all
    // for 1 and 4, repeat one for 2.
    QCOMPARE(controller.isRandomActivated(), expected == 3 || expected == 4);
    QCOMPARE(controller.isRepeatAllActivated(), expected == 1 || expected == 4);
    QCOMPARE(controller.isRepeatOneActivated(), expected == 2);
}

void TestPlaybackController::activeItemFoundAgainByMediaID()
{
    const MediaIDList ids = addSongs(2, 200);
    // A B A': A' shows the media of A.
    const MediaIDList rows{ ids.at(0), ids.at(1), ids.at(0) };
    PlaybackController *controller = makeController(rows);
    controller->setActiveItemIndex(0);
    QCOMPARE(controller->activeItemIndex(), 0);

    // Re-populated: new playlist ids for every row.
    QSignalSpy changes(controller, &PlaybackController::activeItemChanged);
    // Collects the current playlist ids so that exactly these rows can be deleted after the copies
    // are appended.
    PlayListIDList oldRows;
    for (const PlayListItem *item : renderer_->items())
        oldRows.append(item->playListID());
    // Between lockUpdates and unlockUpdates the rows are appended again and the old ones deleted,
    // so every row ends up with a new, higher playlist id.
    playList_->lockUpdates();
    playList_->appendMediaIDs(rows);
    playList_->deletePlayListIDs(oldRows);
    playList_->unlockUpdates();
    QVERIFY(renderer_->items().at(0)->playListID() > oldRows.last());
    QVERIFY(changes.count() >= 1);
    // Of the two new rows with A's media, the controller settles on row 2, and the last
    // activeItemChanged carries 2 as its first argument.
    QCOMPARE(controller->activeItemIndex(), 2);
    QCOMPARE(controller->activeMediaID(), ids.at(0));
    QCOMPARE(changes.last().at(0).toInt(), 2);
}

void TestPlaybackController::activeIndexBeyondCount()
{
    PlaybackController *controller = makeController(addSongs(10, 200));
    controller->setActiveItemIndex(3);
    QSignalSpy changes(controller, &PlaybackController::activeItemChanged);
    // Row 12 is past the ten rows, so the index becomes -1; the signal carries the new and old
    // index, here -1 and 3.
    controller->setActiveItemIndex(12);
    QCOMPARE(controller->activeItemIndex(), -1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0), (QVariantList{ -1, 3 }));
    // Announced also without a change.
    controller->setActiveItemIndex(-1);
    QCOMPARE(changes.count(), 2);
}

void TestPlaybackController::detachKeepsMediaID()
{
    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    QSignalSpy sources(controller, &PlaybackController::aspectSourceChanged);
    controller->setActiveItemIndex(1);
    // Detaching clears the source and the row index but keeps the active item with its media id;
    // its playlist id reads 0.
    controller->detach();
    QCOMPARE(sources.count(), 1);
    QVERIFY(!controller->aspectSource());
    QCOMPARE(controller->activeItemIndex(), -1);
    QVERIFY(controller->activeItemSet());
    QCOMPARE(controller->activeMediaID(), ids.at(1));
    QCOMPARE(controller->activePlayListItem()->playListID(), 0);

    // Attaching again finds it by its media.
    controller->attachTo(renderer_);
    QCOMPARE(controller->activeItemIndex(), 1);
    // The same renderer again: detached and attached.
    controller->attachTo(renderer_);
    QCOMPARE(sources.count(), 4);
}

void TestPlaybackController::deletedPlayListLeavesNoDanglingPointer()
{
    PlaybackController *controller = makeController(addSongs(3, 200));
    controller->setActiveItemIndex(1);
    QSignalSpy sources(controller, &PlaybackController::aspectSourceChanged);
    // The renderer goes with its playlist, so the test drops its own pointer; the controller
    // notices, with one aspectSourceChanged.
    delete playList_;
    renderer_ = nullptr;
    QCOMPARE(sources.count(), 1);
    QVERIFY(!controller->aspectSource());
    QCOMPARE(controller->activeItemIndex(), -1);
    QCOMPARE(controller->nextActiveItemIndex(), -1);
    QVERIFY(!controller->nextItem(true));
    // The active item object outlives the list, so calls that use it do not go through the deleted
    // renderer.
    QVERIFY(controller->activePlayListItem());
    // Playing the current item and detaching after the deletion must work with nothing attached,
    // and detach sends no further signal.
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    controller->detach();
    QCOMPARE(sources.count(), 1);
}

void TestPlaybackController::deletedQueueLeavesNoDanglingPointer()
{
    const MediaIDList ids = addSongs(4, 200);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3) });
    QSignalSpy queues(controller, &PlaybackController::playbackQueueChanged);
    // Setting the same queue twice announces only once.
    controller->setPlaybackQueue(queue);
    controller->setPlaybackQueue(queue);
    QCOMPARE(queues.count(), 1);
    controller->setActiveItemIndex(0);
    // With a queue set, the peeked next item is the queue head, ahead of row 1.
    QCOMPARE(controller->nextItem(false)->mediaID(), ids.at(3));

    // Deleting the queue clears the controller's pointer and is announced; next falls back to the
    // list, row 1 after active row 0.
    delete queue;
    QCOMPARE(queues.count(), 2);
    QVERIFY(!controller->playbackQueue());
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(1));
}

void TestPlaybackController::queueThenReturnRow()
{
    const MediaIDList ids = addSongs(12, 200);
    PlaybackController *controller = makeController(ids.mid(0, 10));
    // Ten list rows plus a queue of songs 10 and 11; row 3 is the one playing when the queue
    // starts.
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(10), ids.at(11) });
    controller->setPlaybackQueue(queue);
    controller->setActiveItemIndex(3);

    // Taking the next item pops the queue head.
    PlayListItem *item = controller->nextItem(true);
    QVERIFY(item);
    QCOMPARE(item->mediaID(), ids.at(10));
    // A queued item made active has no row in the list, so the index is -1 while the media id is
    // that of song 10.
    controller->setActiveItem(item);
    QCOMPARE(controller->activeItemIndex(), -1);
    QCOMPARE(controller->activeMediaID(), ids.at(10));
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(11));
    // Both queued items are taken, so the queue is empty.
    QCOMPARE(queue->effectiveItemCount(), 0);
    // Back to the row after the one that played when the queue began, in
    // list order whatever the play order.
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatOne);
    // The return row is 3 + 1 = 4, and it comes even though repeat one would otherwise replay the
    // active item.
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(4));
    // The return row is used once.
    controller->setPlayOrder(PlaybackController::PlayOrderNormal);
    // After the return row is used, next comes from the active row again: row 6 gives row 7.
    controller->setActiveItemIndex(6);
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(7));
}

void TestPlaybackController::queuePeekLeavesQueue()
{
    const MediaIDList ids = addSongs(5, 200);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3), ids.at(4) });
    controller->setPlaybackQueue(queue);
    controller->setActiveItemIndex(0);
    // Peeking twice with false gives the same head and leaves both items in the queue.
    QCOMPARE(controller->nextItem(false)->mediaID(), ids.at(3));
    QCOMPARE(controller->nextItem(false)->mediaID(), ids.at(3));
    QCOMPARE(queue->effectiveItemCount(), 2);
}

void TestPlaybackController::queueReturnAtLastRow()
{
    const MediaIDList ids = addSongs(4, 200);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3) });
    controller->setPlaybackQueue(queue);
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatAll);
    controller->setActiveItemIndex(2);
    // From the last row 2 the queue item plays; the return row after row 2 is past the end, and
    // even under repeat all nextItem then answers null instead of wrapping to row 0.
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(3));
    QVERIFY(!controller->nextItem(true));
}

// The next row was handed to the backend at the start of a short track; a
// track queued after that plays first, and the row follows it.
void TestPlaybackController::queuedAfterPrefetchPlaysFirst()
{
    // 15 s songs are handed to the backend at the start, so row 1 is already prefetched when row 0
    // starts.
    const MediaIDList ids = addSongs(4, 15);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    RecordingPlaybackBackend *backend = backendOf(controller);
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), {});
    controller->setPlaybackQueue(queue);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QVERIFY(backend->calls.contains(QStringLiteral("prefetchNext %1").arg(ids.at(1))));

    // The queue gets song 3 after row 1 was handed over; at the end song 3 plays, leaves the queue
    // and becomes active.
    queue->appendMediaIDs(MediaIDList{ ids.at(3) });
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(0)), play(ids.at(3)) }));
    QCOMPARE(queue->effectiveItemCount(), 0);
    QCOMPARE(controller->activeMediaID(), ids.at(3));
    // The next end plays row 1, the row after the one that played before the queue.
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend).last(), play(ids.at(1)));
}

// The head of the queue, handed to the backend in advance, is taken out of
// the queue when it plays and does not play again.
void TestPlaybackController::prefetchedQueueHeadPlaysOnce()
{
    const MediaIDList ids = addSongs(5, 15);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    RecordingPlaybackBackend *backend = backendOf(controller);
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3), ids.at(4) });
    controller->setPlaybackQueue(queue);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // The queue head, song 3, is what gets handed over at the start instead of row 1.
    QVERIFY(backend->calls.contains(QStringLiteral("prefetchNext %1").arg(ids.at(3))));

    // Three ends give song 3, song 4 and then row 1, with each queued song played once.
    for (int i = 0; i < 3; ++i)
        emit backend->endOfMedia();
    QCOMPARE(playCalls(backend),
             (QStringList{ play(ids.at(0)), play(ids.at(3)), play(ids.at(4)), play(ids.at(1)) }));
    QCOMPARE(queue->effectiveItemCount(), 0);
}

// A queued row chosen in the queue plays at once and leaves the queue; the
// rest of the queue follows, then the row after the one that played before.
void TestPlaybackController::queuedRowChosenToPlay()
{
    const MediaIDList ids = addSongs(8, 200);
    PlaybackController *controller = makeController(ids.mid(0, 5));
    RecordingPlaybackBackend *backend = backendOf(controller);
    PlayList *queue =
            makePlayList(QStringLiteral("playback_queue"), { ids.at(5), ids.at(6), ids.at(7) });
    controller->setPlaybackQueue(queue);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // An id that matches no queued item is refused and nothing new plays.
    QVERIFY(!controller->playQueuedItem(0));
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    // The playlist id of the second queued item, song 6.
    const int chosen = queue->items().at(1)->playListID();
    // Choosing it plays song 6 at once and takes it out of the queue, leaving songs 5 and 7.
    QVERIFY(controller->playQueuedItem(chosen));
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(1)), play(ids.at(6)) }));
    QCOMPARE(controller->activeMediaID(), ids.at(6));
    QCOMPARE(mediaIDsFromItemList(queue->items()), (MediaIDList{ ids.at(5), ids.at(7) }));
    // The same id is gone from the queue now, so a second call is refused.
    QVERIFY(!controller->playQueuedItem(chosen));

    // Three ends play the rest of the queue, songs 5 and 7, then row 2, the row after row 1 that
    // played before.
    for (int i = 0; i < 3; ++i)
        emit backend->endOfMedia();
    QCOMPARE(playCalls(backend),
             (QStringList{ play(ids.at(1)), play(ids.at(6)), play(ids.at(5)), play(ids.at(7)),
                           play(ids.at(2)) }));
    QCOMPARE(queue->effectiveItemCount(), 0);
}

void TestPlaybackController::volume_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("announced");

    // Up and down step by 5 and are clamped to 0..100: 50 goes down to 45, 98 up to 100 and 3 down
    // to 0. No signal comes when the value stays the same.
    QTest::newRow("up from 98") << 98 << QStringLiteral("up") << 100 << true;
    QTest::newRow("up at 100") << 100 << QStringLiteral("up") << 100 << false;
    QTest::newRow("down from 3") << 3 << QStringLiteral("down") << 0 << true;
    QTest::newRow("down from 50") << 50 << QStringLiteral("down") << 45 << true;
    // Setting clamps the same way: 140 gives 100 and -5 gives 0; setting 40 again sends nothing.
    QTest::newRow("set above") << 40 << QStringLiteral("set 140") << 100 << true;
    QTest::newRow("set below") << 40 << QStringLiteral("set -5") << 0 << true;
    QTest::newRow("set same") << 40 << QStringLiteral("set 40") << 40 << false;
}

void TestPlaybackController::volume()
{
    QFETCH(int, start);
    QFETCH(QString, operation);
    QFETCH(int, expected);
    QFETCH(bool, announced);

    PlaybackController controller;
    // The starting volume is set before the spy, so only the operation's own signal is counted.
    controller.setVolume(start);
    QSignalSpy spy(&controller, &PlaybackController::volumeChanged);
    if (operation == QLatin1String("up"))
        controller.volumeUp();
    else if (operation == QLatin1String("down"))
        controller.volumeDown();
    else
        controller.setVolume(operation.mid(4).toInt());
    QCOMPARE(controller.volume(), expected);
    QCOMPARE(spy.count(), announced ? 1 : 0);
    if (announced)
        QCOMPARE(spy.at(0).at(0).toInt(), expected);
    // The recording backend knows no volume.
    QVERIFY(!controller.supportsVolume());
}

void TestPlaybackController::playChosenRow()
{
    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QVERIFY(backend);

    QStringList order;
    // note(text) returns a slot that appends text, so the list records the order in which the
    // signals arrive.
    const auto note = [&order](const char *text) { return [&order, text] { order << text; }; };
    connect(controller, &PlaybackController::stoppingPlayback, this, note("stopping"));
    connect(controller, &PlaybackController::playbackStopped, this, note("stopped"));
    connect(controller, &PlaybackController::activeItemChanged, this, note("active"));
    connect(controller, &PlaybackController::startingPlayback, this, note("starting"));
    connect(controller, &PlaybackController::playStatusChanged, this, note("status"));
    connect(controller, &PlaybackController::playbackStarted, this, note("started"));
    connect(controller, &PlaybackController::currentPlayTime, this, note("time"));
    QSignalSpy active(controller, &PlaybackController::activeItemChanged);

    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Playing a chosen row stops first, then changes the active item, starts, updates the status,
    // reports started and sends a first play time.
    QCOMPARE(order,
             (QStringList{ "stopping", "stopped", "active", "starting", "status", "started",
                           "time" }));
    // activeItemChanged carries the new row 1 and the old -1.
    QCOMPARE(active.at(0), (QVariantList{ 1, -1 }));
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    QVERIFY(controller->activeItemSet());
    // activeItem is a variant map whose "mediaID" entry holds the playing media's id.
    QCOMPARE(controller->activeItem().toMap().value(QStringLiteral("mediaID")).toInt(), ids.at(1));

    // Toggling pauses and resumes; the backend answers for the status.
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPaused);
    controller->pauseCurrentPlayback();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPaused);
    controller->startCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);

    // Of the five seek calls, only setAbsoluteSeconds emits playbackSeekedToAbsoluteSeconds, with
    // 30; the one-second seeks go to the backend as relative seeks of +1 and -1.
    QSignalSpy seeks(controller, &PlaybackController::playbackSeekedToAbsoluteSeconds);
    backend->calls.clear();
    controller->setAbsoluteSeconds(30);
    controller->setRelativeSeconds(-4);
    controller->setAbsolutePercentage(50);
    controller->seekForwardOneSecond();
    controller->seekBackwardOneSecond();
    QCOMPARE(backend->calls,
             (QStringList{ "seekAbsoluteSeconds 30", "seekRelativeSeconds -4",
                           "seekAbsolutePercentage 50", "seekRelativeSeconds 1",
                           "seekRelativeSeconds -1" }));
    QCOMPARE(seeks.count(), 1);
    QCOMPARE(seeks.at(0).at(0).toInt(), 30);

    // Passed on as they come.
    QSignalSpy started(controller, &PlaybackController::newMediaStarted);
    QSignalSpy streaming(controller, &PlaybackController::streamingStateChanged);
    // Backend signals are passed on with their arguments; the third streaming argument arrives as
    // 100.
    emit backend->newMediaStarted();
    emit backend->streamingStateChanged(true, 10, 100);
    QCOMPARE(started.count(), 1);
    QCOMPARE(streaming.count(), 1);
    QCOMPARE(streaming.at(0).at(2).toLongLong(), 100);
}

void TestPlaybackController::otherFileTypeSwitchesBackend()
{
    database()->beginUpdate();
    const int song = addSong(QStringLiteral("a"), 200);
    // The "other" suffix maps to the Other factory in initTestCase.
    const int other = addSong(QStringLiteral("b"), 200, QStringLiteral("other"));
    database()->endUpdate();
    PlaybackController *controller = makeController({ song, other });
    // The volume set before the switch must carry over to the new backend.
    controller->setVolume(60);
    QSignalSpy tearing(controller, &PlaybackController::tearingDownBackend);
    QSignalSpy initialized(controller, &PlaybackController::initializedBackend);

    renderer_->setSelectedItemIndex(1);
    // Row 1 is of the other type, so starting it tears the backend down once, initializes the
    // Other backend once, and plays there.
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(controller->backendName(), QStringLiteral("Other"));
    QCOMPARE(tearing.count(), 1);
    QCOMPARE(initialized.count(), 1);
    QCOMPARE(playCalls(backendOf(controller)), QStringList{ play(other) });
    QCOMPARE(controller->volume(), 60);
}

void TestPlaybackController::stopReportRunsNestedStop()
{
    PlaybackController *controller = makeController(addSongs(3, 200));
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    QStringList order;
    connect(controller, &PlaybackController::stoppingPlayback, this, [&order](bool temporarily) {
        order << QStringLiteral("stopping %1").arg(temporarily);
    });
    connect(controller, &PlaybackController::playbackStopped, this,
            [&order](bool temporarily) { order << QStringLiteral("stopped %1").arg(temporarily); });
    connect(controller, &PlaybackController::playStatusChanged, this,
            [&order](int status) { order << QStringLiteral("status %1").arg(status); });
    backend->calls.clear();

    // The backend's stop report arrives inside its stop() and runs a full
    // stop of its own there.
    controller->stopCurrentPlayback();
    // The outer stop announces stopping; the backend's nested report runs a whole stop of its own
    // (stopping, stopped, status 0); then the outer stop ends with its own stopped. The backend
    // gets stop twice.
    QCOMPARE(order,
             (QStringList{ "stopping 0", "stopping 0", "stopped 0", "status 0", "stopped 0" }));
    QCOMPARE(backend->calls, (QStringList{ "stop", "stop" }));
}

void TestPlaybackController::rowMadeActiveByTheInterface_data()
{
    // The interface makes the clicked row active, then asks for "the current
    // item" to play; the list's own selection is elsewhere or gone.
    QTest::addColumn<bool>("selectionGone");
    QTest::newRow("another row selected") << false;
    QTest::newRow("no row selected since the list changed") << true;
}

void TestPlaybackController::rowMadeActiveByTheInterface()
{
    QFETCH(bool, selectionGone);
    const MediaIDList ids = addSongs(7, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QVERIFY(backend);
    renderer_->setSelectedItemIndex(0);
    if (selectionGone) {
        // The selected row leaves the list: nothing is selected afterwards.
        renderer_->setSelectedItemIndex(6);
        playList_->deleteMediaIDs(MediaIDList{ ids.at(6) });
        QCOMPARE(renderer_->items().size(), 6);
        QCOMPARE(renderer_->selectedItemIndex(), -1);
    }

    // The active row is set directly; playing the current item then plays it, not the selected
    // row.
    controller->setActiveItemIndex(2);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(2)) });
    QCOMPARE(controller->activeItemIndex(), 2);
    // The clicked row is the list's selected row from now on.
    QCOMPARE(renderer_->selectedItemIndex(), 2);

    // Next, by the button and at the end of a track: the rows after it.
    controller->playNextItem();
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend),
             (QStringList{ play(ids.at(2)), play(ids.at(3)), play(ids.at(4)) }));
    QCOMPARE(controller->activeItemIndex(), 4);

    // Play after a stop: the row where it stopped.
    controller->stopCurrentPlayback();
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(playCalls(backend).last(), play(ids.at(4)));
}

void TestPlaybackController::stateBringsBackActiveItemAndVolume()
{
    const MediaIDList ids = addSongs(5, 200);
    QStringList state;
    {
        PlaybackController *controller = makeController(ids);
        controller->setVolume(35);
        renderer_->setSelectedItemIndex(3);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
        // The saved state is a list of strings; the loadState below shows the "key:value" form.
        state = controller->saveState();
    }

    // A new run: the state is loaded before any list is attached.
    auto *controller = new PlaybackController(owner_.get());
    QVERIFY(backendOf(controller));
    QCOMPARE(controller->volume(), 100);
    controller->loadState(state);
    QCOMPARE(controller->volume(), 35);
    QVERIFY(controller->activeItemSet());
    QCOMPARE(controller->activeMediaID(), ids.at(3));

    // The list comes, sorted the other way: the item is found again, and
    // play plays it without a row chosen.
    auto *renderer = makeRenderer(playList_);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
    controller->attachTo(renderer);
    QCOMPARE(controller->activeItemIndex(), 1);
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(playCalls(backendOf(controller)), QStringList{ play(ids.at(3)) });

    // Something chosen in this run wins over a state loaded afterwards.
    controller->loadState(
            { QStringLiteral("activeMediaID:%1").arg(ids.at(0)), QStringLiteral("volume:oops") });
    QCOMPARE(controller->activeMediaID(), ids.at(3));
    QCOMPARE(controller->volume(), 35);
}

void TestPlaybackController::stopKeepsIndex()
{
    const MediaIDList ids = addSongs(8, 200);
    PlaybackController *controller = makeController(ids);
    renderer_->setSelectedItemIndex(4);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QSignalSpy active(controller, &PlaybackController::activeItemChanged);
    // A stop announces -1 with the old row 4 and unsets the active item, but the index stays 4.
    controller->stopCurrentPlayback();
    QVERIFY(active.contains(QVariantList{ -1, 4 }));
    QVERIFY(!controller->activeItemSet());
    QCOMPARE(controller->activeItemIndex(), 4);
    // Next after the stop starts from the kept index, so row 5 plays.
    controller->playNextItem();
    QCOMPARE(playCalls(backendOf(controller)).last(), play(ids.at(5)));
}

void TestPlaybackController::setPlayStatus()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    renderer_->setSelectedItemIndex(0);
    // Playing from stopped starts the selected row; playing again while playing pauses; paused
    // while paused plays again.
    controller->setPlayStatus(PlaybackController::PlayStatusPlaying);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    controller->setPlayStatus(PlaybackController::PlayStatusPlaying);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPaused);
    controller->setPlayStatus(PlaybackController::PlayStatusPaused);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    // An out-of-range status 3 is ignored and playing stays.
    controller->setPlayStatus(PlaybackController::PlayStatus(3));
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    // Stopped stops playback.
    controller->setPlayStatus(PlaybackController::PlayStatusStopped);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
}

void TestPlaybackController::restartOrPrevious_data()
{
    // Time since the start, and whether the call restarts the track. Up to and including 1500 ms
    // it goes to the previous row; from 1501 ms on it restarts.
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("1.0 s: previous") << 1000 << false;
    QTest::newRow("exactly 1.5 s: previous") << 1500 << false;
    QTest::newRow("1.501 s: restart") << 1501 << true;
    QTest::newRow("2.0 s: restart") << 2000 << true;
}

void TestPlaybackController::restartOrPrevious()
{
    QFETCH(int, elapsedMs);
    QFETCH(bool, restarts);

    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(2);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QSignalSpy seeks(controller, &PlaybackController::playbackSeekedToAbsoluteSeconds);
    backend->calls.clear();

    // The clock moves on by the elapsed time since the start of row 2 before the call.
    clockMs_ += elapsedMs;
    controller->restartCurrentPlaybackOrPlayPreviousItem();
    if (restarts) {
        // A restart is a seek to 0, announced with 0, and the row stays 2.
        QCOMPARE(backend->calls, QStringList{ "seekAbsoluteSeconds 0" });
        QCOMPARE(seeks.count(), 1);
        QCOMPARE(seeks.at(0).at(0).toInt(), 0);
        QCOMPARE(controller->activeItemIndex(), 2);
        // The restart is a start for the threshold.
        clockMs_ += 1000;
        controller->restartCurrentPlaybackOrPlayPreviousItem();
        QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    } else {
        QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
        QCOMPARE(seeks.count(), 0);
        QCOMPARE(controller->activeItemIndex(), 1);
    }
}

void TestPlaybackController::prefetch_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<int>("prefetchedAfter"); // reports before the hand-over, -1: at the start
    QTest::addColumn<bool>("pending"); // the backend answers the first start later

    // Tracks of 15 s and of stored length 0 are handed over at the start; a 200 s track once a
    // report reaches 180, twenty seconds before its end. With reports 100, 179, 180, 181, that is
    // the third report.
    QTest::newRow("15 s: at the start") << 15 << QList<int>{ 1, 2 } << -1 << false;
    QTest::newRow("stored length 0: at the start") << 0 << QList<int>{ 1 } << -1 << false;
    QTest::newRow("200 s: at 180") << 200 << QList<int>{ 100, 179, 180, 181 } << 3 << false;
    // With reports 170, 185, 190, the first is short of 180, so the handover comes at 185, the
    // second report.
    QTest::newRow("200 s: late first report") << 200 << QList<int>{ 170, 185, 190 } << 2 << false;
    QTest::newRow("15 s: at the answered start") << 15 << QList<int>{ 1, 2 } << -1 << true;
    QTest::newRow("200 s: at 180, start answered later")
            << 200 << QList<int>{ 100, 179, 180, 181 } << 3 << true;
}

void TestPlaybackController::prefetch()
{
    QFETCH(int, length);
    QFETCH(QList<int>, reports);
    QFETCH(int, prefetchedAfter);
    QFETCH(bool, pending);

    const MediaIDList ids = addSongs(3, length);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    // With pending starts, the backend answers the play call only when finishPendingStart runs.
    backend->setStartsPending(pending);
    QSignalSpy prefetched(controller, &PlaybackController::mediaPrefetched);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    const QString handOver = QStringLiteral("prefetchNext %1").arg(ids.at(1));
    if (pending) {
        // Nothing is handed over before the start has succeeded.
        QVERIFY(!backend->calls.contains(handOver));
        QVERIFY(backend->finishPendingStart());
    }
    QCOMPARE(backend->calls.contains(handOver), prefetchedAfter == -1);

    for (int i = 0; i < reports.size(); ++i) {
        // Each report is 1000 ms later, past the 500 ms update interval.
        clockMs_ += 1000;
        emit backend->currentPlayTime(reports.at(i));
        // The handover is counted after each report: zero before the expected report, exactly one
        // from then on. With prefetchedAfter -1 the condition holds from the start.
        QCOMPARE(backend->calls.count(handOver), i + 1 >= prefetchedAfter ? 1 : 0);
    }
    // mediaPrefetched came once and carries row 1's item.
    QCOMPARE(prefetched.count(), 1);
    QCOMPARE(qvariant_cast<PlayListItem *>(prefetched.at(0).at(0))->mediaID(), ids.at(1));

    // At the end the prepared item follows, and the backend finds it handed
    // over before.
    backend->calls.clear();
    // At the end row 1 plays, and nothing clears the handover first.
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    QVERIFY(!backend->calls.contains(QStringLiteral("prefetchNext null")));
    QCOMPARE(controller->activeItemIndex(), 1);
    // What was prepared starts at once, also on a backend that opens other
    // media in the background.
    QVERIFY(!backend->pendingStart());
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);

    // Stepping on by hand drops what was prepared.
    if (length <= 20) {
        backend->calls.clear();
        controller->playNextItem();
        QCOMPARE(backend->calls.first(), QStringLiteral("prefetchNext null"));
    }
}

void TestPlaybackController::nextAfterBrowsing_data()
{
    // The list is a0 a1 a2 a3 a4 in genres G1 G2 G1 G2 G3. A row is played
    // from the whole list, then a genre is chosen (with a second choice and
    // start in between for some rows) while it plays: the titles that
    // follow, one per end of a track, until playback stops.
    QTest::addColumn<int>("playOrder");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("firstGenre");
    QTest::addColumn<QString>("secondStart");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<bool>("handedOverFirst");
    QTest::addColumn<QStringList>("following");

    struct Case
    {
        const char *name;
        int playOrder;
        const char *start;
        const char *firstGenre;
        const char *secondStart;
        const char *genre;
        QStringList following;
    };
    const int normal = PlaybackController::PlayOrderNormal;
    const Case cases[] = {
        { "shown: the row after it there", normal, "a0", "", "", "G1", { "a2" } },
        { "hidden: the one after it where it started", normal, "a1", "", "", "G1", { "a2" } },
        { "hidden, and so is the one after: on through the started list",
          normal,
          "a0",
          "",
          "",
          "G3",
          { "a1", "a2", "a3", "a4" } },
        { "hidden at the end of the started list: nothing", normal, "a4", "", "", "G1", {} },
        { "started again from a browsed list: that list plays",
          normal,
          "a0",
          "G2",
          "a1",
          "G1",
          { "a3" } },
        { "repeat all: the started list wraps",
          PlaybackController::PlayOrderRepeatAll,
          "a3",
          "",
          "",
          "G1",
          { "a4", "a0", "a2", "a0", "a2" } },
        { "repeat one: the hidden track again",
          PlaybackController::PlayOrderRepeatOne,
          "a1",
          "",
          "",
          "G1",
          { "a1", "a1" } },
    };
    // Each scenario runs twice: with the handover before the genre change and with it after.
    for (const Case &c : cases) {
        for (bool handedOverFirst : { true, false }) {
            QTest::addRow("%s, %s", c.name,
                          handedOverFirst ? "next handed over before" : "next handed over after")
                    << c.playOrder << QString::fromLatin1(c.start)
                    << QString::fromLatin1(c.firstGenre) << QString::fromLatin1(c.secondStart)
                    << QString::fromLatin1(c.genre) << handedOverFirst << c.following;
        }
    }
}

// What plays next after the list shown has changed under the playing track
// is the same whether the next track had been handed to the backend before
// the change or not, and the backend holds that track at the end.
void TestPlaybackController::nextAfterBrowsing()
{
    QFETCH(int, playOrder);
    QFETCH(QString, start);
    QFETCH(QString, firstGenre);
    QFETCH(QString, secondStart);
    QFETCH(QString, genre);
    QFETCH(bool, handedOverFirst);
    QFETCH(QStringList, following);

    // Genre of each row a0..a4 in list order.
    const QStringList genres{ "G1", "G2", "G1", "G2", "G3" };
    // Media id to title a0..a4, for turning shown rows and play calls back into names.
    QHash<int, QString> names;
    MediaIDList ids;
    database()->beginUpdate();
    for (int i = 0; i < genres.size(); ++i) {
        const QString name = QStringLiteral("a%1").arg(i);
        ids.append(addSong(name, 200, QStringLiteral("song"), genres.at(i)));
        names.insert(ids.last(), name);
    }
    database()->endUpdate();
    PlaybackController *controller = nullptr;
    PlayListAspectOverviewFilter *filter = makeBrowsingController(ids, &controller);
    QVERIFY(filter);
    controller->setPlayOrder(PlaybackController::PlayOrder(playOrder));
    RecordingPlaybackBackend *backend = backendOf(controller);
    const auto shown = [this, &names] {
        QStringList titles;
        for (const PlayListItem *item : renderer_->items())
            titles.append(names.value(item->mediaID()));
        return titles;
    };
    // Selects the named title's row in the current view and plays it; the active media must then
    // be that title's id.
    const auto playRow = [&](const QString &name) {
        const int row = int(shown().indexOf(name));
        QVERIFY(row >= 0);
        renderer_->setSelectedItemIndex(row);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
        QCOMPARE(controller->activeMediaID(), ids.at(int(name.mid(1).toInt())));
    };
    // The filter takes the genre in single quotes; the view must then show exactly that genre's
    // titles in list order.
    const auto browse = [&](const QString &chosen) {
        filter->setFilter(QLatin1Char('\'') + chosen + QLatin1Char('\''), QString(), QString());
        QStringList expected;
        for (int i = 0; i < genres.size(); ++i) {
            if (genres.at(i) == chosen)
                expected.append(QStringLiteral("a%1").arg(i));
        }
        QCOMPARE(shown(), expected);
    };
    // The hand-over comes twenty seconds before the end.
    const auto nearTheEnd = [&] {
        clockMs_ += 1000;
        // 185 s is past the 180 s handover point of these 200 s songs.
        emit backend->currentPlayTime(185);
    };

    playRow(start);
    if (!secondStart.isEmpty()) {
        browse(firstGenre);
        playRow(secondStart);
    }
    if (handedOverFirst) {
        nearTheEnd();
        // When anything follows, the last call must be a handover before the view changes.
        if (!following.isEmpty())
            QVERIFY(backend->calls.last().startsWith(QLatin1String("prefetchNext ")));
        browse(genre);
    } else {
        browse(genre);
        nearTheEnd();
    }
    // A failed QVERIFY or QCOMPARE inside a lambda returns only from the lambda, so the test
    // checks for it and stops here.
    if (QTest::currentTestFailed())
        return;
    // What the backend holds for the end of this track.
    QString handedOver;
    // The last handover wins; mid(13) drops "prefetchNext " and leaves the id or "null".
    for (const QString &call : std::as_const(backend->calls)) {
        if (call.startsWith(QLatin1String("prefetchNext ")))
            handedOver = call.mid(13);
    }
    const QString expectedHandOver = following.isEmpty()
            ? QString()
            : QString::number(ids.at(following.first().mid(1).toInt()));
    // "null" means nothing is handed over, which matches an empty following list.
    QCOMPARE(handedOver == QLatin1String("null") ? QString() : handedOver, expectedHandOver);

    backend->calls.clear();
    QStringList played;
    // Up to one more end than expected; each new play call adds its title, and the loop stops once
    // playback has stopped.
    for (int i = 0; i <= following.size(); ++i) {
        emit backend->endOfMedia();
        const QStringList plays = playCalls(backend);
        if (plays.size() > played.size())
            played.append(names.value(plays.last().mid(5).toInt()));
        if (controller->playStatus() == PlaybackController::PlayStatusStopped)
            break;
    }
    QCOMPARE(played.mid(0, following.size()), following);
    // Only normal order must stop right after the listed titles; repeat orders go on, so just
    // their prefix is compared.
    if (playOrder == PlaybackController::PlayOrderNormal) {
        QCOMPARE(played, following);
        QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
    }
}

// Back from a track that the list shown leaves out goes to the one before it
// in the list it was started from.
void TestPlaybackController::previousOfAHiddenItem()
{
    database()->beginUpdate();
    const MediaIDList ids{
        addSong(QStringLiteral("a0"), 200, QStringLiteral("song"), QStringLiteral("G1")),
        addSong(QStringLiteral("a1"), 200, QStringLiteral("song"), QStringLiteral("G1")),
        addSong(QStringLiteral("a2"), 200, QStringLiteral("song"), QStringLiteral("G2")),
        addSong(QStringLiteral("a3"), 200, QStringLiteral("song"), QStringLiteral("G1"))
    };
    database()->endUpdate();
    PlaybackController *controller = nullptr;
    PlayListAspectOverviewFilter *filter = makeBrowsingController(ids, &controller);
    QVERIFY(filter);
    RecordingPlaybackBackend *backend = backendOf(controller);
    // a2 (G2) plays from the whole list; then G1 shows a0 a1 a3, which leaves a2 hidden.
    renderer_->setSelectedItemIndex(2);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    filter->setFilter(QStringLiteral("'G1'"), QString(), QString());
    QCOMPARE(renderer_->items().size(), 3);
    // Previous of the hidden a2 is a1, the row before it in the whole list.
    QCOMPARE(controller->previousItem(false)->mediaID(), ids.at(1));
    controller->playPreviousItem();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(2)), play(ids.at(1)) }));
    // Shown again: its row there.
    QCOMPARE(controller->activeItemIndex(), 1);
}

void TestPlaybackController::prefetchNeedsSameBackend()
{
    database()->beginUpdate();
    const int song = addSong(QStringLiteral("a"), 200);
    const int other = addSong(QStringLiteral("b"), 200, QStringLiteral("other"));
    database()->endUpdate();
    PlaybackController *controller = makeController({ song, other });
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy prefetched(controller, &PlaybackController::mediaPrefetched);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Reports past 180 s make the controller pick a next item each time (three signals), but song
    // b needs the Other backend, so nothing is handed to this one.
    for (int seconds : { 181, 182, 183 }) {
        clockMs_ += 1000;
        emit backend->currentPlayTime(seconds);
    }
    QCOMPARE(prefetched.count(), 3);
    for (const QString &call : backend->calls)
        QVERIFY2(!call.startsWith(QLatin1String("prefetchNext")), qPrintable(call));
}

void TestPlaybackController::playTimeReportsThrottled()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(0);
    QSignalSpy times(controller, &PlaybackController::currentPlayTime);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Reports every 400 ms against the 500 ms minimum: the start sends 0; 1 at 400 ms is dropped;
    // 2 at 800 ms passes; 3 at 1200 ms is only 400 ms after that and dropped; 4 at 1600 ms passes.
    for (int seconds = 1; seconds <= 4; ++seconds) {
        clockMs_ += 400;
        emit backend->currentPlayTime(seconds);
    }
    // A report of 0 with no time passed still goes through.
    emit backend->currentPlayTime(0);
    QList<int> passed;
    for (const QList<QVariant> &arguments : times)
        passed.append(arguments.at(0).toInt());
    QCOMPARE(passed, (QList<int>{ 0, 2, 4, 0 }));
}

void TestPlaybackController::repeatOneAtEnd()
{
    const MediaIDList ids = addSongs(3, 15);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    // Under repeat one, the item handed over at the start of a 15 s song is the same row 1, and
    // the end plays it again at row 1.
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatOne);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QVERIFY(backend->calls.contains(QStringLiteral("prefetchNext %1").arg(ids.at(1))));
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(1)), play(ids.at(1)) }));
    QCOMPARE(controller->activeItemIndex(), 1);
}

void TestPlaybackController::resumePositions_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("minimalLength");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<int>("saved");

    // A position is saved only when the length is above the minimum, the position is over 60 s,
    // and it is under the length minus 60. For 700 s: 60 and 640 give 0, while 61 and 639 are
    // kept.
    QTest::newRow("700 s at 300") << 700 << 600 << 300 << 300;
    QTest::newRow("700 s at 60") << 700 << 600 << 60 << 0;
    QTest::newRow("700 s at 61") << 700 << 600 << 61 << 61;
    QTest::newRow("700 s at 640") << 700 << 600 << 640 << 0;
    QTest::newRow("700 s at 639") << 700 << 600 << 639 << 639;
    QTest::newRow("500 s") << 500 << 600 << 300 << 0;
    QTest::newRow("600 s: not above the minimum") << 600 << 600 << 300 << 0;
    // A minimum of 0 saves nothing.
    QTest::newRow("switched off") << 700 << 0 << 300 << 0;
}

void TestPlaybackController::resumePositions()
{
    QFETCH(int, length);
    QFETCH(int, minimalLength);
    QFETCH(int, stopAt);
    QFETCH(int, saved);

    const MediaIDList ids = addSongs(2, length);
    PlaybackController *controller = makeController(ids);
    controller->setMinimalMediaLengthForResuming(minimalLength);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // The report comes without a clock advance, yet its position is what the stop saves.
    emit backendOf(controller)->currentPlayTime(stopAt);
    controller->stopCurrentPlayback();
    QCOMPARE(freshMedia(ids.at(0))->lastPlayPosition(), saved);
}

void TestPlaybackController::resumeAtLastPlayPosition()
{
    const MediaIDList ids = addSongs(2, 700);
    // Position 300 is stored before the controller exists, so it is found when row 0 starts.
    freshMedia(ids.at(0))->saveLastPlayPosition(300);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy hasPosition(controller, &PlaybackController::activeItemHasLastPlayPosition);
    QSignalSpy seeks(controller, &PlaybackController::playbackSeekedToAbsoluteSeconds);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // The start announces the stored position once, with 300.
    QCOMPARE(hasPosition.count(), 1);
    QCOMPARE(hasPosition.at(0).at(0).toInt(), 300);

    backend->calls.clear();
    // Resuming seeks to 300, announces it and clears the stored position; a second call finds
    // nothing and sends no seek.
    controller->resumeAtLastPlayPosition();
    QCOMPARE(backend->calls, QStringList{ "seekAbsoluteSeconds 300" });
    QCOMPARE(seeks.count(), 1);
    QCOMPARE(seeks.at(0).at(0).toInt(), 300);
    QCOMPARE(freshMedia(ids.at(0))->lastPlayPosition(), 0);
    controller->resumeAtLastPlayPosition();
    QCOMPARE(backend->calls.size(), 1);
}

void TestPlaybackController::refusedStartRetriesFromEventLoop()
{
    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    // Every play is refused with a format error until the result is set back to ok.
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultFormatNotSupported);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // The error arrived inside play() and landed on the media being started.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(qvariant_cast<PlayListItem *>(failed.at(0).at(0))->mediaID(), ids.at(0));
    // The refusal counts one error and is what sets the media's lastError.
    QCOMPARE(controller->errorCount(), 1);
    SharedMediaPointer first = controller->activePlayListItem()->media();
    QCOMPARE(first->lastError(), QStringLiteral("Cannot play media %1").arg(ids.at(0)));
    // The retry waits for the event loop.
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(0)) });

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    // QTRY_COMPARE runs the event loop, where the retry goes on to row 1.
    QTRY_COMPARE(playCalls(backend).size(), 2);
    QCOMPARE(playCalls(backend).last(), play(ids.at(1)));
    // Row 0's media keeps its text after the retry plays another row.
    QCOMPARE(first->lastError(), QStringLiteral("Cannot play media %1").arg(ids.at(0)));

    // Choosing the failed row again tells of its problem first; the start
    // clears the text.
    QSignalSpy problems(controller, &PlaybackController::problemWithMedia);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(problems.count(), 1);
    // The problem is reported once, and the new start clears the text.
    QVERIFY(first->lastError().isEmpty());
}

namespace {

// What happens to a song's file after it was scanned.
enum FileChange { Unchanged, Removed, ReplacedByFolder };

} // namespace

void TestPlaybackController::refusedStartSaysWhy_data()
{
    // What happens to the file, whether it has a title, whether the backend answers later, the
    // backend's answer and the expected problem.
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("titled");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<int>("answer"); // AbstractPlaybackBackend::PlayResult
    QTest::addColumn<int>("problem"); // PlaybackController::PlayProblem

    QTest::newRow("file gone") << int(Removed) << true << false
                               << int(AbstractPlaybackBackend::PlayResultMediaNotFound)
                               << int(PlaybackController::PlayProblemFileMissing);
    QTest::newRow("file gone, answered later")
            << int(Removed) << true << true << int(AbstractPlaybackBackend::PlayResultMediaNotFound)
            << int(PlaybackController::PlayProblemFileMissing);
    // An engine that tried to open the file and could not does not tell
    // "missing" from "unreadable"; the file system does.
    QTest::newRow("file gone, opening failed")
            << int(Removed) << true << false
            << int(AbstractPlaybackBackend::PlayResultInitializationFailed)
            << int(PlaybackController::PlayProblemFileMissing);
    // A folder at the file's path is not missing but cannot be read as a file.
    QTest::newRow("not a readable file")
            << int(ReplacedByFolder) << true << false
            << int(AbstractPlaybackBackend::PlayResultInitializationFailed)
            << int(PlaybackController::PlayProblemFileUnreadable);
    // An unchanged file with a format refusal cannot be decoded; with an initialization failure it
    // is readable but cannot start.
    QTest::newRow("no decoder") << int(Unchanged) << true << false
                                << int(AbstractPlaybackBackend::PlayResultFormatNotSupported)
                                << int(PlaybackController::PlayProblemCannotDecode);
    QTest::newRow("no decoder, untitled, answered later")
            << int(Unchanged) << false << true
            << int(AbstractPlaybackBackend::PlayResultFormatNotSupported)
            << int(PlaybackController::PlayProblemCannotDecode);
    QTest::newRow("readable, start failed")
            << int(Unchanged) << true << false
            << int(AbstractPlaybackBackend::PlayResultInitializationFailed)
            << int(PlaybackController::PlayProblemCannotStart);
}

// A refused start tells the interface which track it was, by its title or
// else its file name, where its file is and why it did not play, in values
// that do not depend on the media item living on.
void TestPlaybackController::refusedStartSaysWhy()
{
    QFETCH(int, change);
    QFETCH(bool, titled);
    QFETCH(bool, pending);
    QFETCH(int, answer);
    QFETCH(int, problem);

    // The file name has a space and the .song suffix, so it goes to the recording backend and is
    // the name shown when there is no title.
    const QString path = folder_->filePath(QStringLiteral("Refused Song.song"));
    QVERIFY(VelloraTest::writeFile(
            path, QByteArray(titled ? "TITLE=Its Title\n" : "") + "@length=200\n"));
    int refused = 0;
    {
        Media media(database());
        media.identify(path);
        QVERIFY(media.commit());
        refused = media.mediaID();
    }
    PlaybackController *controller =
            makeController({ refused, addSong(QStringLiteral("next"), 200) });
    RecordingPlaybackBackend *backend = backendOf(controller);
    backend->setStartsPending(pending);
    backend->setPlayResult(AbstractPlaybackBackend::PlayResult(answer));
    // The change comes after the scan, so the database still lists the file at its path.
    if (change != Unchanged)
        QVERIFY(QFile::remove(path));
    if (change == ReplacedByFolder)
        QVERIFY(QDir().mkdir(path));

    QSignalSpy failed(controller, &PlaybackController::playbackFailed);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // finishPendingStart reports true only when a start was pending.
    QCOMPARE(backend->finishPendingStart(), pending);
    QCOMPARE(failed.count(), 1);
    // Arguments are the title or else the file name, the file path, and the problem.
    QCOMPARE(failed.at(0).at(0).toString(),
             titled ? QStringLiteral("Its Title") : QStringLiteral("Refused Song.song"));
    QCOMPARE(failed.at(0).at(1).toString(), path);
    QCOMPARE(failed.at(0).at(2).value<PlaybackController::PlayProblem>(),
             PlaybackController::PlayProblem(problem));
}

void TestPlaybackController::refusedStartWhilePlaying_data()
{
    QTest::addColumn<bool>("stopsFirst");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("pending"); // answered later: the stop, the error, the answer

    // Whether the backend stops the old media before refusing, whether the row is chosen or
    // reached by the end of the first, and whether the answer comes later; every later-answer row
    // stops first.
    QTest::newRow("error, then stop; advancing") << false << false << false;
    QTest::newRow("stop, then error; advancing") << true << false << false;
    QTest::newRow("error, then stop; chosen row") << false << true << false;
    QTest::newRow("stop, then error; chosen row") << true << true << false;
    QTest::newRow("answered later; advancing") << true << false << true;
    QTest::newRow("answered later; chosen row") << true << true << true;
}

// A start refused while another media plays: whichever comes first from the
// backend, the stop of what played or the error, the error text lands on the
// refused media, which never played and so keeps no resume position, and
// playback goes on with the next row. A backend that answers later reports
// the stop outside any request of the controller's, and that stop must not
// drop the start whose refusal follows.
void TestPlaybackController::refusedStartWhilePlaying()
{
    QFETCH(bool, stopsFirst);
    QFETCH(bool, chosen);
    QFETCH(bool, pending);

    database()->beginUpdate();
    // first is 700 s long, above the 600 s resume minimum, so its position 150 is saved; refused
    // is also long enough, so its stored 0 shows it never played.
    const int first = addSong(QStringLiteral("first"), 700);
    const int refused = addSong(QStringLiteral("refused"), 3600);
    const int third = addSong(QStringLiteral("third"), 200);
    database()->endUpdate();
    PlaybackController *controller = makeController({ first, refused, third });
    RecordingPlaybackBackend *backend = backendOf(controller);
    // Sets whether the backend reports the stop of what played before or after refusing.
    backend->setStopsBeforeRefusing(stopsFirst);
    backend->setStartsPending(pending);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(backend->finishPendingStart(), pending);
    // 150 s into first, the position saved when it stops.
    emit backend->currentPlayTime(150);

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    if (chosen) {
        renderer_->setSelectedItemIndex(1);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
    } else {
        emit backend->endOfMedia();
    }
    if (pending) {
        // What played is silent but not stopped yet.
        QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
        QCOMPARE(failed.count(), 0);
        QVERIFY(backend->finishPendingStart());
        QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
    }
    // Only first and refused reached the backend before the retry.
    QCOMPARE(playCalls(backend), (QStringList{ play(first), play(refused) }));
    QCOMPARE(failed.count(), 1);
    const QString error = QStringLiteral("Cannot play media %1").arg(refused);
    // The text is kept by the media the library hands out, not stored.
    const SharedMediaPointer refusedMedia = renderer_->items().at(1)->media();
    QCOMPARE(refusedMedia->lastError(), error);
    QVERIFY(refusedMedia->errorDetected());
    QCOMPARE(freshMedia(refused)->lastPlayPosition(), 0);
    QCOMPARE(freshMedia(first)->lastPlayPosition(), 150);

    // The retry from the event loop goes on to the third row and makes it active.
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE(playCalls(backend).size(), 3);
    QCOMPARE(playCalls(backend).last(), play(third));
    QCOMPARE(controller->activeMediaID(), third);

    // Chosen again, the refused row tells of its problem first.
    QSignalSpy problems(controller, &PlaybackController::problemWithMedia);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(problems.count(), 1);
    QCOMPARE(qvariant_cast<PlayListItem *>(problems.at(0).at(0))->mediaID(), refused);
}

void TestPlaybackController::retryDroppedByNewerRequest()
{
    const MediaIDList ids = addSongs(8, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(playCalls(backend).size(), 1);

    // The user picks another row before the retry ran: that row plays, and
    // the stale retry must not skip past it.
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    renderer_->setSelectedItemIndex(5);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Two passes of the event loop give a queued retry the chance to run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Only row 5 plays after row 0; active stays row 5.
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(0)), play(ids.at(5)) }));
    QCOMPARE(controller->activeItemIndex(), 5);
}

void TestPlaybackController::retryDroppedByStop()
{
    const MediaIDList ids = addSongs(4, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // Stop pressed before the retry ran: nothing may start behind the
    // user's back.
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    controller->stopCurrentPlayback();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(0)) }));
}

void TestPlaybackController::stopDropsPendingStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("afterAnother"); // another media played before

    // How the pending start of row 2 is dropped, and whether row 1 played before it.
    QTest::newRow("stop") << "stop" << false;
    QTest::newRow("stop while another played") << "stop" << true;
    QTest::newRow("stopped status") << "stopped status" << false;
    // Next from the last row 2 has nothing to go to, so it stops.
    QTest::newRow("next past the last row") << "next" << true;
    // A listener stops playback on the playing status that the backend's late answer brings.
    QTest::newRow("stop on the playing report") << "stop on playing" << false;
    QTest::newRow("stop on the playing report, another played") << "stop on playing" << true;
}

// A stop while the backend still opens the last row's media drops that start:
// the backend answers nothing for it, or answers a start that the stop came
// too late for (a listener of the playing report stopped it, before the
// backend's answer), and neither that answer nor an error the backend reports
// before the next start belongs to the dropped media.
void TestPlaybackController::stopDropsPendingStart()
{
    QFETCH(QString, how);
    QFETCH(bool, afterAnother);

    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    backend->setStartsPending(true);
    // Row 1's start is answered, so it plays before row 2 is requested.
    if (afterAnother) {
        renderer_->setSelectedItemIndex(1);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
        QVERIFY(backend->finishPendingStart());
    }
    renderer_->setSelectedItemIndex(2);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QVERIFY(backend->pendingStart());
    QCOMPARE(backend->pendingStart()->mediaID(), ids.at(2));
    // Spies made after row 2's request see only what comes from dropping it.
    QSignalSpy started(controller, &PlaybackController::playbackStarted);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);

    if (how == QLatin1String("stop")) {
        controller->stopCurrentPlayback();
    } else if (how == QLatin1String("stopped status")) {
        controller->setPlayStatus(PlaybackController::PlayStatusStopped);
    } else if (how == QLatin1String("next")) {
        controller->playNextItem();
    } else {
        // The stop runs inside the playing status change that finishPendingStart brings.
        connect(controller, &PlaybackController::playStatusChanged, this,
                [controller](PlaybackController::PlayStatus status) {
                    if (status == PlaybackController::PlayStatusPlaying)
                        controller->stopCurrentPlayback();
                });
        QVERIFY(backend->finishPendingStart());
    }
    // After any of the ways, no start is pending and there is nothing to finish.
    QVERIFY(!backend->pendingStart());
    QVERIFY(!backend->finishPendingStart());

    // An error after the drop is not put on rows 1 or 2.
    emit backend->errorMessage(QStringLiteral("Output lost"));
    for (int row : { 1, 2 })
        QVERIFY2(renderer_->items().at(row)->media()->lastError().isEmpty(),
                 qPrintable(renderer_->items().at(row)->media()->lastError()));
    QCOMPARE(started.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
    QVERIFY(!controller->activeItemSet());
    // Nothing starts behind the user's back either.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Only the plays made before the drop: one, or two when row 1 played first.
    QCOMPARE(playCalls(backend).size(), afterAnother ? 2 : 1);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
}

void TestPlaybackController::newStartDuringPendingStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("newRow");
    QTest::addColumn<bool>("refused");

    // The new start is chosen from row 3 or comes from next (row 2) or previous (row 0), and is
    // refused or started.
    QTest::newRow("another row chosen, refused") << "chosen" << 3 << true;
    QTest::newRow("another row chosen, started") << "chosen" << 3 << false;
    QTest::newRow("next, refused") << "next" << 2 << true;
    QTest::newRow("previous, started") << "previous" << 0 << false;
}

// Another start while the backend still opens a media: the backend drops the
// first start, and what it answers and reports from then on is the new
// media's.
void TestPlaybackController::newStartDuringPendingStart()
{
    QFETCH(QString, how);
    QFETCH(int, newRow);
    QFETCH(bool, refused);

    const MediaIDList ids = addSongs(4, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    backend->setStartsPending(true);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QSignalSpy started(controller, &PlaybackController::playbackStarted);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);

    if (how == QLatin1String("chosen")) {
        renderer_->setSelectedItemIndex(newRow);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
    } else if (how == QLatin1String("next")) {
        controller->playNextItem();
    } else {
        controller->playPreviousItem();
    }
    // Both plays reach the backend, and the pending start is now the new row's.
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(1)), play(ids.at(newRow)) }));
    QVERIFY(backend->pendingStart());
    QCOMPARE(backend->pendingStart()->mediaID(), ids.at(newRow));

    if (refused)
        backend->setPlayResult(AbstractPlaybackBackend::PlayResultFormatNotSupported);
    // Finishing answers the new row only; row 1's media keeps no error text.
    QVERIFY(backend->finishPendingStart());
    const SharedMediaPointer dropped = renderer_->items().at(1)->media();
    const SharedMediaPointer answered = renderer_->items().at(newRow)->media();
    QVERIFY2(dropped->lastError().isEmpty(), qPrintable(dropped->lastError()));
    QCOMPARE(controller->activeMediaID(), ids.at(newRow));
    if (refused) {
        QCOMPARE(answered->lastError(), QStringLiteral("Cannot play media %1").arg(ids.at(newRow)));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(qvariant_cast<PlayListItem *>(failed.at(0).at(0))->mediaID(), ids.at(newRow));
        QCOMPARE(started.count(), 0);
    } else {
        QVERIFY(answered->lastError().isEmpty());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(started.count(), 1);
        QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    }
}

void TestPlaybackController::sixErrorsStopPlayback()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    QSignalSpy stopped(controller, &PlaybackController::playbackStopped);
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultInitializationFailed);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // Each refusal retries with the next row from the event loop; after six failures playback
    // stops with playbackStopped(false).
    QTRY_VERIFY(stopped.contains(QVariantList{ false }));
    QCOMPARE(failed.count(), 6);
    QCOMPARE(playCalls(backend).size(), 6);
    // The counter is back to 0 after the stop, and no seventh play follows.
    QCOMPARE(controller->errorCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(playCalls(backend).size(), 6);
}

void TestPlaybackController::errorCounterSurvivesGoodTracks()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy stopped(controller, &PlaybackController::playbackStopped);
    int failures = 0;
    // The second refusal switches the backend to ok, so the third play succeeds.
    connect(controller, &PlaybackController::playerInitializationFailed, this, [&] {
        // The third track is good.
        if (++failures == 2)
            backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    });
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QTRY_COMPARE(playCalls(backend).size(), 3);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    // The good track does not reset the counter, which stays at 2.
    QCOMPARE(controller->errorCount(), 2);

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    // Errors from the end of the good track add four more, reaching six: three plays before plus
    // four after make seven.
    emit backend->endOfMedia();
    QTRY_VERIFY(stopped.contains(QVariantList{ false }));
    // Two before the good track and four after it.
    QCOMPARE(failures, 6);
    QCOMPARE(playCalls(backend).size(), 7);
    QCOMPARE(controller->errorCount(), 0);
}

void TestPlaybackController::errorWhileNothingActive()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    // An error with nothing playing still counts and leaves no active item.
    emit backendOf(controller)->errorMessage(QStringLiteral("no output"));
    QCOMPARE(controller->errorCount(), 1);
    QVERIFY(!controller->activeItemSet());
}

// What the backend reports going wrong while a track plays (its sound
// server went away) reaches the interface as it is worded; the error that
// comes with a refused start does not: playbackFailed() tells that one.
void TestPlaybackController::errorDuringPlaybackIsForTheUser()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy errors(controller, &PlaybackController::playbackError);
    QSignalSpy failed(controller, &PlaybackController::playbackFailed);

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // A refused start reports playbackFailed, not playbackError.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(errors.count(), 0);

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    // An error while playing is passed on as playbackError with its text unchanged; playbackFailed
    // stays at one.
    emit backend->errorMessage(QStringLiteral("No sound server: Connection terminated"));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("No sound server: Connection terminated"));
    QCOMPARE(failed.count(), 1);
}

void TestPlaybackController::itemCopiedBeforeTemporaryStop()
{
    const MediaIDList ids = addSongs(4, 200);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // Whoever hears of the stop changes the list: the renderer's items are
    // read anew and the old ones deleted.
    bool changed = false;
    // Only the first temporary stop changes the list; later stops and real stops are ignored.
    connect(controller, &PlaybackController::stoppingPlayback, this, [&](bool temporarily) {
        if (!temporarily || changed)
            return;
        changed = true;
        playList_->appendMediaIDs(MediaIDList{ ids.at(3) });
    });
    // Next still plays row 1 and makes it active, although the list changed during the stop.
    controller->playNextItem();
    QVERIFY(changed);
    QCOMPARE(playCalls(backend).last(), play(ids.at(1)));
    QCOMPARE(controller->activeItemIndex(), 1);

    changed = false;
    // The same holds for previous, back to row 0.
    controller->playPreviousItem();
    QVERIFY(changed);
    QCOMPARE(playCalls(backend).last(), play(ids.at(0)));
    QCOMPARE(controller->activeItemIndex(), 0);
}

void TestPlaybackController::emptyItemPlaysNothing()
{
    // No rows, so nothing is active or selected; none of the three calls may start anything.
    PlaybackController *controller = makeController({});
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy starting(controller, &PlaybackController::startingPlayback);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    controller->resumeAtLastPlayPosition();
    QCOMPARE(starting.count(), 0);
    QCOMPARE(playCalls(backend), QStringList());
}

void TestPlaybackController::playCountedAfterTwoSeconds()
{
    const MediaIDList ids = addSongs(2, 200);
    PlaybackController *controller = makeController(ids);
    // playbackStartedDeferred comes after the start, not with it.
    QSignalSpy deferred(controller, &PlaybackController::playbackStartedDeferred);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(deferred.count(), 0);
    // Waited for in the event loop with clockMs_ unchanged; play counts are then read from the
    // database.
    QVERIFY(deferred.wait(10000));
    QCOMPARE(deferred.count(), 1);
    QCOMPARE(freshMedia(ids.at(1))->playCount(), 1);
    QCOMPARE(freshMedia(ids.at(0))->playCount(), 0);
}

// Creates the application object and runs every private slot in declaration order, with init and
// cleanup around each one.
QTEST_MAIN(TestPlaybackController)
#include "tst_playbackcontroller.moc"
