#pragma once

#include "graph/audiosink.h"
#include "graph/istreaminfo.h"
#include "output/qaudio.h"
#include "output/qaudioformat.h"

class QIODevice;
class QPulseAudioOutput;

// The engine's "native" sink: PCM goes to a PulseAudio playback stream on the
// sink that PULSE_SINK names, else on the server's default sink as it is when
// the stream opens. It turns the engine's sample counts, microsecond lengths and
// percent volume into the byte counts, millisecond periods and 0..1 volume of
// the PulseAudio output, and lets the worker write only as much as keeps one
// and a half periods queued in the server (the forced overshoot). That is also
// the stream's target length, after which the server sizes the sink's
// latency: a sink that nothing else holds at a short latency must not take
// more at a time than the stream holds. The stream description handed in through
// IStreamInfo names the stream and becomes its media properties.
//
// The PulseAudio output is made by the first start() and kept until the sink
// goes or its format changes; stop() only closes its stream.
//
// Threads: created by the endpoint worker as its child and used only on the
// playback thread, where it also makes the PulseAudio engine on first use. The
// output's underflow notice comes from PulseAudio's main-loop thread and
// arrives here as a queued call, so state and error are always passed on from
// the playback thread. No lock of its own.
class QtMultimediaAudioOutput : public AudioSink, public IStreamInfo
{
    Q_OBJECT

public:
    explicit QtMultimediaAudioOutput(QObject *parent = nullptr);
    ~QtMultimediaAudioOutput() override;

    // A new format replaces an existing output at once, and starts the new one
    // unless the old one was stopped.
    void setFormat(const AudioFormat &format) override;
    // The longest the stream's target length may become.
    void setMaxBufferedLength(qint64 us) override;
    qint64 maxBufferedLength() const override;
    // Also sets the stream's target length to one and a half periods.
    void setPeriodLength(qint64 us) override;
    qint64 periodLength() const override;
    AudioSinkState state() const override;
    // Opens the stream unless it is open already; true even when opening
    // failed (state() then says stopped).
    bool start() override;
    void resume() override;
    void suspend() override;
    void stop() override;
    void flush() override;
    // Without an output nothing is queued: answers at once.
    void drain() override;
    void setAudioEndsAfter(qint64 bytes) override;
    int bufferSize() const override;
    // What the server can take, limited by the forced overshoot; -1 when the
    // stream cannot tell.
    int bytesFree() const override;
    int minimalPeriodSize() const override;
    int write(const char *data, int samples) override;
    bool hasVolume() const override;
    int volume() const override;
    void setVolume(int percent) override;
    bool hasProcessedUSeconds() const override;
    // Microseconds of audio the stream accepted since it opened.
    qint64 processedUSeconds() const override;
    // What the server holds and has not played yet.
    qint64 queuedUSeconds() const override;
    // The PulseAudio output's reason ("No sound server: ..."), once it
    // stopped with an error.
    QString errorString() const override;
    QVariantMap stats() const override;

    // "media.name" names the stream; "media.name", "media.artist" and
    // "media.title" become its properties. Nothing happens before the first
    // start().
    void setStreamInfo(const QVariantMap &info) override;

private slots:
    void audioOutputStateChanged(QAudio::State state);
    void audioOutputErrorChanged(QAudio::Error error);
    void applyVolume();

private:
    bool createOutput();
    // The name the engine heard for the default sink when it connected; only
    // a sink's preferred format is looked up by it.
    static QByteArray defaultSinkAtConnection();
    void destroyOutput();
    qint64 bytesPerSecond() const;
    // Bytes of that many microseconds of the sink's format, whole frames.
    qint64 usToBytes(qint64 us) const;
    // What the forced overshoot lets wait in the server.
    qint64 allowedBytes() const;
    // Asks the output for a target length of what may wait in the server.
    void applyTargetLength();

    QAudioFormat outputFormat_;
    QPulseAudioOutput *output_;
    QIODevice *pushDevice_; // the output's; valid from start() to stop()
    qint64 maxBufferedLength_; // µs
    qint64 periodLength_; // µs
    float forcedOvershoot_;
    int volumePercent_ = 100; // outlives the output
};
