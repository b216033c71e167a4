#include "audiotestsources.h"
#include "decoderplugintestsupport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that counts the bytes read from it.
class CountingFile : public QFile
{
public:
    CountingFile(const QString &path, QObject *parent) : QFile(path, parent) { }

    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = QFile::readData(data, maxSize);
        if (count > 0)
            bytesRead += count;
        return count;
    }
};

} // namespace

using namespace DecoderPluginTest;

namespace {

// The fixtures hold a 440 Hz sine at half scale, 1.5 s long; at the engine's
// rate that is 66150 frames with an RMS of 16384 / sqrt(2).
const int engineRate = 44100;
const qint64 toneFrames = 66150;
const double toneRms = 16384.0 / std::sqrt(2.0);

// One fixture as a decoder should deliver it.
struct FixtureCase
{
    const char *decoder;
    const char *file;
    int sourceRate;
    // Source samples by which a lossy file may differ from the tone: encoder
    // delay and padding that the file does not record, up to two codec
    // frames; 0 for lossless files, which must come out to the frame.
    int slackSamples;
    // The correlation with the tone from the first sample on, for files that
    // record their encoder delay (or have none); 0 where they do not.
    double startCorrelation;
    // Whether the container records the length, so length() must be right.
    bool lengthRecorded;
    // The tone's level in the file: the AAC fixtures were made stereo from
    // the mono tone by FFmpeg, which spreads it at -3 dB.
    double level = 1.0;
};

// What each plug-in reads. The "native" plug-in takes what libsndfile reads:
// WAV, AIFF, FLAC, Ogg Vorbis, Opus and (through mpg123) MP3s that state
// their length, which these do not (see nativeTakesOnlyMp3sThatStateTheirLength).
// LAME's encoder delay is 1105 samples, and the MP3 fixtures do not record
// it.
const FixtureCase fixtureCases[] = {
    { "libav", "mp3-id3v2.mp3", 44100, 1105 + 1152, 0.0, false },
    { "libav", "mp3-id3v1.mp3", 22050, 1105 + 576, 0.0, false },
    { "libav", "mp3-empty-tag.mp3", 44100, 1105 + 1152, 0.0, false },
    { "libav", "vorbis.ogg", 44100, 2 * 1024, 0.999, true },
    { "libav", "vorbis-block-picture.ogg", 22050, 2 * 1024, 0.999, true },
    { "libav", "opus.opus", 48000, 2 * 960, 0.99, true },
    { "libav", "flac-picture.flac", 16000, 0, 0.999, true },
    { "libav", "flac-id3v2-picture.flac", 8000, 0, 0.999, true },
    { "libav", "ogg-flac.oga", 8000, 0, 0.999, true },
    { "libav", "aac.m4a", 44100, 2 * 1024, 0.95, true, M_SQRT1_2 },
    { "libav", "aac-empty-cover.m4a", 22050, 2 * 1024, 0.95, true, M_SQRT1_2 },
    { "libav", "wma.wma", 22050, 2 * 2048, 0.0, false },
    { "libav", "wav-id3.wav", 8000, 0, 0.999, true },
    { "libav", "aiff-id3.aiff", 11025, 0, 0.999, true },
    { "libav", "wavpack.wv", 8000, 0, 0.999, true },
    { "libav", "musepack.mpc", 44100, 2 * 1152, 0.0, false },
    { "native", "wav-id3.wav", 8000, 0, 0.999, true },
    { "native", "aiff-id3.aiff", 11025, 0, 0.999, true },
    { "native", "flac-picture.flac", 16000, 0, 0.999, true },
    { "native", "flac-id3v2-picture.flac", 8000, 0, 0.999, true },
    { "native", "vorbis.ogg", 44100, 2 * 1024, 0.999, true },
    { "native", "vorbis-block-picture.ogg", 22050, 2 * 1024, 0.999, true },
    { "native", "opus.opus", 48000, 2 * 960, 0.99, true },
};

void addFixtureColumns()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("expectedFrames");
    QTest::addColumn<qint64>("slackFrames");
    QTest::addColumn<double>("startCorrelation");
    QTest::addColumn<bool>("lengthRecorded");
    QTest::addColumn<double>("level");
    for (const FixtureCase &fixture : fixtureCases) {
        // Lossless files hold a whole number of source samples; at the
        // engine's rate that is their count scaled, within a frame.
        const qint64 sourceSamples = (qint64(fixture.sourceRate) * 3 + 1) / 2;
        const qint64 expected = fixture.slackSamples == 0
                ? (sourceSamples * engineRate + fixture.sourceRate / 2) / fixture.sourceRate
                : toneFrames;
        const qint64 slack = fixture.slackSamples == 0
                ? 2
                : qint64(fixture.slackSamples) * engineRate / fixture.sourceRate;
        QTest::addRow("%s %s", fixture.decoder, fixture.file)
                << QString::fromLatin1(fixture.decoder) << QString::fromLatin1(fixture.file)
                << expected << slack << fixture.startCorrelation << fixture.lengthRecorded
                << fixture.level;
    }
}

// Samples as values of full scale ±1, whatever the sample format.
QList<double> normalisedSamples(const QByteArray &bytes, const AudioFormat &format)
{
    QList<double> values;
    values.reserve(bytes.size() / qMax(1, format.sampleSize));
    const bool big = format.byteOrder == AudioFormat::BigEndian;
    for (qsizetype at = 0; at + format.sampleSize <= bytes.size(); at += format.sampleSize) {
        const char *p = bytes.constData() + at;
        double value = 0.0;
        if (format.sampleType == AudioFormat::SignedInt && format.sampleSize == 2)
            value = (big ? qFromBigEndian<qint16>(p) : qFromLittleEndian<qint16>(p)) / 32768.0;
        else if (format.sampleType == AudioFormat::SignedInt && format.sampleSize == 4)
            value = (big ? qFromBigEndian<qint32>(p) : qFromLittleEndian<qint32>(p)) / 2147483648.0;
        else if (format.sampleType == AudioFormat::UnSignedInt && format.sampleSize == 1)
            value = (quint8(*p) - 128) / 128.0;
        else if (format.sampleType == AudioFormat::Float && format.sampleSize == 4)
            value = big ? qFromBigEndian<float>(p) : qFromLittleEndian<float>(p);
        else if (format.sampleType == AudioFormat::Float && format.sampleSize == 8)
            value = big ? qFromBigEndian<double>(p) : qFromLittleEndian<double>(p);
        values.append(value);
    }
    return values;
}

// How much of the signal is a 440 Hz tone, whatever its phase: 1.0 for a
// clean tone, near 0 for noise or silence.
double toneClarity(const QList<double> &values, int rate)
{
    double sine = 0.0;
    double cosine = 0.0;
    double energy = 0.0;
    const double *const v = values.constData();
    for (qsizetype i = 0; i < values.size(); ++i) {
        const double angle = 2.0 * M_PI * 440.0 * double(i) / rate;
        sine += v[i] * std::sin(angle);
        cosine += v[i] * std::cos(angle);
        energy += v[i] * v[i];
    }
    if (energy <= 0.0)
        return 0.0;
    return std::sqrt((sine * sine + cosine * cosine) / (energy * double(values.size()) / 2.0));
}

AudioFormat format(int rate, int sampleSize, int channels, int sampleType, int byteOrder)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.sampleSize = sampleSize;
    f.channels = channels;
    f.sampleType = sampleType;
    f.byteOrder = byteOrder;
    return f;
}

} // namespace

