#pragma once

#include "graph/audiodecoder.h"
#include "graph/audioformat.h"
#include "graph/mediafile.h"
#include "plugins/morvanepluginmanager.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtEndian>

#include <cmath>
#include <memory>

// The decoder plug-ins as the build made them, and decoding whole files with
// them the way the engine does.
namespace DecoderPluginTest {

// The folder the build puts the decoder plug-ins in ("morvane" below the
// build tree's plug-in directory).
inline QString builtPluginFolder()
{
    return QStringLiteral(VELLORA_DECODER_PLUGIN_DIR);
}

inline QString builtPlugin(const QString &decoderName)
{
    return decoderName == QLatin1String("libav") ? QStringLiteral(VELLORA_LIBAV_PLUGIN)
                                                 : QStringLiteral(VELLORA_NATIVE_PLUGIN);
}

inline QString fixturePath(const QString &name)
{
    return QStringLiteral(VELLORA_AUDIO_FIXTURES "/") + name;
}

// While it lives, Qt's library paths are `paths` only, so a plug-in manager
// looks below "morvane" in each of them and nowhere else (the configured
// plug-in directory stays empty in a test process).
class LibraryPathsOverride
{
public:
    explicit LibraryPathsOverride(const QStringList &paths)
        : saved_(QCoreApplication::libraryPaths())
    {
        QCoreApplication::setLibraryPaths(paths);
    }
    ~LibraryPathsOverride() { QCoreApplication::setLibraryPaths(saved_); }

private:
    QStringList saved_;
};

// Whether the library file is mapped into this process (loaded), by its
// resolved path in /proc/self/maps.
inline bool isMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray canonical = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    return !canonical.isEmpty() && maps.readAll().contains(" " + canonical + "\n");
}

// Library paths under which the manager finds exactly the built plug-ins.
inline QStringList builtPluginLibraryPaths()
{
    QDir folder(builtPluginFolder());
    folder.cdUp();
    return { folder.absolutePath() };
}

// A decoder made by the built plug-in of that name, through a manager that
// sees the built plug-ins only.
class DecoderFactory
{
public:
    DecoderFactory() : paths_(builtPluginLibraryPaths()), manager_(new MorvanePluginManager) { }

    MorvanePluginManager *manager() const { return manager_.get(); }

    AudioDecoder *create(const QString &decoderName) const
    {
        return manager_->createDecoder(manager_->indexOfDecoder(decoderName));
    }

private:
    LibraryPathsOverride paths_;
    std::unique_ptr<MorvanePluginManager> manager_;
};

// One decoder opened on one file as the engine does it: the required format
// set and enabled first, then open() on a file opened read-only, which is the
// decoder's child.
struct OpenedDecoder
{
    std::unique_ptr<AudioDecoder> decoder;
    AudioFormat required;
    bool opened = false;
};

inline void openDecoder(OpenedDecoder &opened, AudioDecoder *decoder, const QString &path,
                        const AudioFormat &required = AudioFormat(), bool requireFormat = true)
{
    opened.decoder.reset(decoder);
    opened.required = required;
    if (!decoder)
        return;
    decoder->setRequiredFormat(&opened.required);
    decoder->setRequiredFormatEnabled(requireFormat);
    auto *file = new QFile(path, decoder);
    file->setObjectName(QStringLiteral("DecoderInputDevice"));
    if (!MediaFile::openReadOnly(*file))
        return;
    opened.opened = decoder->open(path, file);
}

// Everything a decoder delivered until its first short read, in blocks of
// `blockSamples`, with what it said along the way.
struct Decoded
{
    QByteArray bytes; // empty when the audio was only counted
    qint64 byteCount = 0; // all that was delivered, kept or not
    int reads = 0;
    int eofSignals = 0;
    bool overlongRead = false; // a read answered more than it was asked
    bool capped = false; // stopped at maxSamples before the end
    bool positionWentBack = false;
};

// Whether decodeAll() keeps the audio or only counts it. A test that decodes
// thousands of files and looks only at how much came need not keep it:
// AddressSanitizer maps every block above 128 KiB anew and unmaps it when it
// is freed, so a buffer growing to hundreds of kilobytes for every file costs
// page faults and unmapping, which on a busy machine take longer than the
// decoding.
enum class DecodedAudio { Kept, Counted };

