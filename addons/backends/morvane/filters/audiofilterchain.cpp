/*
 * Runs the enabled filters in the order they were added on one shared block of AudioReal samples:
 * process() converts the 16-bit input once, lets each enabled AudioRealAudioFilter work on it in
 * place and converts back. A flag recomputed on every filter's enabledChanged() lets it skip both
 * conversions when no filter is on.
 */
#include "filters/audiofilterchain.h"

#include "filters/audiorealaudiofilter.h"

#include <utility>

AudioFilterChain::AudioFilterChain(QObject *parent) : AudioFilter(parent), anyFilterEnabled_(false)
{
}

AudioFilterChain::~AudioFilterChain() = default;

void AudioFilterChain::flush() { }

int AudioFilterChain::process(char *data, int samples)
{
    if (!anyFilterEnabled_.load(std::memory_order_relaxed) || samples <= 0)
        return samples;

    // The work buffer only grows, so later blocks of the same or smaller size reuse it.
    if (workBuffer_.size() < samples)
        workBuffer_.resize(samples);
    AudioReal *work = workBuffer_.data();
    qint16 *block = reinterpret_cast<qint16 *>(data);
    convertToAudioReal(work, block, samples);

    // A format without channels has no frames; dividing by it would end the
    // process, so such a block only makes the round trip.
    const int channels = inputFormat_.channels;
    if (channels > 0) {
        // A copy of the list is walked; with 1024 samples in stereo, each filter sees 512 frames
        // of 2 channels.
        const QList<AudioFilter *> filters = filters_;
        for (AudioFilter *filter : filters) {
            if (!filter->isEnabled())
                continue;
            if (auto *real = dynamic_cast<AudioRealAudioFilter *>(filter))
                real->processAudioReal(work, samples / channels, channels);
        }
    }

    convertFromAudioReal(block, work, samples);
    return samples;
}

bool AudioFilterChain::addFilter(AudioFilter *filter)
{
    if (filters_.contains(filter))
        return false;
    // Only AudioRealAudioFilter instances are taken, the only kind process() runs; duplicates and
    // null are refused with false.
    if (!filter || !dynamic_cast<AudioRealAudioFilter *>(filter))
        return false;
    filters_.append(filter);
    // The added filter takes the chain as its source, and the flag is recomputed at once in case
    // the filter is already enabled.
    filter->setSource(this);
    connect(filter, &AudioFilter::enabledChanged, this, &AudioFilterChain::filterEnabledChanged);
    filterEnabledChanged();
    return true;
}

void AudioFilterChain::removeFilter(AudioFilter *filter)
{
    if (!filter)
        return;
    filters_.removeAll(filter);
    filter->setSource(nullptr);
    disconnect(filter, &AudioFilter::enabledChanged, this, &AudioFilterChain::filterEnabledChanged);
    filterEnabledChanged();
}

QList<AudioFilter *> AudioFilterChain::filters() const
{
    return filters_;
}

bool AudioFilterChain::anyFilterEnabled() const
{
    return anyFilterEnabled_.load(std::memory_order_relaxed);
}

void AudioFilterChain::processRealFilterOnInt16(qint16 *data, int frames, int channels,
                                                AudioRealAudioFilter *filter,
                                                QVector<AudioReal> *buffer)
{
    // A negative product counts as 0; without a caller buffer a temporary one serves this call,
    // otherwise the caller's is grown as needed and reused.
    const int samples = qMax(0, frames * channels);
    QVector<AudioReal> temporary;
    if (!buffer) {
        temporary.resize(samples);
        buffer = &temporary;
    } else if (buffer->size() < samples) {
        buffer->resize(samples);
    }
    AudioReal *work = buffer->data();
    convertToAudioReal(work, data, samples);
    filter->processAudioReal(work, frames, channels);
    convertFromAudioReal(data, work, samples);
}

void AudioFilterChain::filterEnabledChanged()
{
    bool any = false;
    for (AudioFilter *filter : std::as_const(filters_)) {
        if (filter->isEnabled()) {
            any = true;
            break;
        }
    }
    anyFilterEnabled_.store(any, std::memory_order_relaxed);
}