class TestDecoderPlugins : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void decodesFixture_data();
    void decodesFixture();
    void seeksInFixture_data();
    void seeksInFixture();
    void refusesWhatIsNotAudio_data();
    void refusesWhatIsNotAudio();
    void firstDecoderInEngineOrderTakesEveryFixture_data();
    void firstDecoderInEngineOrderTakesEveryFixture();

    void deliversRequiredFormat_data();
    void deliversRequiredFormat();
    void refusesFormatItCannotDeliver_data();
    void refusesFormatItCannotDeliver();
    void deliversOwnFormatWithoutRequiredFormat_data();
    void deliversOwnFormatWithoutRequiredFormat();
    void losslessFixturesDecodeToTheSameSamples();
    void passesEngineFormatWaveThroughUnchanged_data();
    void passesEngineFormatWaveThroughUnchanged();
    void nativeMapsChannelsOfWiderFiles();

    void readsOddCountsAndPartialFrames_data();
    void readsOddCountsAndPartialFrames();
    void seekOutsideTheStream_data();
    void seekOutsideTheStream();
    void seekLandsOnTheTarget_data();
    void seekLandsOnTheTarget();
    void seekGivesTheAudioOfADecodeFromTheStart_data();
    void seekGivesTheAudioOfADecodeFromTheStart();
    void nativeTakesOnlyMp3sThatStateTheirLength_data();
    void nativeTakesOnlyMp3sThatStateTheirLength();
    void seeksAfterPlayingToTheEnd_data();
    void seeksAfterPlayingToTheEnd();
    void deliversExactlyTheStatedFrames_data();
    void deliversExactlyTheStatedFrames();
    void believesALameHeaderNoFurtherThanFFmpeg_data();
    void believesALameHeaderNoFurtherThanFFmpeg();
    void capsALengthTheFileCannotHold_data();
    void capsALengthTheFileCannotHold();
    void keepsTheLengthOfAFileFarBelowItsStatedRate_data();
    void keepsTheLengthOfAFileFarBelowItsStatedRate();
    void probingStopsEarlyInAFileOfZeros();
    void refusesWhatIsNotARegularFile_data();
    void refusesWhatIsNotARegularFile();
    void opensNoOtherFilesThanTheMedia_data();
    void opensNoOtherFilesThanTheMedia();
    void opensOnlyReadableDevices_data();
    void opensOnlyReadableDevices();
    void opensAgainOnAnotherFile_data();
    void opensAgainOnAnotherFile();

private:
    std::unique_ptr<DecoderFactory> factory_;
};

void TestDecoderPlugins::initTestCase()
{
    factory_ = std::make_unique<DecoderFactory>();
    QCOMPARE(factory_->manager()->count(), 2);
    QVERIFY(factory_->manager()->indexOfDecoder(QStringLiteral("libav")) >= 0);
    QVERIFY(factory_->manager()->indexOfDecoder(QStringLiteral("native")) >= 0);
}

void TestDecoderPlugins::decodesFixture_data()
{
    addFixtureColumns();
}

void TestDecoderPlugins::decodesFixture()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(qint64, expectedFrames);
    QFETCH(qint64, slackFrames);
    QFETCH(double, startCorrelation);
    QFETCH(bool, lengthRecorded);
    QFETCH(double, level);

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), fixturePath(file));
    QVERIFY(opened.opened);
    QCOMPARE(opened.decoder->outputFormat(), AudioFormat::engineDefault());
    QVERIFY(opened.decoder->isSeekable());
    const qint64 length = opened.decoder->length();
    if (lengthRecorded)
        QVERIFY2(qAbs(length - 1500) <= slackFrames * 1000 / engineRate + 1,
                 qPrintable(QString::number(length)));
    else
        QVERIFY(length == -1 || length > 0);

    const Decoded decoded = decodeAll(opened.decoder.get());
    QVERIFY(!decoded.overlongRead);
    QVERIFY(!decoded.capped);
    QVERIFY(!decoded.positionWentBack);
    QCOMPARE(decoded.bytes.size() % 4, 0);
    const QList<qint16> samples = samples16(decoded.bytes);
    const qint64 frames = samples.size() / 2;
    QVERIFY2(qAbs(frames - expectedFrames) <= slackFrames,
             qPrintable(QStringLiteral("%1 frames").arg(frames)));
    QCOMPARE(opened.decoder->position(), frames * 1000 / engineRate);

    // Every fixture is one tone on every channel.
    const QList<double> left = channel(samples, 0);
    QCOMPARE(channel(samples, 1), left);

    // The middle second is the tone at its level and pitch (lossy codecs at
    // these tiny bit rates are off by up to a dB).
    const QList<double> middle = channel(samples, 0, engineRate / 4, engineRate);
    QVERIFY2(qAbs(rms(middle) - toneRms * level) < toneRms * level * 0.12,
             qPrintable(QString::number(rms(middle))));
    QVERIFY2(qAbs(zeroCrossingsPerSecond(middle, engineRate) - 880.0) < 4.0,
             qPrintable(QString::number(zeroCrossingsPerSecond(middle, engineRate))));
    // 0.97 for the AAC fixtures, which were encoded at 16 and 24 kbit/s.
    QVERIFY2(toneClarity(middle, engineRate) > 0.95,
             qPrintable(QString::number(toneClarity(middle, engineRate))));

    // Where the file records its delay, the first samples are the start of
    // the sine.
    if (startCorrelation > 0.0) {
        const QList<double> head = channel(samples, 0, 0, engineRate / 20);
        const double correlation = sineCorrelation(head, 440.0, engineRate, 0);
        QVERIFY2(correlation >= startCorrelation, qPrintable(QString::number(correlation)));
    }

    // The end is said once, and reading on gives nothing more.
    QCOMPARE(decoded.eofSignals, 1);
    QSignalSpy eofSpy(opened.decoder.get(), SIGNAL(eof()));
    char buffer[64];
    QCOMPARE(opened.decoder->read(buffer, 16), 0);
    QCOMPARE(eofSpy.count(), 0);
}

void TestDecoderPlugins::seeksInFixture_data()
{
    addFixtureColumns();
}

void TestDecoderPlugins::seeksInFixture()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(qint64, slackFrames);

    OpenedDecoder whole;
    openDecoder(whole, factory_->create(decoder), fixturePath(file));
    QVERIFY(whole.opened);
    const QList<qint16> all = samples16(decodeAll(whole.decoder.get()).bytes);

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), fixturePath(file));
    QVERIFY(opened.opened);
    // Read a little first, as a player does before the user seeks.
    QByteArray block(qsizetype(4410) * 2, Qt::Uninitialized);
    QCOMPARE(opened.decoder->read(block.data(), 4410), 4410);
    QCOMPARE(opened.decoder->position(), 50);

    opened.decoder->seek(750);
    QCOMPARE(opened.decoder->position(), 750);
    const Decoded rest = decodeAll(opened.decoder.get());
    QCOMPARE(rest.eofSignals, 1);
    const QList<qint16> samples = samples16(rest.bytes);
    const qint64 targetFrame = 750 * engineRate / 1000;
    const qint64 expectedRest = all.size() / 2 - targetFrame;
    QVERIFY2(qAbs(samples.size() / 2 - expectedRest) <= slackFrames,
             qPrintable(QStringLiteral("%1 frames, %2 expected")
                                .arg(samples.size() / 2)
                                .arg(expectedRest)));

    // The tone goes on without a glitch; lossless files go on with exactly
    // the audio that was there, apart from the resampler settling.
    const QList<double> head = channel(samples, 0, 0, engineRate / 10);
    QVERIFY2(toneClarity(head, engineRate) > 0.95,
             qPrintable(QString::number(toneClarity(head, engineRate))));
    if (slackFrames <= 2) {
        const QList<double> same = channel(all, 0, targetFrame, engineRate / 10);
        double dot = 0.0, a = 0.0, b = 0.0;
        for (qsizetype i = 0; i < qMin(head.size(), same.size()); ++i) {
            dot += head.at(i) * same.at(i);
            a += head.at(i) * head.at(i);
            b += same.at(i) * same.at(i);
        }
        QVERIFY(dot / std::sqrt(a * b) > 0.998);
    }
}

void TestDecoderPlugins::refusesWhatIsNotAudio_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::newRow("libav") << QStringLiteral("libav");
    QTest::newRow("native") << QStringLiteral("native");
}

void TestDecoderPlugins::refusesWhatIsNotAudio()
{
    QFETCH(QString, decoder);
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.mp3"));
    QVERIFY(VelloraTest::writeFile(empty, QByteArray()));
    const QString picture = dir.filePath(QStringLiteral("picture.flac"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("front.jpg")), picture));

    for (const QString &path : { fixturePath(QStringLiteral("not-audio.mp3")), empty, picture }) {
        OpenedDecoder opened;
        openDecoder(opened, factory_->create(decoder), path);
        QVERIFY2(!opened.opened, qPrintable(path));
        char buffer[16];
        QCOMPARE(opened.decoder->read(buffer, 4), 0);
        QVERIFY(!opened.decoder->isSeekable());
    }
}

