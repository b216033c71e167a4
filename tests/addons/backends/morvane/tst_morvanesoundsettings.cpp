#include "addonmanager.h"
#include "filters/balancer.h"
#include "filters/bassenhancer.h"
#include "filters/compressor.h"
#include "filters/parametricequalizer.h"
#include "filters/stereoenhancer.h"
#include "filters/trebleenhancer.h"
#include "morvanebackend.h"
#include "playback/abstractplaybackbackendfactory.h"
#include "playback/playbackbackendregistry.h"
#include "playback/playbackcontroller.h"
#include "playback/soundsettings.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "testsupport.h"

#include <QTemporaryDir>

#include <memory>

namespace {

// The engine's equaliser gains, band by band (channel 0; both channels are
// checked alike).
QList<float> engineGains(const ParametricEqualizer &equalizer)
{
    QList<float> gains;
    for (int band = 0; band < ParametricEqualizer::BandCount; ++band) {
        if (equalizer.gainDB(band, 1) != equalizer.gainDB(band, 0))
            return {};
        gains.append(equalizer.gainDB(band, 0));
    }
    return gains;
}

template<typename Filter>
Filter *filterOf(AbstractPlaybackBackend *backend, const char *name)
{
    return backend ? qobject_cast<Filter *>(backend->queryInterface(QLatin1String(name))) : nullptr;
}

} // namespace

// The player's sound settings reach the real engine with nothing but the
// player core: no window, no interface. The playback controller loads them
// from the settings file (converting a file of an older version once) and
// hands them to each engine it makes and after each change.
class TestMorvaneSoundSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void settingsFileReachesTheEngine_data();
    void settingsFileReachesTheEngine();
    void changesReachTheEngine();

private:
    // Closes the shared settings object, which writes what it holds, so that
    // the next start reads the file from the disk.
    void reopenSettingsFile();

    std::unique_ptr<QTemporaryDir> folder_;
    QString file_;
};

void TestMorvaneSoundSettings::initTestCase()
{
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    QVERIFY(PlaybackBackendRegistry::instance()->defaultFactory());
    QCOMPARE(PlaybackBackendRegistry::instance()->defaultFactory()->name(),
             QStringLiteral("Morvane"));
}

void TestMorvaneSoundSettings::cleanupTestCase()
{
    AddOnManager::instance()->deinit();
}

void TestMorvaneSoundSettings::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    file_ = folder_->filePath(QStringLiteral("vellora.conf"));
}

void TestMorvaneSoundSettings::cleanup()
{
    SettingsGroup::setSettingsFileName(folder_->filePath(QStringLiteral("none.conf")));
    folder_.reset();
}

void TestMorvaneSoundSettings::reopenSettingsFile()
{
    SettingsGroup::setSettingsFileName(folder_->filePath(QStringLiteral("other.conf")));
    SettingsGroup::setSettingsFileName(file_);
}

void TestMorvaneSoundSettings::settingsFileReachesTheEngine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<float>>("equalizer");
    QTest::addColumn<bool>("gapless");
    QTest::addColumn<bool>("trimSilence");
    QTest::addColumn<int>("bass");
    QTest::addColumn<int>("treble");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("balance");
    QTest::addColumn<bool>("compressor");

    const QByteArray others = "bassBoost=40\ntrebleBoost=60\nstereoWidth=150\nbalance=-20\n"
                              "compressor=true\ngaplessPlayback=true\ntrimSilence=true\n";
    // The engine lifts or cuts a band's centre by twice its own gain: half
    // of what is to be heard.
    const QList<float> halved{ 0, -3, 0, 1.5, 0, 0, 0, 0, 0, 6 };
    // As the version before kept it: the engine's own gains, heard doubled.
    QTest::newRow("engine's scale") << "[sound]\nequalizerGains=0 -3 0 1.5 0 0 0 0 0 6\n" + others
                                    << halved << true << true << 40 << 60 << 150 << -20 << true;
    QTest::newRow("heard scale")
            << "[sound]\nequalizerGains=0 -6 0 3 0 0 0 0 0 12\nsettingsVersion=2\n" + others
            << halved << true << true << 40 << 60 << 150 << -20 << true;
    QTest::newRow("nothing kept") << QByteArray() << QList<float>(10, 0.0f) << false << false << 0
                                  << 0 << 100 << 0 << false;
}

