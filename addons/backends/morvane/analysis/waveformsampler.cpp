/*
 * Reduces each audio block to waveform points and publishes them to reader threads under a
 * sequence counter. process() converts int16 blocks through the filter-chain helper, which calls
 * processAudioReal(). That averages groups of samplesToSkip frames and maps each mean from the
 * unsigned 16-bit range onto minY to maxY. It then stores up to numSamples points between
 * beginWrite() and endWrite(), as reset() also does. Readers go through snapshot(), which copies
 * the points and retries until no write overlapped the copy.
 */
#include "analysis/waveformsampler.h"

#include "filters/audiofilterchain.h"

#include <QThread>

namespace {

// These defaults are restored by reset().
const int defaultMinY = 0;
const int defaultMaxY = 100;

// A sample as an unsigned 16-bit value: -32768.0 gives 0, silence 32768 and
// +32767.0 gives 65535. Values far out of range and NaN are brought in first,
// since rounding them to an int is undefined.
inline int unsignedSample(AudioReal x)
{
    // True only for NaN, the one value unequal to itself.
    if (x != x)
        x = 0.0f;
    // With the bound first, qRound stays in int range; 40000 gives 72768, which the final bound
    // clips to 65535.
    x = qBound(-40000.0f, x, 40000.0f);
    return qBound(0, qRound(x) + 32768, 65535);
}

} // namespace

WaveformSampler::WaveformSampler(QObject *parent)
    : AudioFilter(parent),
      minY_(defaultMinY),
      maxY_(defaultMaxY),
      numSamples_(MaxPoints),
      mixChannels_(true),
      samplesToSkip_(1),
      pointCount_(0),
      sequence_(0)
{
    // Points start at 0, as after reset(); pointCount_ of 0 keeps readers from copying any of them
    // yet.
    for (auto &channel : points_) {
        for (std::atomic<qint32> &point : channel)
            point.store(0, std::memory_order_relaxed);
    }
}

WaveformSampler::~WaveformSampler() = default;

void WaveformSampler::reset()
{
    beginWrite();
    minY_.store(defaultMinY, std::memory_order_relaxed);
    maxY_.store(defaultMaxY, std::memory_order_relaxed);
    numSamples_.store(MaxPoints, std::memory_order_relaxed);
    mixChannels_.store(true, std::memory_order_relaxed);
    samplesToSkip_.store(1, std::memory_order_relaxed);
    for (auto &channel : points_) {
        for (std::atomic<qint32> &point : channel)
            point.store(0, std::memory_order_relaxed);
    }
    pointCount_.store(0, std::memory_order_relaxed);
    endWrite();
}

int WaveformSampler::process(char *data, int samples)
{
    // A disabled sampler passes the block through unrecorded and still reports every sample as
    // handled.
    if (!isEnabled())
        return samples;
    const int channels = inputFormat_.channels;
    // A format with no channels would make samples / channels divide by zero.
    if (channels > 0) {
        AudioFilterChain::processRealFilterOnInt16(reinterpret_cast<qint16 *>(data),
                                                   samples / channels, channels, this, nullptr);
    }
    return samples;
}

void WaveformSampler::processAudioReal(AudioReal *data, int frames, int channels)
{
    // A skip of 0 or below counts as 1, and the stored setting is left as it is.
    const int framesPerPoint = qMax(1, samplesToSkip_.load(std::memory_order_relaxed));
    const int limit = numSamples_.load(std::memory_order_relaxed);
    const bool mix = mixChannels_.load(std::memory_order_relaxed);
    const qint64 low = minY_.load(std::memory_order_relaxed);
    const qint64 range = qint64(maxY_.load(std::memory_order_relaxed)) - low;
    // Only whole groups make points, capped by numSamples; with 1000 frames and 3 frames per point
    // that is 333 points, and the last frame is unused.
    const int count = channels > 0 ? qMin(qMax(0, frames) / framesPerPoint, limit) : 0;

    // The product can leave 32 bits for wide ranges; the quotient fits again.
    const auto scaled = [low, range](qint64 point) { return qint32(low + range * point / 65536); };

    // Every point store and the new count fall inside one odd phase of the sequence.
    beginWrite();
    if (mix) {
        // The mean of every sample of the point's frames, all channels alike.
        const int groupSamples = framesPerPoint * channels;
        for (int k = 0; k < count; ++k) {
            const AudioReal *group = data + qint64(k) * groupSamples;
            qint64 sum = 0;
            for (int i = 0; i < groupSamples; ++i)
                sum += unsignedSample(group[i]);
            points_[0][k].store(scaled(sum / groupSamples), std::memory_order_relaxed);
        }
    } else {
        // Per channel, the mean of the channel's samples in the point's frames;
        // channels past the second have no place in the store.
        const int recorded = qMin(channels, int(ChannelCount));
        for (int c = 0; c < recorded; ++c) {
            for (int k = 0; k < count; ++k) {
                // Channel c of frame j sits at offset j * channels from the group's first sample
                // of that channel.
                const AudioReal *group = data + qint64(k) * framesPerPoint * channels + c;
                qint64 sum = 0;
                for (int j = 0; j < framesPerPoint; ++j)
                    sum += unsignedSample(group[qint64(j) * channels]);
                points_[c][k].store(scaled(sum / framesPerPoint), std::memory_order_relaxed);
            }
        }
    }
    // Stored inside the write, so a reader sees the count and the points of the same block.
    pointCount_.store(count, std::memory_order_relaxed);
    endWrite();

    // Emitted after endWrite(), so a slot on this thread reads the finished block without
    // retrying.
    emit samplesAvailable();
}