void TestDecoderPlugins::firstDecoderInEngineOrderTakesEveryFixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("decoder");
    const QStringList files =
            QDir(QStringLiteral(VELLORA_AUDIO_FIXTURES))
                    .entryList({ QStringLiteral("*.mp3"), QStringLiteral("*.ogg"),
                                 QStringLiteral("*.opus"), QStringLiteral("*.flac"),
                                 QStringLiteral("*.oga"), QStringLiteral("*.m4a"),
                                 QStringLiteral("*.wma"), QStringLiteral("*.wav"),
                                 QStringLiteral("*.aiff"), QStringLiteral("*.wv"),
                                 QStringLiteral("*.mpc") },
                               QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 26);
    for (const QString &file : files) {
        QTest::newRow(qPrintable(file))
                << file
                << (file == QLatin1String("not-audio.mp3") ? QString() : QStringLiteral("libav"));
    }
}

void TestDecoderPlugins::firstDecoderInEngineOrderTakesEveryFixture()
{
    QFETCH(QString, file);
    QFETCH(QString, decoder);

    // The engine tries its preferred decoders in this order until one opens
    // the file in the required format.
    QString taken;
    for (const QString &name : { QStringLiteral("libav"), QStringLiteral("native") }) {
        OpenedDecoder opened;
        openDecoder(opened, factory_->create(name), fixturePath(file));
        if (opened.opened && opened.decoder->outputFormat() == opened.required) {
            taken = name;
            // The frame-exact fixtures hold one second, the others 1.5 s.
            const qint64 frames = file.startsWith(QLatin1String("gapless-")) ? 44100 : toneFrames;
            QVERIFY(samples16(decodeAll(opened.decoder.get()).bytes).size() / 2 > frames * 9 / 10);
            break;
        }
    }
    QCOMPARE(taken, decoder);
}

void TestDecoderPlugins::deliversRequiredFormat_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<AudioFormat>("required");

    AudioFormat flags;
    flags.flag1 = true;
    flags.flag2 = false;
    const QList<QPair<const char *, AudioFormat>> formats = {
        { "engine default", AudioFormat::engineDefault() },
        { "flags as asked", flags },
        { "48 kHz mono float", format(48000, 4, 1, AudioFormat::Float, AudioFormat::LittleEndian) },
        { "22050 Hz stereo 32-bit big endian",
          format(22050, 4, 2, AudioFormat::SignedInt, AudioFormat::BigEndian) },
        { "8 kHz six channels unsigned 8-bit",
          format(8000, 1, 6, AudioFormat::UnSignedInt, AudioFormat::LittleEndian) },
        { "96 kHz stereo double big endian",
          format(96000, 8, 2, AudioFormat::Float, AudioFormat::BigEndian) },
        { "16 kHz mono 16-bit big endian",
          format(16000, 2, 1, AudioFormat::SignedInt, AudioFormat::BigEndian) },
    };
    for (const char *decoder : { "libav", "native" }) {
        for (const auto &entry : formats)
            QTest::addRow("%s %s", decoder, entry.first)
                    << QString::fromLatin1(decoder) << entry.second;
    }
}

void TestDecoderPlugins::deliversRequiredFormat()
{
    QFETCH(QString, decoder);
    QFETCH(AudioFormat, required);

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), fixturePath(QStringLiteral("flac-picture.flac")),
                required);
    QVERIFY(opened.opened);
    QCOMPARE(opened.decoder->outputFormat(), required);

    const Decoded decoded = decodeAll(opened.decoder.get(), 4096 * required.channels);
    const QList<double> values = normalisedSamples(decoded.bytes, required);
    const qint64 frames = values.size() / required.channels;
    // 24000 samples at 16 kHz.
    QVERIFY2(qAbs(frames - qint64(required.sampleRate) * 3 / 2) <= 2,
             qPrintable(QString::number(frames)));

    QList<double> first;
    for (qint64 frame = 0; frame < frames; ++frame) {
        first.append(values.at(frame * required.channels));
        for (int c = 1; c < required.channels; ++c)
            QCOMPARE(values.at(frame * required.channels + c), first.last());
    }
    const QList<double> middle = first.mid(required.sampleRate / 4, required.sampleRate);
    // 8-bit samples are coarse: allow for their rounding.
    const double expectedRms = 0.5 / std::sqrt(2.0);
    QVERIFY2(qAbs(rms(middle) - expectedRms) < expectedRms * 0.02,
             qPrintable(QString::number(rms(middle))));
    QVERIFY(toneClarity(middle, required.sampleRate) > 0.999);
}

void TestDecoderPlugins::refusesFormatItCannotDeliver_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<AudioFormat>("required");
    const QList<QPair<const char *, AudioFormat>> formats = {
        { "unknown sample type", format(44100, 2, 2, AudioFormat::Unknown, 1) },
        { "24-bit", format(44100, 3, 2, AudioFormat::SignedInt, 1) },
        { "signed 8-bit", format(44100, 1, 2, AudioFormat::SignedInt, 1) },
        { "unsigned 16-bit", format(44100, 2, 2, AudioFormat::UnSignedInt, 1) },
        { "half float", format(44100, 2, 2, AudioFormat::Float, 1) },
        { "no channels", format(44100, 2, 0, AudioFormat::SignedInt, 1) },
        { "negative channels", format(44100, 2, -2, AudioFormat::SignedInt, 1) },
        { "no rate", format(0, 2, 2, AudioFormat::SignedInt, 1) },
        { "absurd rate", format(50000000, 2, 2, AudioFormat::SignedInt, 1) },
        { "negative size", format(44100, -2, 2, AudioFormat::SignedInt, 1) },
    };
    for (const char *decoder : { "libav", "native" }) {
        for (const auto &entry : formats)
            QTest::addRow("%s %s", decoder, entry.first)
                    << QString::fromLatin1(decoder) << entry.second;
    }
}

void TestDecoderPlugins::refusesFormatItCannotDeliver()
{
    QFETCH(QString, decoder);
    QFETCH(AudioFormat, required);
    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), fixturePath(QStringLiteral("wav-id3.wav")),
                required);
    QVERIFY(!opened.opened);
    char buffer[16];
    QCOMPARE(opened.decoder->read(buffer, 4), 0);
}

void TestDecoderPlugins::deliversOwnFormatWithoutRequiredFormat_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("frames");
    QTest::newRow("libav flac") << "libav"
                                << "flac-picture.flac" << 16000 << 1 << qint64(24000);
    QTest::newRow("libav aiff") << "libav"
                                << "aiff-id3.aiff" << 11025 << 1 << qint64(16538);
    QTest::newRow("libav aac") << "libav"
                               << "aac.m4a" << 44100 << 2 << qint64(-1);
    QTest::newRow("native flac") << "native"
                                 << "flac-picture.flac" << 16000 << 1 << qint64(24000);
    QTest::newRow("native aiff") << "native"
                                 << "aiff-id3.aiff" << 11025 << 1 << qint64(16538);
    QTest::newRow("native opus") << "native"
                                 << "opus.opus" << 48000 << 1 << qint64(72000);
}

void TestDecoderPlugins::deliversOwnFormatWithoutRequiredFormat()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(qint64, frames);

    OpenedDecoder opened;
    // The required format is set but not enabled: it must not be used.
    openDecoder(opened, factory_->create(decoder), fixturePath(file),
                format(96000, 4, 6, AudioFormat::Float, AudioFormat::BigEndian), false);
    QVERIFY(opened.opened);
    AudioFormat own;
    own.sampleRate = rate;
    own.channels = channels;
    QCOMPARE(opened.decoder->outputFormat(), own);
    const Decoded decoded = decodeAll(opened.decoder.get(), 1000 * channels);
    if (frames >= 0)
        QCOMPARE(decoded.bytes.size() / (qsizetype(2) * channels), frames);
    QCOMPARE(opened.decoder->position(),
             decoded.bytes.size() / (qsizetype(2) * channels) * 1000 / rate);
}