// Two starts from the same file, as two runs of the program: the engine of
// each has the settings before anything plays, the same both times.
void TestMorvaneSoundSettings::settingsFileReachesTheEngine()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<float>, equalizer);
    QFETCH(bool, gapless);
    QFETCH(bool, trimSilence);
    QFETCH(int, bass);
    QFETCH(int, treble);
    QFETCH(int, width);
    QFETCH(int, balance);
    QFETCH(bool, compressor);

    QVERIFY(VelloraTest::writeFile(file_, file));
    SettingsGroup::setSettingsFileName(file_);
    for (int start = 1; start <= 2; ++start) {
        PlaybackController controller;
        auto *backend = qobject_cast<MorvaneBackend *>(controller.playbackBackend());
        QVERIFY(backend);
        auto *equalizerFilter = filterOf<ParametricEqualizer>(backend, "ParametricEqualizer");
        QVERIFY(equalizerFilter);
        QCOMPARE(engineGains(*equalizerFilter), equalizer);
        QCOMPARE(equalizerFilter->isEnabled(), equalizer != QList<float>(10, 0.0f));
        QCOMPARE(backend->gaplessPlaybackEnabled(), gapless);
        QCOMPARE(backend->trimSilenceEnabled(), trimSilence);
        auto *bassFilter = filterOf<BassEnhancer>(backend, "BassBoost");
        QVERIFY(bassFilter);
        QCOMPARE(bassFilter->isEnabled(), bass > 0);
        if (bass > 0)
            QCOMPARE(bassFilter->volume(), float(bass));
        auto *trebleFilter = filterOf<TrebleEnhancer>(backend, "TrebleEnhancer");
        QVERIFY(trebleFilter);
        QCOMPARE(trebleFilter->isEnabled(), treble > 0);
        if (treble > 0)
            QCOMPARE(trebleFilter->volume(), float(treble));
        auto *widthFilter = filterOf<StereoEnhancer>(backend, "StereoEnhancer");
        QVERIFY(widthFilter);
        QCOMPARE(widthFilter->volume(), float(width));
        auto *balanceFilter = filterOf<Balancer>(backend, "Balancer");
        QVERIFY(balanceFilter);
        QCOMPARE(balanceFilter->stereoBalance(), float(balance));
        QCOMPARE(balanceFilter->isEnabled(), balance != 0);
        auto *compressorFilter = filterOf<Compressor>(backend, "Compressor");
        QVERIFY(compressorFilter);
        QCOMPARE(compressorFilter->isEnabled(), compressor);
        reopenSettingsFile();
    }
}

// Each change reaches the engine at once, and an engine made anew has all
// of them.
void TestMorvaneSoundSettings::changesReachTheEngine()
{
    SettingsGroup::setSettingsFileName(file_);
    PlaybackController controller;
    SoundSettings *settings = controller.soundSettings();
    QVERIFY(settings);
    auto *equalizer =
            filterOf<ParametricEqualizer>(controller.playbackBackend(), "ParametricEqualizer");
    QVERIFY(equalizer);
    QVERIFY(!equalizer->isEnabled());

    settings->setEqualizerGain(1, -6);
    QCOMPARE(equalizer->gainDB(1, 0), -3.0f);
    QCOMPARE(equalizer->gainDB(1, 1), -3.0f);
    QVERIFY(equalizer->isEnabled());
    settings->setBassBoost(50);
    auto *bass = filterOf<BassEnhancer>(controller.playbackBackend(), "BassBoost");
    QVERIFY(bass);
    QVERIFY(bass->isEnabled());
    QCOMPARE(bass->volume(), 50.0f);
    // Off, the enhancer keeps its gain for when it comes back.
    settings->setBassBoost(0);
    QVERIFY(!bass->isEnabled());
    QCOMPARE(bass->volume(), 50.0f);
    settings->setGaplessPlayback(true);
    QVERIFY(qobject_cast<MorvaneBackend *>(controller.playbackBackend())->gaplessPlaybackEnabled());

    controller.killBackend();
    controller.switchBackend(QStringLiteral("Morvane"));
    equalizer = filterOf<ParametricEqualizer>(controller.playbackBackend(), "ParametricEqualizer");
    QVERIFY(equalizer);
    QCOMPARE(equalizer->gainDB(1), -3.0f);
    QVERIFY(equalizer->isEnabled());
    QVERIFY(qobject_cast<MorvaneBackend *>(controller.playbackBackend())->gaplessPlaybackEnabled());

    settings->flattenEqualizer();
    QCOMPARE(equalizer->gainDB(1), 0.0f);
    QVERIFY(!equalizer->isEnabled());
}

VELLORA_TEST_MAIN(TestMorvaneSoundSettings)
#include "tst_morvanesoundsettings.moc"
