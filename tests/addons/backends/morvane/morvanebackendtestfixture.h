#pragma once

// The engine backend tests' fixture, shared by the programs that test it
// theme by theme. Each includes it once, with its generated meta-object code
// (moc_morvanebackendtestfixture.cpp), so it holds definitions as well.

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

inline QString playbackFixture(const QString &name)
{
    return QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/") + name;
}

inline qsizetype firstSound(const QList<qint16> &samples)
{
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (samples.at(i) != 0)
            return i - i % 2;
    }
    return -1;
}

// The frames after `from` up to the first non-zero sample, counting at most
// `limit` frames.
inline qsizetype silentFramesAfter(const QList<qint16> &samples, qsizetype from, qsizetype limit)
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

inline Alignment align(const QList<qint16> &recorded, const QList<qint16> &expected)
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
inline void compareRecording(const QList<qint16> &recorded, const QList<qint16> &expected,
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
inline QList<qint16> noise(qsizetype frames, quint32 seed)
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
inline qsizetype find(const QList<qint16> &samples, const QList<qint16> &part)
{
    return PulseTest::findFrames(samples, part, 0);
}

// Whether the recording holds the last sound of `expected` (its last 64
// samples up to the last one that is not silent) and a tenth of a second of
// silence after it.
inline bool holdsTheEnd(const QList<qint16> &recorded, const QList<qint16> &expected)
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
inline QString breakInTheFile(const QList<qint16> &recorded, qsizetype at,
                              const QList<qint16> &expected, qsizetype expectedAt, bool exact,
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

// The frame of the recording just after the file's last one, from the runs
// breakInTheFile found.
inline qsizetype fileEndFrame(const QList<QPair<qsizetype, qsizetype>> &runs,
                              const QList<qint16> &expected)
{
    return runs.last().first / 2 + (expected.size() - runs.last().second) / 2;
}

// Follows a recording made on a sink that rewinds along `expected`, from
// where the two align to the end of the file, as breakInTheFile does (not
// exact), and checks that the file's last frame is the last sound. Returns
// what is wrong, or an empty string; `runs` as for breakInTheFile.
inline QString followTheFileToItsEnd(const QList<qint16> &recorded, const QList<qint16> &expected,
                                     QList<QPair<qsizetype, qsizetype>> *runs)
{
    const Alignment at = align(recorded, expected);
    if (at.recordedAt < 0)
        return QStringLiteral("the recording holds nothing of the file");
    runs->clear();
    const QString broken =
            breakInTheFile(recorded, at.recordedAt, expected, at.expectedFrame * 2, false, runs);
    if (!broken.isEmpty())
        return broken;
    if (silentFramesAfter(recorded, fileEndFrame(*runs, expected) * 2, 4410) < 4410)
        return QStringLiteral("more than the file is heard after its last frame");
    return QString();
}

// A real FLAC file of 1.2 s at 44.1 kHz, 16-bit stereo (about 30 KB), whose
// STREAMINFO states `samples` as its total instead of its own 52,920; empty
// when it could not be made. The count takes the low four bits of byte 21
// and bytes 22 to 25.
inline QString flacStatingSamples(const QString &folder, qint64 samples)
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
inline QByteArray implausibleLengthLog(const QString &path, qint64 statedSeconds, int keptSeconds)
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
inline bool checkWhenTimerFires(int ms, const std::function<void()> &check)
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
class MorvaneBackendTestFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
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

void MorvaneBackendTestFixture::initTestCase()
{
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");
    paths_ = std::make_unique<LibraryPathsOverride>(QStringList{
            builtPluginLibraryPaths().first(), QStringLiteral(VELLORA_TEST_PLUGIN_PATH) });
}

void MorvaneBackendTestFixture::init()
{
    database_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(database_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
}

void MorvaneBackendTestFixture::cleanup()
{
    database_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
}

SharedMediaPointer MorvaneBackendTestFixture::media(int id, const QString &path)
{
    SharedMediaPointer item(new Media(database_->database()));
    item->identify(path);
    item->setMediaID(id);
    item->commit();
    return item;
}

SharedMediaPointer MorvaneBackendTestFixture::zerosMedia(int id)
{
    const QString path = folder_->filePath(QStringLiteral("zeros.mp3"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(1024LL * 1024 * 1024))
        return {};
    file.close();
    return media(id, path);
}

QString MorvaneBackendTestFixture::ownInput() const
{
    const QStringList inputs = PulseTest::ownSinkInputs();
    return inputs.size() == 1 ? inputs.first() : QString();
}

std::unique_ptr<MorvaneBackend> MorvaneBackendTestFixture::newBackend()
{
    return std::make_unique<MorvaneBackend>();
}

namespace {

// The index of a sink input from its `pactl list sink-inputs` block.
inline QString sinkInputIndex(const QString &block)
{
    const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Sink Input #(\\d+)")).match(block);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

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
inline qsizetype findNear(const QList<qint16> &samples, const QList<qint16> &part, int tolerance,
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
inline QList<Segment> segmentsOf(const QList<qint16> &recorded, const QList<qint16> &expected,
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
inline QString describeSegments(const QList<Segment> &segments)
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
inline QList<Segment> withoutSmallSteps(const QList<Segment> &stretches, qsizetype frames)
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

inline StreamCount streamCount(EndpointWorker *worker)
{
    StreamCount count;
    worker->updateProcessedUSeconds();
    count.writtenUs = worker->processedUSeconds();
    count.heardUs = count.writtenUs - worker->queuedUSeconds();
    return count;
}

// The stream's count, asked from another thread.
inline StreamCount streamCountFrom(EndpointWorker *worker)
{
    StreamCount count;
    QMetaObject::invokeMethod(
            worker, [worker, &count] { count = streamCount(worker); },
            Qt::BlockingQueuedConnection);
    return count;
}

// Waits until the listener has heard `us` of the stream.
inline bool waitUntilHeard(EndpointWorker *worker, qint64 us)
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

// Whether a recording of the lone sink starts hearing a seek's target at the
// target, or later by no more than its monitor misses (see
// PulseTest::monitorHeadFrames). Where seeks land is checked on the
// kept-alive sink, whose monitor shows none of this
// (seeklandingtestsupport.h).
inline bool heardFromTarget(qsizetype firstHeard, qsizetype target)
{
    const qsizetype missing = firstHeard - target;
    if (missing > 0 && missing <= PulseTest::monitorHeadFrames)
        qInfo("The lone sink's monitor misses the first %lld frames of the target at frame %lld",
              static_cast<long long>(missing), static_cast<long long>(target));
    return missing >= 0 && missing <= PulseTest::monitorHeadFrames;
}

inline qint64 usToFrames(qint64 us)
{
    return us * 44100 / 1000000;
}

// The longest run of silent frames after the first sound: the pause.
inline QPair<qsizetype, qsizetype> longestSilence(const QList<qint16> &recorded)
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
