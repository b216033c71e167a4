#pragma once

#include "filters/audioreal.h"

#include <QObject>

// The face through which the filter chain hands a filter a block of AudioReal
// samples. Every filter that can sit in the chain inherits it as its second
// base, after its AudioFilter base; the chain finds it with a dynamic cast and
// qobject_cast answers it by the name "AudioRealAudioFilter".
//
// It is not a QObject and has no virtual destructor: filters are deleted as
// the QObjects they are, never through this interface.
class AudioRealAudioFilter
{
public:
    // Processes frames × channels interleaved samples in place.
    virtual void processAudioReal(AudioReal *data, int frames, int channels) = 0;

protected:
    ~AudioRealAudioFilter() = default;
};

Q_DECLARE_INTERFACE(AudioRealAudioFilter, "AudioRealAudioFilter")
