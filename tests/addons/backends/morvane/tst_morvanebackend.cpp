#include "decoderplugintestsupport.h"
#include "endpoint/endpointworker.h"
#include "exactsinktestsupport.h"
#include "sources/gaplesssource.h"
#include "guardedglobalstatic.h"
#include "mediadatabasefixture.h"
#include "playclocktestsupport.h"
#include "morvanebackend.h"
#include "morvanebackendaddon.h"
#include "mp3testfiles.h"
#include "playback/playbackbackendregistry.h"
#include "pulsetestsupport.h"
#include "recordedtracktestsupport.h"
#include "platform/resourcepolicyhandler.h"
#include "filters/stereoenhancer.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QQmlContext>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

using namespace DecoderPluginTest;
using namespace Mp3TestFiles;
using PulseTest::MonitorRecording;
using PulseTest::playAndWait;
using PulseTest::wavSamples;

namespace {

QString playbackFixture(const QString &name)
{
    return QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/") + name;
}

qsizetype firstSound(const QList<qint16> &samples)
{
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (samples.at(i) != 0)
            return i - i % 2;
    }
    return -1;
}

// The frames after `from` up to the first non-zero sample, counting at most
// `limit` frames.
qsizetype silentFramesAfter(const QList<qint16> &samples, qsizetype from, qsizetype limit)
{
    qsizetype frames = 0;
    for (qsizetype i = from; i + 1 < samples.size() && frames < limit; i += 2, ++frames) {
        if (samples.at(i) != 0 || samples.at(i + 1) != 0)
            break;
    }
    return frames;
}

// Where the recording's first sound comes from in `expected`: the frame of
// `expected` whose samples the recording starts with (0 when nothing was
// lost), and the sample index in `recorded` where that happens; -1 when the
// recording's start matches nowhere.
struct Alignment
{
    qsizetype recordedAt = -1;
    qsizetype expectedFrame = -1;
};

Alignment align(const QList<qint16> &recorded, const QList<qint16> &expected)
{
    Alignment result;
    const qsizetype start = firstSound(recorded);
    const qsizetype inExpected = firstSound(expected);
    if (start < 0 || inExpected < 0)
        return result;
    const qsizetype window = 64;
    for (qsizetype at = 0; at + window <= expected.size(); at += 2) {
        bool same = true;
        for (qsizetype i = 0; i < window && same; ++i)
            same = start + i < recorded.size() && recorded.at(start + i) == expected.at(at + i);
        if (same) {
            // A head that starts with silent frames is silent in the
            // recording too: count from the expected first sound.
            const qsizetype lead = qMin(at, inExpected);
            result.recordedAt = start - lead;
            result.expectedFrame = (at - lead) / 2;
            return result;
        }
    }
    return result;
}

// Compares the recording with `expected` from where they align: every
// sample after the start must be identical, and silence must follow. When
// the stream ran dry (a loaded machine feeds it late), the sink played
// silence until the late audio came, and then that audio whole: the
// recording may then hold silent frames between those of the file, and
// nothing else.
void compareRecording(const QList<qint16> &recorded, const QList<qint16> &expected,
                      bool ranDry = false)
{
    const Alignment at = align(recorded, expected);
    QVERIFY2(at.recordedAt >= 0, "the recording holds nothing of the file");
    const qsizetype from = at.expectedFrame * 2;
    qsizetype heardAt = at.recordedAt;
    int maxDifference = 0;
    qsizetype worst = -1;
    for (qsizetype i = from; i < expected.size(); ++i, ++heardAt) {
        QVERIFY2(heardAt < recorded.size(), "the recording ends early");
        if (ranDry && i % 2 == 0 && recorded.at(heardAt) != expected.at(i)
            && silentFramesAfter(recorded, heardAt, 1) == 1) {
            // A gap where the stream ran dry: the file goes on after it with
            // the frame it had come to.
            heardAt += silentFramesAfter(recorded, heardAt, recorded.size()) * 2;
            QVERIFY2(heardAt < recorded.size(), "the recording ends early");
        }
        const int difference = qAbs(recorded.at(heardAt) - expected.at(i));
        if (difference > maxDifference) {
            maxDifference = difference;
            worst = i / 2;
        }
    }
    QVERIFY2(maxDifference == 0,
             qPrintable(QStringLiteral("differs by %1 at frame %2").arg(maxDifference).arg(worst)));
    // Nothing more than the file: silence follows its last frame.
    QVERIFY(silentFramesAfter(recorded, heardAt, 4410) >= 4410);
    // Every frame of the file reached the sink.
    QCOMPARE(at.expectedFrame, qsizetype(0));
}

// `frames` frames of interleaved stereo noise from `seed`: no stretch of it
// looks like another, so a window of it tells where it was taken from.
QList<qint16> noise(qsizetype frames, quint32 seed)
{
    QList<qint16> samples;
    samples.reserve(frames * 2);
    quint32 state = seed;
    for (qsizetype i = 0; i < frames * 2; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.append(qint16(int(state >> 16) % 16001 - 8000));
    }
    return samples;
}

// Where `part` begins in `samples` (matching its first 64 samples exactly),
// or -1.
qsizetype find(const QList<qint16> &samples, const QList<qint16> &part)
{
    return PulseTest::findFrames(samples, part, 0);
}

// Whether the recording holds the last sound of `expected` (its last 64
// samples up to the last one that is not silent) and a tenth of a second of
// silence after it.
bool holdsTheEnd(const QList<qint16> &recorded, const QList<qint16> &expected)
{
    qsizetype last = expected.size() - 1;
    while (last >= 0 && expected.at(last) == 0)
        --last;
    const qsizetype from = (last + 1 - 64) - (last + 1 - 64) % 2;
    if (from < 0)
        return false;
    const qsizetype at = find(recorded, expected.mid(from, 64));
    if (at < 0)
        return false;
    const qsizetype after = at + (expected.size() - from);
    return silentFramesAfter(recorded, after, 4410) >= 4410;
}

// Follows the recording from sample `at` along `expected` from sample
// `expectedAt` to its end, frame by frame. Only where the stream ran dry (a
// loaded machine feeds it late, and the sink plays silence until the late
// audio comes) may silence come between two frames of the file; the file
// goes on after it with the frame it had come to. A sink that rewinds
// mixes the late audio in over the silence its monitor already handed on,
// so on such a sink (not `exact`) the file may go on further ahead. Returns
// what broke the line, or an empty string. `runs`, when given, receives the
// sample of the recording and that of the file where each unbroken run of
// the file begins.
QString breakInTheFile(const QList<qint16> &recorded, qsizetype at, const QList<qint16> &expected,
                       qsizetype expectedAt, bool exact,
                       QList<QPair<qsizetype, qsizetype>> *runs = nullptr)
{
    if (runs)
        runs->append({ at, expectedAt });
    while (expectedAt + 1 < expected.size()) {
        if (at + 1 >= recorded.size())
            return QStringLiteral("the recording ends before frame %1").arg(expectedAt / 2);
        if (recorded.at(at) == expected.at(expectedAt)
            && recorded.at(at + 1) == expected.at(expectedAt + 1)) {
            at += 2;
            expectedAt += 2;
            continue;
        }
        const qsizetype silent = silentFramesAfter(recorded, at, recorded.size());
        const qsizetype next = at + silent * 2;
        const qsizetype found = silent > 0 && next + 64 <= recorded.size()
                ? find(expected, recorded.mid(next, 64))
                : -1;
        if (found < expectedAt || (exact && found != expectedAt))
            return QStringLiteral("frame %1 of the file is not next in the recording (at frame %2)")
                    .arg(expectedAt / 2)
                    .arg(at / 2);
        at = next;
        expectedAt = found;
        if (runs)
            runs->append({ at, expectedAt });
    }
    return QString();
}

// A real FLAC file of 1.2 s at 44.1 kHz, 16-bit stereo (about 30 KB), whose
// STREAMINFO states `samples` as its total instead of its own 52,920; empty
// when it could not be made. The count takes the low four bits of byte 21
// and bytes 22 to 25.
QString flacStatingSamples(const QString &folder, qint64 samples)
{
    const QString path = QStringLiteral("%1/states %2 samples.flac").arg(folder).arg(samples);
    if (QProcess::execute(QStringLiteral("sox"),
                          { "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "1.2",
                            "sine", "440", "vol", "0.5" })
        != 0)
        return {};
    QByteArray bytes = VelloraTest::readFile(path);
    if (bytes.size() < 26 || !bytes.startsWith("fLaC"))
        return {};
    bytes[21] = char((bytes.at(21) & 0xf0) | ((samples >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = char(samples >> (24 - 8 * i));
    return VelloraTest::writeFile(path, bytes) ? path : QString();
}

// The warning that names a file whose stated length (s) its size cannot hold,
// and the length kept instead (0: unknown).
QByteArray implausibleLengthLog(const QString &path, qint64 statedSeconds, int keptSeconds)
{
    return QStringLiteral("%1 states a length of %2 s, which its size cannot hold; its length is "
                          "taken as %3.")
            .arg(path)
            .arg(statedSeconds)
            .arg(keptSeconds > 0 ? QStringLiteral("%1 s").arg(keptSeconds)
                                 : QStringLiteral("unknown"))
            .toUtf8();
}

// Runs `check` when a single-shot timer of `ms`, started now, fires; false
// when it has not fired within 30 s. Due timers fire in the order of their
// deadlines, also when this thread's event loop comes round late: what a
// timer with an earlier deadline does has been done when `check` runs, and
// what one with a later deadline does has not. The backend tells a start
// from a timer of 1 ms and lets go of the resource and the sink from timers
// of 500 ms and 10 s after a pause.
bool checkWhenTimerFires(int ms, const std::function<void()> &check)
{
    bool fired = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&check, &fired] {
        check();
        fired = true;
    });
    timer.start(ms);
    return QTest::qWaitFor([&fired] { return fired; }, 30000);
}

} // namespace

// The engine backend on the real graph: the built decoder plug-ins, the filter
// chain and the endpoint worker playing into the private server's null sink,
// whose monitor is recorded and compared with the decoded files.
class TestMorvaneBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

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
    void playsTheFileAsDecoded_data();
    void playsTheFileAsDecoded();
    void playsInRealTimeAloneOnASinkThatRewinds();
    void playsOnPastBytesBetweenTheFrames_data();
    void playsOnPastBytesBetweenTheFrames();
    void gaplessJoinIsSeamless();
    void pauseResumeStop();
    void pauseStopsTheSinkAfterTenSeconds();
    void resumeGoesOnWhereThePauseBegan_data();
    void resumeGoesOnWhereThePauseBegan();
    void seeks_data();
    void seeks();
    void manySeeksWhilePlaying();
    void playsOnFromTheSeekAsDecoded_data();
    void playsOnFromTheSeekAsDecoded();
    void restartPlaysTheFileFromItsFirstFrame_data();
    void restartPlaysTheFileFromItsFirstFrame();
    void seekDropsWhatIsQueued_data();
    void seekDropsWhatIsQueued();
    void relativeSeekAfterASeekCountsFromWhatWasHeard();
    void seeksLandWhereAskedInEveryFormat_data();
    void seeksLandWhereAskedInEveryFormat();
    void playTimeRunsOnWhileTheSinkStandsStill();
    void playTimeFollowsTheAudioHeard();
    void playTimeIsToldUntilTheEndIsHeard_data();
    void playTimeIsToldUntilTheEndIsHeard();
    void playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport_data();
    void playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport();
    void lengthBecomesWhatPlayedWhenMorePlaysThanStated_data();
    void lengthBecomesWhatPlayedWhenMorePlaysThanStated();
    void lengthOfATrackThatEndsBeforeItsStatedLength_data();
    void lengthOfATrackThatEndsBeforeItsStatedLength();
    void volumeReachesTheStream();
    void resourceHeldWhilePlaying();
    void stopForgetsThePrefetch();
    void choosingThePrefetchedMediaSwitchesAtOnce();
    void playTimeStaysWithTheEndedTrackUntilTheNextIsPlayed();
    void anotherMediaInThePauseDropsThePrefetch();
    void addOnRegistersTheFactory();
    void firstPlayLoadsTheDecoders();

