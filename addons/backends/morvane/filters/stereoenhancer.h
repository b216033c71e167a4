#pragma once

#include "filters/amplifier.h"
#include "filters/audiorealaudiofilter.h"

#include <atomic>

// Stereo width: the Amplifier gain of channel 0 scales the side signal (L − R)
// against the mid signal (L + R). 0 percent gives the mono mix, 100 percent
// leaves the frame unchanged, above 100 the image grows wider. Only stereo
// blocks are touched; its 16-bit path passes blocks through.
//
// Threads: the gain and monoMixEnabled_ are written on the GUI thread and read
// by the playback thread once per block.
class StereoEnhancer : public Amplifier, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)
    // Forces the mono mix whatever the width.
    Q_PROPERTY(bool monoMixEnabled READ monoMixEnabled WRITE setMonoMixEnabled NOTIFY
                       monoMixEnabledChanged)

public:
    explicit StereoEnhancer(QObject *parent = nullptr);
    ~StereoEnhancer() override;

    void processAudioReal(AudioReal *data, int frames, int channels) override;

    bool monoMixEnabled() const;
    // Emits only when the value changes.
    void setMonoMixEnabled(bool enabled);

signals:
    void monoMixEnabledChanged();

private:
    std::atomic<bool> monoMixEnabled_;
};
