/*
 * Qt test cases for how a PlaybackController keeps its active row across list changes, detaching
 * and deleted lists, how it takes items from a separate queue playlist, and when it hands the next
 * item to the backend in advance. The fixture builds the list and a recording backend; the queue
 * is made with makePlayList and installed with setPlaybackQueue. nextItem(true) takes the next
 * item and removes a queue head, while nextItem(false) only looks. Hand-over timing is driven by
 * advancing clockMs_ and emitting play-time reports, endOfMedia stands for a finished track, and
 * backend calls are compared as strings such as "prefetchNext <id>".
 */
#include "playbackcontrollertestfixture.h"

// The list the controller is attached to, its queue, and the row handed to the
// backend in advance.
class TestPlaybackControllerQueue : public PlaybackControllerTestFixture
{
    Q_OBJECT

private slots:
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
    void prefetch_data();
    void prefetch();
    void prefetchNeedsSameBackend();
};

void TestPlaybackControllerQueue::activeItemFoundAgainByMediaID()
{
    // Two songs fill three rows, with the third row repeating the first song's media.
    const MediaIDList ids = addSongs(2, 200);
    // A B A': A' shows the media of A.
    const MediaIDList rows{ ids.at(0), ids.at(1), ids.at(0) };
    PlaybackController *controller = makeController(rows);
    controller->setActiveItemIndex(0);
    QCOMPARE(controller->activeItemIndex(), 0);

    // Re-populated: new playlist ids for every row.
    QSignalSpy changes(controller, &PlaybackController::activeItemChanged);
    // These are the playlist ids of the current rows, to be deleted after the copies are appended.
    PlayListIDList oldRows;
    for (const PlayListItem *item : renderer_->items())
        oldRows.append(item->playListID());
    playList_->lockUpdates();
    // Appending the same songs and deleting the old rows leaves the same three songs under new,
    // higher playlist ids.
    playList_->appendMediaIDs(rows);
    playList_->deletePlayListIDs(oldRows);
    playList_->unlockUpdates();
    QVERIFY(renderer_->items().at(0)->playListID() > oldRows.last());
    QVERIFY(changes.count() >= 1);
    // Row 0's old playlist id is gone, so the row is found again by media id. Of the two rows with
    // that media, row 2 is the one chosen, and the last signal carries 2.
    QCOMPARE(controller->activeItemIndex(), 2);
    QCOMPARE(controller->activeMediaID(), ids.at(0));
    QCOMPARE(changes.last().at(0).toInt(), 2);
}

void TestPlaybackControllerQueue::activeIndexBeyondCount()
{
    PlaybackController *controller = makeController(addSongs(10, 200));
    controller->setActiveItemIndex(3);
    QSignalSpy changes(controller, &PlaybackController::activeItemChanged);
    // Index 12 in a list of 10 rows is out of range and gives -1. The signal carries -1 with the
    // earlier index 3.
    controller->setActiveItemIndex(12);
    QCOMPARE(controller->activeItemIndex(), -1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0), (QVariantList{ -1, 3 }));
    // Announced also without a change.
    controller->setActiveItemIndex(-1);
    QCOMPARE(changes.count(), 2);
}

void TestPlaybackControllerQueue::detachKeepsMediaID()
{
    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    QSignalSpy sources(controller, &PlaybackController::aspectSourceChanged);
    controller->setActiveItemIndex(1);
    // Detaching drops the aspect source and the row index but keeps the active item, now with
    // playlist id 0 and the media id of row 1.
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
    // That makes four source changes: the detach, the first attach, then a detach and an attach
    // for the repeated call.
    QCOMPARE(sources.count(), 4);
}