void TestDecoderPlugins::losslessFixturesDecodeToTheSameSamples()
{
    // These four were encoded from one 8 kHz tone: in their own format every
    // decoder that reads them must hand out exactly the samples encoded.
    const QList<QPair<QString, QString>> decodings = {
        { QStringLiteral("libav"), QStringLiteral("wav-id3.wav") },
        { QStringLiteral("libav"), QStringLiteral("flac-id3v2-picture.flac") },
        { QStringLiteral("libav"), QStringLiteral("ogg-flac.oga") },
        { QStringLiteral("libav"), QStringLiteral("wavpack.wv") },
        { QStringLiteral("native"), QStringLiteral("wav-id3.wav") },
        { QStringLiteral("native"), QStringLiteral("flac-id3v2-picture.flac") },
    };
    QByteArray first;
    for (const auto &decoding : decodings) {
        OpenedDecoder opened;
        openDecoder(opened, factory_->create(decoding.first), fixturePath(decoding.second),
                    AudioFormat(), false);
        QVERIFY(opened.opened);
        QCOMPARE(opened.decoder->outputFormat().sampleRate, 8000);
        QCOMPARE(opened.decoder->outputFormat().channels, 1);
        const QByteArray bytes = decodeAll(opened.decoder.get(), 777).bytes;
        if (first.isEmpty())
            first = bytes;
        QVERIFY2(bytes == first, qPrintable(decoding.first + QLatin1Char(' ') + decoding.second));
    }

    // 12000 samples of a sine at half scale that starts at its zero crossing.
    const QList<qint16> samples = samples16(first);
    QCOMPARE(samples.size(), 12000);
    QVERIFY(samples.at(0) >= 0 && samples.at(0) < 1000);
    QVERIFY(samples.at(0) < samples.at(1) && samples.at(1) < samples.at(2));
    QCOMPARE(*std::max_element(samples.begin(), samples.end()) / 100, 163);
    QCOMPARE(*std::min_element(samples.begin(), samples.end()) / 100, -163);
    const QList<double> values(samples.cbegin(), samples.cend());
    QVERIFY(sineCorrelation(values, 440.0, 8000, 0) > 0.999);
}

void TestDecoderPlugins::passesEngineFormatWaveThroughUnchanged_data()
{
    refusesWhatIsNotAudio_data();
}

void TestDecoderPlugins::passesEngineFormatWaveThroughUnchanged()
{
    QFETCH(QString, decoder);

    // Random samples at the engine's rate and channel count must not be
    // touched on their way through: no resampling, no dither, no gain.
    QRandomGenerator random(509);
    QList<qint16> samples;
    for (int i = 0; i < 2 * 12345; ++i)
        samples.append(qint16(random.bounded(65536) - 32768));
    samples[0] = -32768;
    samples[1] = 32767;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("random.wav"));
    QVERIFY(VelloraTest::writeFile(path, waveFile(engineRate, 2, samples)));

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), path);
    QVERIFY(opened.opened);
    QVERIFY(qAbs(opened.decoder->length() - 280) <= 1);
    const Decoded decoded = decodeAll(opened.decoder.get(), 509);
    QCOMPARE(samples16(decoded.bytes), samples);
}

void TestDecoderPlugins::nativeMapsChannelsOfWiderFiles()
{
    // Three channels, each with a value of its own: left and right come
    // from the first two, the third is left out.
    QList<qint16> samples;
    for (int frame = 0; frame < 1000; ++frame)
        samples << qint16(frame) << qint16(-frame) << qint16(12345);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.wav"));
    QVERIFY(VelloraTest::writeFile(path, waveFile(engineRate, 3, samples)));

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(QStringLiteral("native")), path);
    QVERIFY(opened.opened);
    const QList<qint16> decoded = samples16(decodeAll(opened.decoder.get()).bytes);
    QCOMPARE(decoded.size(), 2000);
    for (int frame = 0; frame < 1000; ++frame) {
        QCOMPARE(decoded.at(qsizetype(frame) * 2), qint16(frame));
        QCOMPARE(decoded.at(frame * 2 + 1), qint16(-frame));
    }

    // And to mono the channels are averaged.
    OpenedDecoder mono;
    openDecoder(mono, factory_->create(QStringLiteral("native")), path,
                format(engineRate, 2, 1, AudioFormat::SignedInt, AudioFormat::LittleEndian));
    QVERIFY(mono.opened);
    const QList<qint16> averaged = samples16(decodeAll(mono.decoder.get()).bytes);
    QCOMPARE(averaged.size(), 1000);
    QCOMPARE(averaged.at(0), qint16(4115));
    QCOMPARE(averaged.at(999), qint16(4115));
}

void TestDecoderPlugins::readsOddCountsAndPartialFrames_data()
{
    refusesWhatIsNotAudio_data();
}

void TestDecoderPlugins::readsOddCountsAndPartialFrames()
{
    QFETCH(QString, decoder);

    OpenedDecoder whole;
    openDecoder(whole, factory_->create(decoder), fixturePath(QStringLiteral("vorbis.ogg")));
    QVERIFY(whole.opened);
    const QByteArray all = decodeAll(whole.decoder.get(), 4096).bytes;

    // Counts are samples, not frames: an odd count ends in the middle of a
    // frame, and the next read goes on from there.
    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), fixturePath(QStringLiteral("vorbis.ogg")));
    QVERIFY(opened.opened);
    QByteArray pieces;
    const int counts[] = { 1, 509, 3, 2, 1, 7, 44101 };
    for (int i = 0; pieces.size() < all.size(); ++i) {
        const int count = counts[i % 7];
        QByteArray block(qsizetype(count) * 2, Qt::Uninitialized);
        const int got = opened.decoder->read(block.data(), count);
        QVERIFY(got <= count);
        pieces.append(block.left(qsizetype(got) * 2));
        if (got < count)
            break;
    }
    QVERIFY(pieces == all);
}

void TestDecoderPlugins::seekOutsideTheStream_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("lengthMs");
    QTest::newRow("libav wav") << "libav"
                               << "wav-id3.wav" << qint64(1500);
    QTest::newRow("native wav") << "native"
                                << "wav-id3.wav" << qint64(1500);
    QTest::newRow("libav flac") << "libav"
                                << "flac-picture.flac" << qint64(1500);
    QTest::newRow("native flac") << "native"
                                 << "flac-picture.flac" << qint64(1500);
    QTest::newRow("libav flac without seek table") << "libav"
                                                   << "gapless-tone.flac" << qint64(1000);
    QTest::newRow("native flac without seek table") << "native"
                                                    << "gapless-tone.flac" << qint64(1000);
}

void TestDecoderPlugins::seekOutsideTheStream()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(qint64, lengthMs);
    const qint64 frames = lengthMs * engineRate / 1000;

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), fixturePath(file));
    QVERIFY(opened.opened);

    // Beyond the end: nothing more to read, and the end is said.
    opened.decoder->seek(qint64(60) * 60 * 1000);
    QCOMPARE(opened.decoder->position(), lengthMs);
    QSignalSpy eofSpy(opened.decoder.get(), SIGNAL(eof()));
    char buffer[64];
    QCOMPARE(opened.decoder->read(buffer, 16), 0);
    QCOMPARE(eofSpy.count(), 1);

    // Before the start: from the start, and the end can come again.
    opened.decoder->seek(-500);
    QCOMPARE(opened.decoder->position(), 0);
    const Decoded decoded = decodeAll(opened.decoder.get());
    QCOMPARE(decoded.bytes.size() / 4, frames);
    QCOMPARE(decoded.eofSignals, 1);

    // Back into the middle after having played to the end.
    opened.decoder->seek(lengthMs / 2);
    QCOMPARE(opened.decoder->position(), lengthMs / 2);
    QCOMPARE(decodeAll(opened.decoder.get()).bytes.size() / 4, frames - frames / 2);
}