private:
    SharedMediaPointer media(int id, const QString &path);
    // A media whose file holds 1 GiB of zeros (sparse) and is named ".mp3":
    // the decoder plug-ins take a while to give it up.
    SharedMediaPointer zerosMedia(int id);
    QString ownInput() const;
    std::unique_ptr<MorvaneBackend> newBackend();

    std::unique_ptr<LibraryPathsOverride> paths_;
    std::unique_ptr<MediaDatabaseFixture> database_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestMorvaneBackend::initTestCase()
{
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");
    paths_ = std::make_unique<LibraryPathsOverride>(QStringList{
            builtPluginLibraryPaths().first(), QStringLiteral(VELLORA_TEST_PLUGIN_PATH) });
}

void TestMorvaneBackend::init()
{
    database_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(database_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
}

void TestMorvaneBackend::cleanup()
{
    database_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
}

SharedMediaPointer TestMorvaneBackend::media(int id, const QString &path)
{
    SharedMediaPointer item(new Media(database_->database()));
    item->identify(path);
    item->setMediaID(id);
    item->commit();
    return item;
}

SharedMediaPointer TestMorvaneBackend::zerosMedia(int id)
{
    const QString path = folder_->filePath(QStringLiteral("zeros.mp3"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(1024LL * 1024 * 1024))
        return {};
    file.close();
    return media(id, path);
}

QString TestMorvaneBackend::ownInput() const
{
    const QStringList inputs = PulseTest::ownSinkInputs();
    return inputs.size() == 1 ? inputs.first() : QString();
}

std::unique_ptr<MorvaneBackend> TestMorvaneBackend::newBackend()
{
    return std::make_unique<MorvaneBackend>();
}

void TestMorvaneBackend::constructionAndDestruction()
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

void TestMorvaneBackend::queryInterfaceTable_data()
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

void TestMorvaneBackend::queryInterfaceTable()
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

void TestMorvaneBackend::statsHaveOneKey()
{
    auto backend = newBackend();
    const QVariantMap stats = backend->getStats();
    QCOMPARE(stats.keys(), QStringList({ QStringLiteral("endpointWorker") }));
    QVERIFY(stats.value(QStringLiteral("endpointWorker")).canConvert<QVariantMap>());
}

void TestMorvaneBackend::workerCallsAreRefusedOnceThePlaybackThreadEnded()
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

void TestMorvaneBackend::refusedPlays_data()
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

void TestMorvaneBackend::refusedPlays()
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

void TestMorvaneBackend::failedPlayDuringPlaybackStops()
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
void TestMorvaneBackend::slowFileOpensWhileTheEventLoopTurns()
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

void TestMorvaneBackend::staleOpeningIsDropped_data()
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
void TestMorvaneBackend::staleOpeningIsDropped()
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
void TestMorvaneBackend::requestsDuringTheOpeningFollowTheStart()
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

void TestMorvaneBackend::trialOrder_data()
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

void TestMorvaneBackend::trialOrder()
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

void TestMorvaneBackend::lengthWriteBack_data()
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

void TestMorvaneBackend::lengthWriteBack()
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

void TestMorvaneBackend::properties()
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

// The file is heard whole, frame for frame, also when the playback thread
// comes late (a loaded machine) and the stream runs dry: the rest is heard
// after a silence, not cut.
void TestMorvaneBackend::playsTheFileAsDecoded_data()
{
    QTest::addColumn<int>("lateMs"); // the playback thread held that long
    QTest::addColumn<bool>("beside"); // another stream plays on the sink

    QTest::newRow("alone on the sink") << 0 << false;
    QTest::newRow("alone, playback thread late for half a second") << 500 << false;
    // The sink goes on playing the other stream while this one runs dry.
    QTest::newRow("beside another stream, playback thread late") << 500 << true;
}

// The file as decoded, every frame in order, on a sink where nothing else
// plays (or one where another stream plays): with no run-out unless the
// playback thread was held up, and then only delayed. Recorded where no
// rewind can blur the head.
void TestMorvaneBackend::playsTheFileAsDecoded()
{
    QFETCH(int, lateMs);
    QFETCH(bool, beside);
    const QString path = playbackFixture("stereo-tone.flac");
    const QList<qint16> expected = decodedSamples(path);
    QCOMPARE(expected.size(), 88200 * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    std::optional<PulseTest::StreamBeside> other;
    if (beside) {
        other.emplace(PulseTest::SinkWithoutRewinds::name);
        QVERIFY(other->isPlaying());
    }
    MonitorRecording recording(folder_->filePath("played.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    const PulseTest::PlayClock clock(backend.get());
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    SharedMediaPointer item = media(1, path);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
    if (lateMs > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(backend->findChild<GaplessSource *>()->position() >= 500, 10000);
        QVERIFY(QMetaObject::invokeMethod(
                backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")),
                [lateMs] { QThread::msleep(lateMs); }, Qt::QueuedConnection));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    QVERIFY(!times.isEmpty());
    const QVariantMap info = backend->streamInfo();
    QCOMPARE(info.size(), 3);
    QCOMPARE(info.value(QStringLiteral("media.name")).toString(),
             QStringLiteral("'%1' by '%2'").arg(item->title(), item->artist()));
    QCOMPARE(info.value(QStringLiteral("media.title")).toString(), item->title());
    QCOMPARE(info.value(QStringLiteral("media.artist")).toString(), item->artist());
    backend->stop();

    // Held for longer than the sink's queue, the stream ran dry; else never.
    QCOMPARE(PulseTest::streamRanDry(messages), lateMs > 0);
    if (lateMs == 0) {
        QVERIFY2(clock.realTimeError(3).isEmpty(), qPrintable(clock.realTimeError(3)));
        QVERIFY2(clock.endError(2000, 2500).isEmpty(), qPrintable(clock.endError(2000, 2500)));
    }
    const QList<qint16> recorded = wavSamples(folder_->filePath("played.wav"));
    compareRecording(recorded, expected, PulseTest::streamRanDry(messages));
}

// Alone on a sink that rewinds, as a desktop's sink does, the file plays in
// real time: every frame in order, no run-out unless the machine stalled,
// and the play time told follows the wall clock to the end.
void TestMorvaneBackend::playsInRealTimeAloneOnASinkThatRewinds()
{
    const QList<qint16> expected = noise(44100 * 8, 77);
    const QString path = folder_->filePath("noise.wav");
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    const PulseTest::StallWatch stalls;
    MonitorRecording recording(folder_->filePath("played.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    const PulseTest::PlayClock clock(backend.get());
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QVERIFY(recording.waitForMore(qint64(3) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    // The stream holds 95 ms more than the sink has mixed while the latency
    // is low: a machine that keeps the playback thread or the sound server
    // from running for half of that may make it run dry. Then, and only
    // then, is a run-out no fault; the audio after it comes late, by up to
    // the sink's latency, and whole.
    const QStringList ranDry = PulseTest::ranDryReports(messages);
    const bool machineStalled = stalls.longestMs() >= 50;
    if (!machineStalled)
        QCOMPARE(ranDry, QStringList());
    else if (!ranDry.isEmpty())
        qInfo("ran dry after the machine kept the player or the sound server from running "
              "for %lld ms",
              stalls.longestMs());
    const qint64 toleranceMs = ranDry.isEmpty() ? 300 : 300 + stalls.longestMs() + 300;
    // At least one report for each of the file's eight seconds.
    QVERIFY2(clock.realTimeError(8, toleranceMs).isEmpty(),
             qPrintable(clock.realTimeError(8, toleranceMs)));
    QVERIFY2(clock.endError(8000, 2500).isEmpty(), qPrintable(clock.endError(8000, 2500)));
    compareRecording(wavSamples(folder_->filePath("played.wav")), expected, !ranDry.isEmpty());
}

void TestMorvaneBackend::playsOnPastBytesBetweenTheFrames_data()
{
    QTest::addColumn<QString>("decoder"); // the plug-in tried first
    QTest::addColumn<bool>("beforeAFrame"); // else inside one

    for (const char *decoder : { "native", "libav" }) {
        const QString name = QString::fromLatin1(decoder);
        QTest::addRow("%s first, bytes before a frame", decoder) << name << true;
        QTest::addRow("%s first, bytes inside a frame", decoder) << name << false;
    }
}

// An MP3 with 64 KiB of random bytes in its middle, as a damaged copy or
// download has them, plays on past them to its end, without an error:
// every frame before and after them is heard as the undamaged file
// decodes. Where the bytes came before a frame, nothing else is heard;
// where they came inside one, that frame is lost, and the few around it
// that take bits from it or overlap it may differ.
void TestMorvaneBackend::playsOnPastBytesBetweenTheFrames()
{
    QFETCH(QString, decoder);
    QFETCH(bool, beforeAFrame);
    const QString clean = sweepMp3(folder_->path());
    QVERIFY(!clean.isEmpty());
    const QByteArray bytes = VelloraTest::readFile(clean);
    const QList<qsizetype> frames = mp3FrameStarts(bytes);
    QVERIFY2(frames.size() > 200, qPrintable(QString::number(frames.size())));
    const qsizetype damagedFrame = frames.size() / 2;
    const qsizetype at = frames.at(damagedFrame) + (beforeAFrame ? 0 : 200);
    const QString damaged = folder_->filePath(QStringLiteral("damaged.mp3"));
    QVERIFY(VelloraTest::writeFile(damaged,
                                   bytes.left(at) + randomBytes(64 * 1024, 7) + bytes.mid(at)));
    // The two plug-ins decode the same frames a little differently: the
    // recording tells which one played.
    const QList<qint16> expected = decodedSamples(clean, decoder);
    QVERIFY(expected.size() > 44100 * 2 * 5);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    MonitorRecording recording(folder_->filePath(QStringLiteral("played.wav")),
                               PulseTest::loneSinkName);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    QStringList order{ QStringLiteral("native"), QStringLiteral("libav") };
    if (decoder != order.first())
        std::reverse(order.begin(), order.end());
    backend->setPreferredDecoderOrder(order);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QCOMPARE(playAndWait(backend.get(), media(1, damaged)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    // The recorder hands the sink's audio on in pieces of up to two seconds,
    // later still on a busy machine, and a stream that ran dry on a lone sink
    // goes on after what the sink mixed meanwhile: the file is recorded once
    // the recording holds its last sound and the silence after it.
    // Timed by the clock: each look reads the whole recording, and a count
    // of looks would let a recording that never ends take many times the
    // 30 s.
    const QString played = folder_->filePath(QStringLiteral("played.wav"));
    QDeadlineTimer deadline(30000);
    bool heldTheEnd = false;
    while (!(heldTheEnd = holdsTheEnd(wavSamples(played), expected)) && !deadline.hasExpired())
        QTest::qWait(100);
    QVERIFY2(heldTheEnd, "the recording never held the file's last sound");
    QVERIFY(recording.stop());
    backend->stop();
    QCOMPARE(errors.count(), 0);

    const QList<qint16> recorded = wavSamples(played);
    const bool ranDry = PulseTest::streamRanDry(messages);
    if (beforeAFrame) {
        compareRecording(recorded, expected, ranDry);
        return;
    }
    // An MP3 frame decodes to 1152 frames of audio, and the first of them
    // comes out at the second frame (the first holds the encoder's notes).
    // A frame takes bits from up to two frames before it and overlaps the
    // one before: four frames on either side of the damaged one are left
    // out of the comparison.
    const qsizetype headEnd = (damagedFrame - 1 - 4) * 1152;
    const qsizetype tailStart = (damagedFrame - 1 + 4) * 1152;
    const Alignment start = align(recorded, expected);
    QVERIFY2(start.recordedAt >= 0, "the recording holds nothing of the file");
    QCOMPARE(start.expectedFrame, qsizetype(0));
    const QString head =
            breakInTheFile(recorded, start.recordedAt, expected.mid(0, headEnd * 2), 0, false);
    QVERIFY2(head.isEmpty(), qPrintable(head));
    const qsizetype tailAt = find(recorded, expected.mid(tailStart * 2, 64));
    QVERIFY2(tailAt > start.recordedAt, "the recording does not go on after the damage");
    const QString tail = breakInTheFile(recorded, tailAt, expected, tailStart * 2, false);
    QVERIFY2(tail.isEmpty(), qPrintable(tail));
    // Nothing more than the damaged frame went missing, and nothing came in
    // its place for longer than it lasts.
    if (!ranDry) {
        const qsizetype between = (tailAt - start.recordedAt) / 2;
        QVERIFY2(qAbs(between - tailStart) <= 1152,
                 qPrintable(QStringLiteral("%1 frames from the start to frame %2")
                                    .arg(between)
                                    .arg(tailStart)));
    }
}

void TestMorvaneBackend::gaplessJoinIsSeamless()
{
    const QString first = playbackFixture("joined-tone-1.flac");
    const QString second = playbackFixture("joined-tone-2.flac");
    const QList<qint16> expected = decodedSamples(first) + decodedSamples(second);
    QCOMPARE(expected.size(), (70001 + 62299) * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath("joined.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(true);
    SharedMediaPointer firstMedia = media(1, first);
    SharedMediaPointer secondMedia = media(2, second);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    // As the playback controller does it: the next media is prefetched, and
    // at the end of the first the prefetched one is played.
    connect(backend.get(), &AbstractPlaybackBackend::endOfMedia, this,
            [&backend, &secondMedia, &ended] {
                if (ended.count() == 1)
                    QCOMPARE(playAndWait(backend.get(), secondMedia),
                             AbstractPlaybackBackend::PlayResultOk);
            });
    QCOMPARE(playAndWait(backend.get(), firstMedia), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(secondMedia);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 30000);
    QCOMPARE(started.count(), 2);
    QCOMPARE(backend->prefetchedMediaId(), 0);
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    if (qEnvironmentVariableIsSet("VELLORA_KEEP_RECORDING"))
        QFile::copy(folder_->filePath("joined.wav"),
                    qEnvironmentVariable("VELLORA_KEEP_RECORDING"));
    const QList<qint16> recorded = wavSamples(folder_->filePath("joined.wav"));
    // The join in the middle must be exact: no gap, no click.
    compareRecording(recorded, expected, PulseTest::streamRanDry(messages));
}

void TestMorvaneBackend::pauseResumeStop()
{
    auto backend = newBackend();
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->pause();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePaused);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(ownInput(), "Corked"), QStringLiteral("yes"), 10000);
    backend->pause();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(ownInput(), "Corked"), QStringLiteral("no"), 10000);
    backend->stop();
    backend->stop();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStateStopped);
    QList<int> states;
    for (const QList<QVariant> &arguments : std::as_const(status))
        states << int(arguments.first().value<AbstractPlaybackBackend::PlayState>());
    QCOMPARE(states, QList<int>({ 1, 2, 1, 0 }));
}

void TestMorvaneBackend::pauseStopsTheSinkAfterTenSeconds()
{
    auto backend = newBackend();
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->pause();
    // Two seconds into the pause the stream is still there: looked at before
    // the power-saving timer the pause started can fire.
    QString inputInThePause;
    QVERIFY(checkWhenTimerFires(2000, [&] { inputInThePause = ownInput(); }));
    QVERIFY(!inputInThePause.isEmpty());
    // Power saving: the stream goes away with the stopped sink.
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 30000);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePaused);
    backend->pause();
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->stop();
}

void TestMorvaneBackend::resumeGoesOnWhereThePauseBegan_data()
{
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("sinkWithoutRewinds");
    QTest::addColumn<int>("toleratedFrames");

    // The power-saving stop drops what the sink held; playback goes back to
    // what was heard, to within a period of the sink (100 ms). The stream
    // opens again on the default sink, so this one is recorded there.
    QTest::newRow("pause with the power-saving stop") << 12000 << false << 4410;
    // A corked stream keeps what it was given: it goes on with the very next
    // frame. When a stream corks, a null sink that rewinds takes back what
    // it mixed ahead, but its monitor has already handed part of that to
    // the recorder and drops or repeats up to a few hundred frames around the pause
    // that the stream itself played once (a plain client corking on it shows
    // the same). A sink without rewinds records exactly what it took from
    // the stream.
    QTest::newRow("short pause") << 3000 << true << 0;
}

namespace {

// The index of a sink input from its `pactl list sink-inputs` block.
QString sinkInputIndex(const QString &block)
{
    const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Sink Input #(\\d+)")).match(block);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

// A pause and a resume in the middle of a track: the recording holds the
// track from its start up to the pause, silence, then the track on from
// exactly where it stopped.
void TestMorvaneBackend::resumeGoesOnWhereThePauseBegan()
{
    QFETCH(int, pauseMs);
    QFETCH(bool, sinkWithoutRewinds);
    QFETCH(int, toleratedFrames);

    const QList<qint16> expected = noise(qsizetype(8) * 44100, 77);
    const QString path = folder_->filePath("noise.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, expected));
    file.close();

    std::optional<PulseTest::SinkWithoutRewinds> exactSink;
    if (sinkWithoutRewinds) {
        exactSink.emplace();
        QVERIFY(exactSink->isLoaded());
    }
    MonitorRecording recording(folder_->filePath("paused.wav"),
                               exactSink ? PulseTest::SinkWithoutRewinds::name
                                         : PulseTest::sinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    if (exactSink) {
        // The stream opens on the default sink and is moved, with what it
        // holds, long before the pause.
        QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
        const QString index = sinkInputIndex(ownInput());
        QVERIFY(!index.isEmpty());
        PulseTest::pactl(
                { QStringLiteral("move-sink-input"), index, PulseTest::SinkWithoutRewinds::name });
        QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Sink")),
                 PulseTest::pactl({ QStringLiteral("list"), QStringLiteral("short"),
                                    QStringLiteral("sinks") })
                         .split(QLatin1Char('\n'))
                         .filter(PulseTest::SinkWithoutRewinds::name)
                         .value(0)
                         .section(QLatin1Char('\t'), 0, 0));
    }
    auto *gapless = backend->findChild<GaplessSource *>();
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 3000, 10000);
    backend->pause();
    QTest::qWait(pauseMs);
    backend->pause();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("paused.wav"));
    QVERIFY(align(recorded, expected).recordedAt >= 0);
    // The pause is the longest silence between the first and the last sound
    // of the recording (a loaded machine may let the stream run dry for a
    // moment elsewhere, and may take longer than the pause to start playing
    // or to stop the recorder).
    const qsizetype firstHeard = firstSound(recorded);
    qsizetype lastHeard = recorded.size() - 2;
    while (lastHeard >= 0 && recorded.at(lastHeard) == 0 && recorded.at(lastHeard + 1) == 0)
        lastHeard -= 2;
    QVERIFY(firstHeard >= 0);
    qsizetype pauseAt = -1;
    qsizetype pauseFrames = 0;
    for (qsizetype at = firstHeard; at < lastHeard;) {
        const qsizetype silent = silentFramesAfter(recorded, at, recorded.size());
        if (silent > pauseFrames) {
            pauseFrames = silent;
            pauseAt = at;
        }
        at += qMax<qsizetype>(1, silent) * 2;
    }
    QVERIFY2(pauseFrames > qint64(44100) * 2, qPrintable(QString::number(pauseFrames)));
    // The frame heard last before it, and the one heard first after it.
    QVERIFY(pauseAt >= 64);
    const qsizetype lastIndex = find(expected, recorded.mid(pauseAt - 64, 64));
    QVERIFY2(lastIndex >= 0, "the audio before the pause is not from the file");
    const qsizetype stoppedFrame = lastIndex / 2 + 32;
    QVERIFY(stoppedFrame > 44100);
    const qsizetype resumedAt = pauseAt + pauseFrames * 2;
    const qsizetype resumedIndex = find(expected, recorded.mid(resumedAt, 64));
    QVERIFY2(resumedIndex >= 0, "the audio after the pause is not from the file");
    const qsizetype resumedFrame = resumedIndex / 2;
    QVERIFY2(qAbs(resumedFrame - stoppedFrame) <= toleratedFrames,
             qPrintable(QStringLiteral("stopped at frame %1, went on at frame %2")
                                .arg(stoppedFrame)
                                .arg(resumedFrame)));
    // From there the track went on frame by frame to its last one.
    const QString broken =
            breakInTheFile(recorded, resumedAt, expected, resumedIndex, sinkWithoutRewinds);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

void TestMorvaneBackend::seeks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("seconds");

    QTest::newRow("absolute seconds") << "seconds" << 20 << 20;
    QTest::newRow("percentage") << "percent" << 50 << 15;
    QTest::newRow("relative forward") << "relative" << 12 << 12;
    // Back past the start: the track plays from its start, and so says the
    // play time.
    QTest::newRow("relative back past the start") << "relative" << -10 << 0;
}

void TestMorvaneBackend::seeks()
{
    QFETCH(QString, kind);
    QFETCH(int, value);
    QFETCH(int, seconds);

    // 30 s of a stereo tone, long enough to seek within.
    QList<qint16> samples;
    const QByteArray pcm = PulseTest::tone(30000, 0.25);
    samples = samples16(pcm);
    const QString path = folder_->filePath("long.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, samples));
    file.close();

    auto backend = newBackend();
    // Stopped: nothing to seek in.
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    backend->seekAbsoluteSeconds(10);
    QCOMPARE(times.count(), 0);

    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    if (kind == QLatin1String("seconds"))
        backend->seekAbsoluteSeconds(value);
    else if (kind == QLatin1String("percent"))
        backend->seekAbsolutePercentage(value);
    else
        backend->seekRelativeSeconds(value);
    times.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty(), 5000);
    const int reported = times.first().first().toInt();
    QVERIFY2(reported >= seconds && reported <= seconds + 1, qPrintable(QString::number(reported)));
    auto *gapless = backend->findChild<GaplessSource *>();
    QVERIFY(gapless->position() >= qint64(seconds) * 1000);
    backend->stop();
}

void TestMorvaneBackend::manySeeksWhilePlaying()
{
    auto backend = newBackend();
    backend->setTrimSilenceEnabled(true);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    // Seeks from this thread while the playback thread reads the same source,
    // also into the last second, where the trimmed source reads ahead.
    for (int i = 0; i < 200; ++i) {
        backend->seekAbsolutePercentage((i * 37) % 100);
        if (i % 20 == 0)
            QTest::qWait(5);
    }
    backend->seekAbsoluteSeconds(0);
    // The decoder may say "end" more than once when sought back from it; what
    // counts is that playback goes on to the end.
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= 1, 20000);
    backend->stop();
}

void TestMorvaneBackend::playsOnFromTheSeekAsDecoded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("targetFrame");

    // 2.5 s long: sought to 1.25 s and 1 s.
    QTest::newRow("native Vorbis") << "seek-sweep.ogg" << 50 << qint64(55125);
    QTest::newRow("native Opus") << "seek-sweep.opus" << 40 << qint64(44100);
}

// A seek while playing: what is heard from the target on is the file as the
// decoder delivers it from the start, frame for frame to its end, without
// a click where the decoder started again.
void TestMorvaneBackend::playsOnFromTheSeekAsDecoded()
{
    QFETCH(QString, file);
    QFETCH(int, percent);
    QFETCH(qint64, targetFrame);
    const QString path = playbackFixture(file);
    const QList<qint16> expected = decodedSamples(path);
    QCOMPARE(expected.size(), 110250 * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath("sought.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ QStringLiteral("native") });
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->seekAbsolutePercentage(percent);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("sought.wav"));
    // Whatever was heard before the seek, the target follows it. On a busy
    // machine the seek may come after the first play went past the target:
    // what the seek brought is the last time the target is heard.
    const QList<qint16> targetSamples = expected.mid(targetFrame * 2, 64);
    qsizetype resumedAt = find(recorded, targetSamples);
    while (resumedAt >= 0) {
        const qsizetype later = find(recorded.mid(resumedAt + 2), targetSamples);
        if (later < 0)
            break;
        resumedAt += 2 + later;
    }
    if (resumedAt < 0 && PulseTest::streamRanDry(messages))
        QSKIP("the stream ran dry where the seek landed, and the server cut what came late");
    if (resumedAt < 0) {
        // How far after the target the recording does follow the file.
        for (qint64 later = 16; later <= 4410; later += 16) {
            if (find(recorded, expected.mid((targetFrame + later) * 2, 64)) >= 0)
                QFAIL(qPrintable(QStringLiteral("the recording follows the file only from %1 "
                                                "frames after the target on")
                                         .arg(later)));
        }
        QFAIL("the recording does not go on from the target");
    }
    const QString broken = breakInTheFile(recorded, resumedAt, expected, targetFrame * 2, true);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    // And before it, the track from its start (unless the seek came before
    // anything was heard).
    const Alignment start = align(recorded, expected);
    QVERIFY(start.recordedAt >= 0);
    QVERIFY2(start.expectedFrame == 0 || start.recordedAt == resumedAt,
             qPrintable(QString::number(start.expectedFrame)));
}

// A seek to the start while the track plays (a restart, or a seek back past
// the start) plays it again from its first frame, every frame as the decode
// from the start gave it: for AAC that takes decoding its priming frame
// again, which the file's first time stamp leaves out.
void TestMorvaneBackend::restartPlaysTheFileFromItsFirstFrame_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("aac in m4a") << "seek-tones.m4a";
}

void TestMorvaneBackend::restartPlaysTheFileFromItsFirstFrame()
{
    QFETCH(QString, file);
    const QString path = playbackFixture(file);
    const QList<qint16> expected = decodedSamples(path, QStringLiteral("libav"));
    QCOMPARE(expected.size(), qsizetype(8) * 44100 * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath("restarted.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    auto backend = newBackend();
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    auto *gapless = backend->findChild<GaplessSource *>();
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 2000, 10000);
    backend->seekAbsoluteSeconds(0);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("restarted.wav"));
    const Alignment firstPlay = align(recorded, expected);
    QVERIFY2(firstPlay.recordedAt >= 0, "the recording holds nothing of the file");
    // The restart lies more than a second behind the first start: the seek
    // came after two seconds had been read, of which less than a second
    // waited in the stream. From there the file follows frame by frame to
    // its last one.
    const qsizetype searchFrom = firstPlay.recordedAt + qsizetype(44100) * 2;
    QVERIFY(searchFrom < recorded.size());
    const qsizetype found = find(recorded.mid(searchFrom), expected);
    QVERIFY2(found >= 0, "the first frames of the file do not come again after the seek");
    const QString broken = breakInTheFile(recorded, searchFrom + found, expected, 0, true);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

namespace {

// A stretch of the recording that plays the file frame after frame, from
// frame `first` to frame `last`, beginning at sample `recordedAt` of the
// recording. Silence where the stream ran dry may lie inside it.
struct Segment
{
    qsizetype first = -1;
    qsizetype last = -1;
    qsizetype recordedAt = -1;
};

// Where `part` begins in `samples`, each of its first `window` samples
// within `tolerance` of the one there, or -1.
qsizetype findNear(const QList<qint16> &samples, const QList<qint16> &part, int tolerance,
                   qsizetype window = 64)
{
    for (qsizetype at = 0; at + window <= samples.size(); at += 2) {
        bool same = true;
        for (qsizetype i = 0; i < window && same; ++i)
            same = qAbs(samples.at(at + i) - part.at(i)) <= tolerance;
        if (same)
            return at;
    }
    return -1;
}

// The recording as stretches of `expected`, a file whose every window is
// found in one place only: a stretch ends where the next frame heard (after
// silence or not) is not the one after its last. Samples may differ from
// the file's by `tolerance` (a lossy decoder started again after a seek
// need not give the very samples of a decode from the start). Empty, with
// `error` set, when something heard is not from the file.
QList<Segment> segmentsOf(const QList<qint16> &recorded, const QList<qint16> &expected,
                          QString *error, int tolerance = 0)
{
    QList<Segment> segments;
    qsizetype at = firstSound(recorded);
    if (at < 0) {
        *error = QStringLiteral("the recording is silent");
        return {};
    }
    qsizetype in = findNear(expected, recorded.mid(at, 64), tolerance);
    Segment segment{ in / 2, in / 2 - 1, at };
    while (in >= 0 && at + 1 < recorded.size()) {
        if (in + 1 < expected.size() && qAbs(recorded.at(at) - expected.at(in)) <= tolerance
            && qAbs(recorded.at(at + 1) - expected.at(in + 1)) <= tolerance) {
            segment.last = in / 2;
            at += 2;
            in += 2;
            continue;
        }
        const qsizetype next = at + silentFramesAfter(recorded, at, recorded.size()) * 2;
        // Silence to the end: the recording goes on after the last sound.
        if (next + 64 > recorded.size())
            break;
        const qsizetype found = findNear(expected, recorded.mid(next, 64), tolerance);
        if (found < 0) {
            *error = QStringLiteral("the sound at frame %1 of the recording is not from the file")
                             .arg(next / 2);
            return {};
        }
        if (found != in) {
            segments.append(segment);
            segment = Segment{ found / 2, found / 2 - 1, next };
        }
        at = next;
        in = found;
    }
    if (in < 0) {
        *error = QStringLiteral("the first sound of the recording is not from the file");
        return {};
    }
    segments.append(segment);
    return segments;
}

// The stretches as "first-last" frames of the file, in the order heard.
QString describeSegments(const QList<Segment> &segments)
{
    QStringList heard;
    for (const Segment &segment : segments)
        heard << QStringLiteral("%1-%2").arg(segment.first).arg(segment.last);
    return heard.join(QStringLiteral(", "));
}

// The stretches with each step forward of less than `frames` joined to the
// stretch before it, and logged: the seeks of the tests that use this go
// back or seconds ahead, and such a step is frames lost in playback (as a
// pause and resume lose on a sink alone), which the recording tests of
// playback look for. Here only where the seeks landed counts.
QList<Segment> withoutSmallSteps(const QList<Segment> &stretches, qsizetype frames)
{
    QList<Segment> joined;
    for (const Segment &stretch : stretches) {
        if (!joined.isEmpty() && stretch.first > joined.last().last + 1
            && stretch.first <= joined.last().last + frames) {
            qInfo("%lld frames lost after frame %lld",
                  static_cast<long long>(stretch.first - joined.last().last - 1),
                  static_cast<long long>(joined.last().last));
            joined.last().last = stretch.last;
            continue;
        }
        joined.append(stretch);
    }
    return joined;
}

// What the stream was given and what of it the listener had heard (µs since
// the stream opened), asked on the playback thread.
struct StreamCount
{
    qint64 writtenUs = -1;
    qint64 heardUs = -1;
};

StreamCount streamCount(EndpointWorker *worker)
{
    StreamCount count;
    worker->updateProcessedUSeconds();
    count.writtenUs = worker->processedUSeconds();
    count.heardUs = count.writtenUs - worker->queuedUSeconds();
    return count;
}

// The stream's count, asked from another thread.
StreamCount streamCountFrom(EndpointWorker *worker)
{
    StreamCount count;
    QMetaObject::invokeMethod(
            worker, [worker, &count] { count = streamCount(worker); },
            Qt::BlockingQueuedConnection);
    return count;
}

// Waits until the listener has heard `us` of the stream.
bool waitUntilHeard(EndpointWorker *worker, qint64 us)
{
    return QTest::qWaitFor([worker, us] { return streamCountFrom(worker).heardUs >= us; }, 30000);
}

// How far a relative seek may land from the last frame heard before it and
// the distance asked for: the position heard is the stream's count, the
// sink plays on for a moment between that count and the flush, and the
// flush leaves what the sink had mixed ahead (35 to 45 ms at low latency),
// which is heard first after one seek and last before the next. Counted
// from where the decoder had read to, a relative seek lands 80 to 135 ms
// further.
const qsizetype relativeLandingFrames = 4410; // 100 ms

qint64 usToFrames(qint64 us)
{
    return us * 44100 / 1000000;
}

// The longest run of silent frames after the first sound: the pause.
QPair<qsizetype, qsizetype> longestSilence(const QList<qint16> &recorded)
{
    QPair<qsizetype, qsizetype> longest{ -1, 0 }; // sample index, frames
    qsizetype at = firstSound(recorded);
    while (at >= 0 && at + 1 < recorded.size()) {
        const qsizetype silent = silentFramesAfter(recorded, at, recorded.size());
        if (at + silent * 2 + 1 >= recorded.size())
            break; // the silence after the last sound
        if (silent > longest.second)
            longest = { at, silent };
        at += qMax<qsizetype>(silent, 1) * 2;
    }
    return longest;
}

} // namespace

// Seeks while the latency is still low: within five seconds of the start, of
// a resume or of an earlier seek, while paused, and while the play() is still
// opening the media. Whatever the sink holds when the seek comes is of the
// old position, and the listener hears none of it: the recording of the lone
// sink goes from the last frame heard before the seek straight to the
// target. The stream's own count tells what had been heard when the seek
// came, measured on the playback thread just before the seek's flush.
void TestMorvaneBackend::seekDropsWhatIsQueued_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("heardFirstMs"); // of the track, before the first seek
    QTest::addColumn<QList<int>>("targets"); // s

    QTest::newRow("within five seconds of the start") << "start" << 1000 << QList<int>{ 15 };
    QTest::newRow("within five seconds of a resume") << "resume" << 1000 << QList<int>{ 15 };
    QTest::newRow("within five seconds of an earlier seek")
            << "start" << 1000 << QList<int>{ 10, 20 };
    QTest::newRow("while paused, then resumed") << "pause" << 1000 << QList<int>{ 15 };
    QTest::newRow("while play() opens the media") << "opening" << 0 << QList<int>{ 15 };
    // The latency has climbed to its highest by then: the sink holds seconds.
    QTest::newRow("long after the start") << "start" << 16000 << QList<int>{ 25 };
}

void TestMorvaneBackend::seekDropsWhatIsQueued()
{
    QFETCH(QString, before);
    QFETCH(int, heardFirstMs);
    QFETCH(QList<int>, targets);
    // The listener may hear what plays while the seek is carried out (the
    // few milliseconds between the count and the flush on the playback
    // thread) and what the sink had mixed ahead of what it played, which the
    // flush leaves while the latency is low: 35 to 45 ms. At a long latency
    // the sink is made to take it back first; without that, up to the
    // sink's latency was heard. Before a seek's flush ran at any latency,
    // 120 ms and more were heard.
    const qsizetype toleratedFrames = 3528; // 80 ms

    const QList<qint16> expected = noise(qsizetype(30) * 44100, 56);
    const QString path = folder_->filePath("noise.wav");
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    MonitorRecording recording(folder_->filePath("sought.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    const auto count = [worker] { return streamCountFrom(worker); };

    // Before each seek made while the track plays: the stream's count taken
    // on the playback thread right before the seek's own call there.
    QList<StreamCount> atSeek;
    const auto seek = [&](int seconds) {
        atSeek.append(StreamCount());
        StreamCount *counted = &atSeek.last();
        QVERIFY(QMetaObject::invokeMethod(
                worker, [worker, counted] { *counted = streamCount(worker); },
                Qt::QueuedConnection));
        backend->seekAbsoluteSeconds(seconds);
        QVERIFY(counted->writtenUs >= 0);
    };

    if (before == QLatin1String("opening")) {
        QSignalSpy ready(backend.get(), &AbstractPlaybackBackend::playResultReady);
        QCOMPARE(backend->play(media(1, path)), AbstractPlaybackBackend::PlayResultPending);
        backend->seekAbsoluteSeconds(targets.first());
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QCOMPARE(ready.first().first().value<AbstractPlaybackBackend::PlayResult>(),
                 AbstractPlaybackBackend::PlayResultOk);
    } else {
        QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
        QVERIFY(waitUntilHeard(worker, qint64(heardFirstMs) * 1000));
        if (before == QLatin1String("resume")) {
            backend->pause();
            QTest::qWait(500);
            backend->pause();
            QVERIFY(waitUntilHeard(worker, count().heardUs + 500000));
        } else if (before == QLatin1String("pause")) {
            backend->pause();
        }
        for (qsizetype i = 0; i < targets.size(); ++i) {
            seek(targets.at(i));
            if (QTest::currentTestFailed())
                return;
            if (i + 1 < targets.size())
                QVERIFY(waitUntilHeard(worker, count().heardUs + 1000000));
        }
        if (before == QLatin1String("pause")) {
            QTest::qWait(500);
            backend->pause();
        }
    }
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QVERIFY(waitUntilHeard(worker, count().heardUs + 1000000));
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("sought.wav"));
    QString error;
    const QList<Segment> segments =
            withoutSmallSteps(segmentsOf(recorded, expected, &error, 0), 44100);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString heardText = describeSegments(segments);

    // The file from its start (or, when the seek came while the media
    // opened, from the target), then from each target in turn: nothing of the
    // old position between, not even its next frame.
    QList<qsizetype> starts{ 0 };
    if (before == QLatin1String("opening"))
        starts.clear();
    for (int target : std::as_const(targets))
        starts << qsizetype(target) * 44100;
    QVERIFY2(segments.size() == starts.size(), qPrintable(heardText));
    for (qsizetype i = 0; i < segments.size(); ++i)
        QVERIFY2(segments.at(i).first == starts.at(i), qPrintable(heardText));

    // How much of the old position was heard after each seek: what the
    // stream had been given of it up to its last frame in the recording,
    // less what had been heard when the seek came. Each stretch starts at
    // what the stream had been given when the seek before it came (it was
    // given the target after that); the first one at the stream's start.
    for (qsizetype i = 0; i < atSeek.size(); ++i) {
        const Segment &old = segments.at(i);
        const qint64 givenAtStart = i == 0 ? 0 : usToFrames(atSeek.at(i - 1).writtenUs);
        const qint64 heardAfter =
                givenAtStart + (old.last + 1 - old.first) - usToFrames(atSeek.at(i).heardUs);
        qInfo("Seek to %d s: %lld frames of the old position heard after it (%s)", targets.at(i),
              static_cast<long long>(heardAfter), qPrintable(heardText));
        QVERIFY2(heardAfter <= toleratedFrames,
                 qPrintable(QStringLiteral("%1 frames of the old position were heard after the "
                                           "seek to %2 s (heard: %3)")
                                    .arg(heardAfter)
                                    .arg(targets.at(i))
                                    .arg(heardText)));
    }

    // While paused: the first sound after the pause is the target, nothing
    // of what was heard before the pause.
    if (before == QLatin1String("pause")) {
        const auto [pauseAt, pauseFrames] = longestSilence(recorded);
        QVERIFY(pauseAt >= 0 && pauseFrames > 4410);
        const qsizetype resumed = find(expected, recorded.mid(pauseAt + pauseFrames * 2, 64)) / 2;
        QCOMPARE(resumed, qsizetype(targets.first()) * 44100);
    }
}

// Seeks of every kind, in every format the decoder plug-ins play, land where
// they were asked in what the listener hears: an absolute seek on its
// target frame, a percentage on that part of the file's length, a relative
// seek that far from the last frame heard before it. That is not where the
// decoder has read to, which is ahead by all the sink holds (a tenth of a
// second after a seek, on a sink the player has alone). The play time goes
// on from the last landing. The file is 40 s of a sweep on the left and
// one-second tone steps on the right: every stretch of it is found in one
// place only, and it is plain enough that lossy encoders take a fraction of
// the bit rate they state.
// Long after the start the sink has mixed up to its latency ahead of what
// it plays, and a seek's flush leaves that to be heard first. The time
// after the seek starts from the target once the target is heard, not
// while that plays: a relative seek made after it counts from the position
// heard, and jumps no further than its step from the last frame heard.
void TestMorvaneBackend::relativeSeekAfterASeekCountsFromWhatWasHeard()
{
    const QList<qint16> expected = noise(qsizetype(40) * 44100, 57);
    const QString path = folder_->filePath("noise.wav");
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    MonitorRecording recording(folder_->filePath("sought.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    const auto heardUs = [worker] { return streamCountFrom(worker).heardUs; };
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    // The latency has climbed by then: the sink holds hundreds of ms.
    QVERIFY(waitUntilHeard(worker, 16000000));
    backend->seekAbsoluteSeconds(5);
    QVERIFY(waitUntilHeard(worker, heardUs() + 2000000));
    backend->seekRelativeSeconds(10);
    QVERIFY(waitUntilHeard(worker, heardUs() + 1000000));
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("sought.wav"));
    QString error;
    const QList<Segment> segments =
            withoutSmallSteps(segmentsOf(recorded, expected, &error, 0), 44100);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString heardText = describeSegments(segments);
    QVERIFY2(segments.size() == 3 && segments.at(1).first == 5 * 44100, qPrintable(heardText));
    // As far off as any relative seek (see relativeLandingFrames); before,
    // it jumped up to what the sink had mixed at the first seek too far.
    const qsizetype target = segments.at(1).last + 1 + 10 * 44100;
    const qsizetype off = segments.at(2).first - target;
    qInfo("The relative seek landed %lld frames from the last frame heard and its step (%s)",
          static_cast<long long>(off), qPrintable(heardText));
    QVERIFY2(qAbs(off) <= relativeLandingFrames,
             qPrintable(QStringLiteral("landed %1 frames from the last frame heard and its step "
                                       "(heard: %2)")
                                .arg(off)
                                .arg(heardText)));
}

void TestMorvaneBackend::seeksLandWhereAskedInEveryFormat_data()
{
    QTest::addColumn<QString>("suffix");
    // The program that makes the file, then its arguments; empty: the WAV.
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QString>("decoder");
    // How far a sample heard after a seek may lie from the decode from the
    // start: 0 where the decoder gives the very samples again.
    QTest::addColumn<int>("tolerance");

    const QString in = QStringLiteral("%in");
    const QString out = QStringLiteral("%out");
    const QStringList wav;
    const QStringList flac{ "flac", "-s", "-f", "-o", out, in };
    const QStringList oggFlac{ "flac", "-s", "-f", "--ogg", "-o", out, in };
    const QStringList mp3{ "lame", "--quiet", "-V2", in, out };
    const QStringList vorbis{ "oggenc", "-Q", "-q5", in, "-o", out };
    const QStringList opus{ "opusenc", "--quiet", in, out };
    // Without perceptual noise substitution, whose noise differs after a
    // seek from the decode from the start.
    const QStringList aac{ "ffmpeg", "-v",   "error", "-y",       "-i", in, "-c:a",
                           "aac",    "-b:a", "128k",  "-aac_pns", "0",  out };
    const QStringList wavpack{ "wavpack", "-q", "-y", in, "-o", out };
    const QStringList aiff{ "sox", in, out };
    const QStringList musepack{ "mpcenc", "--silent", in, out };
    for (const QString &decoder : { QStringLiteral("libav"), QStringLiteral("native") }) {
        const auto row = [&decoder](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, qPrintable(decoder));
        };
        row("wav") << "wav" << wav << decoder << 0;
        row("flac") << "flac" << flac << decoder << 0;
        row("mp3") << "mp3" << mp3 << decoder << 0;
        row("ogg vorbis") << "ogg" << vorbis << decoder << 0;
        row("opus") << "opus" << opus << decoder << 0;
        if (decoder == QLatin1String("native"))
            continue;
        // What only FFmpeg reads.
        row("ogg flac") << "oga" << oggFlac << decoder << 0;
        row("aac in m4a") << "m4a" << aac << decoder << 0;
        row("wavpack") << "wv" << wavpack << decoder << 0;
        row("aiff") << "aiff" << aiff << decoder << 0;
        row("musepack") << "mpc" << musepack << decoder << 0;
    }
}

void TestMorvaneBackend::seeksLandWhereAskedInEveryFormat()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, encoder);
    QFETCH(QString, decoder);
    QFETCH(int, tolerance);
    const qsizetype rate = 44100;

    QList<qint16> source;
    source.reserve(40 * rate * 2);
    double sweep = 0;
    double steps = 0;
    for (qsizetype frame = 0; frame < 40 * rate; ++frame) {
        sweep += 2 * M_PI * (500.0 + 3500.0 * double(frame) / double(40 * rate)) / double(rate);
        steps += 2 * M_PI * double(300 + 30 * (frame / rate)) / double(rate);
        source << qint16(std::lround(std::sin(sweep) * 12000))
               << qint16(std::lround(std::sin(steps) * 12000));
    }
    const QString wav = folder_->filePath("seeks.wav");
    QVERIFY(VelloraTest::writeFile(wav, waveFile(int(rate), 2, source)));
    QString path = wav;
    if (!encoder.isEmpty()) {
        path = folder_->filePath("seeks." + suffix);
        QStringList arguments = encoder.mid(1);
        arguments.replaceInStrings(QStringLiteral("%in"), wav);
        arguments.replaceInStrings(QStringLiteral("%out"), path);
        QCOMPARE(QProcess::execute(encoder.first(), arguments), 0);
    }
    const QList<qint16> expected = decodedSamples(path, decoder);
    QVERIFY(expected.size() >= 39 * rate * 2);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    MonitorRecording recording(folder_->filePath("landed.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ decoder });
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    const auto count = [worker] { return streamCountFrom(worker); };
    const auto playOn = [&](qint64 us) { return waitUntilHeard(worker, count().heardUs + us); };
    int lastTime = -1;
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&lastTime](int seconds) { lastTime = seconds; });
    // What the sink held when each relative seek came, for the log.
    QList<qint64> queuedMs;
    const auto queued = [&] {
        const StreamCount now = count();
        queuedMs << (now.writtenUs - now.heardUs) / 1000;
    };

    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QVERIFY(waitUntilHeard(worker, 1000000));
    backend->seekAbsoluteSeconds(20);
    QVERIFY(playOn(1000000));
    queued();
    backend->seekRelativeSeconds(-10);
    QVERIFY(playOn(1000000));
    queued();
    backend->seekRelativeSeconds(5);
    QVERIFY(playOn(1000000));
    backend->seekAbsolutePercentage(75);
    QVERIFY(playOn(2500000));
    const int timeAfterwards = lastTime;
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("landed.wav"));
    QString error;
    const QList<Segment> segments =
            withoutSmallSteps(segmentsOf(recorded, expected, &error, tolerance), rate);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList heard;
    for (const Segment &segment : segments) {
        heard << QStringLiteral("%1-%2 s")
                         .arg(double(segment.first) / rate, 0, 'f', 3)
                         .arg(double(segment.last + 1) / rate, 0, 'f', 3);
    }
    const QString heardText = heard.join(QStringLiteral(", "));
    QVERIFY2(segments.size() == 5, qPrintable(heardText));
    // Where each stretch should start, in frames of the file: the file's
    // first sound (a Musepack decoder starts with a few frames of zeros),
    // then each seek's target, a relative one counted from the last frame
    // heard before it.
    const QList<qsizetype> targets{ firstSound(expected) / 2, 20 * rate,
                                    segments.at(1).last + 1 - 10 * rate,
                                    segments.at(2).last + 1 + 5 * rate, 30 * rate };
    QStringList landings;
    for (qsizetype i = 1; i < targets.size(); ++i) {
        landings << QStringLiteral("%1 s at %2 s")
                            .arg(double(targets.at(i)) / rate, 0, 'f', 3)
                            .arg(double(segments.at(i).first) / rate, 0, 'f', 3);
    }
    qInfo("Sought to %s; the sink held %lld and %lld ms at the relative seeks; heard %s; "
          "play time %d s",
          qPrintable(landings.join(QStringLiteral(", "))),
          static_cast<long long>(queuedMs.value(0)), static_cast<long long>(queuedMs.value(1)),
          qPrintable(heardText), timeAfterwards);
    for (qsizetype i = 0; i < targets.size(); ++i) {
        // Absolute seconds on the very frame; a percentage of the length the
        // decoder states, which may differ from the file's by a block.
        const qsizetype off = segments.at(i).first - targets.at(i);
        const qsizetype tolerated = i == 2 || i == 3 ? relativeLandingFrames
                : i == 4                             ? rate / 10
                                                     : 0;
        QVERIFY2(qAbs(off) <= tolerated,
                 qPrintable(QStringLiteral("a seek landed at %1 s, not %2 s (heard: %3)")
                                    .arg(double(segments.at(i).first) / rate, 0, 'f', 3)
                                    .arg(double(targets.at(i)) / rate, 0, 'f', 3)
                                    .arg(heardText)));
    }
    // The play time went on from the last landing as it was heard.
    const int lastLanding = int(segments.at(4).first / rate);
    QVERIFY2(timeAfterwards >= lastLanding + 1 && timeAfterwards <= lastLanding + 3,
             qPrintable(QStringLiteral("%1 s after a seek to %2 s")
                                .arg(timeAfterwards)
                                .arg(lastLanding)));
}

// The server suspends the sink under a playing stream: the sink's counter
// stands still, and the play time goes on with the wall clock meanwhile.
void TestMorvaneBackend::playTimeRunsOnWhileTheSinkStandsStill()
{
    const QString path = folder_->filePath("long.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, samples16(PulseTest::tone(30000, 0.25))));
    file.close();

    auto backend = newBackend();
    backend->setMinimalUpdateInterval(100);
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().first().toInt() >= 1, 10000);

    struct SuspendedSink
    {
        SuspendedSink() { suspend(true); }
        ~SuspendedSink() { suspend(false); }
        static void suspend(bool on)
        {
            PulseTest::pactl({ QStringLiteral("suspend-sink"), PulseTest::sinkName,
                               on ? QStringLiteral("1") : QStringLiteral("0") });
        }
    };
    int before;
    {
        const SuspendedSink suspended;
        QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(PulseTest::listBlocks(QStringLiteral("sinks"),
                                                                         { PulseTest::sinkName })
                                                           .value(0),
                                                   QStringLiteral("State")),
                                  QStringLiteral("SUSPENDED"), 5000);
        QTest::qWait(500);
        times.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty(), 5000);
        before = times.first().first().toInt();
        QTest::qWait(3000);
    }
    const int after = times.last().first().toInt();
    QVERIFY2(after - before >= 2,
             qPrintable(QStringLiteral("%1 s, then %2 s").arg(before).arg(after)));
    // The sink goes on from where it stood, behind the wall clock: the time
    // waits for it rather than going back.
    QTest::qWait(2000);
    for (qsizetype i = 1; i < times.size(); ++i) {
        const int earlier = times.at(i - 1).first().toInt();
        const int later = times.at(i).first().toInt();
        QVERIFY2(later >= earlier,
                 qPrintable(QStringLiteral("went back from %1 s to %2 s").arg(earlier).arg(later)));
    }
    backend->stop();
}

// A track long enough for the sink to buffer seconds ahead: the play time
// counts what has been heard, so it never runs ahead of the time since the
// start, never goes back and never passes the track's length.
void TestMorvaneBackend::playTimeFollowsTheAudioHeard()
{
    const QString path = folder_->filePath("long.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, samples16(PulseTest::tone(20000, 0.25))));
    file.close();

    auto backend = newBackend();
    backend->setMinimalUpdateInterval(250);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QList<QPair<qint64, int>> reports; // ms since the start, seconds reported
    QElapsedTimer sinceStart;
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&reports, &sinceStart](int seconds) {
                reports.append({ sinceStart.elapsed(), seconds });
            });
    sinceStart.start();
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 40000);
    backend->stop();

    QVERIFY(reports.size() > 20);
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const auto &[at, seconds] = reports.at(i);
        // Whole seconds, truncated: a report may lag a second behind.
        if (qint64(seconds) * 1000 > at + 1000 || seconds > 20 || seconds < 0
            || (i > 0 && seconds < reports.at(i - 1).second))
            QFAIL(qPrintable(QStringLiteral("%1 s reported %2 ms after the start, after %3 s")
                                     .arg(seconds)
                                     .arg(at)
                                     .arg(i > 0 ? reports.at(i - 1).second : -1)));
    }
    // It comes near the end; how near depends on when the last report fell
    // and on what the sink still held then, which a loaded machine makes
    // seconds long.
    QVERIFY2(reports.last().second >= 15, qPrintable(QString::number(reports.last().second)));
}

