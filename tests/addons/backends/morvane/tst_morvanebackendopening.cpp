#include "morvanebackendtestfixture.h"

// The backend as made and registered, and a file's opening: the decoders
// tried, the plays refused, the openings that take long or are overtaken, and
// the length written back.
class TestMorvaneBackendOpening : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void constructionAndDestruction();
    void queryInterfaceTable_data();
    void queryInterfaceTable();
    void statsHaveOneKey();
    void workerCallsAreRefusedOnceThePlaybackThreadEnded();
    void refusedPlays_data();
    void refusedPlays();
    void failedPlayDuringPlaybackStops();
    void slowFileOpensWhileTheEventLoopTurns();
    void staleOpeningIsDropped_data();
    void staleOpeningIsDropped();
    void requestsDuringTheOpeningFollowTheStart();
    void trialOrder_data();
    void trialOrder();
    void lengthWriteBack_data();
    void lengthWriteBack();
    void properties();
    void volumeReachesTheStream();
    void resourceHeldWhilePlaying();
    void addOnRegistersTheFactory();
    void firstPlayLoadsTheDecoders();
};

void TestMorvaneBackendOpening::constructionAndDestruction()
{
    auto backend = newBackend();
    auto *thread = backend->findChild<QThread *>(QStringLiteral("Morvane EWT"));
    QVERIFY(thread);
    QTRY_VERIFY(thread->isRunning());
    QPointer<QObject> worker = backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker"));
    QVERIFY(worker);
    QCOMPARE(worker->thread(), thread);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStateStopped);
    QCOMPARE(backend->preferredDecoderOrder(),
             QStringList({ QStringLiteral("libav"), QStringLiteral("native") }));
    backend.reset();
    // Deleted on its own thread, before that thread ended.
    QVERIFY(worker.isNull());
}

void TestMorvaneBackendOpening::queryInterfaceTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className"); // empty: the backend itself; "-": null

    QTest::newRow("treble") << "TrebleEnhancer"
                            << "TrebleEnhancer";
    QTest::newRow("bass") << "BassBoost"
                          << "BassEnhancer";
    QTest::newRow("stereo") << "StereoEnhancer"
                            << "StereoEnhancer";
    QTest::newRow("equaliser") << "ParametricEqualizer"
                               << "ParametricEqualizer";
    QTest::newRow("volume") << "VolumeAmplifier"
                            << "VolumeAmplifier";
    QTest::newRow("balance") << "Balancer"
                             << "Balancer";
    QTest::newRow("compressor") << "Compressor"
                                << "Compressor";
    QTest::newRow("waveform") << "WaveformSampler"
                              << "WaveformSampler";
    QTest::newRow("chain") << "FilterChain"
                           << "AudioFilterChain";
    QTest::newRow("mixer") << "Mixer"
                           << "";
    QTest::newRow("output") << "AudioOutput"
                            << "";
    QTest::newRow("plug-ins") << "PluginManager"
                              << "MorvanePluginManager";
    QTest::newRow("worker") << "DEBUG_EndpointWorker"
                            << "EndpointWorker";
    QTest::newRow("tests") << "Tests"
                           << "MorvaneTests";
    QTest::newRow("unknown") << "Equalizer"
                             << "-";
    QTest::newRow("case matters") << "mixer"
                                  << "-";
}

void TestMorvaneBackendOpening::queryInterfaceTable()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    // As under the playback controller, which parents its backend.
    QObject controller;
    auto *backend = new MorvaneBackend(&controller);
    QObject *found = backend->queryInterface(name);
    if (className == QLatin1String("-")) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    if (className.isEmpty())
        QCOMPARE(found, backend);
    else
        QCOMPARE(QString::fromLatin1(found->metaObject()->className()), className);
    // Kept: the same object again.
    QCOMPARE(backend->queryInterface(name), found);
}

void TestMorvaneBackendOpening::statsHaveOneKey()
{
    auto backend = newBackend();
    const QVariantMap stats = backend->getStats();
    QCOMPARE(stats.keys(), QStringList({ QStringLiteral("endpointWorker") }));
    QVERIFY(stats.value(QStringLiteral("endpointWorker")).canConvert<QVariantMap>());
}

