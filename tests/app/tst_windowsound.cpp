// The sound panel beside the volume in the real program's window: gapless
// playback switched on there is heard as two tracks joined without a gap on
// a sink without rewinds, and a control moved there is in the engine again
// after a restart, kept in the settings file meanwhile.

#include "playerwindowtest.h"
#include "pulsetestsupport.h"
#include "recordedtracktestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <optional>

using namespace VelloraTest;

namespace {

// One continuous tone cut in two, tagged so that the second follows the
// first in the list.
const char firstTitle[] = "Join One";
const char secondTitle[] = "Join Two";

QString settingsFile()
{
    return QFileInfo(databaseFile()).absolutePath() + QStringLiteral("/vellora.conf");
}

QVariant storedSetting(const QString &key)
{
    return QSettings(settingsFile(), QSettings::IniFormat).value(key);
}

// The longest run of silent frames between the first and the last frame
// with sound.
qsizetype longestSilence(const QList<qint16> &samples)
{
    qsizetype first = 0;
    while (first + 1 < samples.size() && PulseTest::silentFrame(samples, first))
        first += 2;
    qsizetype last = samples.size() - 2;
    while (last > first && PulseTest::silentFrame(samples, last))
        last -= 2;
    qsizetype longest = 0;
    qsizetype run = 0;
    for (qsizetype at = first; at < last; at += 2) {
        run = PulseTest::silentFrame(samples, at) ? run + 1 : 0;
        longest = qMax(longest, run);
    }
    return longest;
}

} // namespace

class TestWindowSound : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void gaplessSwitchJoinsTracks_data();
    void gaplessSwitchJoinsTracks();
    void controlComesBackAfterRestart_data();
    void controlComesBackAfterRestart();
    void bandsStandEvenlyUnderTheirNames();

private:
    // Opens the sound panel with the button beside the volume.
    bool openSoundPanel(X11Window &window);

    std::optional<PulseTest::SinkWithoutRewinds> sink_;
    QList<qint16> joined_;
};

void TestWindowSound::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(QDir().mkpath(musicFolder()));
    const struct
    {
        const char *fixture;
        const char *title;
        const char *track;
    } parts[] = { { "joined-tone-1", firstTitle, "1" }, { "joined-tone-2", secondTitle, "2" } };
    for (const auto &part : parts) {
        const QString fixture = QStringLiteral(VELLORA_FIXTURES_DIR "/playback/")
                + QLatin1String(part.fixture) + QStringLiteral(".flac");
        const QString copy = musicFolder() + QLatin1String(part.fixture) + QStringLiteral(".flac");
        QVERIFY(QFile::copy(fixture, copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));
        const ProcessResult tagged = runProgram(
                QStringLiteral("metaflac"),
                { QStringLiteral("--set-tag=TITLE=") + QLatin1String(part.title),
                  QStringLiteral("--set-tag=ARTIST=Join Artist"),
                  QStringLiteral("--set-tag=ALBUM=Join Album"),
                  QStringLiteral("--set-tag=TRACKNUMBER=") + QLatin1String(part.track), copy });
        QVERIFY2(tagged.exitedWith(0), tagged.standardError.constData());
        const QString wave = QDir::homePath() + QLatin1Char('/') + QLatin1String(part.fixture)
                + QStringLiteral(".wav");
        const ProcessResult decoded = runProgram(QStringLiteral("sox"), { fixture, wave });
        QVERIFY2(decoded.exitedWith(0), decoded.standardError.constData());
        joined_ += PulseTest::wavSamples(wave);
    }
    QCOMPARE(joined_.size(), (70001 + 62299) * 2);
    expectedTracks_ = 2;
    // A monitor of a sink without rewinds records exactly what was played.
    streamSink_ = PulseTest::SinkWithoutRewinds::name;
}

void TestWindowSound::init()
{
    sink_.emplace();
    QVERIFY(sink_->isLoaded());
}

void TestWindowSound::cleanup()
{
    sink_.reset();
    // Each case starts from the defaults.
    if (!databaseFile().isEmpty())
        QSettings(settingsFile(), QSettings::IniFormat).remove(QStringLiteral("sound"));
}

bool TestWindowSound::openSoundPanel(X11Window &window)
{
    if (!waitForItem(window, QStringLiteral("soundButton")))
        return false;
    window.click(item(QStringLiteral("soundButton")));
    // The popup's own item has no name of ours; its first control does.
    return waitForItem(window, QStringLiteral("gaplessSwitch"));
}

void TestWindowSound::gaplessSwitchJoinsTracks_data()
{
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("joinedAtOnce");

    QTest::newRow("switched on in the panel") << true << true;
    // The default: a second of silence between the two.
    QTest::newRow("left off") << false << false;
}

