#include "sources/trimmedsource.h"

#include <QMutexLocker>

#include <cstring>

namespace {

// One percent of a 16-bit sample's full scale, rounded down.
constexpr int OnePercentOfFullScale = 327;

// The tail is looked at once the source is this close to its end.
constexpr qint64 TailWindowMs = 999;

// Frames read per step while the tail is read ahead.
constexpr int TailChunkFrames = 1000;

// The most read ahead at once, beyond the trimming window: a decoder that
// announced too short a length must not have the rest of a long track read
// in one go on the playback thread.
constexpr qint64 TailReadAheadMs = 2 * TailWindowMs;

} // namespace

TrimmedSource::TrimmedSource(QObject *parent)
    : AudioTransform(parent),
      trimmingEnabled_(true),
      maxTrimLimitStart_(100000),
      maxTrimLimitEnd_(100000),
      volumePercentThreshold_(5),
      headTrimmed_(false),
      tailBuffer_(this),
      tailEnd_(-1),
      framePhase_(0),
      pendingFrom_(0),
      pendingTo_(0)
{
}

TrimmedSource::~TrimmedSource() = default;

int TrimmedSource::read(char *buffer, int samples)
{
    QMutexLocker locker(&mutex_);
    if (!source_ || samples <= 0)
        return 0;

    const int sampleSize = outputFormat_.sampleSize;
    int result = takePendingFrame(buffer, samples);
    if (!trimmingEnabled_.load(std::memory_order_relaxed) || !framesCanBeExamined())
        return result + passThrough(buffer + qsizetype(result) * sampleSize, samples - result);

    if (!headTrimmed_) {
        if (trimHead(buffer, samples, result))
            return result; // the source ended before its head did
        if (!trimmingEnabled_.load(std::memory_order_relaxed))
            return result + passThrough(buffer + qsizetype(result) * sampleSize, samples - result);
        if (!headTrimmed_)
            return result; // filled by the rest of a frame begun earlier
    }

    const qint64 length = source_->length();
    // A source of unknown length may never end (a stream): it is not read
    // ahead, and its tail is not trimmed. Once reading ahead began, the source
    // is past its announced length and stays in the tail.
    if (tailEnd_ < 0 && (length < 0 || source_->position() < length - TailWindowMs))
        return result + readSource(buffer + qsizetype(result) * sampleSize, samples - result);
    if (tailEnd_ < 0)
        fillTailBuffer();
    while (result < samples) {
        const qint64 wanted =
                qMin(qint64(sampleSize) * (samples - result), tailEnd_ - tailBuffer_.pos());
        if (wanted > 0) {
            const qint64 got = tailBuffer_.read(buffer + qsizetype(result) * sampleSize, wanted);
            if (got > 0)
                result += int(got / sampleSize);
        }
        // Only the source's own end ends the track; a tail read ahead before
        // it is followed by the next.
        if (tailBuffer_.pos() < tailEnd_ || tailComplete_)
            break;
        fillTailBuffer();
    }
    if (tailComplete_ && tailBuffer_.pos() >= tailBuffer_.size())
        clearTailBuffer();
    return result;
}

int TrimmedSource::process(char *data, int samples)
{
    Q_UNUSED(data);
    return samples;
}

void TrimmedSource::seek(qint64 ms)
{
    QMutexLocker locker(&mutex_);
    if (source_ && source_->isSeekable()) {
        clearTailBuffer();
        pendingFrom_ = pendingTo_ = 0;
    }
    AudioTransform::seek(ms);
}

bool TrimmedSource::isSeekable() const
{
    QMutexLocker locker(&mutex_);
    return AudioTransform::isSeekable();
}

qint64 TrimmedSource::position() const
{
    QMutexLocker locker(&mutex_);
    return AudioTransform::position();
}

qint64 TrimmedSource::length() const
{
    QMutexLocker locker(&mutex_);
    return AudioTransform::length();
}

void TrimmedSource::setSource(AudioSource *source)
{
    QMutexLocker locker(&mutex_);
    AudioSource *old = source_;
    AudioTransform::setSource(source);
    if (old && old != source_)
        old->deleteLater();
}

AudioSource *TrimmedSource::source() const
{
    QMutexLocker locker(&mutex_);
    return source_;
}

void TrimmedSource::clearTailBuffer()
{
    QMutexLocker locker(&mutex_);
    if (tailBuffer_.isOpen())
        tailBuffer_.close();
    tailBuffer_.setData(QByteArray());
    tailEnd_ = -1;
    tailComplete_ = false;
}