void TestMorvaneBackendOpening::workerCallsAreRefusedOnceThePlaybackThreadEnded()
{
    auto backend = newBackend();
    auto *thread = backend->findChild<QThread *>(QStringLiteral("Morvane EWT"));
    QVERIFY(thread);
    QTRY_VERIFY(thread->isRunning());
    thread->quit();
    QVERIFY(thread->wait(10000));

    // Nothing runs the worker's events any more: every call that would wait
    // for one is refused at once, said in the log, and answered as unknown.
    const char *dropped = "MorvaneBackend: the playback thread does not run; a call of the "
                          "endpoint worker was dropped";
    QTest::ignoreMessage(QtWarningMsg, dropped);
    QCOMPARE(backend->volume(), -1);
    QTest::ignoreMessage(QtWarningMsg, dropped);
    QVERIFY(!backend->supportsVolume());
    QTest::ignoreMessage(QtWarningMsg, dropped);
    QCOMPARE(backend->getStats().value(QStringLiteral("endpointWorker")).toMap(), QVariantMap());
    // The stop of the tear-down.
    QTest::ignoreMessage(QtWarningMsg, dropped);
    backend.reset();
}

void TestMorvaneBackendOpening::refusedPlays_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << "/nonexistent/vellora/track.flac" << 1
                                  << "Could not find media file.";
    QTest::newRow("not audio") << fixturePath("not-audio.mp3") << 2
                               << "The format of the media file is not supported.";
    QTest::newRow("web address") << "http://127.0.0.1:9/track.mp3" << 3
                                 << "Could not initialize the playback of this media file.";
}

void TestMorvaneBackendOpening::refusedPlays()
{
    QFETCH(QString, location);
    QFETCH(int, result);
    QFETCH(QString, message);

    auto backend = newBackend();
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);
    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    QCOMPARE(int(playAndWait(backend.get(), media(1, location))), result);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(MorvaneBackend::playResultMessage(AbstractPlaybackBackend::PlayResult(result)),
             message);
    // What the refusal posted has been delivered, and a start would be told
    // from a timer of 1 ms, started before the answer: it has fired once one
    // of the same delay, started now, has.
    QCoreApplication::sendPostedEvents();
    QVERIFY(checkWhenTimerFires(1, [] {}));
    QCOMPARE(status.count(), 0);
    QCOMPARE(started.count(), 0);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStateStopped);
}

void TestMorvaneBackendOpening::failedPlayDuringPlaybackStops()
{
    auto backend = newBackend();
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);
    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QCOMPARE(playAndWait(backend.get(), media(2, QStringLiteral("/nonexistent/vellora/b.flac"))),
             AbstractPlaybackBackend::PlayResultMediaNotFound);
    // Not "playing" with a suspended, silent output.
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStateStopped);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().first().value<AbstractPlaybackBackend::PlayState>(),
             AbstractPlaybackBackend::PlayStateStopped);
    QCOMPARE(errors.count(), 1);
}

// While the file opens, play() has answered and this thread's event loop
// goes on: a timer of this thread keeps firing. The refusal comes afterwards,
// with the signals and the order of a refused play().
void TestMorvaneBackendOpening::slowFileOpensWhileTheEventLoopTurns()
{
    const SharedMediaPointer zeros = zerosMedia(1);
    QVERIFY(zeros);
    auto backend = newBackend();
    QStringList events;
    connect(backend.get(), &AbstractPlaybackBackend::playStatusChanged, this,
            [&events](AbstractPlaybackBackend::PlayState state) {
                events << QStringLiteral("status %1").arg(int(state));
            });
    connect(backend.get(), &AbstractPlaybackBackend::errorMessage, this,
            [&events](const QString &message) { events << message; });
    connect(backend.get(), &AbstractPlaybackBackend::playResultReady, this,
            [&events](AbstractPlaybackBackend::PlayResult result) {
                events << QStringLiteral("result %1").arg(int(result));
            });
    int ticks = 0;
    int ticksAtTheAnswer = -1;
    connect(backend.get(), &AbstractPlaybackBackend::playResultReady, this,
            [&ticks, &ticksAtTheAnswer] { ticksAtTheAnswer = ticks; });
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start();

    QCOMPARE(backend->play(zeros), AbstractPlaybackBackend::PlayResultPending);
    QCOMPARE(ticks, 0);
    QVERIFY(events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ticksAtTheAnswer >= 0, 30000);
    QVERIFY2(ticksAtTheAnswer >= 3, qPrintable(QString::number(ticksAtTheAnswer)));
    QCOMPARE(events,
             QStringList({ QStringLiteral("The format of the media file is not supported."),
                           QStringLiteral("result 2") }));
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStateStopped);
    QVERIFY(!backend->findChild<GaplessSource *>()->source());
}

