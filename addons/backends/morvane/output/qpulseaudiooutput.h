#pragma once

#include "output/qaudio.h"
#include "output/qaudioformat.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>

#include <pulse/pulseaudio.h>

class QTimer;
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

// One PulseAudio playback stream on a named sink. PCM is pushed through the
// device that start() returns (or pulled from a caller's device); every write
// is clamped to what the server can take at that moment. Suspending corks the
// stream, resuming uncorks and triggers it; the server's underflow notice
// becomes an underrun error and the idle state. The stream carries the
// properties "application.process.binary", "media.name", "media.artist" and
// "media.title" from the stream information.
//
// Threads: lives on the playback thread, where every operation is called and
// the feed timer fires. PulseAudio calls its stream callbacks on the engine's
// main-loop thread with the main-loop lock held; the underflow callback emits
// errorChanged() and stateChanged() from there, so receivers must connect
// with automatic or queued connections. Every PulseAudio call made on the
// playback thread holds the main-loop lock. The device state, the error state
// and the resuming flag are atomics because both threads write them;
// suspend(), resume() and the underflow callback change the state only under
// the main-loop lock, so an underflow never undoes a pause. All other
// fields belong to the playback thread (the main-loop thread reads `stream_`
// only while the playback thread cannot change it, under the lock).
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
    // drained() follows once the server has played everything written so
    // far (at once without a stream). A later drain replaces an earlier one.
    void drain();

    // Writes at most what the server can take now, in whole frames; returns
    // the bytes taken. A write the server refuses takes nothing and reports
    // an input/output error. The first write after the stream opens plays
    // whole, however long the stream waited for it.
    qint64 write(const char *data, qint64 len);

    // 0 when suspended or stopped, -1 when the stream cannot tell.
    int bytesFree() const;
    int periodSize() const;
    // Before the stream opens, the target length to ask for; afterwards what
    // the server granted.
    int bufferSize() const;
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

private slots:
    void userFeed();
    void checkDrained();

private:
    bool open();
    void close();
    // Ends the current run, if any, before a new one: stopped, no error, and
    // the device of a push run deleted.
    void endRunForStart();
    void updateStreamProperties();
    void ensureStreamState();
    void failOpen();
    static pa_threaded_mainloop *mainLoop();
    static void waitForOperation(pa_threaded_mainloop *mainLoop, pa_operation *operation);
    void setStreamCallbacks(bool install);
    // channelVolume_ from volume_, for the channels of the stream's format.
    void storeChannelVolume();

    static void streamStateChanged(pa_stream *stream, void *userdata);
    static void streamWriteRequested(pa_stream *stream, size_t length, void *userdata);
    static void streamUnderflow(pa_stream *stream, void *userdata);
    static void streamOverflow(pa_stream *stream, void *userdata);
    static void streamSuspendedChanged(pa_stream *stream, void *userdata);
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
    // drain() waits for the server to play out; flush() also runs on the
    // main-loop thread.
    std::atomic<bool> drainPending_{ false };
    int notifyInterval_ = 1000;
    int periodSize_ = 0;
    int bufferSize_ = 0;
    int maxBufferSize_ = 0;
    QElapsedTimer timeStamp_;
    qint64 totalWritten_ = 0;
    bool firstWrite_ = true; // nothing written since the stream opened
    QTimer *feedTimer_;
    QByteArray audioBuffer_;
    QElapsedTimer clockStamp_;
    qint64 elapsedOffset_ = 0;
    std::atomic<bool> resuming_{ false };
    QString category_;
    float volume_ = 1.0f;
    pa_cvolume channelVolume_;
    pa_sample_spec sampleSpec_;
};
