/*
 * Tests how PlaybackController restores what it had: the active item and volume carried through
 * saveState and loadState, the rules that decide whether a stopped track keeps a last play
 * position, and seeking back to that position. Each test builds its songs and controller with the
 * fixture's helpers, including addSongs, makeController, backendOf and freshMedia. It drives
 * playback by choosing a row on renderer_ and starting play. It then reads the backend's recorded
 * calls, the controller's signals, or a fresh copy of the media.
 */
#include "playbackcontrollertestfixture.h"

// What the controller brings back: its saved state and the positions a track
// resumes from.
class TestPlaybackControllerRestore : public PlaybackControllerTestFixture
{
    Q_OBJECT

private slots:
    void stateBringsBackActiveItemAndVolume();
    void resumePositions_data();
    void resumePositions();
    void resumeAtLastPlayPosition();
};

void TestPlaybackControllerRestore::stateBringsBackActiveItemAndVolume()
{
    // Five songs, each 200 long, as the second argument of addSongs is the length.
    const MediaIDList ids = addSongs(5, 200);
    QStringList state;
    {
        PlaybackController *controller = makeController(ids);
        controller->setVolume(35);
        // Row 3 is made the active item by playing it, so the saved state names ids.at(3).
        renderer_->setSelectedItemIndex(3);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
        state = controller->saveState();
    }

    // A new run: the state is loaded before any list is attached.
    auto *controller = new PlaybackController(owner_.get());
    QVERIFY(backendOf(controller));
    // A controller that has loaded no state starts at volume 100.
    QCOMPARE(controller->volume(), 100);
    controller->loadState(state);
    QCOMPARE(controller->volume(), 35);
    // The active item comes back from the state alone, before any renderer or list is attached.
    QVERIFY(controller->activeItemSet());
    QCOMPARE(controller->activeMediaID(), ids.at(3));

    // The list comes, sorted the other way: the item is found again, and
    // play plays it without a row chosen.
    auto *renderer = makeRenderer(playList_);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
    controller->attachTo(renderer);
    // Sorted by title in the other direction, the item that was row 3 sits at row 1, and the
    // controller finds it by media id rather than by position.
    QCOMPARE(controller->activeItemIndex(), 1);
    // No row is selected on this renderer, so play falls back to the restored active item.
    controller->startOrPauseCurrentPlaybackOrStartNewPlayback();
    QCOMPARE(playCalls(backendOf(controller)), QStringList{ play(ids.at(3)) });

    // Something chosen in this run wins over a state loaded afterwards.
    controller->loadState(
            { QStringLiteral("activeMediaID:%1").arg(ids.at(0)), QStringLiteral("volume:oops") });
    // The active item chosen in this run outlasts the later state's activeMediaID, and the
    // unparsable "volume:oops" leaves 35 in place.
    QCOMPARE(controller->activeMediaID(), ids.at(3));
    QCOMPARE(controller->volume(), 35);
}

// The rows give the saving rule. A position is kept only when the track is longer than
// minimalLength, minimalLength is not 0, and the stop lies more than 60 s from either end. For a
// 700 s track, 60 and 640 are dropped, while 61 and 639 are kept.
void TestPlaybackControllerRestore::resumePositions_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("minimalLength");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<int>("saved");

    QTest::newRow("700 s at 300") << 700 << 600 << 300 << 300;
    QTest::newRow("700 s at 60") << 700 << 600 << 60 << 0;
    QTest::newRow("700 s at 61") << 700 << 600 << 61 << 61;
    QTest::newRow("700 s at 640") << 700 << 600 << 640 << 0;
    QTest::newRow("700 s at 639") << 700 << 600 << 639 << 639;
    QTest::newRow("500 s") << 500 << 600 << 300 << 0;
    QTest::newRow("600 s: not above the minimum") << 600 << 600 << 300 << 0;
    QTest::newRow("switched off") << 700 << 0 << 300 << 0;
}

void TestPlaybackControllerRestore::resumePositions()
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
    // Stands in for the backend reporting the play time, so that the stop which follows has a
    // position to judge.
    emit backendOf(controller)->currentPlayTime(stopAt);
    controller->stopCurrentPlayback();
    QCOMPARE(freshMedia(ids.at(0))->lastPlayPosition(), saved);
}

void TestPlaybackControllerRestore::resumeAtLastPlayPosition()
{
    const MediaIDList ids = addSongs(2, 700);
    // The position is stored on the media before the controller exists, so it must be read from
    // the library.
    freshMedia(ids.at(0))->saveLastPlayPosition(300);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy hasPosition(controller, &PlaybackController::activeItemHasLastPlayPosition);
    QSignalSpy seeks(controller, &PlaybackController::playbackSeekedToAbsoluteSeconds);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Starting the item announces its stored position once, with 300 s.
    QCOMPARE(hasPosition.count(), 1);
    QCOMPARE(hasPosition.at(0).at(0).toInt(), 300);

    // Earlier calls are dropped so that only the seek is compared.
    backend->calls.clear();
    controller->resumeAtLastPlayPosition();
    QCOMPARE(backend->calls, QStringList{ "seekAbsoluteSeconds 300" });
    QCOMPARE(seeks.count(), 1);
    QCOMPARE(seeks.at(0).at(0).toInt(), 300);
    // Resuming clears the stored position.
    QCOMPARE(freshMedia(ids.at(0))->lastPlayPosition(), 0);
    controller->resumeAtLastPlayPosition();
    // A second resume finds no position left and sends no further seek.
    QCOMPARE(backend->calls.size(), 1);
}

VELLORA_TEST_MAIN(TestPlaybackControllerRestore)
#include "tst_playbackcontrollerrestore.moc"
#include "moc_playbackcontrollertestfixture.cpp"