void TestMorvaneBackendOpening::staleOpeningIsDropped_data()
{
    QTest::addColumn<QString>("next");

    QTest::newRow("another play") << "play";
    QTest::newRow("stop") << "stop";
    QTest::newRow("prefetch of another media") << "prefetch";
    QTest::newRow("prefetch dropped") << "drop prefetch";
    QTest::newRow("backend deleted") << "delete";
}

// An opening that a later request made stale ends unseen: no answer, no
// error, nothing taken into the graph, and its decoder is deleted (the
// sanitizer build reports a leak or a use after free).
void TestMorvaneBackendOpening::staleOpeningIsDropped()
{
    QFETCH(QString, next);

    const SharedMediaPointer zeros = zerosMedia(1);
    QVERIFY(zeros);
    const SharedMediaPointer tone = media(2, playbackFixture("joined-tone-2.flac"));
    auto backend = newBackend();
    auto *gapless = backend->findChild<GaplessSource *>();
    auto *pool = backend->findChild<QThreadPool *>();
    QVERIFY(pool);
    QSignalSpy ready(backend.get(), &AbstractPlaybackBackend::playResultReady);
    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);

    const bool prefetching = next.contains(QLatin1String("prefetch"));
    if (prefetching) {
        QCOMPARE(playAndWait(backend.get(), tone), AbstractPlaybackBackend::PlayResultOk);
        // Paused, the current media cannot end and take the next one.
        backend->pause();
        ready.clear();
        status.clear();
        backend->prefetchNext(zeros);
    } else {
        QCOMPARE(backend->play(zeros), AbstractPlaybackBackend::PlayResultPending);
    }
    QVERIFY(pool->activeThreadCount() > 0);

    if (next == QLatin1String("delete")) {
        backend.reset();
        QCOMPARE(ready.count(), 0);
        QCOMPARE(errors.count(), 0);
        // Another backend opens the same file meanwhile, about as long as the
        // opening of the deleted one would still run.
        auto another = newBackend();
        QCOMPARE(playAndWait(another.get(), zeros),
                 AbstractPlaybackBackend::PlayResultFormatNotSupported);
        // The deleted backend's opening ended within its deletion and posted
        // its outcome before the other's was posted: delivered by now, or
        // dropped with its receiver.
        QCoreApplication::sendPostedEvents();
        return;
    }
    if (next == QLatin1String("play")) {
        QCOMPARE(playAndWait(backend.get(), tone), AbstractPlaybackBackend::PlayResultOk);
        QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
        QVERIFY(gapless->source());
    } else if (next == QLatin1String("stop"))
        backend->stop();
    else if (next == QLatin1String("prefetch"))
        backend->prefetchNext(media(3, playbackFixture("joined-tone-1.flac")));
    else
        backend->prefetchNext(SharedMediaPointer());

    // Both openings have ended and their outcomes have been delivered: an
    // opening posts its outcome to this thread before its pool thread goes
    // idle.
    QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, 30000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(errors.count(), 0);
    if (next == QLatin1String("play")) {
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.first().first().value<AbstractPlaybackBackend::PlayResult>(),
                 AbstractPlaybackBackend::PlayResultOk);
    } else {
        QCOMPARE(ready.count(), 0);
    }
    if (next == QLatin1String("stop") || prefetching) {
        QCOMPARE(status.count(), 0);
    }
    if (next == QLatin1String("stop")) {
        QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStateStopped);
        QVERIFY(!gapless->source());
    }
    if (next == QLatin1String("prefetch")) {
        QCOMPARE(backend->prefetchedMediaId(), 3);
        QVERIFY(gapless->nextSource());
    }
    if (next == QLatin1String("drop prefetch")) {
        QCOMPARE(backend->prefetchedMediaId(), 0);
        QVERIFY(!gapless->nextSource());
    }
    backend->stop();
}

