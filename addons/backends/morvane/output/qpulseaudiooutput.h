#pragma once

#include "output/qaudio.h"
#include "output/qaudioformat.h"
#include "output/pulsestreamstate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>

#include <pulse/pulseaudio.h>

class QTimer;
class QPulseAudioEngine;
class QPulseAudioOutput;

// The write-only, unbuffered device that start() hands out: whatever is
// written to it goes into the output's stream, as much as the server takes.
class OutputPrivate : public QIODevice
{
    Q_OBJECT

public:
    explicit OutputPrivate(QPulseAudioOutput *output);

protected:
    qint64 readData(char *data, qint64 len) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    QPulseAudioOutput *output_;
};

// One PulseAudio playback stream on a named sink, or without a name on the
// sink that PULSE_SINK names when the stream opens, else on the server's
// default sink as it is then. PCM is pushed through the
// device that start() returns (or pulled from a caller's device); every write
// is clamped to what the server can take at that moment. Suspending corks the
// stream, resuming uncorks and triggers it. The stream carries the
// properties "application.process.binary", "media.name", "media.artist" and
// "media.title" from the stream information.
//
// A stream that the server lets go of while it plays (its sink went away, or
// the server) stops the output with an input/output error; the next start()
// opens a new stream, on a new connection when the old one went with the
// server (the engine makes it then if it has not yet found the server back).
// errorString() says why, for the user. A start without a server to play on
// stops with an open error, "No sound server: " and the reason.
//
// The server's underflow notice (the stream ran out of audio) makes the output
// idle. Where the stream ran out exactly at the end that drain() announced,
// that is all: the stream played to its end. Anywhere else it is also an
// underrun error, and once audio turns out to have been still to come (more is
// written after it, or the announced end lies beyond it) the run-out is logged
// once, as an info line with the frame of the written audio where it happened.
// A run-out between a flush or the stream's start and the next write is no
// such loss: nothing was queued.
//
// A stream that ran dry waits until 50 ms of audio are queued again before it
// plays on (the server's pre-buffer), so audio written late is heard late,
// after a silence, and whole; without it the server would play on through
// the gap and drop what then lands behind its read point. The stream's start,
// the restart after a flush and the end that drain() announces do not wait
// for it. Every write goes where the last one ended; where the stream stands
// between writes (fresh, playing, dry, ending, ended) is a PulseStreamState.
//
// Threads: lives on the playback thread, where every operation is called and
// the feed timer fires. PulseAudio calls its stream callbacks on the engine's
// main-loop thread with the main-loop lock held; the underflow callback emits
// errorChanged() and stateChanged() from there, so receivers must connect
// with automatic or queued connections. Every PulseAudio call made on the
// playback thread holds the main-loop lock. The device state, the error state
// and the resuming flag are atomics because both threads write them, and the
// error string has a mutex of its own;
// suspend(), resume() and the underflow callback change the state only under
// the main-loop lock, so an underflow never undoes a pause. The stream state
// (state_) and sinkName_ change only under that lock too. All other fields
// belong to the playback thread (the main-loop thread reads `stream_` and
// `streamContext_` only while the playback thread cannot change them, under
// the lock).
class QPulseAudioOutput : public QObject
{
    Q_OBJECT

public:
    explicit QPulseAudioOutput(const QByteArray &device);
    ~QPulseAudioOutput() override;

    void setFormat(const QAudioFormat &format);
    QAudioFormat format() const;

    // Keeps the map and sends its "media.name", "media.artist" and
    // "media.title" to the server; "media.name" also names the stream.
    void setStreamInfo(const QVariantMap &info);

    // Push mode: (re)opens the stream and returns the device to write to. The
    // device of an earlier start() is deleted.
    QIODevice *start();
    // Pull mode: the feed timer reads from `device`, which stays the caller's.
    void start(QIODevice *device);
    void stop();
    void suspend();
    void resume();
    // Drops queued audio and forgets a drain asked for.
    void flush();
    // The end of the input: nothing follows what was written so far, and
    // the stream running out there is no underrun. drained() follows once
    // the server has played everything written so far (at once without a
    // stream). A later drain replaces an earlier one.
    void drain();
    // Of what is written from now on, the first `bytes` are audio and the
    // rest silence until drain(); -1: all is audio again. Running dry in
    // that silence is no underrun of audio still to come.
    void setAudioEndsAfter(qint64 bytes);

    // Writes at most what the server can take now, in whole frames, after
    // what was written before; returns the bytes taken. A write the server
    // refuses takes nothing and reports an input/output error. The first
    // write after the stream opens or is flushed plays at once.
    qint64 write(const char *data, qint64 len);

