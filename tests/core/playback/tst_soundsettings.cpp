#include "playback/soundsettings.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

QList<qreal> gains(std::initializer_list<qreal> values)
{
    return QList<qreal>(values);
}

const QList<qreal> flat(SoundSettings::BandCount, 0.0);

} // namespace

// The player's sound settings on a real settings file in a temporary folder:
// what they load, how gains that older versions stored in the engine's scale
// are converted (once), and what each change writes.
class TestSoundSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void equalizerGainsLoad_data();
    void equalizerGainsLoad();
    void otherSettingsLoadWithinRange();
    void changesAreKeptAndTold_data();
    void changesAreKeptAndTold();
    void equalizerBands();
    void withoutAStoreNothingIsKept();
    void keptOnTheDiskWhenGone();
    void storeGoneFirst();

private:
    // The settings file as it is on the disk now.
    QString fileText() const { return VelloraTest::readTextFile(file_); }
    std::unique_ptr<QTemporaryDir> folder_;
    QString file_;
};

void TestSoundSettings::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    file_ = folder_->filePath(QStringLiteral("vellora.conf"));
}

void TestSoundSettings::cleanup()
{
    folder_.reset();
}

void TestSoundSettings::equalizerGainsLoad_data()
{
    // The settings file's "sound" group as a program wrote it.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QList<qreal>>("heard");
    // What the group holds once loaded; empty when it stays as it was.
    QTest::addColumn<QString>("written");

    QTest::newRow("no gains kept") << "" << flat << "";
    // Before version 2 the gains were the engine's, heard twice as loud.
    QTest::newRow("engine's scale") << "equalizerGains=0 -6 0 3 0 0 0 0 0 0.5\n"
                                    << gains({ 0, -12, 0, 6, 0, 0, 0, 0, 0, 1 })
                                    << "equalizerGains=0 -12 0 6 0 0 0 0 0 1\nsettingsVersion=2\n";
    QTest::newRow("engine's scale, other keys beside")
            << "bassBoost=40\nequalizerGains=-3 0 0 0 0 0 0 0 0 0\ngaplessPlayback=true\n"
            << gains({ -6, 0, 0, 0, 0, 0, 0, 0, 0, 0 })
            << "bassBoost=40\nequalizerGains=-6 0 0 0 0 0 0 0 0 0\ngaplessPlayback=true\n"
               "settingsVersion=2\n";
    QTest::newRow("engine's scale, flat")
            << "equalizerGains=0 0 0 0 0 0 0 0 0 0\n"
            << flat << "equalizerGains=0 0 0 0 0 0 0 0 0 0\nsettingsVersion=2\n";
    QTest::newRow("engine's scale, beyond the limit")
            << "equalizerGains=7 -9 0 0 0 0 0 0 0 0\n"
            << gains({ 12, -12, 0, 0, 0, 0, 0, 0, 0, 0 })
            << "equalizerGains=12 -12 0 0 0 0 0 0 0 0\nsettingsVersion=2\n";
    QTest::newRow("heard scale") << "equalizerGains=0 -6 0 3 0 0 0 0 0 0\nsettingsVersion=2\n"
                                 << gains({ 0, -6, 0, 3, 0, 0, 0, 0, 0, 0 }) << "";
    QTest::newRow("heard scale, damaged") << "equalizerGains=x -6 nan 30 inf\nsettingsVersion=2\n"
                                          << gains({ 0, -6, 0, 12, 0, 0, 0, 0, 0, 0 }) << "";
    // A version that comes later keeps its gains as they are.
    QTest::newRow("later version") << "equalizerGains=0 -6 0 0 0 0 0 0 0 0\nsettingsVersion=3\n"
                                   << gains({ 0, -6, 0, 0, 0, 0, 0, 0, 0, 0 }) << "";
}

