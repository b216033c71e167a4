/*
 * Checks QPulseAudioDeviceInfo against a running PulseAudio server that has a sink named nullsink.
 * It covers which formats the server accepts there, the preferred format of that sink and its
 * monitor, and the empty format an unknown device gets. It also covers how device names are read
 * from bytes, and the fixed lists of supported values, which are the same for every device.
 * initTestCase fails the whole case when no server answers, because every other test needs one.
 */
#include "pulsetestsupport.h"
#include "output/qpulseaudiodeviceinfo.h"
#include "testsupport.h"

class TestQPulseAudioDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void isFormatSupported_data();
    void isFormatSupported();
    void preferredFormatOfTheNullSink_data();
    void preferredFormatOfTheNullSink();
    void preferredFormatOfUnknownDevice();
    void deviceNameStopsAtZeroByte_data();
    void deviceNameStopsAtZeroByte();
    void fixedLists();
};

namespace {

// Builds a PCM format from the five fields the tests vary; the codec is always audio/pcm.
QAudioFormat makeFormat(int rate, int channels, int bits, QAudioFormat::Endian order,
                        QAudioFormat::SampleType type)
{
    QAudioFormat format;
    format.setFrequency(rate);
    format.setChannels(channels);
    format.setSampleSize(bits);
    format.setByteOrder(order);
    format.setSampleType(type);
    format.setCodec(QStringLiteral("audio/pcm"));
    return format;
}

} // namespace

void TestQPulseAudioDeviceInfo::initTestCase()
{
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");
}

// Each row pairs a format with whether nullsink accepts it. The refused rows each break a valid
// format in one place: a 20-bit sample, no channels, no rate, or nothing set at all.
void TestQPulseAudioDeviceInfo::isFormatSupported_data()
{
    QTest::addColumn<QAudioFormat>("format");
    QTest::addColumn<bool>("supported");

    const auto LE = QAudioFormat::LittleEndian;
    const auto BE = QAudioFormat::BigEndian;
    QTest::newRow("engine format") << makeFormat(44100, 2, 16, LE, QAudioFormat::SignedInt) << true;
    // The answer comes from PulseAudio, not from the lists of supported values.
    QTest::newRow("96 kHz") << makeFormat(96000, 2, 16, LE, QAudioFormat::SignedInt) << true;
    QTest::newRow("3 channels") << makeFormat(44100, 3, 16, LE, QAudioFormat::SignedInt) << true;
    QTest::newRow("8-bit") << makeFormat(8000, 1, 8, BE, QAudioFormat::UnSignedInt) << true;
    QTest::newRow("24-bit BE") << makeFormat(48000, 2, 24, BE, QAudioFormat::SignedInt) << true;
    QTest::newRow("32-bit float") << makeFormat(48000, 2, 32, LE, QAudioFormat::Float) << true;
    QTest::newRow("20-bit") << makeFormat(44100, 2, 20, LE, QAudioFormat::SignedInt) << false;
    QTest::newRow("no channels") << makeFormat(44100, 0, 16, LE, QAudioFormat::SignedInt) << false;
    QTest::newRow("no rate") << makeFormat(0, 2, 16, LE, QAudioFormat::SignedInt) << false;
    QTest::newRow("unset") << QAudioFormat() << false;
}

void TestQPulseAudioDeviceInfo::isFormatSupported()
{
    QFETCH(QAudioFormat, format);
    QFETCH(bool, supported);
    // The device is always nullsink, so the answer depends on the format alone.
    const QPulseAudioDeviceInfo info("nullsink", QAudio::AudioOutput);
    QCOMPARE(info.isFormatSupported(format), supported);
}

// The sink and its monitor source share one preferred format.
void TestQPulseAudioDeviceInfo::preferredFormatOfTheNullSink_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QAudio::Mode>("mode");
    QTest::newRow("sink") << QByteArray("nullsink") << QAudio::AudioOutput;
    QTest::newRow("its monitor") << QByteArray("nullsink.monitor") << QAudio::AudioInput;
}

void TestQPulseAudioDeviceInfo::preferredFormatOfTheNullSink()
{
    QFETCH(QByteArray, device);
    QFETCH(QAudio::Mode, mode);
    const QPulseAudioDeviceInfo info(device, mode);
    // The preferred format must also pass isFormatSupported on the same device.
    const QAudioFormat preferred = info.preferredFormat();
    QCOMPARE(preferred,
             makeFormat(44100, 2, 16, QAudioFormat::LittleEndian, QAudioFormat::SignedInt));
    QVERIFY(info.isFormatSupported(preferred));
}

void TestQPulseAudioDeviceInfo::preferredFormatOfUnknownDevice()
{
    // An unknown name gives a default QAudioFormat rather than some fallback format.
    const QPulseAudioDeviceInfo info("no_such_sink", QAudio::AudioOutput);
    const QAudioFormat preferred = info.preferredFormat();
    QCOMPARE(preferred, QAudioFormat());
    // Nothing can be opened with it.
    QVERIFY(!info.isFormatSupported(preferred));
}

// The name is read as UTF-8 up to the first zero byte. The 18 bytes of the second row give
// "alsa_output", a two-byte UTF-8 sequence gives one letter, and an empty array gives an empty
// string.
void TestQPulseAudioDeviceInfo::deviceNameStopsAtZeroByte_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("nullsink") << QStringLiteral("nullsink");
    QTest::newRow("zero byte inside")
            << QByteArray("alsa_output\0hidden", 18) << QStringLiteral("alsa_output");
    QTest::newRow("UTF-8") << QByteArray("Kl\xc3\xa4nge") << QStringLiteral("Kl\u00e4nge");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestQPulseAudioDeviceInfo::deviceNameStopsAtZeroByte()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, name);
    QCOMPARE(QPulseAudioDeviceInfo(device, QAudio::AudioOutput).deviceName(), name);
}

void TestQPulseAudioDeviceInfo::fixedLists()
{
    // The same whatever the device and the direction.
    const QPulseAudioDeviceInfo sink("nullsink", QAudio::AudioOutput);
    const QPulseAudioDeviceInfo other("no_such_source", QAudio::AudioInput);
    // The same expectations hold for a real sink and for a source that does not exist.
    for (const QPulseAudioDeviceInfo *info : { &sink, &other }) {
        QCOMPARE(info->supportedSampleRates(), QList<int>({ 8000, 11025, 22050, 44100, 48000 }));
        QCOMPARE(info->supportedChannelCounts(), QList<int>({ 1, 2, 4, 6, 8 }));
        QCOMPARE(info->supportedSampleSizes(), QList<int>({ 8, 16, 24, 32 }));
        QCOMPARE(info->supportedCodecs(), QStringList({ QStringLiteral("audio/pcm") }));
        QCOMPARE(info->supportedByteOrders(),
                 QList<QAudioFormat::Endian>(
                         { QAudioFormat::BigEndian, QAudioFormat::LittleEndian }));
        QCOMPARE(info->supportedSampleTypes(),
                 QList<QAudioFormat::SampleType>({ QAudioFormat::SignedInt,
                                                   QAudioFormat::UnSignedInt,
                                                   QAudioFormat::Float }));
    }
}

VELLORA_TEST_MAIN(TestQPulseAudioDeviceInfo)
#include "tst_qpulseaudiodeviceinfo.moc"
