/*
 * Keeps the volume as two atomic linear gains, percent times 0.01, and reports channel 0 back as
 * percent; setVolume(50) stores 0.5 in both channels.
 */
#include "filters/amplifier.h"

Amplifier::Amplifier(QObject *parent) : AudioFilter(parent), gain_{ { 0.0f }, { 0.0f } } { }

Amplifier::~Amplifier() = default;

void Amplifier::reset()
{
    setGain(0, 0.0f);
    setGain(1, 0.0f);
}

void Amplifier::setVolume(float percent)
{
    const float g = percent * 0.01f;
    // Compared before storing, so that setting the same volume again emits no volumeChanged().
    const bool unchanged = gain(0) == g && gain(1) == g;
    setGain(0, g);
    setGain(1, g);
    if (!unchanged)
        emit volumeChanged();
}

float Amplifier::volume() const
{
    return 100.0f * gain(0);
}

void Amplifier::setChannelVolume(int channel, float percent)
{
    if (channel != 0 && channel != 1)
        return;
    setGain(channel, percent * 0.01f);
    emit volumeChanged();
}

float Amplifier::channelVolume(int channel) const
{
    if (channel != 0 && channel != 1)
        return 0.0f;
    return 100.0f * gain(channel);
}

int Amplifier::volumePercent() const
{
    return int(volume());
}

void Amplifier::setVolumePercent(int percent)
{
    setVolume(float(percent));
}