// The gains come out in dB heard whatever version wrote them; a file in the
// engine's scale is converted and marked, so that the next start, which
// loads the file from the disk again, finds the same gains and leaves the
// file as it is.
void TestSoundSettings::equalizerGainsLoad()
{
    QFETCH(QString, group);
    QFETCH(QList<qreal>, heard);
    QFETCH(QString, written);

    const QString before = QStringLiteral("[sound]\n") + group;
    QVERIFY(VelloraTest::writeFile(file_, before.toUtf8()));
    const QString after = written.isEmpty() ? before : QStringLiteral("[sound]\n") + written;
    for (int start = 1; start <= 2; ++start) {
        {
            QSettings store(file_, QSettings::IniFormat);
            const SoundSettings settings(&store);
            QCOMPARE(settings.equalizerGains(), heard);
            QCOMPARE(settings.equalizerFlat(), heard == flat);
        }
        QCOMPARE(fileText(), after);
    }
}

void TestSoundSettings::otherSettingsLoadWithinRange()
{
    {
        QSettings store(file_, QSettings::IniFormat);
        const SoundSettings defaults(&store);
        QCOMPARE(defaults.gaplessPlayback(), false);
        QCOMPARE(defaults.trimSilence(), false);
        QCOMPARE(defaults.bassBoost(), 0);
        QCOMPARE(defaults.trebleBoost(), 0);
        QCOMPARE(defaults.stereoWidth(), 100);
        QCOMPARE(defaults.balance(), 0);
        QCOMPARE(defaults.compressor(), false);
        QCOMPARE(defaults.bandCount(), 10);
        QCOMPARE(defaults.equalizerLimit(), 12.0);
    }
    // Nothing was changed: nothing was written.
    QVERIFY(!QFileInfo::exists(file_) || fileText().isEmpty());

    QVERIFY(VelloraTest::writeFile(file_,
                                   "[sound]\ngaplessPlayback=true\ntrimSilence=true\n"
                                   "bassBoost=150\ntrebleBoost=-4\nstereoWidth=250\n"
                                   "balance=-300\ncompressor=true\n"));
    QSettings store(file_, QSettings::IniFormat);
    const SoundSettings settings(&store);
    QCOMPARE(settings.gaplessPlayback(), true);
    QCOMPARE(settings.trimSilence(), true);
    QCOMPARE(settings.bassBoost(), 100);
    QCOMPARE(settings.trebleBoost(), 0);
    QCOMPARE(settings.stereoWidth(), 200);
    QCOMPARE(settings.balance(), -100);
    QCOMPARE(settings.compressor(), true);
}

void TestSoundSettings::changesAreKeptAndTold_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    // What the file keeps, and the property reads back, when it was bounded.
    QTest::addColumn<QVariant>("kept");
    QTest::addColumn<QString>("line");

    QTest::newRow("gapless") << "gaplessPlayback" << QVariant(true) << QVariant(true)
                             << "gaplessPlayback=true";
    QTest::newRow("trim silence") << "trimSilence" << QVariant(true) << QVariant(true)
                                  << "trimSilence=true";
    QTest::newRow("bass") << "bassBoost" << QVariant(35) << QVariant(35) << "bassBoost=35";
    QTest::newRow("treble beyond")
            << "trebleBoost" << QVariant(120) << QVariant(100) << "trebleBoost=100";
    QTest::newRow("width") << "stereoWidth" << QVariant(0) << QVariant(0) << "stereoWidth=0";
    QTest::newRow("balance") << "balance" << QVariant(-40) << QVariant(-40) << "balance=-40";
    QTest::newRow("compressor") << "compressor" << QVariant(true) << QVariant(true)
                                << "compressor=true";
    QTest::newRow("equaliser") << "equalizerGains"
                               << QVariant::fromValue(gains({ 0, -6, 0, 0, 0, 0, 0, 0, 0, 2.5 }))
                               << QVariant::fromValue(gains({ 0, -6, 0, 0, 0, 0, 0, 0, 0, 2.5 }))
                               << "equalizerGains=0 -6 0 0 0 0 0 0 0 2.5\nsettingsVersion=2";
    QTest::newRow("equaliser, short and beyond")
            << "equalizerGains" << QVariant::fromValue(gains({ 20, -6 }))
            << QVariant::fromValue(gains({ 12, -6, 0, 0, 0, 0, 0, 0, 0, 0 }))
            << "equalizerGains=12 -6 0 0 0 0 0 0 0 0\nsettingsVersion=2";
}

