/*
 * Default implementations for the optional sink features: a sink that overrides none of them has
 * no volume, no clock and nothing queued.
 */
#include "graph/audiosink.h"

AudioSink::AudioSink(QObject *parent) : QObject(parent) { }

AudioSink::~AudioSink() = default;

void AudioSink::setFormat(const AudioFormat &format)
{
    format_ = format;
}

void AudioSink::drain()
{
    // The signal is emitted from within drain(), so a directly connected slot runs before drain()
    // returns.
    emit drained();
}

void AudioSink::setAudioEndsAfter(qint64 bytes)
{
    Q_UNUSED(bytes);
}

bool AudioSink::hasVolume() const
{
    return false;
}

int AudioSink::volume() const
{
    return 100;
}

void AudioSink::setVolume(int percent)
{
    Q_UNUSED(percent);
}

bool AudioSink::hasProcessedUSeconds() const
{
    return false;
}

qint64 AudioSink::processedUSeconds() const
{
    // -1 agrees with hasProcessedUSeconds() answering false.
    return -1;
}

qint64 AudioSink::queuedUSeconds() const
{
    return 0;
}

QString AudioSink::errorString() const
{
    return QString();
}

QVariantMap AudioSink::stats() const
{
    return QVariantMap();
}

bool AudioSink::tickTimerSingleShot() const
{
    return false;
}

const AudioFormat &AudioSink::format() const
{
    return format_;
}