bool TrimmedSource::trimmingEnabled() const
{
    return trimmingEnabled_.load(std::memory_order_relaxed);
}

void TrimmedSource::setTrimmingEnabled(bool enabled)
{
    if (trimmingEnabled_.exchange(enabled, std::memory_order_relaxed) != enabled)
        emit changed();
}

int TrimmedSource::maxTrimLimitStart() const
{
    return maxTrimLimitStart_.load(std::memory_order_relaxed);
}

void TrimmedSource::setMaxTrimLimitStart(int us)
{
    if (maxTrimLimitStart_.exchange(us, std::memory_order_relaxed) != us)
        emit changed();
}

int TrimmedSource::maxTrimLimitEnd() const
{
    return maxTrimLimitEnd_.load(std::memory_order_relaxed);
}

void TrimmedSource::setMaxTrimLimitEnd(int us)
{
    if (maxTrimLimitEnd_.exchange(us, std::memory_order_relaxed) != us)
        emit changed();
}

int TrimmedSource::volumePercentThreshold() const
{
    return volumePercentThreshold_.load(std::memory_order_relaxed);
}

void TrimmedSource::setVolumePercentThreshold(int percent)
{
    if (volumePercentThreshold_.exchange(percent, std::memory_order_relaxed) != percent)
        emit changed();
}

bool TrimmedSource::headTrimmed() const
{
    QMutexLocker locker(&mutex_);
    return headTrimmed_;
}

qint64 TrimmedSource::tailBufferSize() const
{
    QMutexLocker locker(&mutex_);
    return tailBuffer_.size();
}

qint64 TrimmedSource::tailEnd() const
{
    QMutexLocker locker(&mutex_);
    return tailEnd_;
}

void TrimmedSource::sourceFormatChanged()
{
    QMutexLocker locker(&mutex_);
    AudioTransform::sourceFormatChanged();
}

bool TrimmedSource::framesCanBeExamined() const
{
    return outputFormat_.channels > 0 && outputFormat_.sampleSize >= 2;
}

int TrimmedSource::threshold() const
{
    // Kept to 16 bits like the samples it is compared with.
    return qint16(volumePercentThreshold_.load(std::memory_order_relaxed) * OnePercentOfFullScale);
}

bool TrimmedSource::isSilent(const char *frame, int samples, int threshold) const
{
    for (int i = 0; i < samples; ++i) {
        qint16 value;
        std::memcpy(&value, frame + qsizetype(i) * outputFormat_.sampleSize, sizeof value);
        if (value < -threshold || value > threshold)
            return false;
    }
    return true;
}

qint64 TrimmedSource::limitInBytes(int us) const
{
    const qint64 frames = qint64(outputFormat_.sampleRate) * us / 1000000;
    return qint64(outputFormat_.channels) * outputFormat_.sampleSize * frames;
}

int TrimmedSource::readSource(char *to, int samples)
{
    if (samples <= 0)
        return 0;
    const int n = source_->read(to, samples);
    if (outputFormat_.channels > 0 && n > 0)
        framePhase_ = (framePhase_ + n) % outputFormat_.channels;
    return n;
}

int TrimmedSource::passThrough(char *to, int samples)
{
    int result = 0;
    // A tail read ahead before trimming was switched off is still part of the
    // track: it is played whole, before the source (at its end by now).
    if (tailBuffer_.isOpen() && samples > 0) {
        const int sampleSize = outputFormat_.sampleSize;
        const qint64 got = tailBuffer_.read(to, qint64(samples) * sampleSize);
        if (got > 0)
            result = int(got / sampleSize);
        if (tailBuffer_.pos() >= tailBuffer_.size())
            clearTailBuffer();
    }
    return result + readSource(to + qsizetype(result) * outputFormat_.sampleSize, samples - result);
}

