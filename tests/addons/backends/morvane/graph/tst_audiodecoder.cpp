/*
 * Checks how a decoder plug-in is expected to behave: a small WAVE reader is opened on generated
 * files and must deliver exactly the required format, or be refused by the comparison in
 * tryDecoder. initTestCase writes three files into a temporary directory. One matches the default
 * AudioFormat, and the other two differ in rate or in sample size. Every test opens its decoder
 * through tryDecoder, which sets the required format before open. The decoder is then read, both
 * directly and through OffsetTransform stages, and sought by milliseconds, and the counter samples
 * from waveFile show where each read landed.
 */
#include "graph/audiodecoder.h"
#include "audiotestsources.h"
#include "graph/mediafile.h"
#include "testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

using namespace AudioTest;

namespace {

// A decoder as a plug-in would write one: integer PCM from WAVE files, in the
// file's own format. It does not convert, so a file in another format than the
// required one opens but is refused by the format comparison.
class WaveDecoder : public AudioDecoder
{
public:
    // Reads the RIFF header, then walks the chunks in file order until the data chunk; a format
    // chunk must come before it, and any other chunk is skipped by its declared size. On success
    // the device is left at the first data byte, which read and seek rely on.
    bool open(const QString &localPath, QIODevice *device) override
    {
        localPath_ = localPath;
        device_ = device;
        if (!device_ || !device_->isReadable())
            return false;
        // The 12-byte RIFF header: the tag, a total size that is not checked, and the WAVE form
        // type.
        const QByteArray riff = device_->read(12);
        if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
            return false;
        bool haveFormat = false;
        forever {
            const QByteArray header = device_->read(8);
            if (header.size() < 8)
                return false;
            const QByteArray id = header.left(4);
            const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
            if (id == "data") {
                // A data chunk before any format chunk would leave the frame size unknown, so the
                // file is refused.
                if (!haveFormat)
                    return false;
                dataStart_ = device_->pos();
                // The declared size is clamped to what the device holds and then cut to whole
                // frames; for stereo.wav, 88200 16-bit samples give 176400 bytes, 4 bytes a frame,
                // 44100 frames.
                dataSize_ = qMin<qint64>(size, device_->size() - dataStart_);
                dataSize_ -= dataSize_ % frameSize();
                // Reset so that a later open on the same decoder starts at the beginning and can
                // emit eof again.
                consumed_ = 0;
                eofSent_ = false;
                return true;
            }
            if (id == "fmt ") {
                const QByteArray chunk = device_->read(size);
                // Needs at least the 16 bytes of the PCM layout read below, and format tag 1; any
                // other tag refuses the file.
                if (chunk.size() < 16 || qFromLittleEndian<quint16>(chunk.constData()) != 1)
                    return false;
                // Fields at byte 2 (channels), 4 (rate) and 14 (bits per sample) of the chunk;
                // 8-bit WAVE samples are unsigned, wider ones signed.
                const int bits = qFromLittleEndian<quint16>(chunk.constData() + 14);
                outputFormat_.channels = qFromLittleEndian<quint16>(chunk.constData() + 2);
                outputFormat_.sampleRate = qFromLittleEndian<qint32>(chunk.constData() + 4);
                outputFormat_.sampleSize = bits / 8;
                outputFormat_.sampleType =
                        bits == 8 ? AudioFormat::UnSignedInt : AudioFormat::SignedInt;
                outputFormat_.byteOrder = AudioFormat::LittleEndian;
                // The two flags are not in a WAVE file, so they are copied from the required
                // format; with required_ set before open, as tryDecoder does, only rate, size,
                // channels, type and byte order can make the comparison fail.
                if (required_) {
                    outputFormat_.flag1 = required_->flag1;
                    outputFormat_.flag2 = required_->flag2;
                }
                // Zero channels or fewer than 8 bits give a frame size of 0, which the trim at the
                // data chunk and the division in bytesToMs cannot take.
                if (frameSize() <= 0 || outputFormat_.sampleRate <= 0)
                    return false;
                haveFormat = true;
            } else if (device_->skip(size) != size) {
                return false;
            }
            if (size & 1)
                device_->skip(1);
        }
    }

    void setRequiredFormat(const AudioFormat *format) override { required_ = format; }
    const AudioFormat *requiredFormat() const override { return required_; }
    bool isRequiredFormatEnabled() const override { return requiredEnabled_; }
    void setRequiredFormatEnabled(bool enabled) override { requiredEnabled_ = enabled; }

    // Takes a count of samples, not frames, turns it into bytes, caps it by what is left of the
    // data chunk and returns the samples actually read. eof is emitted once, in the read that
    // consumes the last byte, and later reads return 0 without emitting again.
    int read(char *buffer, int samples) override
    {
        if (!device_ || dataSize_ <= 0)
            return 0;
        const qint64 wanted =
                qMin<qint64>(qint64(samples) * outputFormat_.sampleSize, dataSize_ - consumed_);
        // A device error of -1 counts as nothing read.
        const qint64 got = qMax<qint64>(device_->read(buffer, wanted), 0);
        consumed_ += got;
        if (consumed_ >= dataSize_ && !eofSent_) {
            eofSent_ = true;
            emit eof();
        }
        return int(got / outputFormat_.sampleSize);
    }