// The two halves of the tone play one after the other. With gapless
// playback on, the recording holds them as the one tone they were cut from,
// with no silence between them longer than a stream running dry on a busy
// machine; with it off, a second of silence comes between them.
void TestWindowSound::gaplessSwitchJoinsTracks()
{
    QFETCH(bool, switchOn);
    QFETCH(bool, joinedAtOnce);

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    const QString firstRow = QStringLiteral("track:") + QLatin1String(firstTitle);
    QVERIFY(waitForItem(window, firstRow));
    QVERIFY2(openSoundPanel(window), qPrintable(lastItems()));
    if (switchOn) {
        window.click(item(QStringLiteral("gaplessSwitch")));
        QTRY_COMPARE_WITH_TIMEOUT(storedSetting(QStringLiteral("sound/gaplessPlayback")).toBool(),
                                  true, 10000);
    }
    window.click(item(QStringLiteral("soundButton")));
    QVERIFY(waitForList(window,
                        [this] { return item(QStringLiteral("gaplessSwitch")).isEmpty(); }));

    const QString file = QDir::homePath() + QStringLiteral("/joined.wav");
    PulseTest::MonitorRecording recording(file, PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    QVERIFY(waitForItem(window, firstRow));
    window.doubleClick(item(firstRow));
    QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QString::fromLatin1(secondTitle), 30000);
    // The last track of the list ends the playback.
    QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Stopped"),
                              30000);
    QVERIFY(recording.waitForMore(44100 * 4 / 2));
    QVERIFY(recording.stop());

    const QList<qint16> recorded = PulseTest::wavSamples(file);
    const QString broken =
            PulseTest::breakInTheTrack(recorded, joined_, PulseTest::AfterTheTrack::Anything);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    const qsizetype silence = longestSilence(recorded);
    if (joinedAtOnce)
        QVERIFY2(silence < 44100 / 2, qPrintable(QString::number(silence)));
    else
        QVERIFY2(silence >= 44100 * 9 / 10, qPrintable(QString::number(silence)));
    quit(player);
}

void TestWindowSound::controlComesBackAfterRestart_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    // A button that sets the control back, after the restart; none when empty.
    QTest::addColumn<QString>("reset");

    // Each control is clicked at its far end: the top of a band, the right
    // of a row. What shows beside it is the player's setting, which the
    // engine follows (tst_morvanesoundsettings); a band's is in dB heard.
    QTest::newRow("equaliser band")
            << "equalizerBand:3"
            << "equalizerGain:3"
            << "0"
            << "+12"
            << "sound/equalizerGains" << QVariant(QStringLiteral("0 0 0 12 0 0 0 0 0 0"))
            << "equalizerFlat";
    QTest::newRow("bass") << "bassSlider"
                          << "bassValue"
                          << "Off"
                          << "100 %"
                          << "sound/bassBoost" << QVariant(100) << "";
    QTest::newRow("stereo width") << "stereoWidthSlider"
                                  << "stereoWidthValue"
                                  << "100 %"
                                  << "200 %"
                                  << "sound/stereoWidth" << QVariant(200) << "";
    QTest::newRow("balance") << "balanceSlider"
                             << "balanceValue"
                             << "0"
                             << "+100"
                             << "sound/balance" << QVariant(100) << "";
}

// A control moved in the panel reaches the settings file within a few
// seconds; after a restart the panel shows the value again before anything
// plays. Where the panel has a way back, it goes back.
void TestWindowSound::controlComesBackAfterRestart()
{
    QFETCH(QString, control);
    QFETCH(QString, shown);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, reset);

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY2(openSoundPanel(window), qPrintable(lastItems()));
    QVERIFY(waitForItem(window, control));
    QCOMPARE(itemText(shown), before);
    const QRect area = item(control);
    const bool vertical = area.height() > area.width();
    if (vertical)
        window.click(area.center().x(), area.top() + 1);
    else
        window.click(area.right() - 1, area.center().y());
    QVERIFY2(waitForList(window, [&] { return itemText(shown) == after; }),
             qPrintable(itemText(shown)));
    QTRY_COMPARE_WITH_TIMEOUT(storedSetting(key).toString(), stored.toString(), 10000);
    quit(player);
    QCOMPARE(storedSetting(key).toString(), stored.toString());

    QProcess restarted;
    QVERIFY2(!startAndWaitForListing(restarted).isEmpty(), qPrintable(output_));
    X11Window again = openWindow();
    QVERIFY(again.isFound());
    QVERIFY2(openSoundPanel(again), qPrintable(lastItems()));
    QVERIFY(waitForItem(again, shown));
    QCOMPARE(itemText(shown), after);
    if (!reset.isEmpty()) {
        again.click(item(reset));
        QVERIFY2(waitForList(again, [&] { return itemText(shown) == before; }),
                 qPrintable(itemText(shown)));
    }
    quit(restarted);
}

// The equaliser's bands stand at equal distances, each over its name, and
// no name runs into the next.
void TestWindowSound::bandsStandEvenlyUnderTheirNames()
{
    const QStringList names{ "32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k" };
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY2(openSoundPanel(window), qPrintable(lastItems()));
    QVERIFY2(waitForItem(window, QStringLiteral("equalizerBand:9")), qPrintable(lastItems()));
    int step = 0;
    for (int band = 0; band < names.size(); ++band) {
        const QString nameItem = QStringLiteral("equalizerBandName:%1").arg(band);
        const QRect slider = item(QStringLiteral("equalizerBand:%1").arg(band));
        const QRect name = item(nameItem);
        QVERIFY2(!slider.isEmpty() && !name.isEmpty(), qPrintable(lastItems()));
        QCOMPARE(itemText(nameItem), names.at(band));
        QVERIFY2(qAbs(name.center().x() - slider.center().x()) <= 1, qPrintable(nameItem));
        QVERIFY(name.top() >= slider.bottom());
        if (band == 0)
            continue;
        const QRect before = item(QStringLiteral("equalizerBand:%1").arg(band - 1));
        const QRect nameBefore = item(QStringLiteral("equalizerBandName:%1").arg(band - 1));
        if (band == 1)
            step = slider.center().x() - before.center().x();
        QVERIFY2(qAbs(slider.center().x() - before.center().x() - step) <= 1,
                 qPrintable(QStringLiteral("band %1 stands %2 px from the one before, not %3")
                                    .arg(band)
                                    .arg(slider.center().x() - before.center().x())
                                    .arg(step)));
        QVERIFY2(name.left() - nameBefore.right() > 2, qPrintable(nameItem));
    }
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowSound)
#include "tst_windowsound.moc"
