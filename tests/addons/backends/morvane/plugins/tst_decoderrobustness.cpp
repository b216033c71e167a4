#include "audiotestsources.h"
#include "damagedcopies.h"
#include "decoderplugintestsupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QRandomGenerator>

using namespace DecoderPluginTest;
using namespace VelloraTest;

namespace {

// Copies of a file as they turn up on a phone: cut off at many lengths, with
// header fields set to their largest value or to zero (absurd sizes, rates,
// counts and offsets), and with random bytes over random places and over the
// whole header. The random damage comes from a fixed seed, so every run
// tries the same copies.
QList<DamagedCopy> damagedCopies(const QByteArray &original, quint32 seed)
{
    QList<DamagedCopy> copies;
    const qsizetype size = original.size();

    QList<qsizetype> lengths{ 0, 1, 2, 4, 8, 12, 16, 32, 44, 64, 128, 256, 512, 1024, 4096 };
    lengths << size / 4 << size / 2 << size * 3 / 4 << size - 100 << size - 1;
    appendCutCopies(&copies, original, lengths);

    // Every four bytes of the headers, then a sparser walk over the rest,
    // where frame headers, Ogg pages and MP4 atoms lie.
    appendOverwrittenFields(&copies, original, 96, 509, false);

    QRandomGenerator random(seed);
    appendRandomRuns(&copies, original, random, 32, QStringLiteral("random bytes %1"));
    for (int i = 0; i < 4; ++i) {
        copies.append({ QStringLiteral("random header %1").arg(i),
                        overwritten(original, 0, randomBytes(random, 64)) });
    }
    copies.append({ QStringLiteral("all random"), randomBytes(random, size) });
    return copies;
}

// The tagged fixtures, each in its own format. The frame-exact decoder
// fixtures (their formats are among these already) are left out to keep this
// slow test from growing; their decoding is tested on its own.
QStringList audioFixtures()
{
    QStringList files = QDir(QStringLiteral(VELLORA_AUDIO_FIXTURES))
                                .entryList({ QStringLiteral("*.mp3"), QStringLiteral("*.ogg"),
                                             QStringLiteral("*.opus"), QStringLiteral("*.flac"),
                                             QStringLiteral("*.oga"), QStringLiteral("*.m4a"),
                                             QStringLiteral("*.wma"), QStringLiteral("*.wav"),
                                             QStringLiteral("*.aiff"), QStringLiteral("*.wv"),
                                             QStringLiteral("*.mpc") },
                                           QDir::Files, QDir::Name);
    files.removeIf([](const QString &file) {
        return file.startsWith(QLatin1String("gapless-"))
                || file == QLatin1String("mp3-absurd-xing-length.mp3");
    });
    return files;
}

// A seed that depends on the file name only, the same in every run.
quint32 seedFor(const QString &name)
{
    quint32 hash = 2166136261u;
    for (QChar c : name)
        hash = (hash ^ c.unicode()) * 16777619u;
    return hash;
}

} // namespace

class TestDecoderRobustness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void damagedFilesDecodeOrFailCleanly_data();
    void damagedFilesDecodeOrFailCleanly();
    void cutFileEndsEarlyAndCleanly_data();
    void cutFileEndsEarlyAndCleanly();
    void absurdRateInHeaderIsRefused_data();
    void absurdRateInHeaderIsRefused();

private:
    std::unique_ptr<DecoderFactory> factory_;
};

void TestDecoderRobustness::initTestCase()
{
    factory_ = std::make_unique<DecoderFactory>();
    QCOMPARE(factory_->manager()->count(), 2);
}

void TestDecoderRobustness::damagedFilesDecodeOrFailCleanly_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("file");
    const QStringList files = audioFixtures();
    QCOMPARE(files.size(), 19);
    // Every decoder gets every file: one that does not read a format still
    // parses its bytes while it tells.
    for (const char *decoder : { "libav", "native" }) {
        for (const QString &file : files)
            QTest::addRow("%s %s", decoder, qPrintable(file)) << decoder << file;
    }
}