// The play time is told for every second the listener hears, up to the
// track's last, and the end of the last track when its last sample is heard:
// not when the playback thread has read it (the sink still held a second or
// two of it), nor after the pause that follows a track without gapless
// playback. On the lone sink, whose latency follows the stream's: near the
// end of a 20 s track the stream holds two seconds and the sink one.
//
// What was heard when comes from the recording of the sink's monitor: its
// frames follow the sink's clock one for one, and the monitor gets each
// block the sink plays as it plays it. While the stream starts at its low
// latency those blocks are short, and the first frames after the first
// sound reach the recording's file at most a block after they played: the
// earliest arrivals there tie the recording's frames to the wall clock.
void TestMorvaneBackend::playTimeIsToldUntilTheEndIsHeard_data()
{
    QTest::addColumn<bool>("gapless");

    QTest::newRow("without gapless playback: a pause would follow") << false;
    QTest::newRow("with gapless playback: nothing follows") << true;
}

void TestMorvaneBackend::playTimeIsToldUntilTheEndIsHeard()
{
    QFETCH(bool, gapless);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    const qint64 lengthMs = 20000;
    const QString path = folder_->filePath("noise.wav");
    const QList<qint16> expected = noise(44100 * lengthMs / 1000, 56);
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const QString recordedPath = folder_->filePath("recorded.wav");
    MonitorRecording recording(recordedPath, PulseTest::loneSinkName);
    const PulseTest::StallWatch stalls;
    const PulseTest::MessageLog messages;
    QElapsedTimer clock;
    QList<QPair<qint64, qint64>> arrivals; // ms, bytes of the file
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    connect(&poll, &QTimer::timeout, this, [&arrivals, &clock, &recordedPath] {
        const qint64 size = QFileInfo(recordedPath).size();
        if (arrivals.isEmpty() || arrivals.last().second != size)
            arrivals.append({ clock.elapsed(), size });
    });
    clock.start();
    poll.start(2);
    QVERIFY(recording.start());

    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(gapless);
    QList<QPair<qint64, int>> reports; // ms, seconds told
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&reports, &clock](int seconds) {
                reports.append({ clock.elapsed(), seconds });
            });
    qint64 endedAt = -1;
    int ends = 0;
    connect(backend.get(), &AbstractPlaybackBackend::endOfMedia, this, [&endedAt, &ends, &clock] {
        endedAt = clock.elapsed();
        ++ends;
    });
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(ends > 0, 60000);
    // Nothing of the file is left to reach the recording.
    QVERIFY(recording.waitForMore(qint64(176400) * 3));
    backend->stop();
    QVERIFY(recording.stop());
    poll.stop();
    QCOMPARE(ends, 1);

    if (qEnvironmentVariableIsSet("VELLORA_KEEP_RECORDING")) {
        const QString kept = qEnvironmentVariable("VELLORA_KEEP_RECORDING")
                + (gapless ? QStringLiteral(".gapless") : QString());
        QFile::remove(kept);
        QFile::copy(recordedPath, kept);
    }
    // Every frame of the file was heard in order, to the last one (the head
    // is another matter: a sink that rewinds may lose some of it).
    const QByteArray bytes = VelloraTest::readFile(recordedPath);
    const qsizetype header = bytes.indexOf("data") + 8;
    QVERIFY(header >= 8);
    const QList<qint16> recorded = wavSamples(recordedPath);
    const Alignment at = align(recorded, expected);
    QVERIFY2(at.recordedAt >= 0, "the recording holds nothing of the file");
    QList<QPair<qsizetype, qsizetype>> runs;
    const QString broken =
            breakInTheFile(recorded, at.recordedAt, expected, at.expectedFrame * 2, false, &runs);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    // The last frame of the file is the last sound.
    const qsizetype endFrame = runs.last().first / 2 + (expected.size() - runs.last().second) / 2;
    QVERIFY(silentFramesAfter(recorded, endFrame * 2, 4410) >= 4410);

    // The recording's frame 0 on the wall clock, from the arrivals of the
    // two seconds after the first sound.
    const qsizetype firstFrame = at.recordedAt / 2;
    qint64 frameZeroAt = std::numeric_limits<qint64>::max();
    for (const auto &[ms, size] : std::as_const(arrivals)) {
        const qint64 frames = (size - header) / 4;
        if (frames > firstFrame && frames <= firstFrame + 88200)
            frameZeroAt = qMin(frameZeroAt, ms - frames * 1000 / 44100);
    }
    QVERIFY2(frameZeroAt != std::numeric_limits<qint64>::max(),
             "no piece of the recording arrived in the two seconds after the first sound");
    const auto wallMs = [frameZeroAt](qsizetype frame) {
        return frameZeroAt + frame * 1000 / 44100;
    };
    // The position of the file heard at `ms` on the wall clock: where the
    // run of the file heard then had come to (the file stands still in a
    // silence where the stream ran dry), 0 before the first sound and the
    // length after the last.
    const auto heardMs = [&runs, &expected, frameZeroAt, lengthMs](qint64 ms) {
        const qint64 frame = (ms - frameZeroAt) * 44100 / 1000;
        qint64 heard = 0;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const qsizetype runStart = runs.at(i).first / 2;
            if (frame < runStart)
                break;
            const qsizetype runEnd = i + 1 < runs.size()
                    ? runStart + (runs.at(i + 1).second - runs.at(i).second) / 2
                    : runStart + (expected.size() - runs.at(i).second) / 2;
            heard = runs.at(i).second / 2 + qMin<qint64>(frame, runEnd) - runStart;
        }
        return qBound<qint64>(0, heard * 1000 / 44100, lengthMs);
    };
    const qint64 endHeardAt = wallMs(endFrame);
    qInfo("first sound heard at %lld ms, the end at %lld ms; last report %d s at %lld ms; "
          "endOfMedia at %lld ms",
          static_cast<long long>(wallMs(firstFrame)), static_cast<long long>(endHeardAt),
          reports.isEmpty() ? -1 : reports.last().second,
          static_cast<long long>(reports.isEmpty() ? -1 : reports.last().first),
          static_cast<long long>(endedAt));

    // Each report tells the second heard then: a report and the recording's
    // clock may differ by a block of the starting sink, and a report comes
    // a moment after the sink's clock was read.
    const qint64 tolerance = 250;
    QList<bool> told(lengthMs / 1000 + 1, false);
    for (const auto &[ms, seconds] : std::as_const(reports)) {
        const qint64 heard = heardMs(ms);
        const qint64 earliest = (heard - tolerance) / 1000;
        const qint64 latest = qMin(heard + tolerance, lengthMs) / 1000;
        QVERIFY2(seconds >= qMax<qint64>(0, earliest) && seconds <= latest,
                 qPrintable(QStringLiteral("%1 s told at %2 ms, when %3 ms of the file had been "
                                           "heard")
                                    .arg(seconds)
                                    .arg(ms)
                                    .arg(heard)));
        if (seconds >= 0 && seconds < told.size())
            told[seconds] = true;
    }
    // Every second of the file was told while it was heard, up to the last.
    for (qsizetype second = 0; second < lengthMs / 1000; ++second)
        QVERIFY2(told.at(second), qPrintable(QStringLiteral("%1 s was never told").arg(second)));
    // Each second is told as it turns, not a report's interval later: a time
    // shown at each report turns with the audio. A machine that kept this
    // process from running makes the report that much later. After the
    // stream ran dry, the reports no longer come just after a turn, and
    // they come no more often than every 500 ms (the interval): the next
    // turn may be told up to that late, once.
    const qint64 turnTolerance =
            (PulseTest::streamRanDry(messages) ? 500 : tolerance) + stalls.longestMs();
    int lastTold = 0;
    for (const auto &[ms, seconds] : std::as_const(reports)) {
        if (seconds <= lastTold)
            continue;
        lastTold = seconds;
        QVERIFY2(heardMs(ms) - qint64(seconds) * 1000 <= turnTolerance,
                 qPrintable(QStringLiteral("%1 s first told at %2 ms, when %3 ms of the file had "
                                           "been heard")
                                    .arg(seconds)
                                    .arg(ms)
                                    .arg(heardMs(ms))));
    }
    // The end came when the last frame was heard, and no report after it.
    QVERIFY2(qAbs(endedAt - endHeardAt) <= tolerance,
             qPrintable(QStringLiteral("endOfMedia at %1 ms, the end heard at %2 ms")
                                .arg(endedAt)
                                .arg(endHeardAt)));
    QVERIFY(reports.last().first <= endedAt);
}

