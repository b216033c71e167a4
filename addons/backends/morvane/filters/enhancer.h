#pragma once

#include "filters/amplifier.h"
#include "filters/audioreal.h"

#include <atomic>

// The base of the bass and treble enhancers: a two-pole state-variable filter
// with a fixed damping of 1 whose low-pass or high-pass output, scaled by the
// Amplifier gain of channel 0, is added back to the signal. The corner
// frequency is kept within 0 … sampleRate / 2 of the input format and follows
// it when the format changes.
//
// Threads: frequency_, coefficient_ and the gains are written on the GUI
// thread and read by the playback thread at the start of each block.
// filterState_ belongs to the playback thread; reset() and flush() write it
// too, and the engine calls neither after construction.
class Enhancer : public Amplifier
{
    Q_OBJECT
    Q_PROPERTY(int frequency READ frequency WRITE setFrequency NOTIFY frequencyChanged)

public:
    explicit Enhancer(QObject *parent = nullptr);
    ~Enhancer() override;

    // Gains 0.0 (silently), the default frequency for the current rate and a
    // cleared filter state.
    void reset() override;
    void flush() override;

    int frequency() const;
    // Clamped to 0 … sampleRate / 2; emits only when the frequency changes.
    void setFrequency(int hz);
    int defaultFrequency() const;
    // sin(π × frequency / sampleRate), in single precision.
    float coefficient() const;

signals:
    void frequencyChanged();

protected slots:
    void sourceFormatChanged() override;

protected:
    enum Output { LowPass, HighPass };

    void setDefaultFrequency(int hz);
    // Both paths of processAudioReal, adding the chosen output of the filter.
    void processEnhancement(AudioReal *data, int frames, int channels, Output output);
    // The 16-bit path: the same filter on the float value of each sample; the
    // sample gains the rounded, scaled output and is clamped to ±32767.
    int processInt16(char *data, int samples, Output output);

private:
    int clampedFrequency(int hz) const;
    void updateCoefficient();
    void processScalar(AudioReal *data, int frames, int channels, Output output);
    void processVector(AudioReal *data, int frames, Output output);

    std::atomic<int> frequency_;
    int defaultFrequency_;
    std::atomic<float> coefficient_;
    // Per channel: the low-pass state, then the band-pass state.
    float filterState_[2][2];
};
