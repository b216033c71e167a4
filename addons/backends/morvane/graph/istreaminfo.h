#pragma once

#include <QVariantMap>

// Implemented beside AudioSink by sinks that can show what is playing: the
// endpoint worker hands them the stream description the backend builds
// ("media.name", "media.artist", "media.title"). The worker finds it on its
// sink by a dynamic cast, so it carries no QObject of its own.
class IStreamInfo
{
public:
    virtual ~IStreamInfo();
    virtual void setStreamInfo(const QVariantMap &info) = 0;
};
