#include "playback/abstractplaybackbackendfactory.h"
#include "addonmanager.h"
#include "decoderplugintestsupport.h"
#include "exactsinktestsupport.h"
#include "media.h"
#include "mediadatabasefixture.h"
#include "morvanebackend.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "pulsetestsupport.h"
#include "recordedtracktestsupport.h"
#include "singletoncreators.h"
#include "testsupport.h"

#include <QMap>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>
#include <optional>

using namespace DecoderPluginTest;
using PulseTest::MonitorRecording;
using PulseTest::wavSamples;

namespace {

const int sampleRate = 44100;
// Longer than the two seconds after which the controller counts a play.
const qsizetype trackFrames = qsizetype(3) * sampleRate;

// Interleaved stereo noise of a seed of its own: no stretch of one track looks
// like a stretch of another or like another place in itself, so a window of it
// tells where in the recording a track played.
QList<qint16> noiseTrack(quint32 seed)
{
    QList<qint16> samples;
    samples.reserve(trackFrames * 2);
    quint32 state = seed;
    for (qsizetype i = 0; i < trackFrames * 2; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.append(qint16(int(state >> 16) % 16001 - 8000));
    }
    return samples;
}

// `frames` stereo frames that all hold `value` on both channels.
QList<qint16> constantTrack(qsizetype frames, qint16 value)
{
    return QList<qint16>(frames * 2, value);
}

// The frames of interleaved stereo `samples` that hold `value` on both
// channels: how many, the first and the last (-1 when none).
struct Run
{
    qsizetype count = 0;
    qsizetype first = -1;
    qsizetype last = -1;
};

Run framesOf(const QList<qint16> &samples, qint16 value)
{
    Run run;
    for (qsizetype frame = 0; frame * 2 + 1 < samples.size(); ++frame) {
        if (samples.at(frame * 2) != value || samples.at(frame * 2 + 1) != value)
            continue;
        ++run.count;
        if (run.first < 0)
            run.first = frame;
        run.last = frame;
    }
    return run;
}

// The sample index in `recorded` at which the track's frame 0 played, found
// by a window from the track's middle; -1 when the window is nowhere.
qsizetype trackStart(const QList<qint16> &recorded, const QList<qint16> &track)
{
    const qsizetype probe = trackFrames; // a sample index: half-way through
    const qsizetype window = 128;
    for (qsizetype at = 0; at + window <= recorded.size(); at += 2) {
        bool same = true;
        for (qsizetype i = 0; i < window && same; ++i)
            same = recorded.at(at + i) == track.at(probe + i);
        if (same)
            return at - probe;
    }
    return -1;
}

} // namespace

// A playlist of three files played through by the playback controller on the
// real engine backend, created by the backend registry from the engine's
// add-on, into the private server's null sink, with play counts kept in a
// media database in a temporary folder.
class TestMorvanePlaylistPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playlistPlaysThroughInOrder();
    void missingTrackReportedAndSkipped();
    void slowTrackOpensWhileTheEventLoopTurns();
    void trackEndsAndPausesWithEachSetting_data();
    void trackEndsAndPausesWithEachSetting();

private:
    SharedMediaPointer freshMedia(int mediaID) const;
    // A playlist of the media in that order and its unsorted list view, owned
    // by owner; null when the view could not be made.
    PlayListAspectListViewRenderer *unsortedView(QObject &owner, const MediaIDList &ids) const;

    std::unique_ptr<LibraryPathsOverride> paths_;
    std::unique_ptr<MediaDatabaseFixture> database_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestMorvanePlaylistPlayback::initTestCase()
{
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");
    paths_ = std::make_unique<LibraryPathsOverride>(builtPluginLibraryPaths());
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    PlaybackBackendRegistry *registry = PlaybackBackendRegistry::instance();
    QVERIFY(registry->factory(QStringLiteral("Morvane")));
    QCOMPARE(registry->defaultFactory()->name(), QStringLiteral("Morvane"));
    PlaybackBackendConfigurations::instance()->setupDefaults();
    QCOMPARE(PlaybackBackendConfigurations::instance()->backendNameForFile(
                     QStringLiteral("track.wav")),
             QStringLiteral("Morvane"));
}

