/*
 * Forwards reading, seeking, position and length to the upstream source and passes each block it
 * reads through process(). setSource() moves the outputFormatChanged connection to the new source
 * and calls sourceFormatChanged() at once, so the formats are set before the first read.
 */
#include "graph/audiotransform.h"

AudioTransform::AudioTransform(QObject *parent)
    : AudioSource(parent), source_(nullptr), followSourceFormat_(true)
{
}

AudioTransform::~AudioTransform() = default;

int AudioTransform::read(char *buffer, int samples)
{
    if (!source_)
        return 0;
    const int delivered = source_->read(buffer, samples);
    // Even a short or empty read goes through process(), which gets the count the source
    // delivered, not the count asked for.
    return process(buffer, delivered);
}

bool AudioTransform::isSeekable() const
{
    return source_ ? source_->isSeekable() : false;
}

void AudioTransform::seek(qint64 ms)
{
    if (source_)
        source_->seek(ms);
}

qint64 AudioTransform::position() const
{
    return source_ ? source_->position() : 0;
}

qint64 AudioTransform::length() const
{
    return source_ ? source_->length() : -1;
}

void AudioTransform::setSource(AudioSource *source)
{
    // Reattaching the same source returns here, so its connection is never made twice.
    if (source == source_)
        return;
    if (source_) {
        disconnect(source_, &AudioSource::outputFormatChanged, this,
                   &AudioTransform::sourceFormatChanged);
    }
    source_ = source;
    if (source_) {
        connect(source_, &AudioSource::outputFormatChanged, this,
                &AudioTransform::sourceFormatChanged);
        sourceFormatChanged();
    }
}

AudioSource *AudioTransform::source() const
{
    return source_;
}

void AudioTransform::sourceFormatChanged()
{
    inputFormat_ = source_ ? source_->outputFormat() : AudioFormat::engineDefault();
    // Nothing is emitted when the output is unchanged, so a format change stops travelling down
    // the graph at this stage.
    if (!followSourceFormat_ || outputFormat_ == inputFormat_)
        return;
    outputFormat_ = inputFormat_;
    emit outputFormatChanged();
}

const AudioFormat &AudioTransform::inputFormat() const
{
    return inputFormat_;
}

bool AudioTransform::followSourceFormat() const
{
    return followSourceFormat_;
}

void AudioTransform::setFollowSourceFormat(bool follow)
{
    followSourceFormat_ = follow;
}