void TestDecoderPlugins::seekLandsOnTheTarget_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("targetMs");
    // Frames by which a lossy decoder's first frame may seem to miss: after a
    // seek it decodes the audio afresh, and its coding noise can move the
    // best match by a frame. Lossless files differ from the whole decode only
    // by the resampler's sub-frame phase.
    QTest::addColumn<int>("slackFrames");

    const struct
    {
        const char *file;
        int slack;
    } files[] = { { "seek-tones.wav", 0 }, { "seek-tones.flac", 0 }, { "seek-tones.mp3", 1 },
                  { "seek-tones.ogg", 1 }, { "seek-tones.opus", 1 }, { "seek-tones.m4a", 1 } };
    // 0 to 1 s lie in the first Ogg page of the Opus file, 7.5 s far from it.
    for (const auto &file : files) {
        for (int target : { 0, 500, 1000, 7500 })
            QTest::addRow("%s at %d ms", file.file, target)
                    << QString::fromLatin1(file.file) << target << file.slack;
    }
}

// The first frame after a seek is the frame at the target, wherever the
// demuxer landed before it (also within the codec's delay at the start).
void TestDecoderPlugins::seekLandsOnTheTarget()
{
    QFETCH(QString, file);
    QFETCH(int, targetMs);
    QFETCH(int, slackFrames);
    const QString path = QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/") + file;

    // The decode from the start serves as the reference up to the end of the
    // last place searched below; what follows that is never compared.
    const int frames = 2048;
    const qint64 target = qint64(targetMs) * engineRate / 1000;
    const qint64 searched = 700;
    OpenedDecoder whole;
    openDecoder(whole, factory_->create(QStringLiteral("libav")), path);
    QVERIFY(whole.opened);
    const QList<double> reference = channel(
            samples16(decodeAll(whole.decoder.get(), 4410, (target + searched + frames) * 2).bytes),
            0);
    QVERIFY(reference.size() >= target + searched + frames);

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(QStringLiteral("libav")), path);
    QVERIFY(opened.opened);
    // Read a little first, as a player does before the user seeks.
    QByteArray block(qsizetype(4410) * 2, Qt::Uninitialized);
    QCOMPARE(opened.decoder->read(block.data(), 4410), 4410);
    opened.decoder->seek(targetMs);
    QByteArray first(qsizetype(frames) * 2 * 2, Qt::Uninitialized);
    QCOMPARE(opened.decoder->read(first.data(), frames * 2), frames * 2);
    const QList<double> delivered = channel(samples16(first), 0);

    // Where the delivered frames sit in the decode from the start: the offset
    // from the target with the smallest difference, searched over less than
    // half a period of the slow tone (1423 frames), so that only one offset
    // fits. The sums run on the lists' own arrays (this file is built without
    // optimisation, where at() is a call of its own for each of the
    // 2.9 million terms), and a sum that has reached the best one so far
    // stops: its terms never lower it, so it could not win.
    qint64 best = 0;
    double bestDifference = -1.0;
    const double *const deliveredFrames = delivered.constData();
    for (qint64 offset = -searched; offset <= searched; ++offset) {
        if (target + offset < 0 || target + offset + frames > reference.size())
            continue;
        const double *const referenceFrames = reference.constData() + target + offset;
        double difference = 0.0;
        for (int i = 0; i < frames && (bestDifference < 0.0 || difference < bestDifference); ++i) {
            const double d = deliveredFrames[i] - referenceFrames[i];
            difference += d * d;
        }
        if (bestDifference < 0.0 || difference < bestDifference) {
            bestDifference = difference;
            best = offset;
        }
    }
    QVERIFY2(qAbs(best) <= slackFrames,
             qPrintable(QStringLiteral("landed %1 frames from the target").arg(best)));
}

// After a seek to t, what comes from t on is what a decode from the start
// gives there, sample for sample: no click where the decoder starts again,
// and the same audio as when the track plays through. From the start of the
// stream (where AAC's priming, Opus's pre-skip and LAME's delay lie before
// the first sample), near it, and further in, where a lossy codec rebuilds
// the target only from the audio before it (a Vorbis block overlaps the one
// before, an MP3 frame borrows bits from earlier frames) and the resampler
// (from 8, 22.05 and 48 kHz to 44.1 kHz) starts again in the middle.
void TestDecoderPlugins::seekGivesTheAudioOfADecodeFromTheStart_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("targetMs");
    // The largest difference allowed in a sample. FFmpeg's AAC decoder fills
    // the bands that the encoder left to noise substitution (which FFmpeg's
    // encoder uses) from a generator whose state runs on from whatever it
    // decoded before: after a seek into the middle, that noise differs, by
    // up to 49 in these files. A slip of a single frame would differ by
    // about a thousand, and a start from a missed priming frame by ten
    // thousand.
    QTest::addColumn<int>("tolerance");

    const QString fixtures = QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/");
    const char *const nativeFiles[] = { "seek-sweep.ogg",  "seek-sweep.opus", "seek-sweep.mp3",
                                        "seek-sweep.flac", "seek-tones.wav",  "seek-tones.flac",
                                        "seek-tones.ogg",  "seek-tones.opus" };
    for (const char *file : nativeFiles) {
        QList<int> targets{ 0, 250, 1000, 1250, 2000 };
        // The two-tone files are 8 s long: far from the start, libsndfile
        // finds the place by bisecting the file.
        if (QByteArray(file).startsWith("seek-tones"))
            targets << 7500;
        for (int target : std::as_const(targets))
            QTest::addRow("native %s at %d ms", file, target)
                    << QStringLiteral("native") << fixtures + QLatin1String(file) << target << 0;
    }

    const struct
    {
        QString path;
        bool noiseSubstituted;
    } libavFiles[] = {
        { fixturePath(QStringLiteral("gapless-tone.wav")), false },
        { fixturePath(QStringLiteral("gapless-tone.flac")), false },
        { fixturePath(QStringLiteral("gapless-tone.mp3")), false },
        { fixturePath(QStringLiteral("gapless-tone.m4a")), true },
        { fixturePath(QStringLiteral("gapless-tone.ogg")), false },
        { fixturePath(QStringLiteral("gapless-tone.opus")), false },
        { fixtures + QStringLiteral("seek-tones.wav"), false },
        { fixtures + QStringLiteral("seek-tones.flac"), false },
        { fixtures + QStringLiteral("seek-tones.mp3"), false },
        { fixtures + QStringLiteral("seek-tones.m4a"), true },
        { fixtures + QStringLiteral("seek-tones.ogg"), false },
        { fixtures + QStringLiteral("seek-tones.opus"), false },
        { fixtures + QStringLiteral("seek-tones.mpc"), false },
    };
    for (const auto &file : libavFiles) {
        const bool oneSecond = file.path.contains(QLatin1String("gapless-tone"));
        // 6.5 s lies nearer the Musepack packet after it (each lasts 1.67 s)
        // than the one it is in.
        const QList<int> targets = oneSecond ? QList<int>{ 0, 1, 10, 23, 199, 500 }
                                             : QList<int>{ 0, 1000, 4321, 6500 };
        for (int target : targets) {
            // Within the first 200 ms the decoding starts at the stream's
            // first packet again, from a decoder as new as the first time.
            const bool fromFirstPacket = target < 200;
            QTest::addRow("libav %s at %d ms", qPrintable(QFileInfo(file.path).fileName()), target)
                    << QStringLiteral("libav") << file.path << target
                    << (file.noiseSubstituted && !fromFirstPacket ? 128 : 0);
        }
    }
}