// A play-time report waits for the playback thread (it asks the worker what
// the sink has played), and the playback thread may end the track meanwhile:
// read its last sample, release its source, go on with the pause after it or
// with the next track. The report keeps to the track's length all the same.
// Here the playback thread is held, as a loaded one may be, while a report
// waits: it plays the track to its end and the sink on past it before the
// report is answered. The 1.9 s track's time never reaches 2 s.
void TestMorvaneBackend::playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport_data()
{
    QTest::addColumn<bool>("gapless");
    QTest::addColumn<bool>("trimming");

    // The source is gone, the second of silence plays.
    QTest::newRow("gapless off, trimming on") << false << true;
    QTest::newRow("gapless off, trimming off") << false << false;
    // A longer next track plays on from the end: its length must not count.
    QTest::newRow("gapless on, next track prefetched") << true << true;
}

void TestMorvaneBackend::playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport()
{
    QFETCH(bool, gapless);
    QFETCH(bool, trimming);

    const QString firstPath = folder_->filePath("short.wav");
    const QString nextPath = folder_->filePath("long.wav");
    for (const auto &[path, ms] : { std::pair(firstPath, 1900), std::pair(nextPath, 6000) }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(waveFile(44100, 2, samples16(PulseTest::tone(ms, 0.25))));
    }

    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(gapless);
    backend->setTrimSilenceEnabled(trimming);
    auto *gaplessSource = backend->findChild<GaplessSource *>();
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, firstPath)),
             AbstractPlaybackBackend::PlayResultOk);
    if (gapless) {
        backend->prefetchNext(media(2, nextPath));
        QTRY_COMPARE_WITH_TIMEOUT(backend->prefetchedMediaId(), 2, 10000);
    }
    AudioSource *track = gaplessSource->source();
    QVERIFY(track);
    QVERIFY2(gaplessSource->position() < 1500,
             qPrintable(QString::number(gaplessSource->position())));

    // Queued on the playback thread before the report's question to the
    // worker: the pump goes on from here until the track has ended and the
    // sink has played a good part of a second past it, and only then is the
    // question answered.
    std::atomic<bool> trackEnded{ false };
    QMetaObject::invokeMethod(
            worker,
            [worker, gaplessSource, track, &trackEnded] {
                QElapsedTimer clock;
                clock.start();
                while (gaplessSource->source() == track && clock.elapsed() < 20000) {
                    worker->tick();
                    QThread::msleep(10);
                }
                trackEnded = gaplessSource->source() != track;
                clock.restart();
                while (clock.elapsed() < 1000) {
                    worker->tick();
                    QThread::msleep(10);
                }
            },
            Qt::QueuedConnection);
    const qsizetype before = times.size();
    QVERIFY(QMetaObject::invokeMethod(backend.get(), "emitCurrentPlayTime", Qt::DirectConnection));
    QVERIFY(trackEnded);
    // The report began while the track played, so there is one.
    QCOMPARE(times.size(), before + 1);
    QCOMPARE(times.last().first().toInt(), 1);

    // And none before or after it went further: neither those until the
    // track's end reaches this thread, nor a tick of the report timer after
    // that (its next tick is due within its interval, give or take 5 %).
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(checkWhenTimerFires(backend->minimalUpdateInterval() * 3 / 2, [] {}));
    backend->stop();
    for (const QList<QVariant> &report : std::as_const(times))
        QVERIFY2(report.first().toInt() <= 1, qPrintable(report.first().toString()));
}

