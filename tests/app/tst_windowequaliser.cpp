// The equaliser as the listener hears it: a band that the sound panel shows
// at some gain lifts or cuts its centre frequency by that many decibels in
// what the real program plays on a sink without rewinds.

#include "playerwindowtest.h"
#include "pulsetestsupport.h"
#include "recordedtracktestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QtEndian>

#include <cmath>
#include <complex>
#include <optional>

using namespace VelloraTest;

namespace {

const char toneTitle[] = "Equaliser Tones";
const int sampleRate = 44100;
const int toneSeconds = 4;
// A tone at four centres of the equaliser's bands, far enough apart that a
// band lifted or cut at one of them leaves another one untouched: a band
// moves a tone two octaves away by about a fifth of a decibel at 6 dB, one
// four octaves away by a hundredth.
const double toneFrequencies[] = { 64, 256, 1024, 4096 };
const double toneAmplitude = 0.15 * 32767;

QString settingsFile()
{
    return QFileInfo(databaseFile()).absolutePath() + QStringLiteral("/vellora.conf");
}

// The sum of the tones on both channels, 16-bit stereo.
QByteArray toneWave()
{
    const qsizetype frames = qsizetype(sampleRate) * toneSeconds;
    QList<qint16> samples;
    samples.reserve(frames * 2);
    for (qsizetype frame = 0; frame < frames; ++frame) {
        double value = 0;
        for (double frequency : toneFrequencies)
            value += toneAmplitude * std::sin(2 * M_PI * frequency * double(frame) / sampleRate);
        const auto sample = qint16(std::lround(value));
        samples << sample << sample;
    }
    return stereoWave(samples);
}

// The level in dB (of full scale) of the frequency in the left channel of a
// second of the samples from frame `from`. A second holds a whole number of
// periods of every tone, so the tones do not leak into one another.
double levelAt(const QList<qint16> &samples, qsizetype from, double frequency)
{
    std::complex<double> sum;
    for (qsizetype frame = 0; frame < sampleRate; ++frame) {
        const double phase = 2 * M_PI * frequency * double(frame) / sampleRate;
        sum += double(samples.at((from + frame) * 2)) * std::polar(1.0, -phase);
    }
    return 20 * std::log10(2 * std::abs(sum) / sampleRate / 32767);
}

// The first frame of a second of sound after the recording's first half
// second of it: where a busy machine let the stream run dry, the sink played
// silence, and the second is taken after it. -1 when there is none.
qsizetype steadySecond(const QList<qint16> &recorded)
{
    qsizetype first = 0;
    while (first * 2 + 1 < recorded.size() && PulseTest::silentFrame(recorded, first * 2))
        ++first;
    qsizetype from = first + sampleRate / 2;
    for (;;) {
        if ((from + sampleRate) * 2 > recorded.size())
            return -1;
        qsizetype gapEnd = -1;
        qsizetype run = 0;
        for (qsizetype frame = from; frame < from + sampleRate; ++frame) {
            run = PulseTest::silentFrame(recorded, frame * 2) ? run + 1 : 0;
            if (run >= 16)
                gapEnd = frame + 1;
        }
        if (gapEnd < 0)
            return from;
        from = gapEnd;
    }
}

} // namespace

class TestWindowEqualiser : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bandIsHeardAsShown_data();
    void bandIsHeardAsShown();

private:
    std::optional<PulseTest::SinkWithoutRewinds> sink_;
};

void TestWindowEqualiser::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(QDir().mkpath(musicFolder()));
    const QString wave = QDir::homePath() + QStringLiteral("/tones.wav");
    QVERIFY(writeFile(wave, toneWave()));
    const ProcessResult encoded =
            runProgram(QStringLiteral("flac"),
                       { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-T"),
                         QStringLiteral("TITLE=") + QLatin1String(toneTitle), QStringLiteral("-o"),
                         musicFolder() + QStringLiteral("tones.flac"), wave });
    QVERIFY2(encoded.exitedWith(0), encoded.standardError.constData());
    expectedTracks_ = 1;
    streamSink_ = PulseTest::SinkWithoutRewinds::name;
    // A first start makes the configuration folder, where each case puts
    // its settings before the program starts.
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    quit(player);
    QVERIFY(!databaseFile().isEmpty());
}