// Sought to from near the start (a player has read a little) and again from
// the end.
void TestDecoderPlugins::seekGivesTheAudioOfADecodeFromTheStart()
{
    QFETCH(QString, decoder);
    QFETCH(QString, path);
    QFETCH(int, targetMs);
    QFETCH(int, tolerance);
    const qint64 target = qRound64(targetMs * engineRate / 1000.0);

    OpenedDecoder whole;
    openDecoder(whole, factory_->create(decoder), path);
    QVERIFY(whole.opened);
    const QList<qint16> reference = samples16(decodeAll(whole.decoder.get()).bytes);
    QVERIFY(reference.size() / 2 > target);
    const qsizetype expected = reference.size() - target * 2;

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), path);
    QVERIFY(opened.opened);
    QByteArray block(qsizetype(4410) * 2, Qt::Uninitialized);
    QCOMPARE(opened.decoder->read(block.data(), 4410), 4410);

    for (const char *from : { "near the start", "the end" }) {
        opened.decoder->seek(targetMs);
        // Whole milliseconds, rounded down from the frame the target rounds to.
        QVERIFY2(qAbs(opened.decoder->position() - targetMs) <= 1,
                 qPrintable(QString::number(opened.decoder->position())));
        const QList<qint16> delivered = samples16(decodeAll(opened.decoder.get()).bytes);

        // Every sample to the end, on the lists' own arrays (this file is
        // built without optimisation).
        const qsizetype common = qMin(expected, delivered.size());
        const qint16 *const got = delivered.constData();
        const qint16 *const wanted = reference.constData() + target * 2;
        qsizetype firstDifferent = -1;
        qsizetype lastDifferent = -1;
        int largest = 0;
        for (qsizetype i = 0; i < common; ++i) {
            const int difference = qAbs(int(got[i]) - int(wanted[i]));
            if (difference > tolerance) {
                if (firstDifferent < 0)
                    firstDifferent = i / 2;
                lastDifferent = i / 2;
            }
            largest = qMax(largest, difference);
        }
        QVERIFY2(firstDifferent < 0 && delivered.size() == expected,
                 qPrintable(QStringLiteral("from %1: %2 of %3 frames; frames %4 to %5 after the "
                                           "target differ, by up to %6")
                                    .arg(QLatin1String(from))
                                    .arg(delivered.size() / 2)
                                    .arg(expected / 2)
                                    .arg(firstDifferent)
                                    .arg(lastDifferent)
                                    .arg(largest)));
    }
}

void TestDecoderPlugins::nativeTakesOnlyMp3sThatStateTheirLength_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("replacedTag");
    QTest::addColumn<bool>("taken");
    // Taken: the frames it plays, exactly. Refused: at least the frames
    // encoded, which the engine's next decoder plays.
    QTest::addColumn<qint64>("frames");

    const QString sweep = QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/seek-sweep.mp3");
    QTest::newRow("VBR with a LAME header") << sweep << QByteArray() << true << qint64(110250);
    QTest::newRow("CBR with a LAME header, mono") << fixturePath(QStringLiteral("gapless-tone.mp3"))
                                                  << QByteArray() << true << qint64(44100);
    // The first frame at 224 kbit/s: libsndfile would stop at 39 %.
    QTest::newRow("VBR without a header")
            << QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/seek-sweep-no-header.mp3") << QByteArray()
            << false << qint64(110250);
    // The length guessed from the file's size would count the tag's picture.
    QTest::newRow("CBR without a header, ID3v2 tag")
            << fixturePath(QStringLiteral("mp3-id3v2.mp3")) << QByteArray() << false << toneFrames;
    QTest::newRow("MPEG-2 CBR without a header, ID3v1 tag")
            << fixturePath(QStringLiteral("mp3-id3v1.mp3")) << QByteArray() << false << toneFrames;
    // A header that is no Xing or Info header, and one without a frame
    // count (flags 0: no counts at all).
    QTest::newRow("another tag in the header's place")
            << sweep << QByteArray("Xinf") << false << qint64(110250);
    QTest::newRow("header without a frame count")
            << sweep << QByteArray("Xing\0\0\0\0", 8) << false << qint64(110250);
}

// libsndfile reads an MP3 up to the length it found on opening, and only a
// Xing or Info header states it. The native decoder takes an MP3 with one,
// plays it to the frame and states its length exactly; one without it
// refuses, and the engine's other decoder plays it whole.
void TestDecoderPlugins::nativeTakesOnlyMp3sThatStateTheirLength()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, replacedTag);
    QFETCH(bool, taken);
    QFETCH(qint64, frames);

    QTemporaryDir dir;
    if (!replacedTag.isEmpty()) {
        QByteArray bytes = VelloraTest::readFile(path);
        const qsizetype tag = qMax(bytes.indexOf("Xing"), bytes.indexOf("Info"));
        QVERIFY(tag > 0 && tag < 100);
        bytes.replace(tag, replacedTag.size(), replacedTag);
        path = dir.filePath(QStringLiteral("changed.mp3"));
        QVERIFY(VelloraTest::writeFile(path, bytes));
    }

    OpenedDecoder native;
    openDecoder(native, factory_->create(QStringLiteral("native")), path);
    if (taken) {
        QVERIFY(native.opened);
        const Decoded decoded = decodeAll(native.decoder.get());
        QCOMPARE(decoded.bytes.size() / 4, frames);
        QCOMPARE(native.decoder->length(), frames * 1000 / engineRate);
        return;
    }
    if (native.opened) {
        const qint64 length = native.decoder->length();
        QFAIL(qPrintable(QStringLiteral("taken, stating %1 ms and playing %2 frames")
                                 .arg(length)
                                 .arg(decodeAll(native.decoder.get()).bytes.size() / 4)));
    }
    char buffer[16];
    QCOMPARE(native.decoder->read(buffer, 4), 0);

    OpenedDecoder libav;
    openDecoder(libav, factory_->create(QStringLiteral("libav")), path);
    QVERIFY(libav.opened);
    const qint64 played = decodeAll(libav.decoder.get()).bytes.size() / 4;
    QVERIFY2(played >= frames, qPrintable(QString::number(played)));
}

// A player that reached the end of a track and is sought back (or sought to
// the end again) has a demuxer that already met the end of its input: every
// seek lands where it was asked, and the frames from there follow.
void TestDecoderPlugins::seeksAfterPlayingToTheEnd_data()
{
    seekOutsideTheStream_data();
}

void TestDecoderPlugins::seeksAfterPlayingToTheEnd()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(qint64, lengthMs);
    const qint64 frames = lengthMs * engineRate / 1000;

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), fixturePath(file));
    QVERIFY(opened.opened);
    QCOMPARE(decodeAll(opened.decoder.get()).bytes.size() / 4, frames);

    // To the exact end, then past it: nothing to read either time.
    char buffer[64];
    opened.decoder->seek(lengthMs);
    QCOMPARE(opened.decoder->position(), lengthMs);
    QCOMPARE(opened.decoder->read(buffer, 16), 0);
    opened.decoder->seek(lengthMs + 1000);
    QCOMPARE(opened.decoder->position(), lengthMs);
    QCOMPARE(opened.decoder->read(buffer, 16), 0);

    // Back into the middle, and from the end back to about a quarter (on a
    // whole frame).
    opened.decoder->seek(lengthMs / 2);
    QCOMPARE(opened.decoder->position(), lengthMs / 2);
    const Decoded half = decodeAll(opened.decoder.get());
    QCOMPARE(half.bytes.size() / 4, frames - frames / 2);
    QCOMPARE(half.eofSignals, 1);
    QCOMPARE(opened.decoder->position(), lengthMs);
    const qint64 quarterMs = lengthMs / 40 * 10;
    opened.decoder->seek(quarterMs);
    QCOMPARE(opened.decoder->position(), quarterMs);
    QCOMPARE(decodeAll(opened.decoder.get()).bytes.size() / 4,
             frames - quarterMs * engineRate / 1000);

    // Just before the end: the last few frames.
    opened.decoder->seek(lengthMs - 10);
    QCOMPARE(opened.decoder->position(), lengthMs - 10);
    QCOMPARE(decodeAll(opened.decoder.get()).bytes.size() / 4,
             frames - (lengthMs - 10) * engineRate / 1000);
}