// A change, made as the panel makes it (by the property's name), is told
// once by its own signal and by changed(), and is in the file; the same
// value again tells and writes nothing.
void TestSoundSettings::changesAreKeptAndTold()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QVariant, kept);
    QFETCH(QString, line);

    QSettings store(file_, QSettings::IniFormat);
    SoundSettings settings(&store);
    const QMetaProperty meta = settings.metaObject()->property(
            settings.metaObject()->indexOfProperty(property.toLatin1().constData()));
    QVERIFY(meta.isValid());
    QVERIFY(meta.hasNotifySignal());
    QSignalSpy own(&settings, meta.notifySignal());
    QSignalSpy changed(&settings, &SoundSettings::changed);

    QVERIFY(meta.write(&settings, value));
    QCOMPARE(meta.read(&settings), kept);
    QCOMPARE(own.size(), 1);
    QCOMPARE(changed.size(), 1);
    store.sync();
    QCOMPARE(fileText(), QStringLiteral("[sound]\n") + line + QLatin1Char('\n'));

    QVERIFY(meta.write(&settings, kept));
    QCOMPARE(own.size(), 1);
    QCOMPARE(changed.size(), 1);
}

void TestSoundSettings::equalizerBands()
{
    QSettings store(file_, QSettings::IniFormat);
    SoundSettings settings(&store);
    QSignalSpy changed(&settings, &SoundSettings::equalizerGainsChanged);

    settings.setEqualizerGain(9, -4);
    QCOMPARE(settings.equalizerGain(9), -4.0);
    QVERIFY(!settings.equalizerFlat());
    QCOMPARE(changed.size(), 1);
    // Bands that do not exist.
    settings.setEqualizerGain(10, 3);
    settings.setEqualizerGain(-1, 3);
    QCOMPARE(settings.equalizerGain(10), 0.0);
    QCOMPARE(settings.equalizerGain(-1), 0.0);
    QCOMPARE(changed.size(), 1);
    settings.setEqualizerGain(0, -13);
    QCOMPARE(settings.equalizerGain(0), -12.0);
    QCOMPARE(changed.size(), 2);

    settings.flattenEqualizer();
    QCOMPARE(settings.equalizerGains(), flat);
    QVERIFY(settings.equalizerFlat());
    QCOMPARE(changed.size(), 3);
    settings.flattenEqualizer();
    QCOMPARE(changed.size(), 3);
    store.sync();
    QCOMPARE(fileText(),
             QStringLiteral("[sound]\nequalizerGains=0 0 0 0 0 0 0 0 0 0\nsettingsVersion=2\n"));
}

void TestSoundSettings::withoutAStoreNothingIsKept()
{
    SoundSettings settings(nullptr);
    QSignalSpy changed(&settings, &SoundSettings::changed);
    settings.setEqualizerGain(1, -6);
    settings.setBalance(30);
    QCOMPARE(settings.equalizerGain(1), -6.0);
    QCOMPARE(settings.balance(), 30);
    QCOMPARE(changed.size(), 2);
}

// Shut-down may come after the event loop ended, which would have written
// the file: the settings write it themselves when they go.
void TestSoundSettings::keptOnTheDiskWhenGone()
{
    QSettings store(file_, QSettings::IniFormat);
    auto settings = std::make_unique<SoundSettings>(&store);
    settings->setCompressor(true);
    settings.reset();
    QCOMPARE(fileText(), QStringLiteral("[sound]\ncompressor=true\n"));
}

void TestSoundSettings::storeGoneFirst()
{
    auto store = std::make_unique<QSettings>(file_, QSettings::IniFormat);
    SoundSettings settings(store.get());
    store.reset();
    settings.setBalance(-20);
    QCOMPARE(settings.balance(), -20);
}

VELLORA_TEST_MAIN(TestSoundSettings)
#include "tst_soundsettings.moc"
