/*
 * Checks the backend factory registry on local instances, the recording backend as seen through
 * the abstract playback interface, and the file-type table in a process whose global registry
 * stays empty. Registry tests build a registry and factories on the stack and use each factory's
 * creation counter to show which one answered. Interface tests reach the backend through string
 * signatures and meta-object lookups, as outside callers do. The last test drives the backend's
 * deferred starts step by step, logging every signal into one list so that order is checked as
 * well as content.
 */
#include "media.h"
#include "mediadatabasefixture.h"
#include "playback/abstractplaybackbackend.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "recordingplaybackbackend.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>

// Takes the reports of a backend through connections made by signature, the
// way the playback controller makes them.
class StateReceiver : public QObject
{
    Q_OBJECT

public:
    // Play states in the order they arrived.
    QList<AbstractPlaybackBackend::PlayState> states;

public slots:
    // Spelled with its class-qualified parameter so that the SLOT string in signalsBySignature
    // names exactly this slot; if the signatures stop matching, that connect fails.
    void playbackBackendPlayStatusChanged(AbstractPlaybackBackend::PlayState status)
    {
        states.append(status);
    }
};

// The registry of backend factories and what every backend offers through the
// abstract interface. This program never registers a factory with the
// process-wide registry, so it also shows what the file-type table does in a
// process without any engine.
class TestPlaybackBackendRegistry : public QObject
{
    Q_OBJECT

private slots:
    void registerKeepsOrderAndNames()
    {
        PlaybackBackendRegistry registry;
        RecordingBackendFactory alpha(QStringLiteral("Alpha"));
        RecordingBackendFactory beta(QStringLiteral("Beta"));

        // Registration order is what factories() returns and decides which factory is the default.
        registry.registerFactory(&alpha);
        registry.registerFactory(&beta);

        const QList<AbstractPlaybackBackendFactory *> expected{ &alpha, &beta };
        QCOMPARE(registry.factories(), expected);
        QCOMPARE(registry.factory(QStringLiteral("Alpha")), &alpha);
        QCOMPARE(registry.factory(QStringLiteral("Beta")), &beta);
        QCOMPARE(registry.factory(QStringLiteral("Gamma")), nullptr);
        // An empty name matches no factory.
        QCOMPARE(registry.factory(QString()), nullptr);
        // A later engine does not take the default from the first one.
        QCOMPARE(registry.defaultFactory(), &alpha);
    }

    void registerIgnoresTakenName()
    {
        PlaybackBackendRegistry registry;
        RecordingBackendFactory first(QStringLiteral("Same"));
        RecordingBackendFactory second(QStringLiteral("Same"));

        registry.registerFactory(&first);
        registry.registerFactory(&second);
        // Re-registering the same pointer, a second factory under a taken name and a null pointer
        // are all ignored, leaving one entry.
        registry.registerFactory(&first);
        registry.registerFactory(nullptr);

        const QList<AbstractPlaybackBackendFactory *> expected{ &first };
        QCOMPARE(registry.factories(), expected);
        QCOMPARE(registry.factory(QStringLiteral("Same")), &first);
        QCOMPARE(registry.defaultFactory(), &first);

        // Goes to the factory that holds the name, so only first's counter moves.
        std::unique_ptr<AbstractPlaybackBackend> backend(
                registry.createBackend(QStringLiteral("Same")));
        QVERIFY(backend);
        QCOMPARE(first.createdCount, 1);
        QCOMPARE(second.createdCount, 0);
    }

    void createBackendByName()
    {
        PlaybackBackendRegistry registry;
        RecordingBackendFactory alpha(QStringLiteral("Alpha"));
        RecordingBackendFactory beta(QStringLiteral("Beta"));
        registry.registerFactory(&alpha);
        registry.registerFactory(&beta);

        // Each call yields a distinct new object; the unique_ptrs delete them, since the caller
        // owns what it gets.
        std::unique_ptr<AbstractPlaybackBackend> one(
                registry.createBackend(QStringLiteral("Beta")));
        std::unique_ptr<AbstractPlaybackBackend> two(
                registry.createBackend(QStringLiteral("Beta")));
        QVERIFY(one);
        QVERIFY(two);
        QVERIFY(one != two);
        // The caller owns a new backend; nothing else holds on to it.
        QCOMPARE(one->parent(), nullptr);
        QVERIFY(qobject_cast<RecordingPlaybackBackend *>(one.get()));
        QCOMPARE(beta.createdCount, 2);
        QCOMPARE(alpha.createdCount, 0);

        QCOMPARE(registry.createBackend(QStringLiteral("Gamma")), nullptr);
        // Name lookup is case-sensitive: "alpha" does not match "Alpha".
        QCOMPARE(registry.createBackend(QStringLiteral("alpha")), nullptr);
        // Failed lookups create nothing, so the total stays at the two Beta backends.
        QCOMPARE(alpha.createdCount + beta.createdCount, 2);

        // Comes from the first registered factory, Alpha, whose counter goes from 0 to 1.
        std::unique_ptr<AbstractPlaybackBackend> fallback(registry.createDefaultBackend());
        QVERIFY(fallback);
        QCOMPARE(alpha.createdCount, 1);
    }

