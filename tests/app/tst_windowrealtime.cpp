// The real program alone on a sink, as on a desktop where nothing else
// plays, plays a file of one-second tone steps in real time: the recording
// of the sink holds every second of the file once, in order, each a second
// long, and the window's time and the MPRIS position follow what is heard.
// The sink is one without rewinds, whose monitor records what a listener
// hears: a sink that rewinds hands its monitor audio that it mixes again
// later, and on a busy machine, where the player's writes come late, the
// recording then goes back and forth across each change of step.

#include "playerwindowtest.h"
#include "pulsetestsupport.h"
#include "steppedtone.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>
#include <memory>

using namespace VelloraTest;
namespace Steps = VelloraTest::SteppedTone;

namespace {

// Whether every report fits a file that started to be heard at `startMs`:
// none ahead of what was heard by more than `aheadMs`, none behind it by
// more than `behindMs` beyond the second it names.
QString reportsError(const QList<Steps::TimeReport> &reports, qint64 startMs, qint64 aheadMs,
                     qint64 behindMs)
{
    const Steps::StartFit fit = Steps::fitStart(reports);
    // earliestMs: the latest start that every report past 0 s allows; a
    // start heard later means a report ran ahead of the sound.
    if (fit.earliestMs < startMs - aheadMs || fit.latestMs > startMs + behindMs) {
        return QStringLiteral("heard from %1 ms; the reports fit a start from %2 to %3 ms: %4")
                .arg(startMs)
                .arg(fit.latestMs)
                .arg(fit.earliestMs)
                .arg(Steps::describe(reports));
    }
    return QString();
}

} // namespace

class TestWindowRealTime : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsInRealTimeAloneOnTheSink();

private:
    std::unique_ptr<PulseTest::SinkWithoutRewinds> sink_;
};

void TestWindowRealTime::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    sink_ = std::make_unique<PulseTest::SinkWithoutRewinds>();
    QVERIFY(sink_->isLoaded());
    QVERIFY(QDir().mkpath(musicFolder()));
    const QString wave = QDir::homePath() + QStringLiteral("/steps.wav");
    QVERIFY(Steps::writeWave(wave));
    QVERIFY(!Steps::encode(wave, Steps::formats[0], musicFolder()).isEmpty());
    expectedTracks_ = 1;
    streamSink_ = PulseTest::SinkWithoutRewinds::name;
}