void TestWindowEqualiser::init()
{
    sink_.emplace();
    QVERIFY(sink_->isLoaded());
}

void TestWindowEqualiser::cleanup()
{
    sink_.reset();
    QSettings(settingsFile(), QSettings::IniFormat).remove(QStringLiteral("sound"));
}

void TestWindowEqualiser::bandIsHeardAsShown_data()
{
    // The gains as the settings file keeps them: as shown, in dB heard.
    QTest::addColumn<QString>("gains");
    QTest::addColumn<int>("band");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("centre");
    // A tone far from the band, which it leaves as it was.
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("heard");

    QTest::newRow("64 Hz at -6") << "0 -6 0 0 0 0 0 0 0 0" << 1 << "-6" << 64.0 << 4096.0 << -6.0;
    QTest::newRow("1k at -6") << "0 0 0 0 0 -6 0 0 0 0" << 5 << "-6" << 1024.0 << 64.0 << -6.0;
    QTest::newRow("256 Hz at +6") << "0 0 0 6 0 0 0 0 0 0" << 3 << "+6" << 256.0 << 4096.0 << 6.0;
    // The flat run: what the measure gives when nothing changes the tones.
    QTest::newRow("flat") << "0 0 0 0 0 0 0 0 0 0" << 1 << "0" << 64.0 << 4096.0 << 0.0;
}

// The panel shows the band at the gain kept in the settings file, and the
// tone at the band's centre is heard that many decibels above or below the
// reference tone, against the same two in the file played.
void TestWindowEqualiser::bandIsHeardAsShown()
{
    QFETCH(QString, gains);
    QFETCH(int, band);
    QFETCH(QString, shown);
    QFETCH(double, centre);
    QFETCH(double, reference);
    QFETCH(double, heard);

    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("sound/settingsVersion"), 2);
        settings.setValue(QStringLiteral("sound/equalizerGains"), gains);
    }

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("soundButton")));
    window.click(item(QStringLiteral("soundButton")));
    const QString gainItem = QStringLiteral("equalizerGain:%1").arg(band);
    QVERIFY2(waitForItem(window, gainItem), qPrintable(lastItems()));
    QCOMPARE(itemText(gainItem), shown);
    window.click(item(QStringLiteral("soundButton")));
    QVERIFY(waitForList(window, [&] { return item(gainItem).isEmpty(); }));

    const QString file = QDir::homePath() + QStringLiteral("/heard.wav");
    PulseTest::MonitorRecording recording(file, PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const QString row = QStringLiteral("track:") + QLatin1String(toneTitle);
    QVERIFY(waitForItem(window, row));
    window.doubleClick(item(row));
    QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QString::fromLatin1(toneTitle), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Stopped"),
                              30000);
    QVERIFY(recording.waitForMore(44100 * 4 / 2));
    QVERIFY(recording.stop());
    quit(player);

    const QList<qint16> recorded = PulseTest::wavSamples(file);
    // Where every section of the equaliser has long settled.
    const qsizetype from = steadySecond(recorded);
    QVERIFY2(from >= 0, "the recording holds no second of sound");
    const QList<qint16> played =
            PulseTest::wavSamples(QDir::homePath() + QStringLiteral("/tones.wav"));
    const double inFile =
            levelAt(played, sampleRate, centre) - levelAt(played, sampleRate, reference);
    const double inRecording = levelAt(recorded, from, centre) - levelAt(recorded, from, reference);
    const double change = inRecording - inFile;
    qInfo("%s: %.2f dB at %.0f Hz", QTest::currentDataTag(), change, centre);
    QVERIFY2(std::abs(change - heard) <= 0.5,
             qPrintable(QStringLiteral("heard %1 dB").arg(change, 0, 'f', 2)));
}

VELLORA_TEST_MAIN(TestWindowEqualiser)
#include "tst_windowequaliser.moc"