    void emptyRegistry()
    {
        PlaybackBackendRegistry registry;

        QCOMPARE(registry.defaultFactory(), nullptr);
        QCOMPARE(registry.factory(QStringLiteral("Morvane")), nullptr);
        QCOMPARE(registry.createBackend(QStringLiteral("Morvane")), nullptr);
        // Answers null instead of reaching into an empty list.
        QCOMPARE(registry.createDefaultBackend(), nullptr);
    }

    void setupDefaultsWithoutFactory()
    {
        // Reads the process-wide registry, so a registration anywhere in this program would break
        // the premise of this test.
        QVERIFY2(!PlaybackBackendRegistry::instance()->defaultFactory(),
                 "this program must not register a factory");

        PlaybackBackendConfigurations table;
        table.addConfiguration(QStringLiteral("mp3"), QStringLiteral("Earlier"));
        table.rebuildSupportedExtensions();
        QCOMPARE(table.supportedExtensions(), QStringList{ QStringLiteral("mp3") });

        // With no default factory the call still clears what was there, including the mp3 list
        // added above.
        table.setupDefaults();

        QVERIFY(table.extensionLists().isEmpty());
        QVERIFY(table.backendNames().isEmpty());
        // So a folder scan admits no file at all.
        QVERIFY(table.supportedExtensions().isEmpty());
        QCOMPARE(table.backendNameForFile(QStringLiteral("song.mp3")), QString());
        // In a table with lists an empty extension matches the first list; with no lists there is
        // nothing to answer.
        QCOMPARE(table.backendNameForExtension(QString()), QString());
    }

    void backendDefaults()
    {
        RecordingPlaybackBackend backend;

        // Asked for an interface, the recording backend answers null.
        QCOMPARE(backend.queryInterface(QStringLiteral("equalizer")), nullptr);
        QVERIFY(!backend.supportsVolume());
        // -1 tells the controller to show its own stored volume instead.
        backend.setVolume(40);
        QCOMPARE(backend.volume(), -1);
        // The interval setting is ignored the same way and reads back as -1.
        backend.setMinimalUpdateInterval(250);
        QCOMPARE(backend.minimalUpdateInterval(), -1);
    }

    void transportSlotsByName_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("argument");
        QTest::addColumn<QString>("call");

