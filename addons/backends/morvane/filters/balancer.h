#pragma once

#include "filters/audiofilter.h"
#include "filters/audiorealaudiofilter.h"

#include <atomic>

// Stereo balance: a positive balance attenuates the left channel, a negative
// one the right; +100 silences the left, −100 the right. Values beyond ±100
// are kept and go on scaling (+150 inverts the left channel at half level).
// Its 16-bit path passes blocks through.
//
// Threads: stereoBalance_ is written on the GUI thread and read by the
// playback thread once per block.
class Balancer : public AudioFilter, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)
    // Percent, −100 full left … +100 full right.
    Q_PROPERTY(float stereoBalance READ stereoBalance WRITE setStereoBalance NOTIFY
                       stereoBalanceChanged)

public:
    explicit Balancer(QObject *parent = nullptr);
    ~Balancer() override;

    // Balance 0.0, silently.
    virtual void reset();
    void processAudioReal(AudioReal *data, int frames, int channels) override;

    float stereoBalance() const;
    // Emits only when the value is not exactly the current one.
    void setStereoBalance(float balance);

signals:
    void stereoBalanceChanged();

private:
    std::atomic<float> stereoBalance_;
};