void TestMorvanePlaylistPlayback::init()
{
    database_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(database_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestMorvanePlaylistPlayback::cleanup()
{
    database_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
}

SharedMediaPointer TestMorvanePlaylistPlayback::freshMedia(int mediaID) const
{
    SharedMediaPointer media(new Media(database_->database()));
    media->setMediaID(mediaID);
    media->load();
    return media;
}

PlayListAspectListViewRenderer *
TestMorvanePlaylistPlayback::unsortedView(QObject &owner, const MediaIDList &ids) const
{
    auto *playList = new PlayList(&owner, database_->database(), QStringLiteral("pl_main"));
    playList->appendMediaIDs(ids);
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    if (renderer)
        renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    return renderer;
}

void TestMorvanePlaylistPlayback::playlistPlaysThroughInOrder()
{
    QList<QList<qint16>> tracks;
    MediaIDList ids;
    for (int i = 0; i < 3; ++i) {
        tracks.append(noiseTrack(quint32(1000 + i)));
        const QString path = folder_->filePath(QStringLiteral("track%1.wav").arg(i));
        QVERIFY(VelloraTest::writeFile(path, VelloraTest::stereoWave(tracks.last())));
        Media media(database_->database());
        media.identify(path);
        media.commit();
        QVERIFY(media.mediaID() > 0);
        ids.append(media.mediaID());
    }

    QObject owner;
    auto *renderer = unsortedView(owner, ids);
    QVERIFY(renderer);

    auto *controller = new PlaybackController(&owner);
    controller->attachTo(renderer);
    QCOMPARE(controller->backendName(), QStringLiteral("Morvane"));
    QVERIFY(qobject_cast<MorvaneBackend *>(controller->playbackBackend()));

    QList<int> started;
    connect(controller, &PlaybackController::playbackStarted, this,
            [controller, &started] { started.append(controller->activeMediaID()); });
    QSignalSpy counted(controller, &PlaybackController::playbackStartedDeferred);
    QSignalSpy status(controller, &PlaybackController::playStatusChanged);
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    QSignalSpy ended(controller->playbackBackend(), &AbstractPlaybackBackend::endOfMedia);

    // Recorded where no rewind blurs the head of a new stream.
    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath(QStringLiteral("played.wav")),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    renderer->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QTRY_COMPARE_WITH_TIMEOUT(controller->playStatus(), PlaybackController::PlayStatusPlaying,
                              10000);

    // Past the last row the controller stops by itself.
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 3, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(controller->playStatus(), PlaybackController::PlayStatusStopped,
                              30000);
    QCOMPARE(started, QList<int>(ids.begin(), ids.end()));
    QCOMPARE(ended.count(), 3);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(counted.count(), 3);
    for (int id : ids)
        QCOMPARE(freshMedia(id)->playCount(), 1);
    // The decoder's length was written back.
    QCOMPARE(freshMedia(ids.first())->length(), 3);

    QVERIFY(recording.waitForMore(qint64(sampleRate) * 4));
    QVERIFY(recording.stop());
    const QList<qint16> recorded = wavSamples(folder_->filePath(QStringLiteral("played.wav")));

    // Each track reached the sink whole, to its last frame, and after the one
    // before it. When the stream ran dry (a loaded machine feeds it late), a
    // silence breaks into the track where the audio came late: then only the
    // order and the places of the tracks are checked.
    const bool ranDry = PulseTest::streamRanDry(messages);
    const qsizetype forgivenHead = ranDry ? sampleRate / 10 : 0;
    qsizetype previousEnd = 0;
    for (int i = 0; i < tracks.size(); ++i) {
        const QList<qint16> &track = tracks.at(i);
        const qsizetype start = trackStart(recorded, track);
        QVERIFY2(start >= 0, qPrintable(QStringLiteral("track %1 is not in the recording").arg(i)));
        QVERIFY2(start + forgivenHead * 2 >= previousEnd,
                 qPrintable(QStringLiteral("track %1 overlaps the one before").arg(i)));
        QVERIFY2(start + track.size() <= recorded.size(),
                 qPrintable(QStringLiteral("the recording ends within track %1").arg(i)));
        qsizetype differing = -1;
        for (qsizetype s = forgivenHead * 2; !ranDry && s < track.size() && differing < 0; ++s) {
            if (recorded.at(start + s) != track.at(s))
                differing = s / 2;
        }
        QVERIFY2(differing < 0,
                 qPrintable(QStringLiteral("track %1 differs at frame %2").arg(i).arg(differing)));
        // Nothing but silence between two tracks and after the last one.
        const qsizetype silenceEnd =
                i + 1 < tracks.size() ? trackStart(recorded, tracks.at(i + 1)) : recorded.size();
        qsizetype sounding = -1;
        for (qsizetype s = start + track.size(); !ranDry && s < silenceEnd && sounding < 0; ++s) {
            if (recorded.at(s) != 0)
                sounding = (s - start) / 2;
        }
        QVERIFY2(sounding < 0,
                 qPrintable(QStringLiteral("track %1 sounds on past its end, at its frame %2")
                                    .arg(i)
                                    .arg(sounding)));
        previousEnd = start + track.size();
    }
}

// The middle file goes away before playback reaches it. The engine, which
// has already let go of its output for the new file, reports the stop of the
// playing track before its refusal; the refusal still lands on the missing
// file, and playback goes on with the third.
void TestMorvanePlaylistPlayback::missingTrackReportedAndSkipped()
{
    MediaIDList ids;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths.append(folder_->filePath(QStringLiteral("track%1.wav").arg(i)));
        QVERIFY(VelloraTest::writeFile(paths.last(),
                                       VelloraTest::stereoWave(noiseTrack(quint32(2000 + i)))));
        Media media(database_->database());
        media.identify(paths.last());
        media.commit();
        QVERIFY(media.mediaID() > 0);
        ids.append(media.mediaID());
    }
    QVERIFY(QFile::remove(paths.at(1)));

    QObject owner;
    auto *renderer = unsortedView(owner, ids);
    QVERIFY(renderer);
    auto *controller = new PlaybackController(&owner);
    controller->attachTo(renderer);
    QVERIFY(qobject_cast<MorvaneBackend *>(controller->playbackBackend()));

    QList<int> started;
    connect(controller, &PlaybackController::playbackStarted, this,
            [controller, &started] { started.append(controller->activeMediaID()); });
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    QSignalSpy problems(controller, &PlaybackController::problemWithMedia);
    renderer->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();

    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(controller->playStatus(), PlaybackController::PlayStatusStopped,
                              30000);
    QCOMPARE(started, (QList<int>{ ids.at(0), ids.at(2) }));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(qvariant_cast<PlayListItem *>(failed.at(0).at(0))->mediaID(), ids.at(1));
    const SharedMediaPointer missing = renderer->items().at(1)->media();
    QCOMPARE(missing->lastError(), QStringLiteral("Could not find media file."));
    QVERIFY(missing->errorDetected());
    QCOMPARE(missing->lastPlayPosition(), 0);
    QCOMPARE(problems.count(), 0);

    // Chosen by hand, the missing file tells of its problem before it is
    // tried again.
    renderer->setSelectedItemIndex(1);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(problems.count(), 1);
    QCOMPARE(qvariant_cast<PlayListItem *>(problems.at(0).at(0))->mediaID(), ids.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 10000);
    QCOMPARE(missing->lastError(), QStringLiteral("Could not find media file."));
    controller->stopCurrentPlayback();
}

// The first row is 1 GiB of zeros named ".mp3", which the decoder plug-ins
// take a while to give up. Starting it returns before that, and this
// thread's event loop goes on meanwhile: a timer of this thread keeps firing.
// The refusal is reported on that row as before, and playback goes on with
// the next row.
void TestMorvanePlaylistPlayback::slowTrackOpensWhileTheEventLoopTurns()
{
    MediaIDList ids;
    const QString zerosPath = folder_->filePath(QStringLiteral("zeros.mp3"));
    // Identified while empty (the tag scanner would read it all), then grown.
    QVERIFY(VelloraTest::writeFile(zerosPath, QByteArray()));
    const QString trackPath = folder_->filePath(QStringLiteral("track.wav"));
    QVERIFY(VelloraTest::writeFile(trackPath, VelloraTest::stereoWave(noiseTrack(3000))));
    for (const QString &path : { zerosPath, trackPath }) {
        Media media(database_->database());
        media.identify(path);
        media.commit();
        QVERIFY(media.mediaID() > 0);
        ids.append(media.mediaID());
    }
    {
        QFile zeros(zerosPath);
        QVERIFY(zeros.open(QIODevice::ReadWrite));
        QVERIFY(zeros.resize(1024LL * 1024 * 1024));
    }

    QObject owner;
    auto *renderer = unsortedView(owner, ids);
    QVERIFY(renderer);
    auto *controller = new PlaybackController(&owner);
    controller->attachTo(renderer);
    QVERIFY(qobject_cast<MorvaneBackend *>(controller->playbackBackend()));

    QList<int> started;
    connect(controller, &PlaybackController::playbackStarted, this,
            [controller, &started] { started.append(controller->activeMediaID()); });
    QSignalSpy failed(controller, &PlaybackController::playerInitializationFailed);
    int ticks = 0;
    int ticksAtTheRefusal = -1;
    connect(controller, &PlaybackController::playerInitializationFailed, this,
            [&ticks, &ticksAtTheRefusal] { ticksAtTheRefusal = ticks; });
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start();

    renderer->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QCOMPARE(ticks, 0);
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
    QVERIFY2(ticksAtTheRefusal >= 3, qPrintable(QString::number(ticksAtTheRefusal)));
    QCOMPARE(qvariant_cast<PlayListItem *>(failed.at(0).at(0))->mediaID(), ids.at(0));
    QCOMPARE(renderer->items().at(0)->media()->lastError(),
             QStringLiteral("The format of the media file is not supported."));

    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    QCOMPARE(started.first(), ids.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(controller->playStatus(), PlaybackController::PlayStatusStopped,
                              30000);
    QCOMPARE(failed.count(), 1);
}

void TestMorvanePlaylistPlayback::trackEndsAndPausesWithEachSetting_data()
{
    QTest::addColumn<bool>("trimming");
    QTest::addColumn<bool>("gapless");
    // Empty: a sink without rewinds, made for the test.
    QTest::addColumn<QString>("sink");

    const QList<QPair<QString, QString>> sinks{
        { QString(), QString() },
        // The player alone on a sink that rewinds, recorded at the
        // recorder's longest latency: the sink runs at the player's own,
        // where its monitor keeps back what the sink may still take back,
        // so the recording holds what the sink played after its rewinds,
        // as a sound card plays it.
        { QStringLiteral("alone on a sink: "), PulseTest::loneSinkName },
        // Beside a stream of a short latency, which holds the sink to it,
        // recorded at the recorder's longest latency too: there the monitor
        // hands on what the sink mixes almost as it mixes it, so a
        // recorder, as anything that listens to the monitor, gets what a
        // rewind took back and never what replaced it, whatever latency it
        // asks for.
        { QStringLiteral("beside another stream: "), PulseTest::sinkName },
    };
    for (const auto &[prefix, sink] : sinks) {
        QTest::addRow("%strimming off, gapless off", qPrintable(prefix)) << false << false << sink;
        QTest::addRow("%strimming off, gapless on", qPrintable(prefix)) << false << true << sink;
        QTest::addRow("%strimming on, gapless off", qPrintable(prefix)) << true << false << sink;
        QTest::addRow("%strimming on, gapless on", qPrintable(prefix)) << true << true << sink;
    }
}

// A 3 s track and a 1 s track of two constants, played through by the
// controller: each is heard whole, from its first frame, also on a sink
// that rewinds when a stream starts; the pause between them lasts a second
// without gapless playback and nothing with it, and the play time reported
// for each track never goes back and never passes the track's length.
void TestMorvanePlaylistPlayback::trackEndsAndPausesWithEachSetting()
{
    QFETCH(bool, trimming);
    QFETCH(bool, gapless);
    QFETCH(QString, sink);

    const qint16 firstValue = 8000;
    const qint16 secondValue = -6000;
    const QList<QList<qint16>> tracks{ constantTrack(qsizetype(3) * sampleRate, firstValue),
                                       constantTrack(sampleRate, secondValue) };
    MediaIDList ids;
    for (int i = 0; i < tracks.size(); ++i) {
        const QString path = folder_->filePath(QStringLiteral("constant%1.wav").arg(i));
        QVERIFY(VelloraTest::writeFile(path, VelloraTest::stereoWave(tracks.at(i))));
        Media media(database_->database());
        media.identify(path);
        media.commit();
        QVERIFY(media.mediaID() > 0);
        ids.append(media.mediaID());
    }

    QObject owner;
    auto *renderer = unsortedView(owner, ids);
    QVERIFY(renderer);
    auto *controller = new PlaybackController(&owner);
    controller->attachTo(renderer);
    auto *backend = qobject_cast<MorvaneBackend *>(controller->playbackBackend());
    QVERIFY(backend);
    backend->setTrimSilenceEnabled(trimming);
    backend->setGaplessPlaybackEnabled(gapless);

    QList<int> started;
    connect(controller, &PlaybackController::playbackStarted, this,
            [controller, &started] { started.append(controller->activeMediaID()); });
    QMap<int, QList<int>> times;
    connect(backend, &AbstractPlaybackBackend::currentPlayTime, this,
            [controller, &times](int seconds) {
                times[controller->activeMediaID()].append(seconds);
            });

    std::optional<PulseTest::StreamsOnSinkWithoutRewinds> exactSink;
    std::optional<PulseTest::StreamsOnSink> rewindingSink;
    if (sink.isEmpty()) {
        exactSink.emplace();
        QVERIFY(exactSink->isReady());
    } else {
        rewindingSink.emplace(sink);
    }
    MonitorRecording recording(folder_->filePath(QStringLiteral("played.wav")),
                               sink.isEmpty() ? PulseTest::SinkWithoutRewinds::name : sink,
                               sink.isEmpty() ? 0 : MonitorRecording::heardLatencyMs);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    renderer->setSelectedItemIndex(0);
    controller->stopCurrentPlaybackAndPlayCurrentItem();
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(controller->playStatus(), PlaybackController::PlayStatusStopped,
                              30000);
    QCOMPARE(started, QList<int>(ids.begin(), ids.end()));
    QVERIFY(recording.waitForMore(qint64(sampleRate) * 4));
    QVERIFY(recording.stop());

    const QList<qint16> recorded = wavSamples(folder_->filePath(QStringLiteral("played.wav")));
    const Run first = framesOf(recorded, firstValue);
    const Run second = framesOf(recorded, secondValue);
    // Both are heard whole. When the stream ran dry with audio still to
    // come (a loaded machine feeds it late), the late audio came after a
    // silence, so a track may be broken by one and the pause may be up to
    // 0.3 s off, far less than a track's tail or its pause.
    const bool ranDryEarly = PulseTest::streamRanDry(messages);
    const qsizetype slack = ranDryEarly ? sampleRate * 3 / 10 : 0;
    if (ranDryEarly && !sink.isEmpty()) {
        // The end of a run-out is a rewind, and a sink that rewinds can then
        // leave its monitor short of the audio it mixed again, by up to what
        // it had mixed ahead. That a run-out loses nothing is checked on the
        // sink without rewinds; here no track is heard longer than it is,
        // nor shorter by more than that.
        for (const auto &[run, frames] : { std::pair{ first, qsizetype(3) * sampleRate },
                                           std::pair{ second, qsizetype(sampleRate) } }) {
            QVERIFY2(run.count <= frames && run.count >= frames - slack,
                     qPrintable(QStringLiteral("%1 of %2 frames heard after a run-out")
                                        .arg(run.count)
                                        .arg(frames)));
        }
    } else {
        // The monitor of a sink that rewinds may miss the head of the start
        // (see PulseTest::monitorHeadFrames); the rest is whole.
        const qsizetype missed = qsizetype(3) * sampleRate - first.count;
        if (sink.isEmpty() || missed < 0 || missed > PulseTest::monitorHeadFrames)
            QCOMPARE(first.count, qsizetype(3) * sampleRate);
        else if (missed > 0)
            qInfo("The monitor of %s misses the first %lld frames of the start", qPrintable(sink),
                  static_cast<long long>(missed));
        QCOMPARE(second.count, qsizetype(sampleRate));
    }
    // Silence between them: a second of it without gapless playback.
    const qsizetype pause = second.first - first.last - 1;
    const qsizetype wanted = gapless ? 0 : sampleRate;
    QVERIFY2(qAbs(pause - wanted) <= slack,
             qPrintable(QStringLiteral("%1 frames between the tracks").arg(pause)));
    if (!ranDryEarly) {
        QCOMPARE(first.last - first.first + 1, first.count);
        QCOMPARE(second.last - second.first + 1, second.count);
    }

    const QList<int> lengths{ 3, 1 };
    for (int i = 0; i < ids.size(); ++i) {
        const QList<int> &reported = times.value(ids.at(i));
        for (qsizetype t = 0; t < reported.size(); ++t) {
            QVERIFY2(reported.at(t) >= 0 && reported.at(t) <= lengths.at(i),
                     qPrintable(QStringLiteral("track %1 at %2 s").arg(i).arg(reported.at(t))));
            if (t > 0 && reported.at(t) < reported.at(t - 1))
                QFAIL(qPrintable(QStringLiteral("track %1 went back from %2 s to %3 s")
                                         .arg(i)
                                         .arg(reported.at(t - 1))
                                         .arg(reported.at(t))));
        }
    }
}

VELLORA_TEST_MAIN(TestMorvanePlaylistPlayback)
#include "tst_morvaneplaylistplayback.moc"