    bool isSeekable() const override { return device_ && !device_->isSequential(); }

    // Converts milliseconds to a frame, then to a byte offset clamped to the data chunk: 500 ms at
    // 44100 Hz is frame 22050, byte 88200 for 16-bit stereo.
    void seek(qint64 ms) override
    {
        if (!isSeekable())
            return;
        const qint64 frame = ms * outputFormat_.sampleRate / 1000;
        consumed_ = qBound<qint64>(0, frame * frameSize(), dataSize_);
        device_->seek(dataStart_ + consumed_);
    }

    qint64 position() const override { return bytesToMs(consumed_); }
    qint64 length() const override { return device_ ? bytesToMs(dataSize_) : -1; }

    // Public so the tests can check the path that was handed to open.
    QString localPath_;

private:
    int frameSize() const { return outputFormat_.sampleSize * outputFormat_.channels; }
    // Divides by the frame size before scaling, so a partial frame counts as nothing: 176400 bytes
    // / 4 = 44100 frames, × 1000 / 44100 = 1000 ms.
    qint64 bytesToMs(qint64 bytes) const
    {
        return bytes / frameSize() * 1000 / outputFormat_.sampleRate;
    }

    // Not owned; open reads it, so it must be set before open for its flags to be taken.
    const AudioFormat *required_ = nullptr;
    bool requiredEnabled_ = false;
    QIODevice *device_ = nullptr;
    qint64 dataStart_ = 0;
    // Bytes in the data chunk after clamping and trimming to whole frames; 0 before any successful
    // open, which makes read return 0.
    qint64 dataSize_ = 0;
    qint64 consumed_ = 0;
    bool eofSent_ = false;
};

// A PCM WAVE file of counter samples, with a chunk before the data that a
// reader must step over.
QByteArray waveFile(int rate, int channels, int bits, qint64 samples)
{
    const QByteArray data = counterBytes(0, samples, bits / 8);
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    // The 16-byte PCM format chunk: tag 1, channels, rate, bytes per second, bytes per frame and
    // bits per sample.
    QByteArray fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8)
            + le16(channels * bits / 8) + le16(bits);
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(fmt.size()) + fmt;
    // A LIST chunk of odd size 5 followed by one pad byte, so a reader must honour both the
    // declared size and the even padding to find the data chunk.
    body += QByteArray("LIST") + le32(5) + QByteArray("INFOx") + QByteArray(1, 0);
    body += QByteArray("data") + le32(data.size()) + data;
    // The RIFF size counts everything after its own 8-byte header.
    return "RIFF" + le32(body.size()) + body;
}

} // namespace

class TestAudioDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void acceptedWhenItDeliversTheRequiredFormat();
    void refusedInAnyOtherFormat_data();
    void refusedInAnyOtherFormat();
    void decodesThroughTheGraph();
    void seeksInMilliseconds();

private:
    // The engine's steps before it uses a decoder: required format, enabled,
    // open on a device opened read-only; then the format must match exactly.
    bool tryDecoder(WaveDecoder &decoder, QFile &file);

    QTemporaryDir dir_;
    // A default AudioFormat, which the format tests show equals AudioFormat::engineDefault(); a
    // decoder is accepted only if its output equals it exactly.
    const AudioFormat required_{};
};

void TestAudioDecoder::initTestCase()
{
    QVERIFY(dir_.isValid());
    // 88200 samples of 16-bit stereo at 44100 Hz make one second, 176400 data bytes; the other two
    // files differ only in rate or in sample size.
    QVERIFY(VelloraTest::writeFile(dir_.filePath("stereo.wav"), waveFile(44100, 2, 16, 88200)));
    QVERIFY(VelloraTest::writeFile(dir_.filePath("48k.wav"), waveFile(48000, 2, 16, 96000)));
    QVERIFY(VelloraTest::writeFile(dir_.filePath("8bit.wav"), waveFile(44100, 2, 8, 88200)));
}

bool TestAudioDecoder::tryDecoder(WaveDecoder &decoder, QFile &file)
{
    // The required format goes in before open, because open copies its flags into the output
    // format.
    decoder.setRequiredFormat(&required_);
    decoder.setRequiredFormatEnabled(true);
    if (!MediaFile::openReadOnly(file))
        return false;
    // Open can succeed and the decoder still be refused; the refusal tests read its state
    // afterwards to tell the two apart.
    return decoder.open(file.fileName(), &file) && decoder.outputFormat() == required_;
}

void TestAudioDecoder::acceptedWhenItDeliversTheRequiredFormat()
{
    WaveDecoder decoder;
    QFile file(dir_.filePath("stereo.wav"));
    QVERIFY(tryDecoder(decoder, file));
    QCOMPARE(decoder.outputFormat(), AudioFormat::engineDefault());
    QCOMPARE(decoder.requiredFormat(), &required_);
    QVERIFY(decoder.isRequiredFormatEnabled());
    QCOMPARE(decoder.localPath_, file.fileName());
    // stereo.wav holds 44100 frames, so its length is 1000 ms.
    QCOMPARE(decoder.length(), qint64(1000));
}