void TestPlaybackControllerQueue::deletedPlayListLeavesNoDanglingPointer()
{
    PlaybackController *controller = makeController(addSongs(3, 200));
    controller->setActiveItemIndex(1);
    QSignalSpy sources(controller, &PlaybackController::aspectSourceChanged);
    delete playList_;
    renderer_ = nullptr;
    // After the playlist is deleted, the controller announces the lost source once and reports no
    // row and no next item, though it keeps its active item.
    QCOMPARE(sources.count(), 1);
    QVERIFY(!controller->aspectSource());
    QCOMPARE(controller->activeItemIndex(), -1);
    QCOMPARE(controller->nextActiveItemIndex(), -1);
    QVERIFY(!controller->nextItem(true));
    QVERIFY(controller->activePlayListItem());
    // Playing and detaching with no source must not touch the deleted list; detaching emits
    // nothing, since nothing is attached.
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    controller->detach();
    QCOMPARE(sources.count(), 1);
}

void TestPlaybackControllerQueue::deletedQueueLeavesNoDanglingPointer()
{
    const MediaIDList ids = addSongs(4, 200);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3) });
    QSignalSpy queues(controller, &PlaybackController::playbackQueueChanged);
    controller->setPlaybackQueue(queue);
    // Setting the same queue a second time emits no further playbackQueueChanged.
    controller->setPlaybackQueue(queue);
    QCOMPARE(queues.count(), 1);
    controller->setActiveItemIndex(0);
    // nextItem(false) gives the queue head ahead of the list's next row.
    QCOMPARE(controller->nextItem(false)->mediaID(), ids.at(3));

    delete queue;
    // Deleting the queue clears it from the controller and emits the change. The next item is then
    // row 1, after active row 0.
    QCOMPARE(queues.count(), 2);
    QVERIFY(!controller->playbackQueue());
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(1));
}

void TestPlaybackControllerQueue::queueThenReturnRow()
{
    const MediaIDList ids = addSongs(12, 200);
    PlaybackController *controller = makeController(ids.mid(0, 10));
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(10), ids.at(11) });
    controller->setPlaybackQueue(queue);
    controller->setActiveItemIndex(3);

    // With active row 3 and a queue of two, nextItem(true) takes the queue's first item.
    PlayListItem *item = controller->nextItem(true);
    QVERIFY(item);
    QCOMPARE(item->mediaID(), ids.at(10));
    // A queued item is not a list row, so the active index is -1 while the active media id is the
    // queued song's.
    controller->setActiveItem(item);
    QCOMPARE(controller->activeItemIndex(), -1);
    QCOMPARE(controller->activeMediaID(), ids.at(10));
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(11));
    QCOMPARE(queue->effectiveItemCount(), 0);
    // Back to the row after the one that played when the queue began, in
    // list order whatever the play order.
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatOne);
    // Even under RepeatOne, the queued song does not come again; the return row 3 + 1 = 4 comes
    // next.
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(4));
    // The return row is used once.
    controller->setPlayOrder(PlaybackController::PlayOrderNormal);
    // The return row was used, so a fresh active row 6 leads to row 7 and not back to row 4.
    controller->setActiveItemIndex(6);
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(7));
}

void TestPlaybackControllerQueue::queuePeekLeavesQueue()
{
    const MediaIDList ids = addSongs(5, 200);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3), ids.at(4) });
    controller->setPlaybackQueue(queue);
    controller->setActiveItemIndex(0);
    // Looking twice returns the same head and leaves both queue items in place.
    QCOMPARE(controller->nextItem(false)->mediaID(), ids.at(3));
    QCOMPARE(controller->nextItem(false)->mediaID(), ids.at(3));
    QCOMPARE(queue->effectiveItemCount(), 2);
}

void TestPlaybackControllerQueue::queueReturnAtLastRow()
{
    const MediaIDList ids = addSongs(4, 200);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3) });
    controller->setPlaybackQueue(queue);
    controller->setPlayOrder(PlaybackController::PlayOrderRepeatAll);
    // The active row is the last of three. The queue gives its one song, and then nothing follows,
    // even under RepeatAll.
    controller->setActiveItemIndex(2);
    QCOMPARE(controller->nextItem(true)->mediaID(), ids.at(3));
    QVERIFY(!controller->nextItem(true));
}

