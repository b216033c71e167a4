/*
 * Qt test cases that drive a PlaybackController, which the fixture builds over songs added to the
 * database, with a recording backend that keeps each call as a string and whose signals the tests
 * emit by hand. Each case selects or activates a row through the renderer or the controller,
 * starts playback, and then compares the backend's play calls, the controller's state, and the
 * order and arguments of its signals. Time-dependent behaviour is driven by advancing the
 * fixture's clockMs_ before emitting a play-time report. The play count case instead waits in the
 * event loop for a deferred signal.
 */
#include "playbackcontrollertestfixture.h"

// Starting, stopping and reporting a track: the chosen row, the backend for
// its file type, the volume, the play time and the play count.
class TestPlaybackControllerPlaying : public PlaybackControllerTestFixture
{
    Q_OBJECT

private slots:
    void volume_data();
    void volume();
    void playChosenRow();
    void rowMadeActiveByTheInterface_data();
    void rowMadeActiveByTheInterface();
    void otherFileTypeSwitchesBackend();
    void stopReportRunsNestedStop();
    void stopKeepsIndex();
    void setPlayStatus();
    void playTimeReportsThrottled();
    void itemCopiedBeforeTemporaryStop();
    void emptyItemPlaysNothing();
    void playCountedAfterTwoSeconds();
};

// Each row starts at a volume, applies one operation, and gives the expected volume and whether
// volumeChanged fires. The rows show clamping to 0..100, a step down of 5 (50 to 45), a step up
// from 98 that stops at 100, and no signal when the value ends where it began.
void TestPlaybackControllerPlaying::volume_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("announced");

    QTest::newRow("up from 98") << 98 << QStringLiteral("up") << 100 << true;
    QTest::newRow("up at 100") << 100 << QStringLiteral("up") << 100 << false;
    QTest::newRow("down from 3") << 3 << QStringLiteral("down") << 0 << true;
    QTest::newRow("down from 50") << 50 << QStringLiteral("down") << 45 << true;
    // The "set" rows carry the target after the word. Both 140 and -5 are clamped, and each still
    // counts as a change from 40.
    QTest::newRow("set above") << 40 << QStringLiteral("set 140") << 100 << true;
    QTest::newRow("set below") << 40 << QStringLiteral("set -5") << 0 << true;
    QTest::newRow("set same") << 40 << QStringLiteral("set 40") << 40 << false;
}

void TestPlaybackControllerPlaying::volume()
{
    QFETCH(int, start);
    QFETCH(QString, operation);
    QFETCH(int, expected);
    QFETCH(bool, announced);

    PlaybackController controller;
    controller.setVolume(start);
    // The spy is made after the first setVolume, so it counts only the emissions caused by the
    // operation under test.
    QSignalSpy spy(&controller, &PlaybackController::volumeChanged);
    // The number after "set " starts at index 4, so "set -5" gives mid(4) "-5" and toInt() -5.
    if (operation == QLatin1String("up"))
        controller.volumeUp();
    else if (operation == QLatin1String("down"))
        controller.volumeDown();
    else
        controller.setVolume(operation.mid(4).toInt());
    QCOMPARE(controller.volume(), expected);
    // A change emits once, with the new volume as its first argument. An unchanged value emits
    // nothing.
    QCOMPARE(spy.count(), announced ? 1 : 0);
    if (announced)
        QCOMPARE(spy.at(0).at(0).toInt(), expected);
    // The recording backend knows no volume.
    QVERIFY(!controller.supportsVolume());
}

