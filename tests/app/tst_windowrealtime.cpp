// The real program alone on a sink, as on a desktop where nothing else
// plays: a file of one-second tone steps, played from the window, is heard
// in real time from its first frame, and the window's time and the MPRIS
// position follow the wall clock from the first sound on.

#include "playerwindowtest.h"
#include "pulsetestsupport.h"
#include "steppedtone.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <tuple>

using namespace VelloraTest;
namespace Steps = VelloraTest::SteppedTone;

namespace {

// The window's "m:ss"; -1 when it shows none.
int shownSeconds(const QString &text)
{
    static const QRegularExpression time(QStringLiteral("^(\\d+):(\\d\\d)$"));
    const QRegularExpressionMatch match = time.match(text);
    return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
}

} // namespace

class TestWindowRealTime : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsInRealTimeAlone_data();
    void playsInRealTimeAlone();
};

void TestWindowRealTime::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(QDir().mkpath(musicFolder()));
    const QString wave = QDir::homePath() + QStringLiteral("/steps.wav");
    QVERIFY(Steps::writeWave(wave));
    for (const char *suffix : { "flac", "mp3", "ogg", "opus", "wav" }) {
        for (const Steps::Format &format : Steps::formats) {
            if (qstrcmp(format.suffix, suffix) == 0)
                QVERIFY(!Steps::encode(wave, format, musicFolder()).isEmpty());
        }
    }
    expectedTracks_ = 5;
    streamSink_ = loneSinkName();
}

void TestWindowRealTime::playsInRealTimeAlone_data()
{
    QTest::addColumn<QString>("title");
    for (const char *suffix : { "flac", "mp3", "ogg", "opus", "wav" }) {
        for (const Steps::Format &format : Steps::formats) {
            if (qstrcmp(format.suffix, suffix) == 0)
                QTest::newRow(format.name) << Steps::title(format);
        }
    }
}

