#pragma once

#include <QString>

class AbstractPlaybackBackend;

// The named maker of an audio engine's backends. An engine registers its
// factory with the PlaybackBackendRegistry; the name is also the backend name
// in the table of file types (PlaybackBackendConfigurations).
class AbstractPlaybackBackendFactory
{
public:
    virtual ~AbstractPlaybackBackendFactory() = default;

    // The registry key; expected not to change while the factory is
    // registered.
    virtual QString name() const = 0;
    virtual QString displayName() const = 0;
    // A new backend without parent; the caller owns it.
    virtual AbstractPlaybackBackend *createBackend() = 0;
};
