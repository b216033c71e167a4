/*
 * Gives a backend's optional features do-nothing defaults (no helper objects, no volume, no update
 * interval, settings ignored), so an engine overrides only what it supports, and turns a
 * millisecond seek into the nearest whole second.
 */
#include "playback/abstractplaybackbackend.h"

AbstractPlaybackBackend::AbstractPlaybackBackend(QObject *parent) : QObject(parent) { }

AbstractPlaybackBackend::~AbstractPlaybackBackend() = default;

QObject *AbstractPlaybackBackend::queryInterface(const QString &interfaceName)
{
    Q_UNUSED(interfaceName)
    return nullptr;
}

bool AbstractPlaybackBackend::supportsVolume()
{
    return false;
}

int AbstractPlaybackBackend::volume()
{
    return -1;
}

void AbstractPlaybackBackend::setVolume(int percent)
{
    Q_UNUSED(percent)
}

void AbstractPlaybackBackend::setMinimalUpdateInterval(int msecs)
{
    Q_UNUSED(msecs)
}

int AbstractPlaybackBackend::minimalUpdateInterval()
{
    return -1;
}

void AbstractPlaybackBackend::applySoundSettings(const SoundSettings &settings)
{
    Q_UNUSED(settings)
}

void AbstractPlaybackBackend::seekAbsoluteMilliseconds(qint64 milliseconds)
{
    // Negative times clamp to 0 and halves round up: 1499 ms gives (1499 + 500) / 1000 = 1 s, 1500
    // ms gives 2 s. The clamp below keeps the int cast from overflowing.
    const qint64 seconds = (qMax<qint64>(0, milliseconds) + 500) / 1000;
    seekAbsoluteSeconds(int(qMin<qint64>(seconds, INT_MAX)));
}
