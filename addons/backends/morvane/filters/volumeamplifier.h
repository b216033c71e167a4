#pragma once

#include "filters/amplifier.h"
#include "filters/audiorealaudiofilter.h"

#include <atomic>

// The software volume of the chain, with an optional anti-clipping limiter.
// The gain of channel 0 scales every sample. While anti-clipping is on, a
// sample that would exceed clipLimit (antiClipThreshold × full scale) is
// brought down to it and the gain is lowered for good: the lower gain stays,
// is reported through the volume property and is raised again only by
// setVolume() or reset(). There is no attack or release time.
//
// Threads: the gains and the anti-clipping fields are written on the GUI
// thread and read by the playback thread at the start of each block or
// channel pass. The limiter is the one place where the playback thread
// writes a setting: it stores the lowered gain, unless setVolume() changed the
// gain while the block ran (compare-and-swap, so the user's change wins), and
// emits volumeChanged() on the playback thread, so receivers on the GUI thread
// get it queued.
class VolumeAmplifier : public Amplifier, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)
    Q_PROPERTY(bool antiClipEnabled READ antiClipEnabled WRITE setAntiClipEnabled NOTIFY
                       antiClipEnabledChanged)
    // The limit as a fraction of full scale.
    Q_PROPERTY(float antiClipThreshold READ antiClipThreshold WRITE setAntiClipThreshold NOTIFY
                       antiClipThresholdChanged)

public:
    explicit VolumeAmplifier(QObject *parent = nullptr);
    ~VolumeAmplifier() override;

    // 100 percent, anti-clipping off, threshold 1.0; each of the latter two
    // emits only when it changed.
    void reset() override;
    // Each sample becomes gain × x truncated toward zero and clamped to
    // ±32767; the 16-bit path never limits.
    int process(char *data, int samples) override;
    void processAudioReal(AudioReal *data, int frames, int channels) override;

    bool antiClipEnabled() const;
    void setAntiClipEnabled(bool enabled);
    float antiClipThreshold() const;
    // Emits only when the value is not exactly the current one.
    void setAntiClipThreshold(float threshold);
    float clipLimit() const;
    float inverseClipLimit() const;

signals:
    void antiClipEnabledChanged();
    void antiClipThresholdChanged();

private:
    void storeThreshold(float threshold);
    void limitScalar(AudioReal *data, int frames, int channels);
    void limitVector(AudioReal *data, int frames);

    std::atomic<bool> antiClipEnabled_;
    std::atomic<float> antiClipThreshold_;
    std::atomic<float> clipLimit_;
    std::atomic<float> inverseClipLimit_;
};