void TestPlaybackControllerPlaying::playChosenRow()
{
    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QVERIFY(backend);

    QStringList order;
    // note("x") builds a slot that appends x to order, so the list records the sequence in which
    // the controller emits its signals during one play request.
    const auto note = [&order](const char *text) { return [&order, text] { order << text; }; };
    connect(controller, &PlaybackController::stoppingPlayback, this, note("stopping"));
    connect(controller, &PlaybackController::playbackStopped, this, note("stopped"));
    connect(controller, &PlaybackController::activeItemChanged, this, note("active"));
    connect(controller, &PlaybackController::startingPlayback, this, note("starting"));
    connect(controller, &PlaybackController::playStatusChanged, this, note("status"));
    connect(controller, &PlaybackController::playbackStarted, this, note("started"));
    connect(controller, &PlaybackController::currentPlayTime, this, note("time"));
    QSignalSpy active(controller, &PlaybackController::activeItemChanged);

    // Selecting row 1 in the renderer is what makes it the row that
    // stopCurrentPlaybackAndPlayCurrentItem plays.
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Even from idle, a play request first announces a stop, then the new active row, then the
    // start, the status and a first play-time report.
    QCOMPARE(order,
             (QStringList{ "stopping", "stopped", "active", "starting", "status", "started",
                           "time" }));
    // The first argument is the new active index 1; the second is the earlier one, -1, since
    // nothing was active.
    QCOMPARE(active.at(0), (QVariantList{ 1, -1 }));
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    QVERIFY(controller->activeItemSet());
    // activeItem() is a map whose "mediaID" entry holds the database id of the song that plays.
    QCOMPARE(controller->activeItem().toMap().value(QStringLiteral("mediaID")).toInt(), ids.at(1));
    // The active item's media, typed, is the one of the map.
    QVERIFY(controller->activeMedia());
    QCOMPARE(controller->activeMedia()->mediaID(), ids.at(1));
    QCOMPARE(static_cast<QObject *>(controller->activeMedia()),
             controller->activeItem().toMap().value(QStringLiteral("media")).value<QObject *>());

    // Toggling pauses and resumes; the backend answers for the status.
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPaused);
    // Pausing while already paused keeps the status paused rather than toggling it.
    controller->pauseCurrentPlayback();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPaused);
    controller->startCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);

    QSignalSpy seeks(controller, &PlaybackController::playbackSeekedToAbsoluteSeconds);
    backend->calls.clear();
    // Each seek reaches the backend as one call string with its argument. The one-second seeks
    // become relative seeks of 1 and -1.
    controller->setAbsoluteSeconds(30);
    controller->setRelativeSeconds(-4);
    controller->setAbsolutePercentage(50);
    controller->seekForwardOneSecond();
    controller->seekBackwardOneSecond();
    QCOMPARE(backend->calls,
             (QStringList{ "seekAbsoluteSeconds 30", "seekRelativeSeconds -4",
                           "seekAbsolutePercentage 50", "seekRelativeSeconds 1",
                           "seekRelativeSeconds -1" }));
    // Only the absolute-seconds seek is announced through playbackSeekedToAbsoluteSeconds, with 30
    // as its argument.
    QCOMPARE(seeks.count(), 1);
    QCOMPARE(seeks.at(0).at(0).toInt(), 30);

    // Passed on as they come.
    QSignalSpy started(controller, &PlaybackController::newMediaStarted);
    QSignalSpy streaming(controller, &PlaybackController::streamingStateChanged);
    emit backend->newMediaStarted();
    emit backend->streamingStateChanged(true, 10, 100);
    QCOMPARE(started.count(), 1);
    QCOMPARE(streaming.count(), 1);
    // The third argument of streamingStateChanged arrives unchanged, read as a 64-bit integer.
    QCOMPARE(streaming.at(0).at(2).toLongLong(), 100);
}

void TestPlaybackControllerPlaying::rowMadeActiveByTheInterface_data()
{
    // The interface makes the clicked row active, then asks for "the current
    // item" to play; the list's own selection is elsewhere or gone.
    QTest::addColumn<bool>("selectionGone");
    QTest::newRow("another row selected") << false;
    QTest::newRow("no row selected since the list changed") << true;
}

