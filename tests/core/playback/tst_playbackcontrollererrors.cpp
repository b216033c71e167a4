#include "playbackcontrollertestfixture.h"

// Starts the backend refuses or drops, and errors while playing.
class TestPlaybackControllerErrors : public PlaybackControllerTestFixture
{
    Q_OBJECT

private slots:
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
};

void TestPlaybackControllerErrors::refusedStartRetriesFromEventLoop()
{
    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultFormatNotSupported);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    // The error arrived inside play() and landed on the media being started.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(qvariant_cast<PlayListItem *>(failed.at(0).at(0))->mediaID(), ids.at(0));
    QCOMPARE(controller->errorCount(), 1);
    SharedMediaPointer first = controller->activePlayListItem()->media();
    QCOMPARE(first->lastError(), QStringLiteral("Cannot play media %1").arg(ids.at(0)));
    // The retry waits for the event loop.
    QCOMPARE(playCalls(backend), QStringList{ play(ids.at(0)) });

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE(playCalls(backend).size(), 2);
    QCOMPARE(playCalls(backend).last(), play(ids.at(1)));
    QCOMPARE(first->lastError(), QStringLiteral("Cannot play media %1").arg(ids.at(0)));

    // Choosing the failed row again tells of its problem first; the start
    // clears the text.
    QSignalSpy problems(controller, &PlaybackController::problemWithMedia);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(problems.count(), 1);
    QVERIFY(first->lastError().isEmpty());
}

void TestPlaybackControllerErrors::refusedStartSaysWhy_data()
{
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
    QTest::newRow("not a readable file")
            << int(ReplacedByFolder) << true << false
            << int(AbstractPlaybackBackend::PlayResultInitializationFailed)
            << int(PlaybackController::PlayProblemFileUnreadable);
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
void TestPlaybackControllerErrors::refusedStartSaysWhy()
{
    QFETCH(int, change);
    QFETCH(bool, titled);
    QFETCH(bool, pending);
    QFETCH(int, answer);
    QFETCH(int, problem);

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
    if (change != Unchanged)
        QVERIFY(QFile::remove(path));
    if (change == ReplacedByFolder)
        QVERIFY(QDir().mkdir(path));

    QSignalSpy failed(controller, &PlaybackController::playbackFailed);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(backend->finishPendingStart(), pending);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             titled ? QStringLiteral("Its Title") : QStringLiteral("Refused Song.song"));
    QCOMPARE(failed.at(0).at(1).toString(), path);
    QCOMPARE(failed.at(0).at(2).value<PlaybackController::PlayProblem>(),
             PlaybackController::PlayProblem(problem));
}

void TestPlaybackControllerErrors::refusedStartWhilePlaying_data()
{
    QTest::addColumn<bool>("stopsFirst");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("pending"); // answered later: the stop, the error, the answer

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
void TestPlaybackControllerErrors::refusedStartWhilePlaying()
{
    QFETCH(bool, stopsFirst);
    QFETCH(bool, chosen);
    QFETCH(bool, pending);

    database()->beginUpdate();
    const int first = addSong(QStringLiteral("first"), 700);
    const int refused = addSong(QStringLiteral("refused"), 3600);
    const int third = addSong(QStringLiteral("third"), 200);
    database()->endUpdate();
    PlaybackController *controller = makeController({ first, refused, third });
    RecordingPlaybackBackend *backend = backendOf(controller);
    backend->setStopsBeforeRefusing(stopsFirst);
    backend->setStartsPending(pending);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(backend->finishPendingStart(), pending);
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
    QCOMPARE(playCalls(backend), (QStringList{ play(first), play(refused) }));
    QCOMPARE(failed.count(), 1);
    const QString error = QStringLiteral("Cannot play media %1").arg(refused);
    // The text is kept by the media the library hands out, not stored.
    const SharedMediaPointer refusedMedia = renderer_->items().at(1)->media();
    QCOMPARE(refusedMedia->lastError(), error);
    QVERIFY(refusedMedia->errorDetected());
    QCOMPARE(freshMedia(refused)->lastPlayPosition(), 0);
    QCOMPARE(freshMedia(first)->lastPlayPosition(), 150);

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

void TestPlaybackControllerErrors::retryDroppedByNewerRequest()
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
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(0)), play(ids.at(5)) }));
    QCOMPARE(controller->activeItemIndex(), 5);
}

void TestPlaybackControllerErrors::retryDroppedByStop()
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

void TestPlaybackControllerErrors::stopDropsPendingStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("afterAnother"); // another media played before

    QTest::newRow("stop") << "stop" << false;
    QTest::newRow("stop while another played") << "stop" << true;
    QTest::newRow("stopped status") << "stopped status" << false;
    QTest::newRow("next past the last row") << "next" << true;
    QTest::newRow("stop on the playing report") << "stop on playing" << false;
    QTest::newRow("stop on the playing report, another played") << "stop on playing" << true;
}

