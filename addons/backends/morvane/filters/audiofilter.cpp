/*
 * Pulls a block from the source and, while enabled, hands exactly the delivered count to
 * process(), whose return value becomes read()'s result.
 */
#include "filters/audiofilter.h"

AudioFilter::AudioFilter(QObject *parent) : AudioTransform(parent), enabled_(true) { }

AudioFilter::~AudioFilter() = default;

void AudioFilter::flush() { }

int AudioFilter::read(char *buffer, int samples)
{
    // Without a source nothing is delivered and the buffer stays as it was.
    if (!source_)
        return 0;
    const int delivered = source_->read(buffer, samples);
    if (!isEnabled())
        return delivered;
    return process(buffer, delivered);
}

int AudioFilter::process(char *data, int samples)
{
    Q_UNUSED(data);
    return samples;
}

void AudioFilter::setEnabled(bool enabled)
{
    enabled_.store(enabled, std::memory_order_relaxed);
    emit enabledChanged();
}

bool AudioFilter::isEnabled() const
{
    return enabled_.load(std::memory_order_relaxed);
}
