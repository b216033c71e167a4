/*
 * Gives the decoder plug-ins a shared base. It keeps the required-format settings, checks which
 * output formats can be delivered and caps lengths that a file's size cannot hold. A subclass's
 * decodeStep() fills the byte queue pending_, and read() drains it, counting bytesRead_ from
 * startFrame_. A subclass opens a file, picks its output with formatToDeliver() and
 * setOutputFormat(), then confirms audio with decodesFirstAudio(). restartAt() resets the queue
 * and the eof flag on a seek, and clearOutput() resets them on closing.
 */
#include "buffereddecoder.h"

#include <cstring>

BufferedDecoder::BufferedDecoder(QObject *parent) : AudioDecoder(parent) { }

BufferedDecoder::~BufferedDecoder() = default;

void BufferedDecoder::setRequiredFormat(const AudioFormat *format)
{
    requiredFormat_ = format;
}

const AudioFormat *BufferedDecoder::requiredFormat() const
{
    return requiredFormat_;
}

bool BufferedDecoder::isRequiredFormatEnabled() const
{
    return requiredFormatEnabled_;
}

void BufferedDecoder::setRequiredFormatEnabled(bool enabled)
{
    requiredFormatEnabled_ = enabled;
}

// Splitting size into whole and remaining bit rates avoids the product size * 8000. Example: size
// 1000000 and bitRate 128000 give 7 * 8000 + 104000 * 8000 / 128000 = 56000 + 6500 = 62500 ms. A
// stated 200000 ms has a half above that and becomes 62500, while 120000 ms (half 60000) is kept.
qint64 BufferedDecoder::lengthTheBytesHold(qint64 lengthMs, qint64 size, qint64 bitRate)
{
    if (lengthMs < 0 || size <= 0 || bitRate <= 0)
        return lengthMs;
    // size * 8000 / bitRate without overflow for any size a file can have.
    const qint64 fitsMs = size / bitRate * 8000 + size % bitRate * 8000 / bitRate;
    return lengthMs / 2 > fitsMs ? fitsMs : lengthMs;
}

bool BufferedDecoder::canDeliver(const AudioFormat &format)
{
    // Rate and channel bounds come first, so the sample type switch only sees sane layouts.
    if (format.channels < 1 || format.channels > maximumChannels || format.sampleRate < minimumRate
        || format.sampleRate > maximumRate) {
        return false;
    }
    switch (format.sampleType) {
    case AudioFormat::SignedInt:
        return format.sampleSize == 2 || format.sampleSize == 4;
    case AudioFormat::UnSignedInt:
        return format.sampleSize == 1;
    case AudioFormat::Float:
        return format.sampleSize == 4 || format.sampleSize == 8;
    default:
        return false;
    }
}

AudioFormat BufferedDecoder::formatToDeliver(int fileRate, int fileChannels) const
{
    AudioFormat format;
    // The required format is used only when it is both enabled and set; otherwise only rate and
    // channels are filled in, and the other fields keep AudioFormat's defaults.
    if (requiredFormatEnabled_ && requiredFormat_) {
        format = *requiredFormat_;
    } else {
        format.sampleRate = fileRate;
        format.channels = fileChannels;
    }
    return format;
}

void BufferedDecoder::setOutputFormat(const AudioFormat &format)
{
    // frameBytes_ is recomputed on every call, but outputFormatChanged() is emitted only when the
    // format differs.
    frameBytes_ = format.sampleSize * format.channels;
    if (outputFormat_ != format) {
        outputFormat_ = format;
        emit outputFormatChanged();
    }
}

bool BufferedDecoder::decodesFirstAudio()
{
    // This loop relies on decodeStep() either queueing bytes or setting finished_.
    while (pending_.isEmpty() && !finished_)
        decodeStep();
    return !pending_.isEmpty();
}

void BufferedDecoder::restartAt(qint64 frame)
{
    // Clearing eofEmitted_ lets eof() fire again after a seek reaches the end.
    pending_.clear();
    startFrame_ = frame;
    bytesRead_ = 0;
    finished_ = false;
    eofEmitted_ = false;
}

void BufferedDecoder::clearOutput()
{
    frameBytes_ = 0;
    restartAt(0);
    lengthMs_ = -1;
}

int BufferedDecoder::read(char *buffer, int samples)
{
    if (!isOpen() || !buffer || samples <= 0)
        return 0;

    // `samples` counts single samples, not frames: 16-bit stereo with samples 1024 wants 2048
    // bytes, that is 512 frames.
    const qint64 wanted = qint64(samples) * outputFormat_.sampleSize;
    while (pending_.size() < wanted && !finished_)
        decodeStep();

    // Once finished_ is set, fewer bytes than wanted may be queued, and only those are copied.
    const qsizetype bytes = qMin<qint64>(wanted, pending_.size());
    std::memcpy(buffer, pending_.constData(), size_t(bytes));
    pending_.remove(0, bytes);
    bytesRead_ += bytes;

    const int delivered = int(bytes / outputFormat_.sampleSize);
    // The first short read marks the end; later short or empty reads do not emit again until
    // restartAt().
    if (delivered < samples && !eofEmitted_) {
        eofEmitted_ = true;
        emit eof();
    }
    return delivered;
}