// A decoder that states a shorter length than it plays (FFmpeg guesses the
// length of an MP3 without a header from its head): the play time stops at
// the stated length while the track plays on, and when the track ends its
// length becomes what played, written back to the media as the decoder
// trial writes the stated one. The time told never passes the media's length
// as it stands at the time.
void TestMorvaneBackend::lengthBecomesWhatPlayedWhenMorePlaysThanStated_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("stated"); // s; -1: as the decoder plug-in states it
    // s, the length once played; -1: as the decoder plug-in decodes it
    QTest::addColumn<int>("played");

    QTest::newRow("a decoder that states too short a length") << "shortlength"
                                                              << "stereo-tone.flac" << 1 << 2;
    // A second of noise, then a plain tone: the head's bit rate is far above
    // the file's.
    QTest::newRow("MP3 without a header through FFmpeg") << "libav"
                                                         << "headerless.mp3" << -1 << -1;
    QTest::newRow("a length that holds is kept") << "native"
                                                 << "stereo-tone.flac" << 2 << 2;
    // A 30 KB FLAC whose header states 2^32 or 2^36 - 1 samples: no length
    // until the track has played to its end, and then what played.
    QTest::newRow("FLAC stating 2^32 samples") << "libav"
                                               << "2^32 samples.flac" << 0 << 1;
    QTest::newRow("FLAC stating 2^36 - 1 samples") << "libav"
                                                   << "2^36 - 1 samples.flac" << 0 << 1;
}