// A pause and a seek asked for before the media has opened are carried out
// once it has started, in that order, as they would be after a play() that
// answered at once.
void TestMorvaneBackendOpening::requestsDuringTheOpeningFollowTheStart()
{
    auto backend = newBackend();
    auto *gapless = backend->findChild<GaplessSource *>();
    QSignalSpy ready(backend.get(), &AbstractPlaybackBackend::playResultReady);
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);
    QCOMPARE(backend->play(media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultPending);
    // No event has been handled since: the media is still opening.
    backend->seekAbsoluteSeconds(1);
    backend->pause();
    QCOMPARE(status.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
    QCOMPARE(ready.first().first().value<AbstractPlaybackBackend::PlayResult>(),
             AbstractPlaybackBackend::PlayResultOk);
    QList<int> states;
    for (const QList<QVariant> &arguments : std::as_const(status))
        states << int(arguments.first().value<AbstractPlaybackBackend::PlayState>());
    QCOMPARE(states, QList<int>({ 1, 2 }));
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePaused);
    QVERIFY2(gapless->position() >= 1000, qPrintable(QString::number(gapless->position())));
    backend->stop();
}

void TestMorvaneBackendOpening::trialOrder_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("decoderClass");

    QTest::newRow("default") << QStringList{ "libav", "native" } << 0 << "LibavDecoder";
    QTest::newRow("refused, then native")
            << QStringList{ "refusing", "native" } << 0 << "NativeDecoder";
    QTest::newRow("wrong rate, then libav")
            << QStringList{ "wrongrate", "libav" } << 0 << "LibavDecoder";
    QTest::newRow("only refusing") << QStringList{ "refusing" } << 2 << "";
    QTest::newRow("only wrong rate") << QStringList{ "wrongrate" } << 2 << "";
    QTest::newRow("no such plug-in") << QStringList{ "bogus" } << 2 << "";
    QTest::newRow("empty") << QStringList{} << 2 << "";
}

void TestMorvaneBackendOpening::trialOrder()
{
    QFETCH(QStringList, order);
    QFETCH(int, result);
    QFETCH(QString, decoderClass);

    auto backend = newBackend();
    backend->setPreferredDecoderOrder(order);
    SharedMediaPointer item = media(1, playbackFixture("stereo-tone.flac"));
    AudioSource *source = nullptr;
    QCOMPARE(int(backend->initializeSource(item, source)), result);
    if (result != 0) {
        QVERIFY(!source);
        return;
    }
    QVERIFY(source);
    QCOMPARE(source->thread(), backend->findChild<QThread *>(QStringLiteral("Morvane EWT")));
    // The decoder is the trimmed source's child that reads the input device.
    auto *input = source->findChild<QFile *>(QStringLiteral("DecoderInputDevice"));
    QVERIFY(input);
    QCOMPARE(input->parent()->parent(), source);
    QCOMPARE(QString::fromLatin1(input->parent()->metaObject()->className()), decoderClass);
    source->deleteLater();
}