QVariantList WaveformSampler::values(int channel) const
{
    const QVector<qint32> points = snapshot(channel);
    QVariantList result;
    result.reserve(points.size());
    for (qint32 point : points)
        result.append(QVariant(int(point)));
    return result;
}

int WaveformSampler::maxValue(int channel) const
{
    // Starting from minY makes an empty channel answer minY, and points below minY never lower the
    // result.
    int result = minY();
    for (qint32 point : snapshot(channel))
        result = qMax(result, int(point));
    return result;
}

int WaveformSampler::minValue(int channel) const
{
    // Starting from maxY makes an empty channel answer maxY, and points above it never raise the
    // result.
    int result = maxY();
    for (qint32 point : snapshot(channel))
        result = qMin(result, int(point));
    return result;
}

int WaveformSampler::pointCount() const
{
    return pointCount_.load(std::memory_order_relaxed);
}

int WaveformSampler::minY() const
{
    return minY_.load(std::memory_order_relaxed);
}

int WaveformSampler::maxY() const
{
    return maxY_.load(std::memory_order_relaxed);
}

int WaveformSampler::numSamples() const
{
    return numSamples_.load(std::memory_order_relaxed);
}

bool WaveformSampler::mixChannels() const
{
    return mixChannels_.load(std::memory_order_relaxed);
}

int WaveformSampler::samplesToSkip() const
{
    return samplesToSkip_.load(std::memory_order_relaxed);
}

void WaveformSampler::setMinY(int value)
{
    minY_.store(value, std::memory_order_relaxed);
    emit minYChanged();
}

void WaveformSampler::setMaxY(int value)
{
    maxY_.store(value, std::memory_order_relaxed);
    emit maxYChanged();
}

void WaveformSampler::setNumSamples(int value)
{
    // 10000 becomes 8192 and -5 becomes 0; at 0 a block records no points.
    numSamples_.store(qBound(0, value, int(MaxPoints)), std::memory_order_relaxed);
    emit numSamplesChanged();
}

void WaveformSampler::setMixChannels(bool mix)
{
    mixChannels_.store(mix, std::memory_order_relaxed);
    emit mixChannelsChanged();
}

void WaveformSampler::setSamplesToSkip(int frames)
{
    // Stored unclamped; processAudioReal() treats values below 1 as 1 when it reads them.
    samplesToSkip_.store(frames, std::memory_order_relaxed);
    emit samplesToSkipChanged();
}

void WaveformSampler::beginWrite()
{
    // Only a reset can be writing besides the recorder; wait for it to end.
    quint32 current = sequence_.load(std::memory_order_relaxed);
    // compare_exchange_weak reloads current when it fails, also spuriously, so the loop retries
    // until it turns an even count odd.
    for (;;) {
        if (current & 1u) {
            QThread::yieldCurrentThread();
            current = sequence_.load(std::memory_order_relaxed);
        } else if (sequence_.compare_exchange_weak(current, current + 1,
                                                   std::memory_order_relaxed)) {
            break;
        }
    }
    // No point store may become visible before the odd count.
    std::atomic_thread_fence(std::memory_order_release);
}

void WaveformSampler::endWrite()
{
    // The release increment makes the count even again and publishes the point stores to a
    // reader's acquire load.
    sequence_.fetch_add(1, std::memory_order_release);
}

QVector<qint32> WaveformSampler::snapshot(int channel) const
{
    QVector<qint32> copy;
    // Any channel other than 0 or 1 yields an empty copy.
    if (channel < 0 || channel >= ChannelCount)
        return copy;
    for (;;) {
        // Acquire pairs with endWrite(), so the points of the block that ended are visible.
        const quint32 before = sequence_.load(std::memory_order_acquire);
        // Odd means a write is in progress, so the copy could mix two blocks.
        if (before & 1u) {
            QThread::yieldCurrentThread();
            continue;
        }
        const int count = pointCount_.load(std::memory_order_relaxed);
        copy.resize(count);
        for (int i = 0; i < count; ++i)
            copy[i] = points_[channel][i].load(std::memory_order_relaxed);
        // The copy must be complete before the count is checked again.
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged count means no write began or ended during the copy; otherwise the whole
        // copy is taken again.
        if (sequence_.load(std::memory_order_relaxed) == before)
            return copy;
    }
}
