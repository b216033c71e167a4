// The real program alone on a sink, sought in a file of one-second tone
// steps in every format the player plays (a group of them per program): Shift+Right and Shift+Left,
// a click on the seek bar and MPRIS SetPosition, each heard to land where it was asked to, after
// which the shown position goes on moving. The sink is one without rewinds,
// whose monitor records what a listener hears: a sink that rewinds hands its
// monitor audio before it takes it back, so its recording may hold a short
// silence or a repeat at a seek or a run-out that nobody hears.

#include "playerwindowtest.h"
#include "pulsetestsupport.h"
#include "steppedtone.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

using namespace VelloraTest;
namespace Steps = VelloraTest::SteppedTone;

namespace {

const char mprisService[] = "org.mpris.MediaPlayer2.vellora";
const char mprisPath[] = "/org/mpris/MediaPlayer2";
const char mprisPlayer[] = "org.mpris.MediaPlayer2.Player";

// Key codes of the X server's default keyboard map.
const xcb_keycode_t keyLeft = 113;
const xcb_keycode_t keyRight = 114;

QString seconds(qint64 frames)
{
    return QString::number(double(frames) / Steps::rate, 'f', 3);
}

// The formats this program seeks in: the build makes one program for each
// group of them (WINDOW_SEEK_FORMATS, names separated by commas), so that
// they run side by side.
QList<Steps::Format> soughtFormats()
{
    const QStringList names = QStringLiteral(WINDOW_SEEK_FORMATS).split(QLatin1Char(','));
    QList<Steps::Format> sought;
    for (const Steps::Format &format : Steps::formats) {
        if (names.contains(QLatin1String(format.name)))
            sought.append(format);
    }
    return sought;
}

} // namespace

class TestWindowSeeks : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void seeksLandWhereAsked_data();
    void seeksLandWhereAsked();

private:
    // Lets the program play on for that long, looking at the window's time
    // and the MPRIS position meanwhile; false when the window printed no
    // time.
    bool watch(X11Window &window, int ms, QList<int> &shown, QList<int> &told);

    std::unique_ptr<PulseTest::SinkWithoutRewinds> sink_;
};

void TestWindowSeeks::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    sink_ = std::make_unique<PulseTest::SinkWithoutRewinds>();
    QVERIFY(sink_->isLoaded());
    QVERIFY(QDir().mkpath(musicFolder()));
    const QString wave = QDir::homePath() + QStringLiteral("/steps.wav");
    QVERIFY(Steps::writeWave(wave));
    const QList<Steps::Format> sought = soughtFormats();
    QCOMPARE(sought.size(), QStringLiteral(WINDOW_SEEK_FORMATS).count(QLatin1Char(',')) + 1);
    for (const Steps::Format &format : sought)
        QVERIFY(!Steps::encode(wave, format, musicFolder()).isEmpty());
    expectedTracks_ = int(sought.size());
    streamSink_ = PulseTest::SinkWithoutRewinds::name;
}

bool TestWindowSeeks::watch(X11Window &window, int ms, QList<int> &shown, QList<int> &told)
{
    shown.clear();
    told.clear();
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < ms) {
        if (!listItems(window))
            return false;
        const int time = Steps::shownSeconds(itemText(QStringLiteral("elapsedTime")));
        if (time < 0)
            return false;
        shown.append(time);
        bool isNumber = false;
        const double position = mpris({ QStringLiteral("position") }).toDouble(&isNumber);
        if (isNumber)
            told.append(int(position));
        QTest::qWait(100);
    }
    return true;
}

void TestWindowSeeks::seeksLandWhereAsked_data()
{
    QTest::addColumn<QString>("title");
    for (const Steps::Format &format : soughtFormats())
        QTest::newRow(format.name) << Steps::title(format);
}

