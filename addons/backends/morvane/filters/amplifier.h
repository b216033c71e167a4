#pragma once

#include "filters/audiofilter.h"

#include <atomic>

// The gain shared by the stereo enhancer, the bass and treble enhancers and
// the volume amplifier: one linear gain per channel, where 1.0 is 100 percent.
// Their processing applies the gain of channel 0 to every channel; the gain of
// channel 1 is only stored and reported.
//
// Threads: the gains are written on the GUI thread and read by the playback
// thread at the start of a block or channel pass; each is an independent
// atomic value. The volume amplifier's limiter writes the gains back from the
// playback thread with exchangeGain(), so a gain set meanwhile is kept.
class Amplifier : public AudioFilter
{
    Q_OBJECT
    // Percent of channel 0, truncated toward zero; writing sets both channels.
    Q_PROPERTY(int volume READ volumePercent WRITE setVolumePercent NOTIFY volumeChanged)

public:
    explicit Amplifier(QObject *parent = nullptr);
    ~Amplifier() override;

    // Both gains become 0.0, silently.
    virtual void reset();

    // Sets both channels; emits volumeChanged() unless both gains already were
    // exactly the new one.
    void setVolume(float percent);
    float volume() const;
    // Channels 0 and 1 only; emits volumeChanged() on every accepted call.
    void setChannelVolume(int channel, float percent);
    // 0 for any channel but 0 and 1.
    float channelVolume(int channel) const;

signals:
    void volumeChanged();

protected:
    float gain(int channel) const { return gain_[channel].load(std::memory_order_relaxed); }
    void setGain(int channel, float value)
    {
        gain_[channel].store(value, std::memory_order_relaxed);
    }
    // Stores `value` only while the gain still is `expected`; false when
    // someone changed it in the meantime.
    bool exchangeGain(int channel, float expected, float value)
    {
        return gain_[channel].compare_exchange_strong(expected, value, std::memory_order_relaxed);
    }

private:
    int volumePercent() const;
    void setVolumePercent(int percent);

    std::atomic<float> gain_[2];
};