// Played for 20 s from a double click: long enough for the engine to raise
// its latency step by step, and the sink's with it, to about a second. The
// sink mixes its audio in real time and the recording gets all it mixed, so
// every second of the file must take a second of the recording: shorter is
// audio skipped, longer a run-out's silence. The stream holds about 100 ms
// while the latency is low; a machine that stops the test's threads (and
// so, likely, the player's) for half of that may make it run dry. Then, and
// only then, is a run-out no fault: the audio after it comes late, whole,
// and the times told wait for it.
void TestWindowRealTime::playsInRealTimeAloneOnTheSink()
{
    const int playedSeconds = 20;
    // Where a change of step lies in the recording is known to a few
    // milliseconds.
    const qint64 stepWithin = Steps::rate * 10 / 1000;
    // The window's time and the MPRIS position move once a second: a report
    // may lag what is heard by that much, and by the time the report takes
    // on its way. Ahead of the sound they may not be, beyond the few
    // milliseconds by which the recording's arrivals may tell its start late.
    const qint64 behindMs = 1300;
    const qint64 aheadMs = 150;

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    const QString row = QStringLiteral("track:") + Steps::title(Steps::formats[0]);
    QVERIFY(waitForItem(window, row));

    const QString recorded = QDir::homePath() + QStringLiteral("/heard.wav");
    QFile::remove(recorded);
    QElapsedTimer clock;
    clock.start();
    const PulseTest::StallWatch stalls;
    PulseTest::MonitorRecording recording(recorded, PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::RecordingArrivals arrivals(recorded, clock);
    const qint64 clickedAt = clock.elapsed();
    window.doubleClick(item(row));

    QList<Steps::TimeReport> shown;
    QList<Steps::TimeReport> told;
    QDeadlineTimer played(qint64(playedSeconds) * 1000);
    while (!played.hasExpired()) {
        qint64 from = clock.elapsed();
        QVERIFY(listItems(window));
        const int time = Steps::shownSeconds(itemText(QStringLiteral("elapsedTime")));
        QVERIFY2(time >= 0, qPrintable(itemText(QStringLiteral("elapsedTime"))));
        shown.append({ time, from, clock.elapsed() });
        from = clock.elapsed();
        bool isNumber = false;
        const double position = mpris({ QStringLiteral("position") }).toDouble(&isNumber);
        if (isNumber)
            told.append({ int(std::floor(position)), from, clock.elapsed() });
        QTest::qWait(100);
    }
    QVERIFY(arrivals.frameZeroMs());
    QCOMPARE(playingTitle(), Steps::title(Steps::formats[0]));
    quit(player);
    QVERIFY(recording.stop());

    // The file from its start, one passage, a second per second.
    const QList<Steps::Run> runs = Steps::runsOfRecording(recorded);
    const QString heard = Steps::describe(runs);
    const QList<Steps::Passage> passages = Steps::passages(runs);
    QVERIFY2(passages.size() == 1, qPrintable(heard));
    const Steps::Passage &passage = passages.first();
    QVERIFY2(passage.firstSecond() == 0, qPrintable(heard));
    QVERIFY2(passage.lastSecond() >= playedSeconds - 5, qPrintable(heard));
    const QList<qint64> changes = passage.changes();
    const bool machineStalled = stalls.longestMs() >= 50;
    QStringList off;
    for (qsizetype i = 1; i < changes.size(); ++i) {
        const qint64 frames = changes.at(i) - changes.at(i - 1);
        const bool late = frames > Steps::rate + stepWithin;
        if (frames < Steps::rate - stepWithin || (late && !machineStalled))
            off.append(QStringLiteral("second %1: %2 frames").arg(i).arg(frames));
    }
    QVERIFY2(off.isEmpty(),
             qPrintable(off.join(QStringLiteral(", ")) + QStringLiteral("; ") + heard));
    // What a run-out delayed the file by, in all.
    const qint64 delayedMs = passage.silentFrames * 1000 / Steps::rate;
    if (delayedMs > 0) {
        qInfo("ran dry for %lld ms after this process was kept from running for %lld ms",
              static_cast<long long>(delayedMs), static_cast<long long>(stalls.longestMs()));
    }

    // When the file's start was heard: the sink plays the recording's first
    // frame when it mixes it (see RecordingArrivals), and the others in real
    // time after it. The first change of step comes a second into the file.
    QVERIFY2(!changes.isEmpty(), qPrintable(heard));
    const qint64 startFrame = changes.first() - Steps::rate;
    const qint64 startMs = *arrivals.frameZeroMs() + startFrame * 1000 / Steps::rate;
    const Steps::StartFit shownFit = Steps::fitStart(shown);
    const Steps::StartFit toldFit = Steps::fitStart(told);
    qInfo("double click at %lld ms, heard from %lld ms; the window's times fit a start from "
          "%lld to %lld ms, the MPRIS positions from %lld to %lld ms",
          static_cast<long long>(clickedAt), static_cast<long long>(startMs),
          static_cast<long long>(shownFit.latestMs), static_cast<long long>(shownFit.earliestMs),
          static_cast<long long>(toldFit.latestMs), static_cast<long long>(toldFit.earliestMs));
    const QString shownError = reportsError(shown, startMs, aheadMs, behindMs + delayedMs);
    QVERIFY2(shownError.isEmpty(), qPrintable(QStringLiteral("window: ") + shownError));
    QVERIFY2(told.size() >= shown.size() / 2, qPrintable(Steps::describe(told)));
    const QString toldError = reportsError(told, startMs, aheadMs, behindMs + delayedMs);
    QVERIFY2(toldError.isEmpty(), qPrintable(QStringLiteral("MPRIS: ") + toldError));
}

VELLORA_TEST_MAIN(TestWindowRealTime)
#include "tst_windowrealtime.moc"
