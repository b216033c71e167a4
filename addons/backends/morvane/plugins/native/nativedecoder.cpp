#include "nativedecoder.h"

#include "graph/mediafile.h"

#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

const sf_count_t blockFrames = 1024;
const size_t resampledFrames = 4096;

// File frames decoded before a seek's target and dropped, so that the target
// is decoded as in a decode from the start. A lossy codec rebuilds a frame
// from the ones before it: a Vorbis block overlaps the previous one and is
// up to 8192 samples long, and an MP3 frame takes bits from the frames
// before it (up to 511 bytes, several frames at the lowest bit rates) and
// overlaps the previous one. Opus asks for 80 ms (3840 samples), which
// libsndfile already decodes on its own. Lossless formats need none, but
// it costs them only a few kilobytes read, and one rule for all cannot
// leave out a format that needs it.
const sf_count_t codecPrerollFrames = 8192;

// Damaged float files may hold anything, NaN included.
template<typename Sample>
inline Sample finiteOrSilence(Sample value)
{
    return std::isfinite(value) ? value : Sample(0);
}

template<typename T>
inline void store(T value, char *to, bool bigEndian)
{
    if (bigEndian)
        qToBigEndian<T>(value, to);
    else
        qToLittleEndian<T>(value, to);
}

qint64 framesToMs(qint64 frames, qint64 rate)
{
    // In two steps, since a damaged header may claim nearly 2^63 frames.
    return frames / rate * 1000 + frames % rate * 1000 / rate;
}

// libsndfile tells no bit rate; a compressed stream's length is weighed
// against the lowest rate its format has (8 kbit/s for MPEG audio), which
// still keeps a header's claim of years down to what the bytes can hold.
// Uncompressed formats get their length from the data's own size.
qint64 lowestBitRate(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_MPEG:
        return 8000;
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
        return 1000;
    default:
        return 0;
    }
}

qint64 msToFrames(qint64 ms, qint64 rate)
{
    return ms / 1000 * rate + ms % 1000 * rate / 1000;
}

quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// Whether an MPEG audio stream states how many frames it holds: a Xing or
// Info header (the one LAME writes) with a frame count, in the first frame
// after the ID3v2 tags, as mpg123 reads it. Without one, libsndfile's length
// is mpg123's guess from the first frame's bit rate and the file's size,
// and libsndfile stops reading where the guess ends. Reads from `device`
// and leaves it where it was.
bool mpegStreamStatesItsFrames(QIODevice *device)
{
    const qint64 saved = device->pos();
    qint64 at = 0;
    // ID3v2 tags: "ID3", version, flags, the size in 4 bytes of 7 bits,
    // and a footer of 10 bytes more when flag 0x10 is set.
    for (int tag = 0; tag < 4 && device->seek(at); ++tag) {
        const QByteArray header = device->read(10);
        if (header.size() < 10 || !header.startsWith("ID3"))
            break;
        qint64 size = 0;
        for (qsizetype i = 6; i < 10; ++i)
            size = size << 7 | (uchar(header.at(i)) & 0x7f);
        at += 10 + size + ((uchar(header.at(5)) & 0x10) ? 10 : 0);
    }

    // Taggers may leave some padding after the tag; mpg123 looks past it
    // for the first frame, a little way.
    const qsizetype searched = 4096;
    const qsizetype frameHead = 4 + 2 + 32 + 12;
    const QByteArray bytes = device->seek(at) ? device->read(searched + frameHead) : QByteArray();
    device->seek(saved);
    for (qsizetype i = 0; i + frameHead <= bytes.size() && i < searched; ++i) {
        const auto b1 = uchar(bytes.at(i + 1));
        const auto b2 = uchar(bytes.at(i + 2));
        const int version = (b1 >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int layer = (b1 >> 1) & 3; // 1 Layer III
        if (uchar(bytes.at(i)) != 0xff || (b1 & 0xe0) != 0xe0 || version == 1 || layer != 1
            || (b2 >> 4) == 15 || ((b2 >> 2) & 3) == 3) {
            continue;
        }
        // The header sits where the side information ends, after a CRC when
        // the frame has one.
        const bool mono = (uchar(bytes.at(i + 3)) >> 6) == 3;
        const qsizetype sideInformation = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const qsizetype tag = i + 4 + ((b1 & 1) ? 0 : 2) + sideInformation;
        const QByteArray name = bytes.mid(tag, 4);
        const bool framesGiven = (bigEndian32(bytes, tag + 4) & 1) != 0;
        return (name == "Xing" || name == "Info") && framesGiven && bigEndian32(bytes, tag + 8) > 0;
    }
    return false;
}

} // namespace