// The next row was handed to the backend at the start of a short track; a
// track queued after that plays first, and the row follows it.
void TestPlaybackControllerQueue::queuedAfterPrefetchPlaysFirst()
{
    // 15-second tracks make the next row be handed over at the start of playback.
    const MediaIDList ids = addSongs(4, 15);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    RecordingPlaybackBackend *backend = backendOf(controller);
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), {});
    controller->setPlaybackQueue(queue);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QVERIFY(backend->calls.contains(QStringLiteral("prefetchNext %1").arg(ids.at(1))));

    // Queued after row 1 was handed over, the new item still plays first when track 0 ends.
    queue->appendMediaIDs(MediaIDList{ ids.at(3) });
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(0)), play(ids.at(3)) }));
    QCOMPARE(queue->effectiveItemCount(), 0);
    QCOMPARE(controller->activeMediaID(), ids.at(3));
    emit backend->endOfMedia();
    // Then row 1, the one handed over earlier, follows.
    QCOMPARE(playCalls(backend).last(), play(ids.at(1)));
}

// The head of the queue, handed to the backend in advance, is taken out of
// the queue when it plays and does not play again.
void TestPlaybackControllerQueue::prefetchedQueueHeadPlaysOnce()
{
    const MediaIDList ids = addSongs(5, 15);
    PlaybackController *controller = makeController(ids.mid(0, 3));
    RecordingPlaybackBackend *backend = backendOf(controller);
    PlayList *queue = makePlayList(QStringLiteral("playback_queue"), { ids.at(3), ids.at(4) });
    controller->setPlaybackQueue(queue);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // With a queue present, the queue head, not row 1, is what is handed over at the start.
    QVERIFY(backend->calls.contains(QStringLiteral("prefetchNext %1").arg(ids.at(3))));

    for (int i = 0; i < 3; ++i)
        emit backend->endOfMedia();
    // Three ends play the two queued songs in order and then row 1. ids[3] plays once, though it
    // was handed over before it played.
    QCOMPARE(playCalls(backend),
             (QStringList{ play(ids.at(0)), play(ids.at(3)), play(ids.at(4)), play(ids.at(1)) }));
    QCOMPARE(queue->effectiveItemCount(), 0);
}

// A queued row chosen in the queue plays at once and leaves the queue; the
// rest of the queue follows, then the row after the one that played before.
void TestPlaybackControllerQueue::queuedRowChosenToPlay()
{
    const MediaIDList ids = addSongs(8, 200);
    PlaybackController *controller = makeController(ids.mid(0, 5));
    RecordingPlaybackBackend *backend = backendOf(controller);
    PlayList *queue =
            makePlayList(QStringLiteral("playback_queue"), { ids.at(5), ids.at(6), ids.at(7) });
    controller->setPlaybackQueue(queue);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // No queued item has playlist id 0, so nothing plays and the call returns false.
    QVERIFY(!controller->playQueuedItem(0));
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    // The second queue item is chosen by its playlist id.
    const int chosen = queue->items().at(1)->playListID();
    QVERIFY(controller->playQueuedItem(chosen));
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(1)), play(ids.at(6)) }));
    QCOMPARE(controller->activeMediaID(), ids.at(6));
    // Only the chosen song leaves the queue; the other two keep their order.
    QCOMPARE(mediaIDsFromItemList(queue->items()), (MediaIDList{ ids.at(5), ids.at(7) }));
    // That playlist id has left the queue, so choosing it again fails.
    QVERIFY(!controller->playQueuedItem(chosen));

    for (int i = 0; i < 3; ++i)
        emit backend->endOfMedia();
    // Traced: 6 chosen, then 5 and 7 from the queue, then row 2 after row 1.
    QCOMPARE(playCalls(backend),
             (QStringList{ play(ids.at(1)), play(ids.at(6)), play(ids.at(5)), play(ids.at(7)),
                           play(ids.at(2)) }));
    QCOMPARE(queue->effectiveItemCount(), 0);
}