void TestDecoderRobustness::damagedFilesDecodeOrFailCleanly()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);

    const QByteArray original = VelloraTest::readFile(fixturePath(file));
    QVERIFY(!original.isEmpty());
    const AudioFormat required;
    // Decoding stops here: ten times what any damaged copy of a 1.5 s file
    // can hold at the lowest rate a decoder accepts. Reaching it means the
    // decoder does not come to an end.
    const qint64 maxSamples = qint64(required.sampleRate) * required.channels * 60;
    int opened = 0;

    // Each copy is read from a file of the original's name, as the engine
    // reads media.
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    const QList<DamagedCopy> copies = damagedCopies(original, seedFor(file));
    for (const DamagedCopy &copy : copies) {
        const QByteArray context = (file + QStringLiteral(", ") + copy.label).toUtf8();
        // A new file for every copy: one truncated and written again is
        // written out to the disk when it is closed (ext4 does so for files
        // replaced in place), and the next truncation waits for that write.
        QFile::remove(path);
        QVERIFY(VelloraTest::writeFile(path, copy.bytes));

        OpenedDecoder audio;
        openDecoder(audio, factory_->create(decoder), path, required);
        QVERIFY(audio.decoder);
        if (!audio.opened) {
            // Refused: nothing to read, and the decoder is still usable.
            char buffer[16];
            QVERIFY2(audio.decoder->read(buffer, 4) == 0, context.constData());
            continue;
        }
        ++opened;
        QVERIFY2(audio.decoder->outputFormat() == required, context.constData());

        const Decoded decoded =
                decodeAll(audio.decoder.get(), 4410, maxSamples, DecodedAudio::Counted);
        QVERIFY2(!decoded.capped, context.constData());
        QVERIFY2(!decoded.overlongRead, context.constData());
        QVERIFY2(!decoded.positionWentBack, context.constData());
        QVERIFY2(decoded.eofSignals == 1, context.constData());
        QVERIFY2(decoded.byteCount % (qint64(required.sampleSize) * required.channels) == 0,
                 context.constData());

        // Seeking in damaged audio lands somewhere and reading goes on to
        // an end.
        if (audio.decoder->isSeekable()) {
            audio.decoder->seek(500);
            QVERIFY2(audio.decoder->position() >= 0, context.constData());
            const Decoded rest =
                    decodeAll(audio.decoder.get(), 4410, maxSamples, DecodedAudio::Counted);
            QVERIFY2(!rest.capped, context.constData());
            QVERIFY2(!rest.overlongRead, context.constData());
        }
    }
    // Most copies of a file the decoder reads are damaged only in part (the
    // last byte cut off, a bad byte in the audio); a decoder that refused
    // them all would not be tested here.
    OpenedDecoder undamaged;
    openDecoder(undamaged, factory_->create(decoder), fixturePath(file), required);
    if (undamaged.opened)
        QVERIFY(opened > 0);
}

void TestDecoderRobustness::cutFileEndsEarlyAndCleanly_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("decoder");
    QTest::newRow("wav") << "wav-id3.wav"
                         << "libav";
    QTest::newRow("flac") << "flac-picture.flac"
                          << "libav";
    QTest::newRow("mp3") << "mp3-id3v2.mp3"
                         << "libav";
    // FFmpeg looks for the chunks after the audio and gives up on a cut AIFF
    // file; libsndfile plays what is there.
    QTest::newRow("aiff") << "aiff-id3.aiff"
                          << "native";
}

void TestDecoderRobustness::cutFileEndsEarlyAndCleanly()
{
    QFETCH(QString, file);
    QFETCH(QString, decoder);

    // The first half of a file is the first half of the audio, ended where
    // the bytes end, although the header promises more. The decoders are
    // tried in the engine's order.
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    const QByteArray bytes = VelloraTest::readFile(fixturePath(file));
    QVERIFY(VelloraTest::writeFile(path, bytes.left(bytes.size() / 2)));
    OpenedDecoder audio;
    QString taken;
    for (const QString &name : { QStringLiteral("libav"), QStringLiteral("native") }) {
        openDecoder(audio, factory_->create(name), path);
        if (audio.opened) {
            taken = name;
            break;
        }
    }
    QCOMPARE(taken, decoder);
    QVERIFY(audio.decoder->length() == -1 || audio.decoder->length() <= 1800);

    const Decoded decoded = decodeAll(audio.decoder.get());
    QCOMPARE(decoded.eofSignals, 1);
    const QList<qint16> samples = samples16(decoded.bytes);
    const qint64 frames = samples.size() / 2;
    QVERIFY2(frames > 66150 / 5 && frames < 66150 * 3 / 4, qPrintable(QString::number(frames)));
    QVERIFY(rms(channel(samples, 0, frames / 4, frames / 2)) > 10000.0);
}

void TestDecoderRobustness::absurdRateInHeaderIsRefused_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<quint32>("rate");
    for (const char *decoder : { "libav", "native" }) {
        QTest::addRow("%s 1 Hz", decoder) << decoder << 1u;
        QTest::addRow("%s 999 Hz", decoder) << decoder << 999u;
        QTest::addRow("%s 2^31 - 1 Hz", decoder) << decoder << 2147483647u;
    }
}

void TestDecoderRobustness::absurdRateInHeaderIsRefused()
{
    QFETCH(QString, decoder);
    QFETCH(quint32, rate);

    // A WAVE header may claim any rate; at 1 Hz every second of samples would
    // become 12 hours of audio at the engine's rate. No audio file is made at
    // such rates, so the decoders take them for damage.
    QList<qint16> samples;
    for (int i = 0; i < 8000; ++i)
        samples.append(qint16((i % 100) * 100));
    QByteArray bytes = waveFile(8000, 1, samples);
    char field[4];
    qToLittleEndian<quint32>(rate, field);
    bytes = overwritten(bytes, 24, QByteArray(field, 4));
    QBuffer device(&bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));

    std::unique_ptr<AudioDecoder> audio(factory_->create(decoder));
    const AudioFormat required;
    audio->setRequiredFormat(&required);
    audio->setRequiredFormatEnabled(true);
    QVERIFY(!audio->open(QStringLiteral("absurd.wav"), &device));
    char buffer[16];
    QCOMPARE(audio->read(buffer, 4), 0);
}

VELLORA_TEST_MAIN(TestDecoderRobustness)
#include "tst_decoderrobustness.moc"