NativeDecoder::NativeDecoder(QObject *parent) : BufferedDecoder(parent) { }

NativeDecoder::~NativeDecoder()
{
    close();
}

bool NativeDecoder::isOpen() const
{
    return file_;
}

void NativeDecoder::close()
{
    if (resampler_) {
        soxr_delete(resampler_);
        resampler_ = nullptr;
    }
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    device_ = nullptr;
    view_.reset();
    info_ = SF_INFO{};
    clearOutput();
    skipFrames_ = 0;
}

bool NativeDecoder::setOutput(const AudioFormat &format)
{
    if (!canDeliver(format))
        return false;
    setOutputFormat(format);
    return true;
}

bool NativeDecoder::open(const QString &localPath, QIODevice *device)
{
    Q_UNUSED(localPath); // libsndfile tells the formats apart by their bytes
    close();
    // A FIFO or a device would keep the first read waiting.
    if (!device || !device->isReadable() || !MediaFile::readsRegularFile(device))
        return false;
    view_ = MpegStreamView::withoutStrays(device);
    device_ = view_ ? view_.get() : device;

    SF_VIRTUAL_IO io{ &NativeDecoder::deviceLength, &NativeDecoder::seekDevice,
                      &NativeDecoder::readDevice, &NativeDecoder::writeDevice,
                      &NativeDecoder::tellDevice };
    file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    if (!file_ || info_.channels < 1 || info_.channels > maximumChannels
        || info_.samplerate < minimumRate || info_.samplerate > maximumRate) {
        close();
        return false;
    }
    // An MPEG stream that does not state its length would be cut where
    // libsndfile's guess of it ends (a VBR file to a fraction of it when its
    // first frame has a high bit rate), and its length would be wrong: libav
    // plays it to its end.
    if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG
        && !mpegStreamStatesItsFrames(device_)) {
        close();
        return false;
    }

    const AudioFormat format = formatToDeliver(info_.samplerate, info_.channels);
    if (!setOutput(format)) {
        close();
        return false;
    }

    if (info_.samplerate != format.sampleRate) {
        soxr_error_t error = nullptr;
        // In double precision, and handing out doubles: then a resampler
        // started again after a seek computes the very samples of the one
        // that ran from the start (in single precision the two differ in
        // the last bits everywhere, and one or two 16-bit samples in a
        // thousand by one).
        const soxr_io_spec_t ioSpec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_DOUBLE_PRECISION);
        resampler_ = soxr_create(info_.samplerate, format.sampleRate, unsigned(format.channels),
                                 &error, &ioSpec, &quality, nullptr);
        if (error || !resampler_) {
            close();
            return false;
        }
    }

    if (info_.frames > 0 && info_.frames != std::numeric_limits<sf_count_t>::max()) {
        lengthMs_ = lengthTheBytesHold(framesToMs(info_.frames, info_.samplerate), device_->size(),
                                       lowestBitRate(info_.format));
    }

    if (!decodesFirstAudio()) {
        close();
        return false;
    }
    return true;
}

sf_count_t NativeDecoder::deviceLength(void *userData)
{
    return static_cast<NativeDecoder *>(userData)->device_->size();
}

