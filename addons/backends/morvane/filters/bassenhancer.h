#pragma once

#include "filters/audiorealaudiofilter.h"
#include "filters/enhancer.h"

// Adds the low-pass output of the enhancer's filter, scaled by the gain of
// channel 0, back to the signal: a bass boost below the corner frequency (250 Hz by default).
// Besides the chain's real-valued path it has a 16-bit path of its own for
// use as a stand-alone transform.
//
// Threads: as Enhancer.
class BassEnhancer : public Enhancer, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)

public:
    explicit BassEnhancer(QObject *parent = nullptr);
    ~BassEnhancer() override;

    int process(char *data, int samples) override;
    void processAudioReal(AudioReal *data, int frames, int channels) override;
};