// Reads and drops silent frames until the first frame that is not silent or
// the head limit; what follows is moved to the start of the caller's block.
// Earlier passes count with what they dropped. Returns true when the source
// ended before the head did: a track shorter than the limit and silent
// throughout plays as nothing.
bool TrimmedSource::trimHead(char *buffer, int samples, int &result)
{
    const int channels = outputFormat_.channels;
    const int sampleSize = outputFormat_.sampleSize;
    const qint64 frameSize = qint64(channels) * sampleSize;
    const qint64 limit = limitInBytes(maxTrimLimitStart_.load(std::memory_order_relaxed));
    const int silence = threshold();

    // The rest of a frame that an earlier read began has partly been played:
    // it passes, and the trim starts at the next frame.
    if (framePhase_ != 0) {
        const int rest = qMin(channels - framePhase_, samples - result);
        const int n = readSource(buffer + qsizetype(result) * sampleSize, rest);
        result += n;
        if (n < rest)
            return true;
    }

    qint64 dropped = 0;
    forever {
        const int room = samples - result;
        if (room == 0)
            return false;
        int wanted = room / channels * channels;
        // With less room than a frame, the next frame is looked at aside; what
        // does not fit waits for the next read.
        const bool aside = wanted == 0;
        if (aside) {
            wanted = channels;
            pendingFrame_.resize(frameSize);
        }
        char *to = aside ? pendingFrame_.data() : buffer + qsizetype(result) * sampleSize;
        const int n = readSource(to, wanted);
        const qint64 bytes = qint64(n) * sampleSize;

        qint64 cut = 0;
        for (; cut < bytes; cut += frameSize) {
            const int frameSamples = int(qMin(frameSize, bytes - cut) / sampleSize);
            if (!isSilent(to + cut, frameSamples, silence) || limit <= dropped + cut) {
                headTrimmed_ = true;
                break;
            }
        }
        if (headTrimmed_) {
            const int kept = int((bytes - cut) / sampleSize);
            if (aside) {
                const int now = qMin(kept, room);
                std::memcpy(buffer + qsizetype(result) * sampleSize, to + cut,
                            size_t(now) * sampleSize);
                result += now;
                pendingFrom_ = int(cut / sampleSize) + now;
                pendingTo_ = n;
            } else {
                std::memmove(to, to + cut, size_t(bytes - cut));
                result += kept;
            }
            return false;
        }

        dropped += bytes;
        if (n < wanted)
            return true;
        if (!trimmingEnabled_.load(std::memory_order_relaxed))
            return false;
    }
}

int TrimmedSource::takePendingFrame(char *buffer, int samples)
{
    const int n = qMin(pendingTo_ - pendingFrom_, samples);
    if (n <= 0)
        return 0;
    const int sampleSize = outputFormat_.sampleSize;
    std::memcpy(buffer, pendingFrame_.constData() + qsizetype(pendingFrom_) * sampleSize,
                size_t(n) * sampleSize);
    pendingFrom_ += n;
    return n;
}

// Reads ahead into the tail buffer, up to the source's end but no more than
// the trimming window and the read-ahead, and finds where the trailing
// silence begins. Silence as long as the tail limit or longer stays. While the
// source has not ended, the last tail limit's worth is held back, since it may
// turn out to be the start of the trailing silence; it begins the next
// read-ahead.
void TrimmedSource::fillTailBuffer()
{
    const int channels = outputFormat_.channels;
    const int sampleSize = outputFormat_.sampleSize;
    const qint64 frameSize = qint64(channels) * sampleSize;
    const qint64 limit = limitInBytes(maxTrimLimitEnd_.load(std::memory_order_relaxed));

    QByteArray kept;
    if (tailBuffer_.isOpen() && tailBuffer_.pos() < tailBuffer_.size())
        kept = tailBuffer_.buffer().mid(tailBuffer_.pos());
    if (tailBuffer_.isOpen())
        tailBuffer_.close();
    tailBuffer_.setData(kept);
    tailBuffer_.open(QIODevice::ReadWrite);
    tailBuffer_.seek(tailBuffer_.size());

    const qint64 bound = limit + limitInBytes(int(TailReadAheadMs * 1000));
    const int chunkSamples = channels * TailChunkFrames;
    QByteArray chunk(qsizetype(chunkSamples) * sampleSize, Qt::Uninitialized);
    tailComplete_ = false;
    while (!tailComplete_ && tailBuffer_.size() < bound) {
        const int n = readSource(chunk.data(), chunkSamples);
        if (n > 0)
            tailBuffer_.write(chunk.constData(), qint64(n) * sampleSize);
        tailComplete_ = n < chunkSamples;
    }

    const qint64 size = tailBuffer_.size();
    tailBuffer_.seek(0);
    if (!tailComplete_) {
        tailEnd_ = qMax<qint64>(0, (size - limit) / frameSize * frameSize);
        return;
    }
    const qint64 scanRange = qMin(limit, size);
    const int silence = threshold();
    const char *data = tailBuffer_.buffer().constData();
    tailEnd_ = size;
    for (qint64 j = 1; j * frameSize < scanRange; ++j) {
        if (!isSilent(data + size - j * frameSize, channels, silence)) {
            tailEnd_ = size - (j - 1) * frameSize;
            break;
        }
    }
}
