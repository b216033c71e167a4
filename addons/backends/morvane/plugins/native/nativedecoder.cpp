#include "nativedecoder.h"

#include "graph/mediafile.h"

#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

const sf_count_t blockFrames = 1024;
const size_t resampledFrames = 4096;

// Damaged float files may hold anything, NaN included.
inline float finiteOrSilence(float value)
{
    return std::isfinite(value) ? value : 0.0f;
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
    device_ = device;

    SF_VIRTUAL_IO io{ &NativeDecoder::deviceLength, &NativeDecoder::seekDevice,
                      &NativeDecoder::readDevice, &NativeDecoder::writeDevice,
                      &NativeDecoder::tellDevice };
    file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    if (!file_ || info_.channels < 1 || info_.channels > maximumChannels
        || info_.samplerate < minimumRate || info_.samplerate > maximumRate) {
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
        const soxr_io_spec_t ioSpec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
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

void NativeDecoder::appendSamples(const float *samples, size_t frames)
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
        const float value = finiteOrSilence(samples[i]);
        switch (outputFormat_.sampleType) {
        case AudioFormat::SignedInt:
            if (sampleSize == 2) {
                // libsndfile scales 16-bit samples by 1/32768, so this is
                // exact for them.
                const float scaled = qBound(-32768.0f, value * 32768.0f, 32767.0f);
                store<qint16>(qint16(std::lrint(scaled)), out, bigEndian);
            } else {
                const double scaled =
                        qBound(-2147483648.0, double(value) * 2147483648.0, 2147483647.0);
                store<qint32>(qint32(std::lrint(scaled)), out, bigEndian);
            }
            break;
        case AudioFormat::UnSignedInt:
            *out = char(quint8(std::lrint(qBound(0.0f, value * 128.0f + 128.0f, 255.0f))));
            break;
        default:
            if (sampleSize == 4)
                store<float>(value, out, bigEndian);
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
    const qint64 inputFrame = msToFrames(ms, info_.samplerate);
    if (sf_seek(file_, inputFrame, SEEK_SET) < 0)
        return;

    if (resampler_)
        soxr_clear(resampler_);
    restartAt(msToFrames(ms, outputFormat_.sampleRate));
    const auto reached = qint64(__int128(inputFrame) * outputFormat_.sampleRate / info_.samplerate);
    skipFrames_ = qMax<qint64>(startFrame_ - reached, 0);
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
