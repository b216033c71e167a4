#pragma once

#include "filters/audiofilter.h"
#include "filters/audiorealaudiofilter.h"

#include <atomic>

// A fixed cubic soft clipper: with h the sample as a fraction of full scale,
// the output is (0.9 h − 0.11 h³) of full scale while |h| stays below the
// threshold, and ±full scale above it. The threshold sits at the maximum of
// the cubic, h = √(0.9 / 0.33) ≈ 1.6514, where the curve reaches about 0.991
// of full scale, so the output never exceeds full scale. Small signals lose
// 0.92 dB; a full-scale input comes out at 0.79 of full scale. Its 16-bit
// path passes blocks through.
//
// Threads: threshold_ is read by the playback thread once per block and by
// the backend on the GUI thread.
class Compressor : public AudioFilter, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)

public:
    explicit Compressor(QObject *parent = nullptr);
    ~Compressor() override;

    // Threshold back to its default.
    virtual void reset();
    void processAudioReal(AudioReal *data, int frames, int channels) override;

    // The level, as a fraction of full scale, above which the output is
    // pinned to full scale.
    float threshold() const;

private:
    std::atomic<float> threshold_;
};