        // The last column is the entry the backend logs: the slot's name, followed by its argument
        // when it takes one.
        QTest::newRow("pause") << QByteArray("pause()") << 0 << QStringLiteral("pause");
        QTest::newRow("stop") << QByteArray("stop()") << 0 << QStringLiteral("stop");
        QTest::newRow("relative back") << QByteArray("seekRelativeSeconds(int)") << -5
                                       << QStringLiteral("seekRelativeSeconds -5");
        QTest::newRow("percentage") << QByteArray("seekAbsolutePercentage(int)") << 50
                                    << QStringLiteral("seekAbsolutePercentage 50");
        QTest::newRow("second") << QByteArray("seekAbsoluteSeconds(int)") << 30
                                << QStringLiteral("seekAbsoluteSeconds 30");
    }

    // Add-ons and the interface reach the transport of a backend as slots of
    // the abstract type; each must land on the engine's own operation.
    void transportSlotsByName()
    {
        QFETCH(QByteArray, signature);
        QFETCH(int, argument);
        QFETCH(QString, call);

        // Looked up on the abstract class, so a row fails if the slot is not declared there with
        // exactly this signature.
        const QMetaObject &meta = AbstractPlaybackBackend::staticMetaObject;
        const int index = meta.indexOfSlot(signature.constData());
        QVERIFY2(index >= 0, signature.constData());
        const QMetaMethod slot = meta.method(index);

        RecordingPlaybackBackend backend;
        // Parameterless slots get no argument, the others the row's int; the call through the
        // abstract slot reaches the recording backend's own operation.
        const bool invoked = slot.parameterCount() == 0
                ? slot.invoke(&backend, Qt::DirectConnection)
                : slot.invoke(&backend, Qt::DirectConnection, Q_ARG(int, argument));
        QVERIFY(invoked);
        // Exactly one entry: the operation ran once, and nothing else was called.
        QCOMPARE(backend.calls, QStringList{ call });
    }

    void signalsBySignature()
    {
        RecordingPlaybackBackend backend;
        // String-based spies: isValid is false if a signature, including the class-qualified
        // PlayState type, matches no declared signal.
        QSignalSpy started(&backend, SIGNAL(newMediaStarted()));
        QSignalSpy status(&backend, SIGNAL(playStatusChanged(AbstractPlaybackBackend::PlayState)));
        QSignalSpy ended(&backend, SIGNAL(endOfMedia()));
        QSignalSpy error(&backend, SIGNAL(errorMessage(QString)));
        QSignalSpy output(&backend, SIGNAL(output(QString)));
        QSignalSpy playTime(&backend, SIGNAL(currentPlayTime(int)));
        QSignalSpy streaming(&backend, SIGNAL(streamingStateChanged(bool, qint64, qint64)));
        for (const QSignalSpy *spy :
             { &started, &status, &ended, &error, &output, &playTime, &streaming })
            QVERIFY(spy->isValid());

        StateReceiver receiver;
        QVERIFY(connect(
                &backend, SIGNAL(playStatusChanged(AbstractPlaybackBackend::PlayState)), &receiver,
                SLOT(playbackBackendPlayStatusChanged(AbstractPlaybackBackend::PlayState))));

        // Without pending starts, play of a null media answers Ok and reports playing; the pause
        // and stop below report paused and stopped, giving the three states expected.
        QCOMPARE(backend.play(SharedMediaPointer()), AbstractPlaybackBackend::PlayResultOk);
        backend.pause();
        backend.stop();
        // The remaining signals are emitted by hand only to check that each spy catches them with
        // their arguments.
        emit backend.newMediaStarted();
        emit backend.endOfMedia();
        emit backend.errorMessage(QStringLiteral("Broken"));
        emit backend.output(QStringLiteral("Decoder: native"));
        emit backend.currentPlayTime(42);
        // 5000000000 exceeds the 32-bit maximum of 2147483647, so it reaches the spy intact only
        // because the parameter is 64-bit.
        emit backend.streamingStateChanged(true, 4096, Q_INT64_C(5000000000));

        const QList<AbstractPlaybackBackend::PlayState> expected{
            AbstractPlaybackBackend::PlayStatePlaying, AbstractPlaybackBackend::PlayStatePaused,
            AbstractPlaybackBackend::PlayStateStopped
        };
        QCOMPARE(receiver.states, expected);
        QCOMPARE(status.count(), 3);
        // The second report, from pause(), read back from its QVariant as the enum type.
        QCOMPARE(status.at(1).at(0).value<AbstractPlaybackBackend::PlayState>(),
                 AbstractPlaybackBackend::PlayStatePaused);
        QCOMPARE(started.count(), 1);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("Broken"));
        QCOMPARE(output.at(0).at(0).toString(), QStringLiteral("Decoder: native"));
        QCOMPARE(playTime.at(0).at(0).toInt(), 42);
        QCOMPARE(streaming.at(0).at(0).toBool(), true);
        QCOMPARE(streaming.at(0).at(1).toLongLong(), Q_INT64_C(4096));
        QCOMPARE(streaming.at(0).at(2).toLongLong(), Q_INT64_C(5000000000));
    }

    void recordingBackendAnswersLater_data()
    {
        QTest::addColumn<bool>("playingBefore");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("expected"); // from the play() of media 2 on

        using Strings = QStringList;
        // Here "result 4" is what play() returns for media 2 while its start is pending, as the
        // compares in the test function show; status 1 follows a start, status 0 a refusal's stop,
        // status 2 a pause.
        QTest::newRow("started") << false << 0 << QString()
                                 << Strings{ "result 4", "status 1", "ready 0", "started" };
        QTest::newRow("started while another played")
                << true << 0 << QString()
                << Strings{ "result 4", "status 1", "ready 0", "started" };
        // A non-zero result refuses the start: nothing played before, so no stop is reported, only
        // the error and the answer carrying the same number.
        QTest::newRow("refused") << false << 1 << QString()
                                 << Strings{ "result 4", "Cannot play media 2", "ready 1" };
        QTest::newRow("refused while another played")
                << true << 3 << QString()
                << Strings{ "result 4", "status 0", "Cannot play media 2", "ready 3" };
        QTest::newRow("paused meanwhile")
                << true << 0 << "pause"
                << Strings{ "result 4", "status 1", "ready 0", "status 2", "started" };
        QTest::newRow("paused meanwhile, refused")
                << true << 2 << "pause"
                << Strings{ "result 4", "status 0", "Cannot play media 2", "ready 2" };
        // A stop drops the pending start silently: the one report is the stop of media 1, and with
        // nothing playing there is not even that.
        QTest::newRow("stopped meanwhile")
                << true << 0 << "stop" << Strings{ "result 4", "status 0" };
        QTest::newRow("stopped meanwhile, nothing played")
                << false << 0 << "stop" << Strings{ "result 4" };
        // The second play replaces the pending start, so the reports that follow belong to media
        // 3; its own pending answer is compared directly and never enters events.
        QTest::newRow("another play meanwhile")
                << true << 0 << "play" << Strings{ "result 4", "status 1", "ready 0", "started" };
        // prefetchNext lets play start media 2 at once: playing is reported before play() returns,
        // so the status comes before "result 0".
        QTest::newRow("prefetched")
                << true << 0 << "prefetched" << Strings{ "status 1", "result 0", "started" };
    }

    // The recording backend's starts that answer later follow the engine's
    // order: nothing is reported while the media opens; a start reports
    // playing (again), then the answer, then the pauses asked for meanwhile
    // and, from the event loop, the new media; a refusal stops what played,
    // then tells the error and the answer. A stop or another play drops the
    // start without a word, and a prefetched media starts at once.
    void recordingBackendAnswersLater()
    {
        QFETCH(bool, playingBefore);
        QFETCH(int, result);
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, expected);

        // Media objects need a database, which the fixture provides.
        const MediaDatabaseFixture fixture;
        QVERIFY(fixture.isValid());
        const auto media = [&fixture](int id) {
            SharedMediaPointer media(new Media(fixture.database()));
            media->setMediaID(id);
            return media;
        };
        RecordingPlaybackBackend backend;
        // From here play() answers pending, and only finishPendingStart() completes a start.
        backend.setStartsPending(true);
        if (playingBefore) {
            // Media 1 is started fully, and its queued newMediaStarted is delivered before the
            // logging lambdas connect, so none of its reports reach events.
            QCOMPARE(backend.play(media(1)), AbstractPlaybackBackend::PlayResultPending);
            QVERIFY(backend.finishPendingStart());
            QCoreApplication::processEvents();
        }
        QStringList events;
        connect(&backend, &AbstractPlaybackBackend::playStatusChanged, this,
                [&events](AbstractPlaybackBackend::PlayState state) {
                    events << QStringLiteral("status %1").arg(int(state));
                });
        connect(&backend, &AbstractPlaybackBackend::errorMessage, this,
                [&events](const QString &message) { events << message; });
        connect(&backend, &AbstractPlaybackBackend::playResultReady, this,
                [&events](AbstractPlaybackBackend::PlayResult answer) {
                    events << QStringLiteral("ready %1").arg(int(answer));
                });
        connect(&backend, &AbstractPlaybackBackend::newMediaStarted, this,
                [&events] { events << QStringLiteral("started"); });
        // Set only after media 1 has started, so just the starts below get the row's result.
        backend.setPlayResult(AbstractPlaybackBackend::PlayResult(result));

        if (meanwhile == QLatin1String("prefetched"))
            backend.prefetchNext(media(2));
        events << QStringLiteral("result %1").arg(int(backend.play(media(2))));
        if (meanwhile == QLatin1String("pause"))
            backend.pause();
        else if (meanwhile == QLatin1String("stop"))
            backend.stop();
        else if (meanwhile == QLatin1String("play"))
            QCOMPARE(backend.play(media(3)), AbstractPlaybackBackend::PlayResultPending);
        // The media the backend should still be opening: 3 after a second play, 2 when nothing or
        // only a pause came between, none after a stop or a prefetched start.
        const int expectedPending = meanwhile == QLatin1String("play")       ? 3
                : meanwhile.isEmpty() || meanwhile == QLatin1String("pause") ? 2
                                                                             : 0;
        QCOMPARE(backend.pendingStart() ? backend.pendingStart()->mediaID() : 0, expectedPending);
        // What played before keeps its state while the new media opens.
        if (expectedPending != 0)
            QCOMPARE(backend.playState(),
                     playingBefore ? AbstractPlaybackBackend::PlayStatePlaying
                                   : AbstractPlaybackBackend::PlayStateStopped);

        // True exactly when a start was pending; the second call shows nothing is left over.
        QCOMPARE(backend.finishPendingStart(), expectedPending != 0);
        QVERIFY(!backend.finishPendingStart());
        // The started report arrives only through the event loop, so it is logged here, after the
        // reports sent during finishPendingStart.
        QCoreApplication::processEvents();
        QCOMPARE(events, expected);
    }
};

VELLORA_TEST_MAIN(TestPlaybackBackendRegistry)
#include "tst_playbackbackendregistry.moc"