void TestPlaybackControllerPlaying::rowMadeActiveByTheInterface()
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

    // The active index set directly, not the selection, decides what plays: row 2 plays whether
    // row 0 is selected or nothing is.
    controller->setActiveItemIndex(2);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(2)) });
    QCOMPARE(controller->activeItemIndex(), 2);
    // The clicked row is the list's selected row from now on.
    QCOMPARE(renderer_->selectedItemIndex(), 2);

    // Next, by the button and at the end of a track: the rows after it.
    controller->playNextItem();
    // endOfMedia advances like playNextItem: row 3 by the button, then row 4 at the end of the
    // track.
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend),
             (QStringList{ play(ids.at(2)), play(ids.at(3)), play(ids.at(4)) }));
    QCOMPARE(controller->activeItemIndex(), 4);

    // Play after a stop: the row where it stopped.
    controller->stopCurrentPlayback();
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(playCalls(backend).last(), play(ids.at(4)));
}

void TestPlaybackControllerPlaying::otherFileTypeSwitchesBackend()
{
    // Both songs are inserted in one database update. The second has the file type "other", which
    // the controller serves with a backend named "Other".
    database()->beginUpdate();
    const int song = addSong(QStringLiteral("a"), 200);
    const int other = addSong(QStringLiteral("b"), 200, QStringLiteral("other"));
    database()->endUpdate();
    PlaybackController *controller = makeController({ song, other });
    controller->setVolume(60);
    QSignalSpy tearing(controller, &PlaybackController::tearingDownBackend);
    QSignalSpy initialized(controller, &PlaybackController::initializedBackend);

    renderer_->setSelectedItemIndex(1);
    // Playing row 1 needs the other backend, so the old one is torn down and a new one
    // initialized, each exactly once.
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(controller->backendName(), QStringLiteral("Other"));
    QCOMPARE(tearing.count(), 1);
    QCOMPARE(initialized.count(), 1);
    // backendOf is asked again because the controller now holds a different backend object.
    QCOMPARE(playCalls(backendOf(controller)), QStringList{ play(other) });
    // The volume set before the switch, 60, is carried over to the new backend.
    QCOMPARE(controller->volume(), 60);
}

void TestPlaybackControllerPlaying::stopReportRunsNestedStop()
{
    PlaybackController *controller = makeController(addSongs(3, 200));
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    QStringList order;
    // arg(bool) prints false as 0, so "stopping 0" marks a stop that is not temporary.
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
    // The outer stop announces stopping and calls the backend's stop(). The report inside that
    // call runs a whole inner stop: stopping, a second stop(), stopped and status. Only after that
    // does the outer stop announce stopped.
    QCOMPARE(order,
             (QStringList{ "stopping 0", "stopping 0", "stopped 0", "status 0", "stopped 0" }));
    QCOMPARE(backend->calls, (QStringList{ "stop", "stop" }));
}

void TestPlaybackControllerPlaying::stopKeepsIndex()
{
    const MediaIDList ids = addSongs(8, 200);
    PlaybackController *controller = makeController(ids);
    renderer_->setSelectedItemIndex(4);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // The spy begins after playback has started, so it sees only the change caused by the stop.
    QSignalSpy active(controller, &PlaybackController::activeItemChanged);
    controller->stopCurrentPlayback();
    // The stop announces -1 with 4 as the earlier index, yet activeItemIndex() still answers 4.
    QVERIFY(active.contains(QVariantList{ -1, 4 }));
    QVERIFY(!controller->activeItemSet());
    // Stopped: no active media, though the row is remembered.
    QVERIFY(!controller->activeMedia());
    QCOMPARE(controller->activeItemIndex(), 4);
    // Next after a stop continues from the remembered row 4, so row 5 plays.
    controller->playNextItem();
    QCOMPARE(playCalls(backendOf(controller)).last(), play(ids.at(5)));
}

void TestPlaybackControllerPlaying::setPlayStatus()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    renderer_->setSelectedItemIndex(0);
    // With row 0 selected and nothing playing, asking for Playing starts playback.
    controller->setPlayStatus(PlaybackController::PlayStatusPlaying);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    // Asking for the status already held toggles it: Playing while playing pauses, and Paused
    // while paused resumes.
    controller->setPlayStatus(PlaybackController::PlayStatusPlaying);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPaused);
    controller->setPlayStatus(PlaybackController::PlayStatusPaused);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    // Casting 3 to a status changes nothing here, so playing stays playing.
    controller->setPlayStatus(PlaybackController::PlayStatus(3));
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    controller->setPlayStatus(PlaybackController::PlayStatusStopped);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
}

