/*
 * Hands out each block from the current source and, when that source runs short, finishes the same
 * block with the pause (gapless off) and then the next source. All of this runs under one
 * recursive mutex shared with the GUI-thread setters, which readBlock re-enters through setSource.
 * Each handover reports the end before replacing the source, recording in lastEndAt_ where on the
 * delivered_ count the track's last sample fell.
 */
#include "sources/gaplesssource.h"

#include <QMutexLocker>

#include <cstring>

GaplessSource::GaplessSource(QObject *parent)
    : AudioTransform(parent),
      silenceRemaining_(0),
      gaplessPlaybackEnabled_(true),
      sourceWaitsForPause_(false),
      nextSource_(nullptr),
      delivered_(0),
      lastEndAt_(-1)
{
}

GaplessSource::~GaplessSource()
{
    // The sources have no parent; without this they would outlive the graph.
    QMutexLocker locker(&mutex_);
    // Taken aside first, so the current source is released only after the base stops referring to
    // it.
    release(nextSource_);
    nextSource_ = nullptr;
    AudioSource *current = source_;
    AudioTransform::setSource(nullptr);
    release(current);
}

int GaplessSource::read(char *buffer, int samples)
{
    QMutexLocker locker(&mutex_);
    if (samples <= 0)
        return 0;
    const int n = readBlock(buffer, samples);
    // Counted after readBlock, so during it delivered_ still marks the start of this block;
    // reportCurrentSourceEnded adds its offset.
    delivered_ += n;
    return n;
}

int GaplessSource::readBlock(char *buffer, int samples)
{

    int n = 0;
    if (sourceWaitsForPause_) {
        // Switched to during the pause after a track: the pause goes on first.
        n = qMin(samples, silenceRemaining_);
        // The flag clears once the pause is paid; when silence filled the whole block, the source
        // waits for the next read.
        silenceRemaining_ -= n;
        sourceWaitsForPause_ = silenceRemaining_ > 0;
        std::memset(buffer, 0, qsizetype(n) * outputFormat_.sampleSize);
        if (n == samples)
            return n;
    }
    if (source_)
        n += source_->read(buffer + qsizetype(n) * outputFormat_.sampleSize, samples - n);

    // Without gapless playback a short read ends the track, and later blocks get only silence
    // until silenceRemaining_ reaches zero.
    if (!gaplessPlaybackEnabled_) {
        if (n == samples)
            return n;
        if (source_) {
            // The track has just ended: a second of silence before the next.
            reportCurrentSourceEnded(n);
            setSource(nullptr);
            // Counted in samples: for stereo at 44100 Hz this is 2 × 44100 = 88200 samples, one
            // second.
            silenceRemaining_ = outputFormat_.channels * outputFormat_.sampleRate;
        }
        const int silence = qMin(samples - n, silenceRemaining_);
        if (silence > 0) {
            silenceRemaining_ -= silence;
            std::memset(buffer + qsizetype(n) * outputFormat_.sampleSize, 0,
                        qsizetype(silence) * outputFormat_.sampleSize);
            n += silence;
        }
    }

    // Reached with gapless on once the current source runs short, and with it off once the pause
    // is used up.
    if (n < samples && nextSource_) {
        // Offsets into the block count in the format of what is already there.
        const qsizetype offset = qsizetype(n) * outputFormat_.sampleSize;
        AudioSource *next = nextSource_;
        nextSource_ = nullptr;
        if (source_)
            reportCurrentSourceEnded(n);
        setSource(next);
        // May be short too; the check below then ends the new source as well.
        n += source_->read(buffer + offset, samples - n);
    }

    if (n < samples) {
        if (source_)
            reportCurrentSourceEnded(n);
        // A very short next track ends here too; nothing further is looked for
        // within this block.
        setSource(nullptr);
        release(nextSource_);
        nextSource_ = nullptr;
    }
    return n;
}

int GaplessSource::process(char *data, int samples)
{
    Q_UNUSED(data);
    return samples;
}

bool GaplessSource::isSeekable() const
{
    QMutexLocker locker(&mutex_);
    return AudioTransform::isSeekable();
}

void GaplessSource::seek(qint64 ms)
{
    QMutexLocker locker(&mutex_);
    AudioTransform::seek(ms);
}

qint64 GaplessSource::position() const
{
    QMutexLocker locker(&mutex_);
    return AudioTransform::position();
}

qint64 GaplessSource::length() const
{
    QMutexLocker locker(&mutex_);
    return AudioTransform::length();
}

void GaplessSource::setSource(AudioSource *source)
{
    QMutexLocker locker(&mutex_);
    AudioSource *old = source_;
    sourceWaitsForPause_ = false;
    AudioTransform::setSource(source);
    if (old && old != source_)
        release(old);
}

AudioSource *GaplessSource::source() const
{
    QMutexLocker locker(&mutex_);
    return source_;
}

void GaplessSource::setNextSource(AudioSource *source)
{
    QMutexLocker locker(&mutex_);
    // Releasing the source that is kept would leave a dangling reserve.
    if (source == nextSource_)
        return;
    release(nextSource_);
    nextSource_ = source;
}

AudioSource *GaplessSource::nextSource() const
{
    QMutexLocker locker(&mutex_);
    return nextSource_;
}

void GaplessSource::switchToNextSource()
{
    QMutexLocker locker(&mutex_);
    if (!nextSource_)
        return;
    // True only when readBlock detached the ended track itself and part of the one-second pause is
    // still owed.
    const bool inPause = !source_ && !gaplessPlaybackEnabled_ && silenceRemaining_ > 0;
    AudioSource *next = nextSource_;
    nextSource_ = nullptr;
    setSource(next);
    // Set after setSource, which clears the flag; readBlock then pays the remaining silence before
    // reading the new source.
    sourceWaitsForPause_ = inPause;
}

void GaplessSource::visitSources(
        const std::function<void(AudioSource *current, AudioSource *next)> &visit)
{
    QMutexLocker locker(&mutex_);
    visit(source_, nextSource_);
}

bool GaplessSource::gaplessPlaybackEnabled() const
{
    QMutexLocker locker(&mutex_);
    return gaplessPlaybackEnabled_;
}

void GaplessSource::setGaplessPlaybackEnabled(bool enabled)
{
    QMutexLocker locker(&mutex_);
    if (gaplessPlaybackEnabled_ == enabled)
        return;
    gaplessPlaybackEnabled_ = enabled;
    emit gaplessPlaybackEnabledChanged();
}

int GaplessSource::silenceRemaining() const
{
    QMutexLocker locker(&mutex_);
    return silenceRemaining_;
}

void GaplessSource::sourceFormatChanged()
{
    // Reached from setSource on either thread and, queued, from a source that
    // lives on the playback thread.
    QMutexLocker locker(&mutex_);
    AudioTransform::sourceFormatChanged();
}

qint64 GaplessSource::samplesAfterLastEnd() const
{
    QMutexLocker locker(&mutex_);
    // Example: an end at sample 1000 of the count and 1500 samples handed out give 500.
    return lastEndAt_ < 0 ? -1 : delivered_ - lastEndAt_;
}

void GaplessSource::reportCurrentSourceEnded(int samples)
{
    // Example: with 4096 samples handed out before this block and the source ending 300 samples
    // into it, lastEndAt_ becomes 4396.
    lastEndAt_ = delivered_ + samples;
    // Emitted while source_ is still the ended source, so its position is read before setSource
    // releases it.
    emit currentSourceEnded(source_, source_->position());
}

void GaplessSource::release(AudioSource *source)
{
    if (source)
        source->deleteLater();
}