void TestMorvaneBackendOpening::lengthWriteBack_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("storedBefore");
    QTest::addColumn<int>("storedAfter");
    QTest::addColumn<int>("writes");
    // The total the file's STREAMINFO states; 0: stereo-tone.flac as it is.
    QTest::addColumn<qint64>("samples");

    QTest::newRow("known length is stored") << QStringList{ "native" } << 7 << 2 << 1 << 0LL;
    QTest::newRow("unknown length leaves it")
            << QStringList{ "unknownlength" } << 7 << 7 << 0 << 0LL;
    QTest::newRow("same length is not written again")
            << QStringList{ "native" } << 2 << 2 << 0 << 0LL;
    // 2^32 samples last 97,391 s, 2^36 - 1 samples 1,558,264 s, as FFmpeg
    // states them: far beyond what 30 KB hold at any rate. Such a length is
    // none, also in place of one an older build stored from the decoder; a
    // length the file can hold (the scanner's, or what a whole play
    // measured) stays.
    QTest::newRow("2^32 samples: what the file cannot hold is replaced by none")
            << QStringList{ "libav" } << 97391 << 0 << 1 << (1LL << 32);
    QTest::newRow("2^36 - 1 samples: none stays none")
            << QStringList{ "libav" } << 0 << 0 << 0 << (1LL << 36) - 1;
    QTest::newRow("2^36 - 1 samples: a length that holds stays")
            << QStringList{ "libav" } << 1 << 1 << 0 << (1LL << 36) - 1;
}

void TestMorvaneBackendOpening::lengthWriteBack()
{
    QFETCH(QStringList, order);
    QFETCH(int, storedBefore);
    QFETCH(int, storedAfter);
    QFETCH(int, writes);
    QFETCH(qint64, samples);

    QString path = playbackFixture("stereo-tone.flac");
    if (samples != 0) {
        path = flacStatingSamples(folder_->path(), samples);
        QVERIFY(!path.isEmpty());
        QTest::ignoreMessage(QtWarningMsg,
                             implausibleLengthLog(path, samples / 44100, storedAfter));
    }
    // The file is logged once, not at every opening.
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(path)));

    auto backend = newBackend();
    backend->setPreferredDecoderOrder(order);
    SharedMediaPointer item = media(5, path);
    item->setLength(storedBefore);
    item->commit();
    QSignalSpy saved(database_->database(), &MediaDatabase::mediaSaved);
    for (int opening = 0; opening < 2; ++opening) {
        AudioSource *source = nullptr;
        QCOMPARE(backend->initializeSource(item, source), AbstractPlaybackBackend::PlayResultOk);
        source->deleteLater();
        QCOMPARE(saved.count(), writes);
        QCOMPARE(item->length(), storedAfter);
        Media reloaded(database_->database());
        QVERIFY(reloaded.loadIfExists(5));
        QCOMPARE(reloaded.length(), storedAfter);
    }
}

void TestMorvaneBackendOpening::properties()
{
    auto backend = newBackend();
    QSignalSpy order(backend.get(), &MorvaneBackend::preferredDecoderOrderChanged);
    backend->setPreferredDecoderOrder(backend->preferredDecoderOrder());
    backend->setPreferredDecoderOrder(backend->preferredDecoderOrder());
    QCOMPARE(order.count(), 2);

    QSignalSpy gapless(backend.get(), &MorvaneBackend::gaplessPlaybackEnabledChanged);
    backend->setGaplessPlaybackEnabled(false);
    QCOMPARE(gapless.count(), 0);
    backend->setGaplessPlaybackEnabled(true);
    QCOMPARE(gapless.count(), 1);
    QVERIFY(backend->findChild<GaplessSource *>()->gaplessPlaybackEnabled());

    QSignalSpy trim(backend.get(), &MorvaneBackend::trimSilenceEnabledChanged);
    backend->setTrimSilenceEnabled(false);
    QCOMPARE(trim.count(), 0);

    // Each filter starts neutral, so the chain's output is its input.
    auto *stereo = qobject_cast<StereoEnhancer *>(
            backend->queryInterface(QStringLiteral("StereoEnhancer")));
    QCOMPARE(stereo->volume(), 100.0f);

    backend->setMinimalUpdateInterval(250);
    QCOMPARE(backend->minimalUpdateInterval(), 250);
}

void TestMorvaneBackendOpening::volumeReachesTheStream()
{
    auto backend = newBackend();
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    QVERIFY(backend->supportsVolume());
    backend->setVolume(50);
    QCOMPARE(backend->volume(), 50);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), "Volume")),
                              QList<int>({ 32768, 32768 }), 10000);
    backend->setVolume(100);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), "Volume")),
                              QList<int>({ 65536, 65536 }), 10000);
    backend->stop();
}

