/*
 * Defaults of an audio source: not seekable, at position 0 with unknown length, and outputFormat_
 * left at the engine default until a subclass sets it.
 */
#include "graph/audiosource.h"

AudioSource::AudioSource(QObject *parent) : QObject(parent) { }

AudioSource::~AudioSource() = default;

void AudioSource::flush() { }

const AudioFormat &AudioSource::outputFormat() const
{
    return outputFormat_;
}

bool AudioSource::isSeekable() const
{
    return false;
}

void AudioSource::seek(qint64 ms)
{
    Q_UNUSED(ms);
}

qint64 AudioSource::position() const
{
    return 0;
}

qint64 AudioSource::length() const
{
    return -1;
}