    // 0 when suspended or stopped; -1 when the stream cannot tell.
    int bytesFree() const;
    int periodSize() const;
    // Before the stream opens, the target length to ask for; afterwards what
    // the server granted.
    int bufferSize() const;
    // The target length: what the stream holds when it is full. The sink's
    // latency follows it, so that the sink never takes more at a time than a
    // full stream holds. While the stream is open a shorter one is asked of
    // the server at once; a longer one makes room for the difference at once
    // (bytesFree() counts it, and writeRequested() says so) and is asked for
    // once that is written. Else when the stream opens.
    void setBufferSize(int bytes);
    void setPeriodTime(int ms);
    void setNotifyInterval(int ms);
    int notifyInterval() const;

    // Microseconds of audio accepted since the stream opened (not played).
    qint64 processedUSeconds() const;
    qint64 elapsedUSeconds() const;
    // Microseconds of the written audio that the server has not played yet
    // (queued in the stream and in the sink), never more than was written.
    qint64 queuedUSeconds() const;

    QAudio::Error error() const;
    QAudio::State state() const;
    // Why the output stopped with an error, for the user ("No sound server:
    // Connection terminated"); empty until then, and again at start().
    QString errorString() const;

    // 0..1; other values are ignored. Sent to the server at once while the
    // stream is open, and every time it opens.
    void setVolume(qreal volume);
    qreal volume() const;
    void setMute(bool mute);

    // "game" or "music"; chosen from the buffer size when not set.
    void setCategory(const QString &category);
    QString category() const;

signals:
    void errorChanged(QAudio::Error error);
    void stateChanged(QAudio::State state);
    void notify();
    // Emitted from the main-loop thread.
    void drained();
    // The server asks for more audio, or a longer target length makes room
    // for it (see setBufferSize()). Emitted from the main-loop thread, or from
    // the playback thread in setBufferSize(), once until the next write.
    void writeRequested();

private slots:
    void userFeed();
    void checkDrained();

private:
    // What a drain waits on, read from the server.
    struct DrainProgress
    {
        bool lost = false; // the server let go of the stream
        bool known = false; // the stream told its latency
        bool played = false; // no latency is left: all written has played
        pa_usec_t latencyUs = 0;
        bool queueEmpty = false; // the stream's own queue, not the sink's
        pa_usec_t sinkUs = 0;
    };

    bool open();
    // The engine, connected, for a format the server can play; null after
    // failOpen().
    QPulseAudioEngine *connectedEngine();
    // Under the main-loop lock: makes and connects the stream and waits
    // until it is ready; why it could not, or an empty string.
    QString connectStream(QPulseAudioEngine *engine);
    bool requestPlayback();
    bool waitUntilReady();
    void close();
    // Under the main-loop lock: lets go of the stream.
    void releaseStream();
    // Ends the current run, if any, before a new one: stopped, no error, and
    // the device of a push run deleted.
    void endRunForStart();
    void updateStreamProperties();
    void chooseCategory();
    // The stream's properties from the stream information; the caller frees
    // the list.
    pa_proplist *streamProperties();
    qint64 bytesPerSecond() const;
    void ensureStreamState();
    void failOpen(const QString &why);
    void setErrorString(const QString &text);
    // Under the main-loop lock: PulseAudio's text for the last error of the
    // stream's context (the engine's without a stream).
    QString errorText() const;
    // Under the main-loop lock: why the stream failed, `what` went wrong
    // unless the server went away with its connection.
    QString streamFailureText(const char *what) const;
    static pa_threaded_mainloop *mainLoop();
    static void waitForOperation(pa_threaded_mainloop *mainLoop, pa_operation *operation);
    void setStreamCallbacks(bool install);

    // Under the main-loop lock: what the server asks for now.
    qint64 askedBytes() const;
    qint64 wholeFrames(qint64 bytes) const;
    // Under the main-loop lock: writes after what was written before; false
    // when the server refused it.
    bool sendToStream(const char *data, qint64 length);
    // Under the main-loop lock: `beyondAsked` bytes of the room a longer
    // target made were written; the server gets the target once all are.
    void spendAhead(qint64 beyondAsked);
    void pullFromSource();
    void notifyWhenDue();
    // Under the main-loop lock, on the playback thread or (`onMainLoopThread`)
    // in a callback.
    void flushStream(bool onMainLoopThread);
    // Under the main-loop lock, on the playback thread: the configured
    // latency of the stream's sink.
    pa_usec_t sinkLatencyUs();
    // Under the main-loop lock, on the playback thread, after the server
    // confirmed a flush: waits (a quarter of a second at most) until the
    // server has asked for what it dropped.
    void awaitRoomAfterFlush();
    DrainProgress drainProgress() const;
    // Under the main-loop lock: the stream plays what it holds without
    // waiting for the pre-buffer, until it runs dry again.
    void triggerPlayback();
    // Logs a run-out that lost audio, with the frame of the written audio
    // where it happened.
    void logRunOut(const PulseStreamState::RunOut &runOut) const;