// A tone of exactly 44,100 frames in every format that records its encoder
// delay and padding or its exact length comes out to the frame, starts with
// the start of the sine, and the length stated on opening is what plays. So
// do 8 s of two tones at 22.05 kHz (lossy) and 8 kHz (lossless); their MP3
// is left out, as its frames are too small for LAME to write its header.
void TestDecoderPlugins::deliversExactlyTheStatedFrames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("frames");
    // 0 where the file holds no sine that starts at its start.
    QTest::addColumn<double>("startCorrelation");
    const auto tone = [](const char *file) { return fixturePath(QString::fromLatin1(file)); };
    const auto tones = [](const char *file) {
        return QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/") + QString::fromLatin1(file);
    };
    const qint64 second = 44100;
    QTest::newRow("mp3 with LAME tag") << tone("gapless-tone.mp3") << second << 0.99;
    QTest::newRow("aac in m4a") << tone("gapless-tone.m4a") << second << 0.95;
    QTest::newRow("ogg vorbis") << tone("gapless-tone.ogg") << second << 0.99;
    QTest::newRow("opus") << tone("gapless-tone.opus") << second << 0.99;
    QTest::newRow("flac") << tone("gapless-tone.flac") << second << 0.999;
    QTest::newRow("wav") << tone("gapless-tone.wav") << second << 0.999;
    QTest::newRow("aac in m4a, 8 s") << tones("seek-tones.m4a") << 8 * second << 0.0;
    QTest::newRow("ogg vorbis, 8 s") << tones("seek-tones.ogg") << 8 * second << 0.0;
    QTest::newRow("opus, 8 s") << tones("seek-tones.opus") << 8 * second << 0.0;
    QTest::newRow("flac, 8 s") << tones("seek-tones.flac") << 8 * second << 0.0;
    QTest::newRow("wav, 8 s") << tones("seek-tones.wav") << 8 * second << 0.0;
    // Its demuxer counts whole packets of 1.67 s only: 6.69 s.
    QTest::newRow("musepack, 8 s") << tones("seek-tones.mpc") << 8 * second << 0.0;
}

void TestDecoderPlugins::deliversExactlyTheStatedFrames()
{
    QFETCH(QString, path);
    QFETCH(qint64, frames);
    QFETCH(double, startCorrelation);

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(QStringLiteral("libav")), path);
    QVERIFY(opened.opened);
    const qint64 stated = opened.decoder->length();
    const Decoded decoded = decodeAll(opened.decoder.get());
    const QList<qint16> samples = samples16(decoded.bytes);
    QCOMPARE(samples.size() / 2, frames);
    // To the millisecond, as a length is stated.
    QVERIFY2(qAbs(stated - frames * 1000 / engineRate) <= 1,
             qPrintable(QStringLiteral("%1 ms stated").arg(stated)));

    if (startCorrelation > 0.0) {
        const QList<double> head = channel(samples, 0, 0, engineRate / 20);
        const double correlation = sineCorrelation(head, 440.0, engineRate, 0);
        QVERIFY2(correlation >= startCorrelation, qPrintable(QString::number(correlation)));
    }
}

// The LAME header in the first frame of an MP3 (here the 1 s tone's, which
// counts 40 frames, a delay of 576 and padding of 1404 samples) is read from
// untrusted bytes, and believed only as far as FFmpeg believes it when it
// drops the delay and padding: a header that counts no frames or too few
// (files joined after encoding), or that gives absurd delays, changes the
// length stated but loses no audio that FFmpeg decodes.
void TestDecoderPlugins::believesALameHeaderNoFurtherThanFFmpeg_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // -1 where FFmpeg's estimate stands.
    QTest::addColumn<qint64>("lengthMs");
    QTest::addColumn<qint64>("frames");

    const QByteArray original =
            VelloraTest::readFile(fixturePath(QStringLiteral("gapless-tone.mp3")));
    QVERIFY(!original.isEmpty());
    const qsizetype info = original.indexOf("Info");
    QCOMPARE(info, 21);
    const qsizetype framesField = info + 8;
    const qsizetype delaysField = original.indexOf("LAME") + 21;
    QCOMPARE(original.mid(delaysField, 3), QByteArray::fromHex("24057c"));
    const auto patched = [&original](qsizetype at, const QByteArray &bytes) {
        QByteArray copy = original;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };

    QTest::newRow("as encoded") << original << qint64(1000) << qint64(44100);
    // Without a count FFmpeg drops the delay and LAME's decoder delay of 529
    // samples at the start, and nothing at the end.
    QTest::newRow("no frames counted")
            << patched(framesField, QByteArray(4, '\0')) << qint64(-1) << qint64(46080 - 1105);
    // 20 * 1152 - 576 - 1404 samples; FFmpeg drops the padding where the
    // header puts the end, and plays on.
    QTest::newRow("half the frames counted")
            << patched(framesField, QByteArray::fromHex("00000014")) << qint64(478)
            << qint64(44100);
    // 40 * 1152 - 4095 - 4095 samples.
    QTest::newRow("largest delay and padding")
            << patched(delaysField, QByteArray::fromHex("ffffff")) << qint64(859) << qint64(37890);
}

void TestDecoderPlugins::believesALameHeaderNoFurtherThanFFmpeg()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, lengthMs);
    QFETCH(qint64, frames);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tone.mp3"));
    QVERIFY(VelloraTest::writeFile(path, bytes));
    OpenedDecoder opened;
    openDecoder(opened, factory_->create(QStringLiteral("libav")), path);
    QVERIFY(opened.opened);
    const qint64 stated = opened.decoder->length();
    const Decoded decoded = decodeAll(opened.decoder.get());
    QVERIFY(!decoded.capped);
    QCOMPARE(decoded.eofSignals, 1);
    QCOMPARE(decoded.bytes.size() / 4, frames);
    if (lengthMs >= 0) {
        QCOMPARE(stated, lengthMs);
    } else {
        // An estimate from the bit rate, within a few percent of what plays.
        const qint64 playedMs = frames * 1000 / engineRate;
        QVERIFY2(qAbs(stated - playedMs) <= playedMs / 20, qPrintable(QString::number(stated)));
    }
}

void TestDecoderPlugins::capsALengthTheFileCannotHold_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<qint64>("longestMs");

    // 64 kbit/s: the file's bytes hold about 1.57 s.
    QTest::newRow("libav") << QStringLiteral("libav") << qint64(1600);
    // Knowing no bit rate, at the lowest of MPEG audio, 8 kbit/s: 12,537
    // bytes hold 12.5 s.
    QTest::newRow("native") << QStringLiteral("native") << qint64(12537);
}

void TestDecoderPlugins::capsALengthTheFileCannotHold()
{
    QFETCH(QString, decoder);
    QFETCH(qint64, longestMs);
    const QString path = fixturePath(QStringLiteral("mp3-absurd-xing-length.mp3"));
    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), path);
    QVERIFY(opened.opened);
    const qint64 length = opened.decoder->length();
    QVERIFY2(length >= 1500 && length <= longestMs, qPrintable(QString::number(length)));

    opened.decoder->seek(qint64(24) * 60 * 60 * 1000);
    QVERIFY2(opened.decoder->position() <= longestMs,
             qPrintable(QString::number(opened.decoder->position())));
    const Decoded rest = decodeAll(opened.decoder.get());
    QVERIFY(!rest.capped);
    QCOMPARE(rest.eofSignals, 1);

    opened.decoder->seek(0);
    const Decoded whole = decodeAll(opened.decoder.get());
    QVERIFY(!whole.capped);
    QVERIFY2(qAbs(whole.bytes.size() / 4 - toneFrames) <= 1105 + 1152,
             qPrintable(QString::number(whole.bytes.size() / 4)));
}

// 60 s of one-second tone steps (second n at 300 + 30 n Hz) in Vorbis at
// -q5: Ogg counts the samples, and the tones take a sixth of the nominal
// 160 kbit/s that the stream states. The length is the file's whole minute,
// and a seek into its last part lands there, not at the 9 s that the bytes
// would hold at the nominal rate.
void TestDecoderPlugins::keepsTheLengthOfAFileFarBelowItsStatedRate_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::newRow("libav") << QStringLiteral("libav");
    QTest::newRow("native") << QStringLiteral("native");
}

