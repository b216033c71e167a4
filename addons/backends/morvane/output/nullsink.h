#pragma once

#include "graph/audiosink.h"

// The sink that plays nothing: it takes every sample it is given and drops it,
// keeps no clock and never fills up, so the graph above it runs as fast as the
// playback thread allows. The endpoint worker selects it by the identifier
// "null" (the engine benchmark does) instead of the PulseAudio sink.
//
// Threads: created by the endpoint worker as its child and used only on the
// playback thread; it holds no lock and emits no signals.
class NullSink : public AudioSink
{
    Q_OBJECT

public:
    explicit NullSink(QObject *parent = nullptr);
    ~NullSink() override;

    void setMaxBufferedLength(qint64 us) override;
    qint64 maxBufferedLength() const override;
    void setPeriodLength(qint64 us) override;
    qint64 periodLength() const override;
    AudioSinkState state() const override;
    bool start() override;
    void resume() override;
    void suspend() override;
    void stop() override;
    void flush() override;
    // The maximum buffered length in bytes.
    int bufferSize() const override;
    // A whole period is always free.
    int bytesFree() const override;
    // 100 ms in bytes.
    int minimalPeriodSize() const override;
    // Accepts all `samples`, in any state.
    int write(const char *data, int samples) override;

private:
    int bytesOf(qint64 us) const;

    AudioSinkState state_;
    qint64 maxBufferedLength_; // µs
    qint64 periodLength_; // µs
};