void TestMorvaneBackend::lengthBecomesWhatPlayedWhenMorePlaysThanStated()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(int, stated);
    QFETCH(int, played);

    QString path = playbackFixture(file);
    if (file == QLatin1String("headerless.mp3")) {
        const QString noise = folder_->filePath("noise.wav");
        const QString tone = folder_->filePath("tone.wav");
        const QString joined = folder_->filePath("joined.wav");
        path = folder_->filePath(file);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   { "-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth",
                                     "1", "whitenoise", "vol", "0.5" }),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   { "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "4",
                                     "sine", "440", "vol", "0.3" }),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"), { noise, tone, joined }), 0);
        // -t: no LAME/Xing header, so nothing tells the length.
        QCOMPARE(
                QProcess::execute(QStringLiteral("lame"), { "--quiet", "-V2", "-t", joined, path }),
                0);
        DecoderFactory factory;
        OpenedDecoder opened;
        openDecoder(opened, factory.create(decoder), path);
        QVERIFY(opened.opened);
        const qint64 statedMs = opened.decoder->length();
        stated = int(statedMs / 1000);
        const qint64 playedMs = decodeAll(opened.decoder.get()).bytes.size() / 4 * 1000 / 44100;
        // FFmpeg 5.1 states 3.9 s of the 5.0 s that play; a length stated
        // right, or less than a second too long, is kept.
        played = playedMs > statedMs || statedMs - playedMs > 1000 ? int(playedMs / 1000) : stated;
    } else if (file.endsWith(QLatin1String(" samples.flac"))) {
        const qint64 samples = file.startsWith(QLatin1String("2^32")) ? 1LL << 32 : (1LL << 36) - 1;
        path = flacStatingSamples(folder_->path(), samples);
        QVERIFY(!path.isEmpty());
        QTest::ignoreMessage(QtWarningMsg, implausibleLengthLog(path, samples / 44100, 0));
        QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(path)));
    }

    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ decoder });
    SharedMediaPointer item = media(1, path);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QList<QPair<int, int>> reports; // seconds told, the media's length then
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&reports, &item](int seconds) {
                reports.append({ seconds, item->length() });
            });
    backend->setMinimalUpdateInterval(100);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(item->length(), stated);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    backend->stop();

    QCOMPARE(item->length(), played);
    Media reloaded(database_->database());
    QVERIFY(reloaded.loadIfExists(1));
    QCOMPARE(reloaded.length(), played);
    QVERIFY(!reports.isEmpty());
    // An unknown length (0) bounds nothing.
    for (const auto &[seconds, length] : std::as_const(reports))
        QVERIFY2(length == 0 || seconds <= length,
                 qPrintable(QStringLiteral("%1 s told of %2 s").arg(seconds).arg(length)));
    // Played past what was stated, the time stood at the stated length
    // until the track's end told what played (from then on it goes on with
    // what is heard, up to the new length).
    if (stated > 0 && played > stated) {
        int lastWhileStated = -1;
        for (const auto &[seconds, length] : std::as_const(reports)) {
            if (length == stated)
                lastWhileStated = seconds;
        }
        QCOMPARE(lastWhileStated, stated);
    }
}