// Each seek is heard in the recording as a jump from one passage through
// the file to the next. A relative seek starts from what was heard when it
// was asked for: the jump is the step, less the little that was heard while
// the seek was on its way (never more than the step). An absolute one lands
// on its second. After each one the file is heard going on, and the
// window's time and the MPRIS position count on from where it landed.
void TestWindowSeeks::seeksLandWhereAsked()
{
    QFETCH(QString, title);
    // How far a seek may land from its target: what a decoder's seek
    // leaves out or puts before it.
    const qint64 landsWithin = Steps::rate * 150 / 1000;
    // How far the listener may get between the key's press and the
    // engine's reading of the heard position: the key's way through the
    // display server and the window.
    const qint64 onItsWayWithin = Steps::rate * 300 / 1000;
    // How far a jump may go beyond its step. The sink plays on what it had
    // mixed of the old position before the seek reached it (measured so, 10
    // to 100 ms heard after the asking), all of it after the position the
    // engine started from: a relative seek started from what was heard jumps
    // from the last old frame heard by its step, less that, plus where the
    // decoder landed after its target (up to 15 ms measured), with a change
    // of step found to 10 ms. Measured so, no jump went beyond its step. A
    // start from what the decoder had read ahead would jump further by all
    // that the stream held beyond what the sink had mixed: 60 to 110 ms at
    // the low latency these seeks come at.
    const qint64 jumpsBeyondWithin = Steps::rate * 40 / 1000;

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    // Room for every row.
    window.resize(1280, 1000);
    const QString row = QStringLiteral("track:") + title;
    QVERIFY(waitForItem(window, row));

    const QString recorded = QDir::homePath() + QStringLiteral("/heard.wav");
    QFile::remove(recorded);
    QElapsedTimer clock;
    clock.start();
    PulseTest::MonitorRecording recording(recorded, PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    Steps::SinkClock sinkClock(recorded, PulseTest::SinkWithoutRewinds::name, clock);
    window.doubleClick(item(row));
    QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() >= 2.0, 20000);
    QTest::qWait(600);
    QCOMPARE(playingTitle(), title);

    // After each: the seek, what it asks for (a step, or a second), and
    // what the window and MPRIS showed afterwards.
    struct Seek
    {
        QString how;
        int step;
        int second;
        // The frame of the recording heard when it was asked for.
        qint64 askedAt;
        QList<int> shown;
        QList<int> told;
    };
    QList<Seek> seeks;
    // Where the sink is, looked at just before each seek.
    const auto heardNow = [&] {
        sinkClock.clear();
        for (int i = 0; i < 3; ++i) {
            if (!sinkClock.sample())
                return qint64(-1);
        }
        return sinkClock.frameAt(clock.elapsed());
    };

    qint64 askedAt = heardNow();
    QVERIFY(askedAt > 0);
    window.sendKey(keyRight, XCB_MOD_MASK_SHIFT);
    seeks.append({ QStringLiteral("Shift+Right"), 10, -1, askedAt, {}, {} });
    QVERIFY(watch(window, 3000, seeks.last().shown, seeks.last().told));

    askedAt = heardNow();
    QVERIFY(askedAt > 0);
    window.sendKey(keyLeft, XCB_MOD_MASK_SHIFT);
    seeks.append({ QStringLiteral("Shift+Left"), -10, -1, askedAt, {}, {} });
    QVERIFY(watch(window, 3000, seeks.last().shown, seeks.last().told));

    // Halfway along the bar: about the middle of the file, far from the
    // heard position. Where it sought to, MPRIS says in its Seeked signal.
    QProcess monitor;
    monitor.start(QStringLiteral("gdbus"),
                  { QStringLiteral("monitor"), QStringLiteral("--session"),
                    QStringLiteral("--dest"), QLatin1String(mprisService),
                    QStringLiteral("--object-path"), QLatin1String(mprisPath) });
    QVERIFY(monitor.waitForStarted());
    QByteArray monitored;
    // gdbus says so once it listens.
    QTRY_VERIFY_WITH_TIMEOUT((monitored += monitor.readAllStandardOutput()).contains("Monitoring"),
                             10000);
    static const QRegularExpression seekedTo(QStringLiteral("Seeked \\(int64 (\\d+),\\)"));
    QRegularExpressionMatch seeked;
    QVERIFY(listItems(window));
    const QRect bar = item(QStringLiteral("seekBar"));
    QVERIFY2(!bar.isEmpty(), qPrintable(lastItems()));
    askedAt = heardNow();
    QVERIFY(askedAt > 0);
    window.click(bar.left() + bar.width() / 2, bar.center().y());
    QTRY_VERIFY_WITH_TIMEOUT((seeked = seekedTo.match(QString::fromUtf8(
                                      monitored += monitor.readAllStandardOutput())))
                                     .hasMatch(),
                             10000);
    monitor.kill();
    monitor.waitForFinished();
    seeks.append({ QStringLiteral("seek bar"),
                   0,
                   int(seeked.captured(1).toLongLong() / 1000000),
                   askedAt,
                   {},
                   {} });
    QVERIFY2(seeks.last().second >= 20 && seeks.last().second <= 40,
             qPrintable(QString::number(seeks.last().second)));
    QVERIFY(watch(window, 3000, seeks.last().shown, seeks.last().told));

    // playerctl prints an object path in quotes.
    QString trackId = mpris({ QStringLiteral("metadata"), QStringLiteral("mpris:trackid") });
    trackId.remove(QLatin1Char('\''));
    QVERIFY2(trackId.startsWith(QLatin1Char('/')), qPrintable(trackId));
    askedAt = heardNow();
    QVERIFY(askedAt > 0);
    const ProcessResult answer = runProgram(
            QStringLiteral("gdbus"),
            { QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
              QLatin1String(mprisService), QStringLiteral("--object-path"),
              QLatin1String(mprisPath), QStringLiteral("--method"),
              QLatin1String(mprisPlayer) + QStringLiteral(".SetPosition"),
              QStringLiteral("objectpath '%1'").arg(trackId), QStringLiteral("int64 47000000") });
    QVERIFY2(answer.exitedWith(0),
             qPrintable(trackId + QStringLiteral(": ") + QString::fromUtf8(answer.standardError)));
    seeks.append({ QStringLiteral("SetPosition"), 0, 47, askedAt, {}, {} });
    QVERIFY(watch(window, 3000, seeks.last().shown, seeks.last().told));

    // Pieces of up to 2 s: what was heard until now reaches the file.
    QVERIFY(recording.waitForMore(qint64(3) * Steps::rate * 4));
    QVERIFY(recording.stop());
    quit(player);

    const QList<Steps::Run> runs = Steps::runsOfRecording(recorded);
    const QList<Steps::Passage> passages = Steps::passages(runs);
    const QString heard = Steps::describe(runs);
    QVERIFY2(passages.size() == seeks.size() + 1,
             qPrintable(QStringLiteral("%1 passages: %2").arg(passages.size()).arg(heard)));
    // Where each one landed, for the log before any check stops the test.
    QStringList landed;
    for (qsizetype i = 0; i < seeks.size(); ++i) {
        const qint64 heardAt = passages.at(i).positionAt(seeks.at(i).askedAt);
        const qint64 to = passages.at(i + 1).startPosition();
        const qint64 target = seeks.at(i).second < 0
                ? heardAt + qint64(seeks.at(i).step) * Steps::rate
                : qint64(seeks.at(i).second) * Steps::rate;
        landed.append(QStringLiteral("%1 at %2 s: to %3 s, %4 s asked (%5 s heard after it was "
                                     "asked)")
                              .arg(seeks.at(i).how, seconds(heardAt), seconds(to), seconds(target),
                                   seconds(passages.at(i).endPosition() - heardAt)));
    }
    qInfo("%s: %s", qPrintable(title), qPrintable(landed.join(QStringLiteral("; "))));
    for (qsizetype i = 0; i < seeks.size(); ++i) {
        const Seek &seek = seeks.at(i);
        const Steps::Passage &before = passages.at(i);
        const Steps::Passage &after = passages.at(i + 1);
        QVERIFY2(before.positionAt(seek.askedAt) >= 0 && after.startPosition() >= 0,
                 qPrintable(seek.how + QStringLiteral(": ") + heard));
        const qint64 heardAt = before.positionAt(seek.askedAt);
        const qint64 to = after.startPosition();
        if (seek.second < 0) {
            const qint64 target = heardAt + qint64(seek.step) * Steps::rate;
            QVERIFY2(to >= target - landsWithin && to <= target + onItsWayWithin + landsWithin,
                     qPrintable(landed.at(i) + QStringLiteral(": ") + heard));
            // Started from what was heard, it lands no further than the
            // step from the last of the old position that was heard: a
            // start from what was decoded ahead of it would.
            const qint64 jump = to - before.endPosition();
            QVERIFY2(jump <= qint64(seek.step) * Steps::rate + jumpsBeyondWithin,
                     qPrintable(QStringLiteral("%1: jumped %2 s from the last heard: %3")
                                        .arg(landed.at(i), seconds(jump), heard)));
        } else {
            const qint64 target = qint64(seek.second) * Steps::rate;
            QVERIFY2(qAbs(to - target) <= landsWithin,
                     qPrintable(landed.at(i) + QStringLiteral(": ") + heard));
        }
        // Heard going on from there, a second at a time.
        QVERIFY2(after.changes().size() >= 2, qPrintable(seek.how + QStringLiteral(": ") + heard));
        // Shown going on from there too.
        const int landedSecond = int(to / Steps::rate);
        for (const auto &[what, reports] :
             { std::pair{ "window", &seek.shown }, std::pair{ "MPRIS", &seek.told } }) {
            QStringList values;
            for (int value : *reports)
                values.append(QString::number(value));
            const QString message = seek.how + QLatin1Char(' ') + QLatin1String(what)
                    + QStringLiteral(" after landing at ") + seconds(to) + QStringLiteral(" s: ")
                    + values.join(QStringLiteral(", "));
            // The time shown before may linger a moment; from the landing
            // on, it counts up.
            qsizetype landing = 0;
            while (landing < reports->size() && qAbs(reports->at(landing) - landedSecond) > 1)
                ++landing;
            QVERIFY2(landing < reports->size(), qPrintable(message));
            QVERIFY2(reports->last() >= reports->at(landing) + 1, qPrintable(message));
            QVERIFY2(reports->last() <= landedSecond + 5, qPrintable(message));
            for (qsizetype j = landing + 1; j < reports->size(); ++j)
                QVERIFY2(reports->at(j) >= reports->at(j - 1), qPrintable(message));
        }
    }
}

VELLORA_TEST_MAIN(TestWindowSeeks)
#include "tst_windowseeks.moc"
