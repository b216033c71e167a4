#pragma once

#include "output/qpulseaudioengine.h"
#include "pulsetestsupport.h"

namespace PulseTest {

// A sink without rewinds as the server's default, and the engine's, while it
// exists: a stream that the engine opens meanwhile plays on it from its
// first frame, and its monitor records exactly what the stream played. On
// the test server's own sink, which rewinds, a new stream's first write lands
// where the sink reads, and the monitor loses up to a few hundred frames of
// its head. The engine reads the default sink when it connects, so it is
// told again here, and again when the test server's sink is the default
// once more.
class DefaultSinkWithoutRewinds
{
public:
    DefaultSinkWithoutRewinds()
    {
        if (sink_.isLoaded())
            makeDefault(SinkWithoutRewinds::name);
    }
    ~DefaultSinkWithoutRewinds() { makeDefault(sinkName); }

    // Whether the engine's streams now open on the sink without rewinds.
    bool isDefault() const
    {
        const QPulseAudioEngine *engine = QPulseAudioEngine::instance();
        return sink_.isLoaded() && engine
                && engine->deviceList(QAudio::AudioOutput).value(0)
                == SinkWithoutRewinds::name.toUtf8();
    }

private:
    static void makeDefault(const QString &name)
    {
        pactl({ QStringLiteral("set-default-sink"), name });
        QPulseAudioEngine *engine = QPulseAudioEngine::instance();
        if (engine) {
            engine->refreshServerInfo();
            engine->refreshSinks();
        }
    }

    SinkWithoutRewinds sink_;
};

} // namespace PulseTest
