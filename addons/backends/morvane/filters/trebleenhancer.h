#pragma once

#include "filters/audiorealaudiofilter.h"
#include "filters/enhancer.h"

// Adds the high-pass output of the enhancer's filter, scaled by the gain of
// channel 0, back to the signal: a lift above the corner frequency (12000 Hz by default).
// Besides the chain's real-valued path it has a 16-bit path of its own for
// use as a stand-alone transform.
//
// Threads: as Enhancer.
class TrebleEnhancer : public Enhancer, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)

public:
    explicit TrebleEnhancer(QObject *parent = nullptr);
    ~TrebleEnhancer() override;

    int process(char *data, int samples) override;
    void processAudioReal(AudioReal *data, int frames, int channels) override;
};