void TestAudioDecoder::refusedInAnyOtherFormat_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<AudioFormat>("delivered");

    AudioFormat rate48k;
    rate48k.sampleRate = 48000;
    AudioFormat eightBits;
    eightBits.sampleSize = 1;
    eightBits.sampleType = AudioFormat::UnSignedInt;
    AudioFormat mono8k;
    mono8k.sampleRate = 8000;
    mono8k.channels = 1;

    QTest::newRow("48000 Hz") << QStringLiteral("48k.wav") << rate48k;
    QTest::newRow("8 bits") << QStringLiteral("8bit.wav") << eightBits;
    // Fields not set here keep their defaults, so this row expects a 16-bit, 8000 Hz mono file.
    QTest::newRow("8000 Hz mono fixture")
            << QStringLiteral(VELLORA_AUDIO_FIXTURES "/wav-id3.wav") << mono8k;
}

void TestAudioDecoder::refusedInAnyOtherFormat()
{
    QFETCH(QString, path);
    QFETCH(AudioFormat, delivered);

    WaveDecoder decoder;
    // absoluteFilePath leaves an absolute path as it is, so the fixture row can name a file
    // outside the temporary directory.
    QFile file(QDir(dir_.path()).absoluteFilePath(path));
    QVERIFY(!tryDecoder(decoder, file));
    // It opened the file; only the format comparison refused it.
    QVERIFY(decoder.length() > 0);
    // The delivered format keeps the flags of the required one, because open copied them, so only
    // the file's own fields differ.
    QCOMPARE(decoder.outputFormat(), delivered);
}

// A decoder is read like any source: through transforms, with a short read
// only at the end, and it says once that its data is exhausted.
void TestAudioDecoder::decodesThroughTheGraph()
{
    // Owned as in the engine: the device by the decoder, the decoder by the
    // stage that reads it.
    OffsetTransform trimmed;
    // Parented to the stage on the stack, the decoder and its child file are deleted with that
    // stage at the end of the test.
    auto *decoder = new WaveDecoder;
    decoder->setParent(&trimmed);
    auto *file = new QFile(dir_.filePath("stereo.wav"), decoder);
    QVERIFY(tryDecoder(*decoder, *file));

    // The spy below finds the signal by its name, so its presence is checked first.
    QVERIFY(AudioDecoder::staticMetaObject.indexOfSignal("eof()") >= 0);
    QSignalSpy eof(decoder, SIGNAL(eof()));
    QVERIFY(eof.isValid());

    trimmed.setSource(decoder);
    OffsetTransform graph(3);
    graph.setSource(&trimmed);
    QCOMPARE(graph.outputFormat(), required_);

    // 509 does not divide 88200: 173 full reads leave 143, so the last read is short.
    QByteArray buffer(qsizetype(509) * 2, Qt::Uninitialized);
    int pulled = 0;
    int n;
    // Every full read must begin with the next counter value plus 3 and must not yet have raised
    // eof.
    while ((n = graph.read(buffer.data(), 509)) == 509) {
        QCOMPARE(sample16(buffer.constData(), 0), qint16(pulled + 3));
        pulled += n;
        QCOMPARE(eof.count(), 0);
    }
    pulled += n;
    QCOMPARE(pulled, 88200);
    QCOMPARE(n, 88200 % 509);
    QCOMPARE(sample16(buffer.constData(), n - 1), qint16(88199 + 3));
    // eof arrives with the short read, exactly once, and a further read neither returns data nor
    // repeats it.
    QCOMPARE(eof.count(), 1);
    QCOMPARE(graph.read(buffer.data(), 509), 0);
    QCOMPARE(eof.count(), 1);
    // All 176400 bytes consumed make 1000 ms.
    QCOMPARE(graph.position(), qint64(1000));
}

void TestAudioDecoder::seeksInMilliseconds()
{
    WaveDecoder decoder;
    QFile file(dir_.filePath("stereo.wav"));
    QVERIFY(tryDecoder(decoder, file));
    OffsetTransform graph;
    graph.setSource(&decoder);

    QVERIFY(graph.isSeekable());
    // 500 ms is frame 22050, byte 88200, sample 44100 of the interleaved counter.
    graph.seek(500);
    QCOMPARE(graph.position(), qint64(500));
    QByteArray buffer(4, Qt::Uninitialized);
    QCOMPARE(graph.read(buffer.data(), 2), 2);
    // The counter keeps only its low 16 bits, so sample 44100 reads back as qint16(44100 &
    // 0xffff).
    QCOMPARE(sample16(buffer.constData(), 0), qint16(44100 & 0xffff));
    QCOMPARE(sample16(buffer.constData(), 1), qint16(44101 & 0xffff));
}

VELLORA_TEST_MAIN(TestAudioDecoder)
#include "tst_audiodecoder.moc"