void TestPlaybackControllerPlaying::playTimeReportsThrottled()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(0);
    QSignalSpy times(controller, &PlaybackController::currentPlayTime);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Each report comes 400 ms after the previous one on the fixture's clock: 1 at 400, 2 at 800,
    // 3 at 1200 and 4 at 1600.
    for (int seconds = 1; seconds <= 4; ++seconds) {
        clockMs_ += 400;
        emit backend->currentPlayTime(seconds);
    }
    // A report of 0 is passed even though no time has elapsed since the report of 4.
    emit backend->currentPlayTime(0);
    QList<int> passed;
    for (const QList<QVariant> &arguments : times)
        passed.append(arguments.at(0).toInt());
    // The first 0 is the report made when playback starts. Reports 1 and 3 come 400 ms after a
    // passed report and are dropped; 2 and 4 come 800 ms after one and pass.
    QCOMPARE(passed, (QList<int>{ 0, 2, 4, 0 }));
}

void TestPlaybackControllerPlaying::itemCopiedBeforeTemporaryStop()
{
    const MediaIDList ids = addSongs(4, 200);
    // The controller's list holds three of the four songs; the fourth is kept back for the handler
    // to append.
    PlaybackController *controller = makeController(ids.mid(0, 3));
    RecordingPlaybackBackend *backend = backendOf(controller);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // Whoever hears of the stop changes the list: the renderer's items are
    // read anew and the old ones deleted.
    bool changed = false;
    // The handler acts only on a temporary stop, the kind a step to another row makes, and only
    // once per step because of changed.
    connect(controller, &PlaybackController::stoppingPlayback, this, [&](bool temporarily) {
        if (!temporarily || changed)
            return;
        changed = true;
        playList_->appendMediaIDs(MediaIDList{ ids.at(3) });
    });
    // Although the handler's append replaces the renderer's items during the stop, row 1 still
    // plays and becomes active.
    controller->playNextItem();
    QVERIFY(changed);
    QCOMPARE(playCalls(backend).last(), play(ids.at(1)));
    QCOMPARE(controller->activeItemIndex(), 1);

    changed = false;
    // The same holds going back: the list changes during the stop and row 0 still plays.
    controller->playPreviousItem();
    QVERIFY(changed);
    QCOMPARE(playCalls(backend).last(), play(ids.at(0)));
    QCOMPARE(controller->activeItemIndex(), 0);
}

void TestPlaybackControllerPlaying::emptyItemPlaysNothing()
{
    // An empty id list gives a list with no rows, so there is no current item to play.
    PlaybackController *controller = makeController({});
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy starting(controller, &PlaybackController::startingPlayback);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    controller->resumeAtLastPlayPosition();
    // None of the three entry points starts playback or calls the backend.
    QCOMPARE(starting.count(), 0);
    QCOMPARE(playCalls(backend), QStringList());
}

void TestPlaybackControllerPlaying::playCountedAfterTwoSeconds()
{
    const MediaIDList ids = addSongs(2, 200);
    PlaybackController *controller = makeController(ids);
    // playbackStartedDeferred is not emitted during the start, only later.
    QSignalSpy deferred(controller, &PlaybackController::playbackStartedDeferred);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(deferred.count(), 0);
    // wait runs the event loop for up to 10000 ms until the deferred signal arrives.
    QVERIFY(deferred.wait(10000));
    QCOMPARE(deferred.count(), 1);
    // The play count goes to the song that played, ids[1], and not to the other song.
    QCOMPARE(freshMedia(ids.at(1))->playCount(), 1);
    QCOMPARE(freshMedia(ids.at(0))->playCount(), 0);
}

VELLORA_TEST_MAIN(TestPlaybackControllerPlaying)
#include "tst_playbackcontrollerplaying.moc"
#include "moc_playbackcontrollertestfixture.cpp"