inline Decoded decodeAll(AudioDecoder *decoder, int blockSamples = 4410,
                         qint64 maxSamples = 44100LL * 2 * 60,
                         DecodedAudio audio = DecodedAudio::Kept)
{
    Decoded result;
    QSignalSpy eofSpy(decoder, SIGNAL(eof()));
    const int sampleSize = decoder->outputFormat().sampleSize;
    QByteArray block(qsizetype(blockSamples) * sampleSize, Qt::Uninitialized);
    qint64 lastPosition = decoder->position();
    for (;;) {
        if (result.byteCount / sampleSize >= maxSamples) {
            result.capped = true;
            break;
        }
        const int got = decoder->read(block.data(), blockSamples);
        ++result.reads;
        if (got < 0 || got > blockSamples) {
            result.overlongRead = true;
            break;
        }
        result.byteCount += qint64(got) * sampleSize;
        if (audio == DecodedAudio::Kept)
            result.bytes.append(block.constData(), qsizetype(got) * sampleSize);
        const qint64 position = decoder->position();
        if (position < lastPosition)
            result.positionWentBack = true;
        lastPosition = position;
        if (got < blockSamples)
            break;
    }
    result.eofSignals = int(eofSpy.count());
    return result;
}

// A canonical 16-bit PCM WAVE file holding `samples` (interleaved).
inline QByteArray waveFile(int rate, int channels, const QList<qint16> &samples)
{
    QByteArray data;
    for (qint16 sample : samples) {
        char bytes[2];
        qToLittleEndian<qint16>(sample, bytes);
        data.append(bytes, 2);
    }
    QByteArray header;
    auto append32 = [&header](quint32 value) {
        char bytes[4];
        qToLittleEndian<quint32>(value, bytes);
        header.append(bytes, 4);
    };
    auto append16 = [&header](quint16 value) {
        char bytes[2];
        qToLittleEndian<quint16>(value, bytes);
        header.append(bytes, 2);
    };
    header.append("RIFF");
    append32(quint32(36 + data.size()));
    header.append("WAVEfmt ");
    append32(16);
    append16(1); // PCM
    append16(quint16(channels));
    append32(quint32(rate));
    append32(quint32(rate * channels * 2));
    append16(quint16(channels * 2));
    append16(16);
    header.append("data");
    append32(quint32(data.size()));
    return header + data;
}

// The helpers below that go through whole decodes work on the lists' arrays:
// the tests are built without optimisation, where an append() or at() is a
// dozen calls for each sample.

// Interleaved 16-bit little-endian samples as numbers.
inline QList<qint16> samples16(const QByteArray &bytes)
{
    QList<qint16> samples(bytes.size() / 2);
    if (!samples.isEmpty())
        qFromLittleEndian<qint16>(bytes.constData(), samples.size(), samples.data());
    return samples;
}

// What the decoder plug-in delivers for a whole file, as interleaved samples.
inline QList<qint16> decodedSamples(const QString &path,
                                    const QString &decoder = QStringLiteral("native"))
{
    DecoderFactory factory;
    OpenedDecoder opened;
    openDecoder(opened, factory.create(decoder), path);
    if (!opened.opened)
        return {};
    return samples16(decodeAll(opened.decoder.get()).bytes);
}

// One channel of interleaved stereo samples.
inline QList<double> channel(const QList<qint16> &stereo, int which, qsizetype fromFrame = 0,
                             qsizetype frames = -1)
{
    const qsizetype total = stereo.size() / 2;
    const qsizetype end = frames < 0 ? total : qMin(total, fromFrame + frames);
    QList<double> values(qMax(qsizetype(0), end - fromFrame));
    const qint16 *const in = stereo.constData();
    double *out = values.data();
    for (qsizetype frame = fromFrame; frame < end; ++frame)
        *out++ = in[frame * 2 + which];
    return values;
}

inline double rms(const QList<double> &values)
{
    if (values.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (double value : values)
        sum += value * value;
    return std::sqrt(sum / double(values.size()));
}

// Sign changes per second: twice the frequency of a pure tone.
inline double zeroCrossingsPerSecond(const QList<double> &values, int rate)
{
    int crossings = 0;
    const double *const v = values.constData();
    for (qsizetype i = 1; i < values.size(); ++i) {
        if ((v[i - 1] < 0.0) != (v[i] < 0.0))
            ++crossings;
    }
    return values.size() > 1 ? crossings * double(rate) / double(values.size() - 1) : 0.0;
}

// How closely `values` follow a sine of `frequency` Hz that starts at phase 0
// at frame `startFrame`: the normalised correlation, 1.0 for a perfect match
// of shape and phase, 0 for noise or a quarter period off.
inline double sineCorrelation(const QList<double> &values, double frequency, int rate,
                              qint64 startFrame)
{
    double dot = 0.0;
    double valueEnergy = 0.0;
    double sineEnergy = 0.0;
    const double *const v = values.constData();
    for (qsizetype i = 0; i < values.size(); ++i) {
        const double sine = std::sin(2.0 * M_PI * frequency * double(startFrame + i) / rate);
        dot += v[i] * sine;
        valueEnergy += v[i] * v[i];
        sineEnergy += sine * sine;
    }
    if (valueEnergy <= 0.0 || sineEnergy <= 0.0)
        return 0.0;
    return dot / std::sqrt(valueEnergy * sineEnergy);
}

} // namespace DecoderPluginTest