sf_count_t NativeDecoder::seekDevice(sf_count_t offset, int whence, void *userData)
{
    QIODevice *device = static_cast<NativeDecoder *>(userData)->device_;
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = device->pos();
        break;
    case SEEK_END:
        base = device->size();
        break;
    default:
        return -1;
    }
    // Offsets come from the file and may be anything.
    sf_count_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || !device->seek(target))
        return -1;
    return target;
}

sf_count_t NativeDecoder::readDevice(void *data, sf_count_t count, void *userData)
{
    if (count <= 0)
        return 0;
    const qint64 read =
            static_cast<NativeDecoder *>(userData)->device_->read(static_cast<char *>(data), count);
    return qMax<qint64>(read, 0);
}

sf_count_t NativeDecoder::writeDevice(const void *data, sf_count_t count, void *userData)
{
    Q_UNUSED(data);
    Q_UNUSED(count);
    Q_UNUSED(userData);
    return 0;
}

sf_count_t NativeDecoder::tellDevice(void *userData)
{
    return static_cast<NativeDecoder *>(userData)->device_->pos();
}

void NativeDecoder::decodeStep()
{
    const int inChannels = info_.channels;
    const int outChannels = outputFormat_.channels;
    fileBlock_.resize(size_t(blockFrames) * size_t(inChannels));
    const sf_count_t frames = sf_readf_float(file_, fileBlock_.data(), blockFrames);
    if (frames <= 0) {
        drainResampler();
        finished_ = true;
        return;
    }

    const size_t count = size_t(frames);
    const float *mapped = fileBlock_.data();
    if (inChannels != outChannels) {
        // libsndfile does not say which channel is which for most formats;
        // left and right come first in every layout it reads.
        mappedBlock_.resize(count * size_t(outChannels));
        for (size_t frame = 0; frame < count; ++frame) {
            const float *in = fileBlock_.data() + frame * size_t(inChannels);
            float *out = mappedBlock_.data() + frame * size_t(outChannels);
            if (inChannels == 1) {
                std::fill(out, out + outChannels, in[0]);
            } else if (outChannels == 1) {
                float sum = 0.0f;
                for (int channel = 0; channel < inChannels; ++channel)
                    sum += finiteOrSilence(in[channel]);
                out[0] = sum / float(inChannels);
            } else {
                for (int channel = 0; channel < outChannels; ++channel)
                    out[channel] = channel < inChannels ? in[channel] : 0.0f;
            }
        }
        mapped = mappedBlock_.data();
    }

    if (resampler_)
        resample(mapped, count);
    else
        appendSamples(mapped, count);
}

void NativeDecoder::resample(const float *input, size_t frames)
{
    const size_t channels = size_t(outputFormat_.channels);
    resampledBlock_.resize(resampledFrames * channels);
    size_t consumed = 0;
    while (consumed < frames) {
        size_t used = 0;
        size_t produced = 0;
        const soxr_error_t error =
                soxr_process(resampler_, input + consumed * channels, frames - consumed, &used,
                             resampledBlock_.data(), resampledFrames, &produced);
        if (error)
            return;
        appendSamples(resampledBlock_.data(), produced);
        consumed += used;
        // The resampler always takes input or gives output while it has room;
        // anything else would spin here for ever.
        if (used == 0 && produced == 0)
            return;
    }
}

void NativeDecoder::drainResampler()
{
    if (!resampler_)
        return;
    const size_t channels = size_t(outputFormat_.channels);
    resampledBlock_.resize(resampledFrames * channels);
    // Without input the resampler hands out what its filter still holds, and
    // then nothing.
    for (;;) {
        size_t produced = 0;
        const soxr_error_t error = soxr_process(resampler_, nullptr, 0, nullptr,
                                                resampledBlock_.data(), resampledFrames, &produced);
        if (error || produced == 0)
            return;
        appendSamples(resampledBlock_.data(), produced);
    }
}