    // The stream's buffer with that target length (the server's choice for
    // 0), in the format the stream opened with.
    pa_buffer_attr bufferAttributes(int targetBytes) const;
    // Under the main-loop lock, on the playback thread: asks the server for
    // that target length and keeps what it granted.
    void applyBufferSize(int bytes);
    // Under the main-loop lock: bufferSize_ and maxBufferSize_ from what the
    // server granted.
    void readGrantedBufferAttributes();
    // channelVolume_ from volume_, for the channels of the stream's format.
    void storeChannelVolume();
    // Under the main-loop lock. The server's write index of `stream` as far
    // as the client library knows it without asking; -1 when it does not.
    static qint64 knownWriteIndex(pa_stream *stream);
    // Under the main-loop lock, on the playback thread: asks the server
    // when the client library does not know, or always when `fresh`; -1
    // when that fails too.
    qint64 fetchWriteIndex(bool fresh = false);

    static void streamStateChanged(pa_stream *stream, void *userdata);
    static void streamWriteRequested(pa_stream *stream, size_t length, void *userdata);
    static void streamUnderflow(pa_stream *stream, void *userdata);
    static void streamOverflow(pa_stream *stream, void *userdata);
    static void streamSuspendedChanged(pa_stream *stream, void *userdata);
    static void streamMoved(pa_stream *stream, void *userdata);
    static void streamNoticeIgnored(pa_stream *stream, void *userdata);
    static void streamEventIgnored(pa_stream *stream, const char *name, pa_proplist *properties,
                                   void *userdata);
    static void operationCompleted(pa_stream *stream, int success, void *userdata);
    static void operationIgnored(pa_stream *stream, int success, void *userdata);

    QByteArray deviceName_;
    QByteArray streamName_;
    QVariantMap streamInfo_;
    QAudioFormat format_;
    std::atomic<QAudio::Error> errorState_{ QAudio::NoError };
    std::atomic<QAudio::State> deviceState_{ QAudio::StoppedState };
    bool pullMode_ = true;
    bool opened_ = false;
    QIODevice *audioSource_ = nullptr; // owned in push mode only
    int periodTime_ = 0;
    pa_stream *stream_ = nullptr;
    // The context the stream was made on, referenced as long as the stream
    // is: under the main-loop lock.
    pa_context *streamContext_ = nullptr;
    // The sink the stream plays on, kept from when it was ready (a failed
    // stream tells none): the engine holds it once the stream goes.
    QByteArray sinkName_;
    PulseStreamState state_;
    // What the server held, when it last told: taken for lost when the stream
    // cannot tell any more.
    mutable qint64 lastLatencyUs_ = 0;
    mutable QMutex errorStringMutex_;
    QString errorString_;
    // drain() waits for the server to play out; flush() also runs on the
    // main-loop thread.
    std::atomic<bool> drainPending_{ false };
    // The stream's queue was found empty during the drain, and the time for
    // the sink to play what it holds is being waited for.
    bool drainWaitsForSink_ = false;
    int notifyInterval_ = 1000;
    int periodSize_ = 0;
    int bufferSize_ = 0;
    int maxBufferSize_ = 0;
    // A longer target length asked for, and what is still to be written
    // beyond what the server asks for before the server gets it (see
    // setBufferSize()); 0 when none. Under the main-loop lock.
    int growTo_ = 0;
    qint64 aheadBytes_ = 0;
    // The target length last asked of the server. Under the main-loop lock.
    int target_ = 0;
    QElapsedTimer timeStamp_;
    QTimer *feedTimer_;
    QByteArray audioBuffer_;
    QElapsedTimer clockStamp_;
    qint64 elapsedOffset_ = 0;
    std::atomic<bool> resuming_{ false };
    // A write request went to the writer, which has not looked since.
    mutable std::atomic<bool> writeRequestPending_{ false };
    // The stream became ready and was not closed since: losing it then stops
    // the output. Written under the main-loop lock.
    std::atomic<bool> streamReady_{ false };
    // The engine was told that the stream is open (outputStreamOpened()),
    // and is told when it goes.
    bool toldEngine_ = false;
    QString category_;
    float volume_ = 1.0f;
    pa_cvolume channelVolume_;
    pa_sample_spec sampleSpec_;
};