void TestMorvaneBackendOpening::resourceHeldWhilePlaying()
{
    auto backend = newBackend();
    ResourcePolicyHandler *handler = ResourcePolicyHandler::instance();
    QTRY_COMPARE(handler->state(), ResourcePolicyHandler::Released);
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE(handler->state(), ResourcePolicyHandler::Acquired);
    backend->pause();
    // Still held a while after the pause: looked at before the release timer
    // the pause started can fire.
    ResourcePolicyHandler::State inThePause = ResourcePolicyHandler::Released;
    QVERIFY(checkWhenTimerFires(100, [&] { inThePause = handler->state(); }));
    QCOMPARE(inThePause, ResourcePolicyHandler::Acquired);
    QTRY_COMPARE_WITH_TIMEOUT(handler->state(), ResourcePolicyHandler::Released, 5000);
    backend->pause();
    QTRY_COMPARE(handler->state(), ResourcePolicyHandler::Acquired);
    backend->stop();
    QTRY_COMPARE_WITH_TIMEOUT(handler->state(), ResourcePolicyHandler::Released, 5000);
}

void TestMorvaneBackendOpening::addOnRegistersTheFactory()
{
    auto *addOn = GuardedGlobalStatic<MorvaneBackendAddOn>::instance();
    QCOMPARE(GuardedGlobalStatic<MorvaneBackendAddOn>::instance(), addOn);
    addOn->init();
    AbstractPlaybackBackendFactory *factory =
            PlaybackBackendRegistry::instance()->factory(QStringLiteral("Morvane"));
    QCOMPARE(factory, static_cast<AbstractPlaybackBackendFactory *>(addOn));
    QCOMPARE(factory->displayName(), QStringLiteral("Morvane"));
    std::unique_ptr<AbstractPlaybackBackend> one(factory->createBackend());
    std::unique_ptr<AbstractPlaybackBackend> two(factory->createBackend());
    QVERIFY(qobject_cast<MorvaneBackend *>(one.get()));
    QVERIFY(!one->parent());
    QVERIFY(one->findChild<QThread *>() != two->findChild<QThread *>());

    // The interface reaches the audio resource handler by this name.
    QQuickView view;
    QVERIFY(view.rootContext()->contextProperty(QStringLiteral("resourcePolicyHandler")).isNull());
    addOn->hookDeclarativeView(&view);
    QCOMPARE(view.rootContext()
                     ->contextProperty(QStringLiteral("resourcePolicyHandler"))
                     .value<QObject *>(),
             static_cast<QObject *>(ResourcePolicyHandler::instance()));
}

void TestMorvaneBackendOpening::firstPlayLoadsTheDecoders()
{
    // Copies under names of their own, alone on the library paths: no
    // earlier test can have loaded them.
    QTemporaryDir dir;
    const QString libav = dir.filePath(QStringLiteral("morvane/libmorvane-firstplay-libav.so"));
    const QString native = dir.filePath(QStringLiteral("morvane/libmorvane-firstplay-native.so"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("morvane"))));
    QVERIFY(QFile::copy(builtPlugin(QStringLiteral("libav")), libav));
    QVERIFY(QFile::copy(builtPlugin(QStringLiteral("native")), native));
    LibraryPathsOverride paths({ dir.path() });

    // A backend that has played nothing has not loaded them.
    auto backend = newBackend();
    QVERIFY(!isMapped(libav));
    QVERIFY(!isMapped(native));

    // The first play does, and plays.
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QVERIFY(isMapped(libav));
    QVERIFY(isMapped(native));
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
    auto *manager = backend->queryInterface(QStringLiteral("PluginManager"));
    QVERIFY(manager);
    QVERIFY(manager->property("plugins").toStringList().contains(
            QStringLiteral("libmorvane-firstplay-libav.so")));
    backend->stop();
}

VELLORA_TEST_MAIN(TestMorvaneBackendOpening)
#include "tst_morvanebackendopening.moc"
#include "moc_morvanebackendtestfixture.cpp"