template<typename Sample>
void NativeDecoder::appendSamples(const Sample *samples, size_t frames)
{
    if (skipFrames_ > 0) {
        const size_t dropped = size_t(qMin<qint64>(skipFrames_, qint64(frames)));
        samples += dropped * size_t(outputFormat_.channels);
        frames -= dropped;
        skipFrames_ -= qint64(dropped);
    }
    const size_t count = frames * size_t(outputFormat_.channels);
    const int sampleSize = outputFormat_.sampleSize;
    const bool bigEndian = outputFormat_.byteOrder == AudioFormat::BigEndian;
    const qsizetype start = pending_.size();
    pending_.resize(start + qsizetype(count) * sampleSize);
    char *out = pending_.data() + start;

    for (size_t i = 0; i < count; ++i, out += sampleSize) {
        const Sample value = finiteOrSilence(samples[i]);
        switch (outputFormat_.sampleType) {
        case AudioFormat::SignedInt:
            if (sampleSize == 2) {
                // libsndfile scales 16-bit samples by 1/32768, so this is
                // exact for them.
                const Sample scaled = qBound(Sample(-32768), value * Sample(32768), Sample(32767));
                store<qint16>(qint16(std::lrint(scaled)), out, bigEndian);
            } else {
                const double scaled =
                        qBound(-2147483648.0, double(value) * 2147483648.0, 2147483647.0);
                store<qint32>(qint32(std::lrint(scaled)), out, bigEndian);
            }
            break;
        case AudioFormat::UnSignedInt:
            *out = char(quint8(
                    std::lrint(qBound(Sample(0), value * Sample(128) + Sample(128), Sample(255)))));
            break;
        default:
            if (sampleSize == 4)
                store<float>(float(value), out, bigEndian);
            else
                store<double>(double(value), out, bigEndian);
            break;
        }
    }
}

bool NativeDecoder::isSeekable() const
{
    return file_ && info_.seekable && device_ && !device_->isSequential();
}

void NativeDecoder::seek(qint64 ms)
{
    if (!isSeekable())
        return;
    ms = qMax<qint64>(ms, 0);
    if (lengthMs_ >= 0)
        ms = qMin(ms, lengthMs_);
    // Keeps the frame arithmetic within range when the length is unknown.
    ms = qMin<qint64>(ms, std::numeric_limits<qint64>::max() / maximumRate);
    const qint64 fileRate = info_.samplerate;
    const qint64 outputRate = outputFormat_.sampleRate;
    const qint64 target = msToFrames(ms, outputRate);

    // Decoding starts early enough for the codec to settle (see
    // codecPrerollFrames; the resampler's filter reaches back less than
    // 2000 file frames even from 768 kHz), and on a file frame where the
    // resampler of the decode from the start began an output frame, so
    // that a new one takes the same phase. With large upsampling ratios
    // (from 8 kHz to 44.1 kHz) libsoxr's stages line up only at every
    // fourth such frame.
    qint64 start = qint64(__int128(target) * fileRate / outputRate) - codecPrerollFrames;
    qint64 grid = 1;
    if (resampler_) {
        grid = fileRate / std::gcd(fileRate, outputRate);
        if (grid * 4 <= fileRate)
            grid *= 4;
    }
    start = qMax<qint64>(start, 0);
    start -= start % grid;
    if (sf_seek(file_, start, SEEK_SET) < 0)
        return;

    if (resampler_)
        soxr_clear(resampler_);
    restartAt(target);
    skipFrames_ = target - qint64(__int128(start) * outputRate / fileRate);
}

qint64 NativeDecoder::position() const
{
    if (!file_ || frameBytes_ <= 0)
        return 0;
    return framesToMs(startFrame_ + bytesRead_ / frameBytes_, outputFormat_.sampleRate);
}

qint64 NativeDecoder::length() const
{
    return lengthMs_;
}
