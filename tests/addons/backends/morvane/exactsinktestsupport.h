#pragma once

#include "output/qpulseaudioengine.h"
#include "pulsetestsupport.h"

#include <optional>

namespace PulseTest {

// While it exists, the streams this process opens play on the named sink, as
// PULSE_SINK tells every PulseAudio client. The server's default sink stays as
// it is, and with it the test server's silent stream, which would follow a
// new default. The engine connects first: the client library keeps the
// PULSE_SINK it finds when a connection is made as that connection's default.
class StreamsOnSink
{
public:
    explicit StreamsOnSink(const QString &sink)
        : had_(qEnvironmentVariableIsSet("PULSE_SINK")), saved_(qgetenv("PULSE_SINK"))
    {
        QPulseAudioEngine::instance()->ensureConnected();
        qputenv("PULSE_SINK", sink.toUtf8());
    }
    ~StreamsOnSink()
    {
        if (had_)
            qputenv("PULSE_SINK", saved_);
        else
            qunsetenv("PULSE_SINK");
    }
    StreamsOnSink(const StreamsOnSink &) = delete;
    StreamsOnSink &operator=(const StreamsOnSink &) = delete;

private:
    bool had_;
    QByteArray saved_;
};

// A sink without rewinds, on which the streams this process opens play while
// it exists (see StreamsOnSink): its monitor records exactly what a stream
// played, from its first frame, also with a recorder of a short latency. On
// a sink that rewinds, a recorder that took the sink's audio at once keeps
// what a rewind took back (when a stream is corked, for instance) and misses
// what replaced it.
class StreamsOnSinkWithoutRewinds
{
public:
    StreamsOnSinkWithoutRewinds()
    {
        if (sink_.isLoaded())
            streams_.emplace(SinkWithoutRewinds::name);
    }

    bool isReady() const { return streams_.has_value(); }

private:
    SinkWithoutRewinds sink_;
    std::optional<StreamsOnSink> streams_;
};

} // namespace PulseTest