// A decoder that states a longer length than it plays: FFmpeg takes the
// length of an MP3 without a header from the bit rate of its head, and of
// raw ADTS AAC from its first frames; a FLAC file cut short keeps the length
// of its STREAMINFO. When such a track ends by itself, played from its start,
// and what played falls more than a second short of the stated length, its
// length becomes what played, written back to its media. A stop or another
// media played says nothing of the length, and neither does an end after a
// seek: the decoder counts its position from where the seek landed, which in
// such a file it can only guess. Within a second the stated length stands.
void TestMorvaneBackend::lengthOfATrackThatEndsBeforeItsStatedLength_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("ending"); // "end", "stop", "another media", "seek, then end"
    QTest::addColumn<bool>("becomesWhatPlayed");

    // Two seconds of silence at 32 kbit/s, then three of a tone at 256
    // kbit/s: about 26 s stated, 5 s played.
    QTest::newRow("MP3 without a header, ends by itself") << "mp3"
                                                          << "end" << true;
    QTest::newRow("MP3 without a header, stopped") << "mp3"
                                                   << "stop" << false;
    QTest::newRow("MP3 without a header, another media") << "mp3"
                                                         << "another media" << false;
    QTest::newRow("MP3 without a header, sought, then ends by itself") << "mp3"
                                                                       << "seek, then end" << false;
    // A 4 s FLAC file cut after 55 % of its bytes: 4 s stated, 2.2 s played.
    QTest::newRow("FLAC cut short, ends by itself") << "flac"
                                                    << "end" << true;
    QTest::newRow("FLAC cut short, stopped") << "flac"
                                             << "stop" << false;
    QTest::newRow("FLAC cut short, another media") << "flac"
                                                   << "another media" << false;
    // A second of silence, then 6.9 of noise as raw ADTS: FFmpeg takes the
    // bit rate of the first seconds and states some 200 ms more than the
    // 7.94 s that play, across a whole second.
    QTest::newRow("raw ADTS AAC a little long, ends by itself") << "aac"
                                                                << "end" << false;
    // 1.2 s of FLAC whose STREAMINFO states 0.9 s or 1.5 s more: a second
    // either side.
    QTest::newRow("FLAC stating 0.9 s more, ends by itself") << "flac +0.9 s"
                                                             << "end" << false;
    QTest::newRow("FLAC stating 1.5 s more, ends by itself") << "flac +1.5 s"
                                                             << "end" << true;
}