// A stop while the backend still opens the last row's media drops that start:
// the backend answers nothing for it, or answers a start that the stop came
// too late for (a listener of the playing report stopped it, before the
// backend's answer), and neither that answer nor an error the backend reports
// before the next start belongs to the dropped media.
void TestPlaybackControllerErrors::stopDropsPendingStart()
{
    QFETCH(QString, how);
    QFETCH(bool, afterAnother);

    const MediaIDList ids = addSongs(3, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    backend->setStartsPending(true);
    if (afterAnother) {
        renderer_->setSelectedItemIndex(1);
        controller->stopCurrentPlaybackAndPlayCurrentItem();
        QVERIFY(backend->finishPendingStart());
    }
    renderer_->setSelectedItemIndex(2);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QVERIFY(backend->pendingStart());
    QCOMPARE(backend->pendingStart()->mediaID(), ids.at(2));
    QSignalSpy started(controller, &PlaybackController::playbackStarted);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);

    if (how == QLatin1String("stop")) {
        controller->stopCurrentPlayback();
    } else if (how == QLatin1String("stopped status")) {
        controller->setPlayStatus(PlaybackController::PlayStatusStopped);
    } else if (how == QLatin1String("next")) {
        controller->playNextItem();
    } else {
        connect(controller, &PlaybackController::playStatusChanged, this,
                [controller](PlaybackController::PlayStatus status) {
                    if (status == PlaybackController::PlayStatusPlaying)
                        controller->stopCurrentPlayback();
                });
        QVERIFY(backend->finishPendingStart());
    }
    QVERIFY(!backend->pendingStart());
    QVERIFY(!backend->finishPendingStart());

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
    QCOMPARE(playCalls(backend).size(), afterAnother ? 2 : 1);
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusStopped);
}

void TestPlaybackControllerErrors::newStartDuringPendingStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("newRow");
    QTest::addColumn<bool>("refused");

    QTest::newRow("another row chosen, refused") << "chosen" << 3 << true;
    QTest::newRow("another row chosen, started") << "chosen" << 3 << false;
    QTest::newRow("next, refused") << "next" << 2 << true;
    QTest::newRow("previous, started") << "previous" << 0 << false;
}

// Another start while the backend still opens a media: the backend drops the
// first start, and what it answers and reports from then on is the new
// media's.
void TestPlaybackControllerErrors::newStartDuringPendingStart()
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
    QCOMPARE(playCalls(backend), (QStringList{ play(ids.at(1)), play(ids.at(newRow)) }));
    QVERIFY(backend->pendingStart());
    QCOMPARE(backend->pendingStart()->mediaID(), ids.at(newRow));

    if (refused)
        backend->setPlayResult(AbstractPlaybackBackend::PlayResultFormatNotSupported);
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

void TestPlaybackControllerErrors::sixErrorsStopPlayback()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    QSignalSpy stopped(controller, &PlaybackController::playbackStopped);
    backend->setPlayResult(AbstractPlaybackBackend::PlayResultInitializationFailed);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    QTRY_VERIFY(stopped.contains(QVariantList{ false }));
    QCOMPARE(failed.count(), 6);
    QCOMPARE(playCalls(backend).size(), 6);
    QCOMPARE(controller->errorCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(playCalls(backend).size(), 6);
}

void TestPlaybackControllerErrors::errorCounterSurvivesGoodTracks()
{
    const MediaIDList ids = addSongs(10, 200);
    PlaybackController *controller = makeController(ids);
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy stopped(controller, &PlaybackController::playbackStopped);
    int failures = 0;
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
    QCOMPARE(controller->errorCount(), 2);

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    emit backend->endOfMedia();
    QTRY_VERIFY(stopped.contains(QVariantList{ false }));
    // Two before the good track and four after it.
    QCOMPARE(failures, 6);
    QCOMPARE(playCalls(backend).size(), 7);
    QCOMPARE(controller->errorCount(), 0);
}

void TestPlaybackControllerErrors::errorWhileNothingActive()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    emit backendOf(controller)->errorMessage(QStringLiteral("no output"));
    QCOMPARE(controller->errorCount(), 1);
    QVERIFY(!controller->activeItemSet());
}

// What the backend reports going wrong while a track plays (its sound
// server went away) reaches the interface as it is worded; the error that
// comes with a refused start does not: playbackFailed() tells that one.
void TestPlaybackControllerErrors::errorDuringPlaybackIsForTheUser()
{
    PlaybackController *controller = makeController(addSongs(2, 200));
    RecordingPlaybackBackend *backend = backendOf(controller);
    QSignalSpy errors(controller, &PlaybackController::playbackError);
    QSignalSpy failed(controller, &PlaybackController::playbackFailed);

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultMediaNotFound);
    renderer_->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(errors.count(), 0);

    backend->setPlayResult(AbstractPlaybackBackend::PlayResultOk);
    renderer_->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(controller->playStatus(), PlaybackController::PlayStatusPlaying);
    emit backend->errorMessage(QStringLiteral("No sound server: Connection terminated"));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("No sound server: Connection terminated"));
    QCOMPARE(failed.count(), 1);
}

VELLORA_TEST_MAIN(TestPlaybackControllerErrors)
#include "tst_playbackcontrollererrors.moc"
#include "moc_playbackcontrollertestfixture.cpp"