void TestPlaybackControllerQueue::prefetch_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<int>("prefetchedAfter"); // reports before the hand-over, -1: at the start
    QTest::addColumn<bool>("pending"); // the backend answers the first start later

    // 15 s and a stored length of 0 hand over at the start. For 200 s, the first report of 180 or
    // more triggers it: 179 is too early, and in the late row 185 is the second report.
    QTest::newRow("15 s: at the start") << 15 << QList<int>{ 1, 2 } << -1 << false;
    QTest::newRow("stored length 0: at the start") << 0 << QList<int>{ 1 } << -1 << false;
    QTest::newRow("200 s: at 180") << 200 << QList<int>{ 100, 179, 180, 181 } << 3 << false;
    QTest::newRow("200 s: late first report") << 200 << QList<int>{ 170, 185, 190 } << 2 << false;
    // These rows make the backend hold the first start until finishPendingStart is called.
    QTest::newRow("15 s: at the answered start") << 15 << QList<int>{ 1, 2 } << -1 << true;
    QTest::newRow("200 s: at 180, start answered later")
            << 200 << QList<int>{ 100, 179, 180, 181 } << 3 << true;
}

void TestPlaybackControllerQueue::prefetch()
{
    QFETCH(int, length);
    QFETCH(QList<int>, reports);
    QFETCH(int, prefetchedAfter);
    QFETCH(bool, pending);

    const MediaIDList ids = addSongs(3, length);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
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
    // Before any report, the hand-over exists only in the rows that hand over at the start.
    QCOMPARE(backend->calls.contains(handOver), prefetchedAfter == -1);

    for (int i = 0; i < reports.size(); ++i) {
        clockMs_ += 1000;
        emit backend->currentPlayTime(reports.at(i));
        // With prefetchedAfter -1, i + 1 >= -1 always holds, so the count stays 1. With 3, reports
        // 1 and 2 expect 0 and the third on expect 1. In both cases the hand-over is never
        // repeated, as with 181 after 180.
        QCOMPARE(backend->calls.count(handOver), i + 1 >= prefetchedAfter ? 1 : 0);
    }
    QCOMPARE(prefetched.count(), 1);
    // mediaPrefetched fires once, carrying the list item of row 1.
    QCOMPARE(qvariant_cast<PlayListItem *>(prefetched.at(0).at(0))->mediaID(), ids.at(1));

    // At the end the prepared item follows, and the backend finds it handed
    // over before.
    backend->calls.clear();
    emit backend->endOfMedia();
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(1)) });
    // Playing what was handed over needs no clearing call first.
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

void TestPlaybackControllerQueue::prefetchNeedsSameBackend()
{
    database()->beginUpdate();
    const int song = addSong(QStringLiteral("a"), 200);
    // The second song has the file type "other", so its row needs a different backend.
    const int other = addSong(QStringLiteral("b"), 200, QStringLiteral("other"));
    database()->endUpdate();
    PlaybackController *controller = makeController({ song, other });
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy prefetched(controller, &PlaybackController::mediaPrefetched);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    // Reports of 181 to 183 lie past the point where a 200 s track hands over.
    for (int seconds : { 181, 182, 183 }) {
        clockMs_ += 1000;
        emit backend->currentPlayTime(seconds);
    }
    // mediaPrefetched comes with each of the three reports, yet no prefetchNext call reaches the
    // backend, as the next row's file type belongs to another backend.
    QCOMPARE(prefetched.count(), 3);
    for (const QString &call : backend->calls)
        QVERIFY2(!call.startsWith(QLatin1String("prefetchNext")), qPrintable(call));
}

VELLORA_TEST_MAIN(TestPlaybackControllerQueue)
#include "tst_playbackcontrollerqueue.moc"
#include "moc_playbackcontrollertestfixture.cpp"