void TestDecoderPlugins::keepsTheLengthOfAFileFarBelowItsStatedRate()
{
    QFETCH(QString, decoder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString steps = dir.filePath(QStringLiteral("steps.wav"));
    QStringList synth{ "-n", "-r", "44100", "-c", "2", "-b", "16", steps };
    for (int second = 0; second < 60; ++second) {
        if (second > 0)
            synth << ":";
        synth << "synth"
              << "1"
              << "sine" << QString::number(300 + 30 * second) << "vol"
              << "0.5";
    }
    QCOMPARE(QProcess::execute(QStringLiteral("sox"), synth), 0);
    const QString path = dir.filePath(QStringLiteral("steps.ogg"));
    QCOMPARE(QProcess::execute(QStringLiteral("oggenc"), { "-Q", "-q5", steps, "-o", path }), 0);
    // The bytes hold less than half a minute at the stated rate.
    QVERIFY2(QFileInfo(path).size() * 8 / 160 < 30000,
             qPrintable(QString::number(QFileInfo(path).size())));

    OpenedDecoder opened;
    openDecoder(opened, factory_->create(decoder), path);
    QVERIFY(opened.opened);
    const qint64 length = opened.decoder->length();
    QVERIFY2(length >= 59990 && length <= 60010, qPrintable(QString::number(length)));

    opened.decoder->seek(45250);
    QCOMPARE(opened.decoder->position(), qint64(45250));
    const AudioFormat format = opened.decoder->outputFormat();
    const Decoded heard = decodeAll(opened.decoder.get(), 4410, qint64(format.sampleRate) / 2 * 2);
    const QList<double> left = channel(samples16(heard.bytes), 0);
    QCOMPARE(left.size(), qsizetype(format.sampleRate / 2));
    // Second 45 of the file: 1650 Hz.
    const double frequency = zeroCrossingsPerSecond(left, format.sampleRate) / 2;
    QVERIFY2(qAbs(frequency - 1650) < 15, qPrintable(QString::number(frequency)));
}

// A gigabyte of zeros named ".mp3", as a sparse file: FFmpeg would search all
// of it for a frame. Probing stops after some tens of megabytes at most and
// the file is refused.
void TestDecoderPlugins::probingStopsEarlyInAFileOfZeros()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zeros.mp3"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(1024LL * 1024 * 1024));
    }
    CountingFile *file = nullptr;
    std::unique_ptr<AudioDecoder> decoder(factory_->create(QStringLiteral("libav")));
    QVERIFY(decoder);
    file = new CountingFile(path, decoder.get());
    QVERIFY(MediaFile::openReadOnly(*file));
    QVERIFY(!decoder->open(path, file));
    QVERIFY2(file->bytesRead <= qint64(64) * 1024 * 1024,
             qPrintable(QString::number(file->bytesRead)));
}

// A FIFO named like an audio file: opening it the usual way would wait for a
// writer. The helper refuses it at once, and a decoder handed one that has a
// writer refuses it too, whether it holds a whole file or reading would wait.
void TestDecoderPlugins::refusesWhatIsNotARegularFile_data()
{
    refusesWhatIsNotAudio_data();
}

void TestDecoderPlugins::refusesWhatIsNotARegularFile()
{
    QFETCH(QString, decoder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifoPath = dir.filePath(QStringLiteral("fifo.mp3"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);

    QFile fifo(fifoPath);
    QVERIFY(!MediaFile::openReadOnly(fifo));
    QVERIFY(!fifo.isOpen());
    QFile folder(dir.path());
    QVERIFY(!MediaFile::openReadOnly(folder));
    QFile missing(dir.filePath(QStringLiteral("missing.mp3")));
    QVERIFY(!MediaFile::openReadOnly(missing));
    QFile regular(fixturePath(QStringLiteral("wav-id3.wav")));
    QVERIFY(MediaFile::openReadOnly(regular));
    QVERIFY(MediaFile::readsRegularFile(&regular));

    std::unique_ptr<AudioDecoder> audio(factory_->create(decoder));
    AudioFormat required;
    audio->setRequiredFormat(&required);
    audio->setRequiredFormatEnabled(true);
    const QByteArray name = QFile::encodeName(fifoPath);

    // A FIFO holding a whole small file whose writer has gone could be read
    // to its end; the decoder refuses it all the same, without reading.
    {
        const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writer >= 0);
        const QByteArray bytes = regular.readAll();
        QVERIFY(bytes.size() > 0);
        QCOMPARE(::write(writer, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(writer);
        QVERIFY(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK) == 0);
        QFile device;
        QVERIFY(device.open(reader, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QVERIFY(!MediaFile::readsRegularFile(&device));
        QVERIFY(!audio->open(fifoPath, &device));
        const QByteArray unread = device.readAll();
        QCOMPARE(unread.size(), bytes.size());
        QVERIFY(unread == bytes);
    }

    // One whose writer stays, with nothing written: reading would wait.
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(writer >= 0);
    QVERIFY(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK) == 0);
    QFile device;
    QVERIFY(device.open(reader, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QVERIFY(!MediaFile::readsRegularFile(&device));
    QVERIFY(!audio->open(fifoPath, &device));
    ::close(writer);
}

void TestDecoderPlugins::opensNoOtherFilesThanTheMedia_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    // A playlist and a concatenation list that FFmpeg recognises by their
    // text, naming a real audio file beside them.
    QTest::newRow("HLS playlist") << "playlist.mp3"
                                  << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                                                "#EXTINF:1.5,\nsegment.mp3\n#EXT-X-ENDLIST\n");
    QTest::newRow("concatenation list")
            << "list.mp3" << QByteArray("ffconcat version 1.0\nfile 'segment.mp3'\n");
}

void TestDecoderPlugins::opensNoOtherFilesThanTheMedia()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);

    // Media files are untrusted: one must not make the decoder read other
    // files, or reach the network, on its behalf.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("mp3-id3v2.mp3")),
                        dir.filePath(QStringLiteral("segment.mp3"))));
    const QString path = dir.filePath(name);
    QVERIFY(VelloraTest::writeFile(path, text));
    OpenedDecoder opened;
    openDecoder(opened, factory_->create(QStringLiteral("libav")), path);
    QVERIFY(!opened.opened);
}

void TestDecoderPlugins::opensOnlyReadableDevices_data()
{
    refusesWhatIsNotAudio_data();
}

void TestDecoderPlugins::opensOnlyReadableDevices()
{
    QFETCH(QString, decoder);
    const QString path = fixturePath(QStringLiteral("wav-id3.wav"));

    std::unique_ptr<AudioDecoder> closedFile(factory_->create(decoder));
    AudioFormat required;
    closedFile->setRequiredFormat(&required);
    closedFile->setRequiredFormatEnabled(true);
    QFile file(path);
    QVERIFY(!closedFile->open(path, &file));
    QVERIFY(!closedFile->open(path, nullptr));

    // Any readable device will do, not only files.
    QByteArray bytes = VelloraTest::readFile(path);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(closedFile->open(QString(), &buffer));
    QCOMPARE(samples16(decodeAll(closedFile.get()).bytes).size(), toneFrames * 2);
}

void TestDecoderPlugins::opensAgainOnAnotherFile_data()
{
    refusesWhatIsNotAudio_data();
}

void TestDecoderPlugins::opensAgainOnAnotherFile()
{
    QFETCH(QString, decoder);

    std::unique_ptr<AudioDecoder> reused(factory_->create(decoder));
    AudioFormat required;
    reused->setRequiredFormat(&required);
    reused->setRequiredFormatEnabled(true);
    QFile first(fixturePath(QStringLiteral("vorbis.ogg")));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(reused->open(first.fileName(), &first));
    char buffer[400];
    QCOMPARE(reused->read(buffer, 100), 100);

    QFile second(fixturePath(QStringLiteral("flac-picture.flac")));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QVERIFY(reused->open(second.fileName(), &second));
    QCOMPARE(reused->position(), 0);
    QCOMPARE(samples16(decodeAll(reused.get()).bytes).size(), toneFrames * 2);

    // A failed open leaves nothing of the file before.
    QFile third(fixturePath(QStringLiteral("not-audio.mp3")));
    QVERIFY(third.open(QIODevice::ReadOnly));
    QVERIFY(!reused->open(third.fileName(), &third));
    QCOMPARE(reused->read(buffer, 100), 0);
    QCOMPARE(reused->length(), -1);
}

VELLORA_TEST_MAIN(TestDecoderPlugins)
#include "tst_decoderplugins.moc"