// What was heard: every second of the file in order from its first frame,
// each a second long, with nothing between them but the silence of a stream
// that ran dry (which delays the file and skips nothing). What was shown and
// told: play times that agree, within a few hundred milliseconds, on one
// start heard in real time, the start that the recording heard.
void TestWindowRealTime::playsInRealTimeAlone()
{
    QFETCH(QString, title);
    // How late a play time may be shown or told after the second it names
    // began to be heard: the engine counts the heard time in steps of its
    // own, and the window and the bus hand it on. Widened below where the
    // stream ran dry.
    qint64 toleranceMs = 400;

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    const QString row = QStringLiteral("track:") + title;
    QVERIFY(waitForItem(window, row));

    const QString recorded = QDir::homePath() + QStringLiteral("/heard.wav");
    QFile::remove(recorded);
    QElapsedTimer clock;
    clock.start();
    PulseTest::MonitorRecording recording(recorded, loneSinkName());
    QVERIFY(recording.start());
    Steps::RecordingArrivals arrivals(recorded, clock);

    Steps::SinkClock sinkClock(recorded, loneSinkName(), clock);
    const qint64 clickedMs = clock.elapsed();
    window.doubleClick(item(row));
    QList<Steps::TimeReport> shown;
    QList<Steps::TimeReport> told;
    while (clock.elapsed() - clickedMs < 14000) {
        qint64 from = clock.elapsed();
        QVERIFY(listItems(window));
        const int seconds = shownSeconds(itemText(QStringLiteral("elapsedTime")));
        QVERIFY2(seconds >= 0, qPrintable(itemText(QStringLiteral("elapsedTime"))));
        shown.append({ seconds, from, clock.elapsed() });
        from = clock.elapsed();
        bool isNumber = false;
        const double position = mpris({ QStringLiteral("position") }).toDouble(&isNumber);
        if (isNumber)
            told.append({ int(position), from, clock.elapsed() });
        // Once it plays, where the sink is; a sink that rewinds at the
        // stream's start hands on some of its audio twice.
        if (seconds >= 2)
            QVERIFY(sinkClock.sample());
        QTest::qWait(50);
    }
    const qint64 sinkLatencyUs = PulseTest::configuredLatencyUs(loneSinkName());
    QCOMPARE(playingTitle(), title);
    // Pieces of up to 2 s: what was heard until now reaches the file.
    QVERIFY(recording.waitForMore(qint64(3) * Steps::rate * 4));
    QVERIFY(recording.stop());
    quit(player);

    const QList<Steps::Run> runs = Steps::runsOfRecording(recorded);
    const QList<Steps::Passage> passages = Steps::passages(runs);
    // One passage through the file, from its first frame.
    QVERIFY2(passages.size() == 1, qPrintable(Steps::describe(runs)));
    const Steps::Passage &heard = passages.first();
    QVERIFY2(heard.firstSecond() == 0, qPrintable(Steps::describe(runs)));
    const QList<qint64> changes = heard.changes();
    QVERIFY2(changes.size() >= 8, qPrintable(Steps::describe(runs)));
    // Lossy formats may put a few milliseconds of their own before the
    // file's first frame.
    QVERIFY2(qAbs(heard.startPosition()) <= Steps::rate * 30 / 1000,
             qPrintable(QStringLiteral("starts at frame %1: %2")
                                .arg(heard.startPosition())
                                .arg(Steps::describe(runs))));
    // A second of the file to each second of the recording, which the sink
    // made in real time; silence between them only delays the file.
    for (qsizetype i = 1; i < changes.size(); ++i) {
        const qint64 frames = changes.at(i) - changes.at(i - 1)
                - Steps::silenceBetween(runs, changes.at(i - 1), changes.at(i));
        QVERIFY2(qAbs(frames - Steps::rate) <= Steps::rate * 30 / 1000,
                 qPrintable(QStringLiteral("second %1 of the file took %2 frames: %3")
                                    .arg(heard.firstSecond() + i)
                                    .arg(frames)
                                    .arg(Steps::describe(runs))));
    }
    const double heardRate =
            double(changes.size() - 1) * Steps::rate / double(changes.last() - changes.first());
    // A stream that ran dry (a loaded machine) delays the rest of the file by
    // the silence, and the time shown follows what is heard: no one start
    // then fits every report within the tolerance, but one within it and
    // the silence does.
    const qint64 silenceMs =
            Steps::silenceBetween(runs, changes.first(), changes.last()) * 1000 / Steps::rate;
    if (silenceMs > 0) {
        qInfo("%s: %lld ms of silence inside the passage", qPrintable(title),
              static_cast<long long>(silenceMs));
        toleranceMs += silenceMs;
    }

    // The recording by the clock: when the sink mixed its first sound, and
    // when it played it and the file's first frame.
    QVERIFY(arrivals.hasStart());
    QVERIFY(sinkClock.hasSamples());
    const qint64 firstMixedMs = arrivals.startMs() + heard.runs.first().start * 1000 / Steps::rate;
    const qint64 playedAtZero = sinkClock.frameAt(0);
    const qint64 firstSoundMs = (heard.runs.first().start - playedAtZero) * 1000 / Steps::rate;
    const qint64 fileStartMs =
            (changes.first() - (heard.firstSecond() + 1) * qint64(Steps::rate) - playedAtZero)
            * 1000 / Steps::rate;
    const Steps::StartFit shownFit = Steps::fitStart(shown);
    const Steps::StartFit toldFit = Steps::fitStart(told);
    qInfo("%s: first sound mixed %lld ms and played %lld ms after the double click (sink "
          "latency %lld ms); "
          "file %.3f s per second of the recording, recording %.0f frames per second; "
          "window %.3f s per second, starting %lld..%lld ms after the first sound; MPRIS %.3f s "
          "per second, starting %lld..%lld ms after it",
          qPrintable(title), firstMixedMs - clickedMs, firstSoundMs - clickedMs,
          sinkLatencyUs / 1000, heardRate, arrivals.framesPerSecond(), Steps::rateOf(shown),
          shownFit.earliestMs - fileStartMs, shownFit.latestMs - fileStartMs, Steps::rateOf(told),
          toldFit.earliestMs - fileStartMs, toldFit.latestMs - fileStartMs);

    // When each second was first shown and told, after the file's start.
    for (const auto &[what, reports] :
         { std::pair{ "window", &shown }, std::pair{ "MPRIS", &told } }) {
        QStringList changed;
        for (qsizetype i = 1; i < reports->size(); ++i) {
            if (reports->at(i).seconds != reports->at(i - 1).seconds)
                changed.append(QStringLiteral("%1 s at %2..%3")
                                       .arg(reports->at(i).seconds)
                                       .arg(reports->at(i - 1).toMs - fileStartMs)
                                       .arg(reports->at(i).fromMs - fileStartMs));
        }
        qInfo("%s: %s", what, qPrintable(changed.join(QStringLiteral(", "))));
    }
    // A start after a click is quick. The bound leaves room for a loaded
    // machine: it catches a start that waits for seconds, not one that is
    // slower than it should be.
    QVERIFY2(firstSoundMs - clickedMs < 3000,
             qPrintable(QStringLiteral("%1 ms").arg(firstSoundMs - clickedMs)));
    // The window's time and the MPRIS position count from the first sound,
    // one second per second.
    for (const auto &[what, reports, fit] :
         { std::tuple{ "window", &shown, shownFit }, std::tuple{ "MPRIS", &told, toldFit } }) {
        QVERIFY2(
                reports->size() >= 8 && reports->last().seconds >= 8,
                qPrintable(QLatin1String(what) + QStringLiteral(": ") + Steps::describe(*reports)));
        // Whole seconds, each told up to the tolerance late: over the
        // seconds seen, the rate can look that far from one.
        const double rate = Steps::rateOf(*reports);
        QVERIFY2(qAbs(rate - 1.0)
                         <= (1000.0 + 2 * toleranceMs) / (1000.0 * (reports->last().seconds - 1)),
                 qPrintable(QStringLiteral("%1 time ran %2 s per second: %3")
                                    .arg(QLatin1String(what))
                                    .arg(rate)
                                    .arg(Steps::describe(*reports))));
        QVERIFY2(fit.fits(toleranceMs),
                 qPrintable(QLatin1String(what) + QStringLiteral(" time fits no start: ")
                            + Steps::describe(*reports)));
        QVERIFY2(fit.latestMs - toleranceMs <= fileStartMs
                         && fileStartMs <= fit.earliestMs + toleranceMs,
                 qPrintable(QStringLiteral("%1 time counts from %2..%3 ms, the file was heard "
                                           "from %4 ms: %5")
                                    .arg(QLatin1String(what))
                                    .arg(fit.latestMs)
                                    .arg(fit.earliestMs)
                                    .arg(fileStartMs)
                                    .arg(Steps::describe(*reports))));
    }
}

VELLORA_TEST_MAIN(TestWindowRealTime)
#include "tst_windowrealtime.moc"
