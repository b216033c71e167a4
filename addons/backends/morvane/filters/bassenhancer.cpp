/*
 * Routes both processing paths of Enhancer through its low-pass output.
 */
#include "filters/bassenhancer.h"

BassEnhancer::BassEnhancer(QObject *parent) : Enhancer(parent)
{
    // Must come before reset(), which takes the default as the frequency.
    setDefaultFrequency(250);
    Enhancer::reset();
}

BassEnhancer::~BassEnhancer() = default;

int BassEnhancer::process(char *data, int samples)
{
    return processInt16(data, samples, LowPass);
}

void BassEnhancer::processAudioReal(AudioReal *data, int frames, int channels)
{
    processEnhancement(data, frames, channels, LowPass);
}
