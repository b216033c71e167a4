/*
 * Sets the corner to 12000 Hz before its first reset, then sends both its 16-bit and real-valued
 * blocks through the enhancer's high-pass output.
 */
#include "filters/trebleenhancer.h"

TrebleEnhancer::TrebleEnhancer(QObject *parent) : Enhancer(parent)
{
    setDefaultFrequency(12000);
    Enhancer::reset();
}

TrebleEnhancer::~TrebleEnhancer() = default;

int TrebleEnhancer::process(char *data, int samples)
{
    return processInt16(data, samples, HighPass);
}

void TrebleEnhancer::processAudioReal(AudioReal *data, int frames, int channels)
{
    processEnhancement(data, frames, channels, HighPass);
}