void TestMorvaneBackend::lengthOfATrackThatEndsBeforeItsStatedLength()
{
    QFETCH(QString, file);
    QFETCH(QString, ending);
    QFETCH(bool, becomesWhatPlayed);

    const auto run = [](const QString &program, const QStringList &arguments) {
        return QProcess::execute(program, arguments) == 0;
    };
    QString path = folder_->filePath(QStringLiteral("track.") + file);
    if (file.startsWith(QLatin1String("flac +"))) {
        const qint64 more = file == QLatin1String("flac +0.9 s") ? 39690 : 66150;
        path = flacStatingSamples(folder_->path(), 52920 + more);
        QVERIFY(!path.isEmpty());
    } else if (file == QLatin1String("mp3")) {
        const QString head = folder_->filePath("head.wav");
        const QString body = folder_->filePath("body.wav");
        const QString headMp3 = folder_->filePath("head.mp3");
        const QString bodyMp3 = folder_->filePath("body.mp3");
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", head, "trim", "0", "2" }));
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", body, "synth", "3", "sine",
                      "660", "vol", "0.3" }));
        // -t: no LAME/Xing header, so nothing tells the length.
        QVERIFY(run("lame", { "--quiet", "-b", "32", "-t", head, headMp3 }));
        QVERIFY(run("lame", { "--quiet", "-b", "256", "-t", body, bodyMp3 }));
        QVERIFY(VelloraTest::writeFile(
                path, VelloraTest::readFile(headMp3) + VelloraTest::readFile(bodyMp3)));
    } else if (file == QLatin1String("flac")) {
        const QString whole = folder_->filePath("whole.flac");
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", whole, "synth", "4", "sine",
                      "440", "vol", "0.5" }));
        const QByteArray bytes = VelloraTest::readFile(whole);
        QVERIFY(VelloraTest::writeFile(path, bytes.left(bytes.size() * 55 / 100)));
    } else {
        const QString head = folder_->filePath("head.wav");
        const QString body = folder_->filePath("body.wav");
        const QString noise = folder_->filePath("noise.wav");
        // -R: the same noise and dither every time, so the same length is
        // stated every time.
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", head, "trim", "0", "1" }));
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", body, "synth", "6.9",
                      "whitenoise", "vol", "0.3" }));
        QVERIFY(run("sox", { "-R", head, body, noise }));
        QVERIFY(run("ffmpeg",
                    { "-v", "error", "-y", "-i", noise, "-c:a", "aac", "-b:a", "128k", "-f", "adts",
                      path }));
    }

    // What the decoder the backend tries first states, and what it plays.
    qint64 statedMs = -1;
    qint64 playedMs = -1;
    {
        DecoderFactory factory;
        OpenedDecoder opened;
        openDecoder(opened, factory.create("libav"), path);
        QVERIFY(opened.opened);
        statedMs = opened.decoder->length();
        playedMs = decodeAll(opened.decoder.get()).bytes.size() / 4 * 1000 / 44100;
    }
    qInfo("%s states %lld ms and plays %lld ms", qPrintable(file), static_cast<long long>(statedMs),
          static_cast<long long>(playedMs));
    // What each row is made for: far short of its stated length, or less
    // than a second short, but across a whole second, so that the length
    // kept and the length played differ.
    if (file == QLatin1String("aac") || file == QLatin1String("flac +0.9 s"))
        QVERIFY(statedMs - playedMs < 1000 && statedMs / 1000 > playedMs / 1000);
    else
        QVERIFY(statedMs - playedMs > 1200);
    const int stated = int(statedMs / 1000);
    const int played = int(playedMs / 1000);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    auto backend = newBackend();
    auto *gapless = backend->findChild<GaplessSource *>();
    SharedMediaPointer item = media(1, path);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(item->length(), stated);
    if (ending == QLatin1String("end")) {
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    } else if (ending == QLatin1String("seek, then end")) {
        backend->seekAbsoluteSeconds(1);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    } else {
        // Half a second into a track of two or more: its end is not read yet.
        QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 500, 10000);
        if (ending == QLatin1String("another media"))
            QCOMPARE(playAndWait(backend.get(), media(2, playbackFixture("stereo-tone.flac"))),
                     AbstractPlaybackBackend::PlayResultOk);
        backend->stop();
        // An end posted before the stop would arrive with the events now due.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ended.count(), 0);
    }
    backend->stop();

    const int expected = becomesWhatPlayed ? played : stated;
    QCOMPARE(item->length(), expected);
    Media reloaded(database_->database());
    QVERIFY(reloaded.loadIfExists(1));
    QCOMPARE(reloaded.length(), expected);
}

void TestMorvaneBackend::volumeReachesTheStream()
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

void TestMorvaneBackend::resourceHeldWhilePlaying()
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

void TestMorvaneBackend::stopForgetsThePrefetch()
{
    auto backend = newBackend();
    SharedMediaPointer first = media(1, playbackFixture("joined-tone-1.flac"));
    SharedMediaPointer second = media(2, playbackFixture("joined-tone-2.flac"));
    QCOMPARE(playAndWait(backend.get(), first), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(second);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    backend->stop();
    // The prefetched source went with the stop; playing that media must not
    // find an empty graph.
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), second), AbstractPlaybackBackend::PlayResultOk);
    QVERIFY(backend->findChild<GaplessSource *>()->source());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    backend->stop();

    backend->prefetchNext(SharedMediaPointer());
    QCOMPARE(backend->prefetchedMediaId(), 0);
    QVERIFY(!backend->findChild<GaplessSource *>()->nextSource());
}

void TestMorvaneBackend::choosingThePrefetchedMediaSwitchesAtOnce()
{
    const QString first = playbackFixture("stereo-tone.flac");
    const QString second = playbackFixture("joined-tone-2.flac");
    const QList<qint16> firstSamples = decodedSamples(first);
    const QList<qint16> secondSamples = decodedSamples(second);
    QCOMPARE(firstSamples.size(), 88200 * 2);
    QCOMPARE(secondSamples.size(), 62299 * 2);

    MonitorRecording recording(folder_->filePath("chosen.wav"));
    QVERIFY(recording.start());
    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(true);
    auto *gapless = backend->findChild<GaplessSource *>();
    SharedMediaPointer firstMedia = media(1, first);
    SharedMediaPointer secondMedia = media(2, second);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    QCOMPARE(playAndWait(backend.get(), firstMedia), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(secondMedia);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    const qint64 firstLength = gapless->length();
    QCOMPARE(firstLength, qint64(2000));
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 500, 10000);
    QCOMPARE(ended.count(), 0);

    // The user picks the prefetched item in the middle of the first.
    QCOMPARE(playAndWait(backend.get(), secondMedia), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QCOMPARE(backend->prefetchedMediaId(), 0);
    // The second plays now, from its start; nothing of the first is held.
    QVERIFY(!gapless->nextSource());
    QVERIFY(gapless->length() < firstLength);
    QVERIFY(gapless->position() < 500);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();
    QCOMPARE(ended.count(), 1);

    const QList<qint16> recorded = wavSamples(folder_->filePath("chosen.wav"));
    const qsizetype firstAt = firstSound(recorded);
    QVERIFY(firstAt >= 0);
    const qsizetype secondAt = find(recorded, secondSamples);
    QVERIFY2(secondAt > firstAt, "the chosen media is not in the recording");
    // The first was cut short: the second follows before the first's end.
    QVERIFY2(secondAt - firstAt < firstSamples.size(),
             qPrintable(QStringLiteral("the chosen media starts %1 frames after the first, "
                                       "which has %2")
                                .arg((secondAt - firstAt) / 2)
                                .arg(firstSamples.size() / 2)));
    QVERIFY(secondAt + secondSamples.size() <= recorded.size());
}

// With gapless playback the next track plays on from the end of the one
// before, whether or not the play() of it has come yet. Until it comes, the
// play time reported is still the ended track's and goes no further than its
// length; from then on it is the next track's, from its start.
void TestMorvaneBackend::playTimeStaysWithTheEndedTrackUntilTheNextIsPlayed()
{
    const QString firstPath = folder_->filePath("one-second.wav");
    const QString secondPath = folder_->filePath("four-seconds.wav");
    for (const auto &[path, ms] : { std::pair(firstPath, 1000), std::pair(secondPath, 4000) }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(waveFile(44100, 2, samples16(PulseTest::tone(ms, 0.25))));
    }

    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(true);
    backend->setMinimalUpdateInterval(100);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    const SharedMediaPointer second = media(2, secondPath);
    // From the start: on a busy machine the prefetch may take most of the
    // first track's second.
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    QCOMPARE(playAndWait(backend.get(), media(1, firstPath)),
             AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(second);
    QTRY_COMPARE_WITH_TIMEOUT(backend->prefetchedMediaId(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    // The next track is heard while the play() of it takes its time.
    QTest::qWait(2000);
    const qsizetype firstReports = times.size();
    QCOMPARE(backend->play(second), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 10000);
    backend->stop();

    QVERIFY(firstReports > 0 && times.size() > firstReports);
    for (qsizetype i = 0; i < times.size(); ++i) {
        const bool first = i < firstReports;
        const int track = first ? 0 : 1;
        const int seconds = times.at(i).first().toInt();
        QVERIFY2(seconds >= 0 && seconds <= (first ? 1 : 4),
                 qPrintable(QStringLiteral("track %1 at %2 s").arg(track).arg(seconds)));
        if (i > 0 && i != firstReports) {
            const int earlier = times.at(i - 1).first().toInt();
            QVERIFY2(seconds >= earlier,
                     qPrintable(QStringLiteral("track %1 went back from %2 s to %3 s")
                                        .arg(track)
                                        .arg(earlier)
                                        .arg(seconds)));
        }
    }
}

// Without gapless playback the end of a track is told during the pause after
// it, while the prefetched source still waits; when another media is played
// then (one queued meanwhile), the prefetched one must not follow it.
void TestMorvaneBackend::anotherMediaInThePauseDropsThePrefetch()
{
    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(false);
    auto *gapless = backend->findChild<GaplessSource *>();
    SharedMediaPointer first = media(1, playbackFixture("joined-tone-2.flac"));
    SharedMediaPointer prefetched = media(2, playbackFixture("stereo-tone.flac"));
    SharedMediaPointer queued = media(3, playbackFixture("joined-tone-1.flac"));
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), first), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(prefetched);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(gapless->nextSource());

    QCOMPARE(playAndWait(backend.get(), queued), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->prefetchedMediaId(), 0);
    QVERIFY(!gapless->nextSource());
    // The queued media ends the playback: nothing follows it.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 20000);
    QVERIFY(!gapless->source());
    backend->stop();
}

void TestMorvaneBackend::addOnRegistersTheFactory()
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

void TestMorvaneBackend::firstPlayLoadsTheDecoders()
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

VELLORA_TEST_MAIN(TestMorvaneBackend)
#include "tst_morvanebackend.moc"
