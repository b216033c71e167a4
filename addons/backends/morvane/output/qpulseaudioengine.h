#pragma once

#include "output/qaudio.h"
#include "output/qaudioformat.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>

#include <pulse/pulseaudio.h>

template<typename T, typename Tag>
class GuardedGlobalStatic;

// The process's one connection to the PulseAudio server: a threaded main loop,
// a context named "Vellora Morvane", and what the server said about itself when
// the first connection was made (default sink and source, every sink and
// source and the sample format each of them prefers). Made on first use,
// deleted at process exit. Making the engine only starts the first
// connection: it goes on on the main loop, so that whoever makes the engine
// (the program, while it starts) never waits for the server. A first
// connection that the server refuses is tried again there for about 1.5 s;
// what needs the connection or the server's answers waits for the first
// connection to end (ensureConnected(), deviceList(), preferredFormat()).
//
// The connection may go (the server was stopped or killed) and the server may
// come back, or be missing when the engine is made and start later. Without a
// connection the engine tries again by itself on its main loop, after a pause
// that grows from 100 ms to 2 s, and at once when an output asks for it
// (ensureConnected(), before a stream opens). A lost connection takes its
// streams with it: the outputs playing on it stop, and open their next stream
// on the new context. The main loop stays the same for the engine's life, so
// whoever holds it holds the right one; a context does not: it is looked up
// under the main-loop lock each time, and an output keeps a reference of its
// own to the context its stream was made on.
//
// While no output has a stream open, the engine keeps a corked stream of its
// own on the sink that played last (at first the default sink): it plays
// nothing, but holds the sink at the latency a playback starts at. A sink
// that no stream holds runs at its longest latency and mixes that far ahead;
// a stream that starts there waits for what the sink has mixed, up to two
// seconds of silence, since the sink takes back no more than its new, short
// latency. The stream goes once an output's stream is open beside it, five
// minutes after the last playback (the sink and everything playing on it
// wake up as often as its short latency asks), and with the connection; the
// end of the next playback, or a new connection, opens it again. Corked, it
// keeps no sink from being suspended when idle.
//
// Threads: the constructor runs on the thread that first asks for the engine
// (the playback thread in the program) and does not wait for the server.
// PulseAudio's callbacks fill the lists, the map and the default names on the
// main-loop thread while the first connection lasts; its end is published by
// the atomic firstConnectionPending_, and the readers wait for it under the
// main-loop lock. After it nothing but an explicit refresh writes them, so
// reading them takes no lock; later connections do not change them. The
// connection's state (context_, the attempt in progress, the first
// connection's attempts and listing, the retry and the reason for the last
// failure) changes on the main-loop thread or on a thread holding the
// main-loop lock, and is read under that lock; context_ is also an atomic, so
// that asking whether there is one takes no lock. Every other PulseAudio call
// made outside the main-loop thread must hold the main-loop lock
// (pa_threaded_mainloop_lock on mainLoop()); the lock is recursive, and
// pa_threaded_mainloop_wait releases it while it waits. Callbacks already run
// with it held and must not take it.
class QPulseAudioEngine : public QObject
{
    Q_OBJECT

public:
    // The property, set to "1", that tells the engine's corked stream from
    // an output's.
    static constexpr char standbyProperty[] = "vellora.standby";

    // Null once the process clean-up has deleted the engine.
    static QPulseAudioEngine *instance();

    // Null when the main loop could not be set up; else the same for the
    // engine's life.
    pa_threaded_mainloop *mainLoop() const { return mainLoop_; }
    // The ready connection, null while there is none. Read and used under the
    // main-loop lock: the engine lets go of a context that failed on the
    // main-loop thread.
    pa_context *context() const { return context_.load(); }
    bool isConnected() const { return context_.load() != nullptr; }
    // Makes a connection unless there is one, and waits for the attempt
    // (also one already in progress, and the first connection with its
    // retries) to end; true when connected. Called without the main-loop lock
    // (its wait must release it) and never on the main-loop thread.
    bool ensureConnected();
    // Why there is no connection, as PulseAudio says it ("Connection
    // refused", "Connection terminated"); empty while connected.
    QString connectionError() const;

    // How long the corked stream that holds an idle sink stays after the last
    // playback (five minutes); from now for one that is there. For tests.
    void setStandbyLifetime(int ms);

    // The sink names for QAudio::AudioOutput, the source names for any other
    // mode; the default device first. Waits for the first connection to end;
    // never called on the main-loop thread.
    QList<QByteArray> deviceList(QAudio::Mode mode) const;

    // The sample format the server reported for a sink or source; a
    // default-constructed format for a name it never reported. Waits for the
    // first connection, as deviceList() does.
    QAudioFormat preferredFormat(const QByteArray &deviceName) const;

    // An output's stream is ready to play, or was let go after it had been
    // (sinkName: the sink it played on, empty when not known). Under the
    // main-loop lock; each opened stream is closed once.
    void outputStreamOpened();
    void outputStreamClosed(const QByteArray &sinkName);

    // Each asks the server once and waits for the answer, after the first
    // connection, which asks all three; a repeated refresh appends to the
    // lists.
    void refreshServerInfo();
    void refreshSinks();
    void refreshSources();

private:
    friend class GuardedGlobalStatic<QPulseAudioEngine, QPulseAudioEngine>;

    QPulseAudioEngine();
    ~QPulseAudioEngine() override;

    enum class Connection { Ready, Refused, Failed };
    // Which failures of an attempt are logged: the first connection says why
    // it failed, except for a refusal that it tries again; the engine's own
    // attempts stay quiet.
    enum class Report { Never, UnlessRefused, Always };

    bool startMainLoop();
    // Starts the first connection, which goes on on the main loop: a refused
    // one is tried again for a moment, and a ready one asks the server for
    // its lists.
    void connectToServer();
    // Under the main loop's lock: the first connection's next attempt, and
    // what follows its failure (a pause before the next one, or the end).
    void startFirstAttempt();
    void firstAttemptFailed();
    // Under the main loop's lock, on its thread: asks the server what it
    // has, and counts the answers down.
    void listServer(pa_context *context);
    void listingEnded();
    // Under the main loop's lock: the first connection is over, connected or
    // not; wakes whoever waits for it.
    void endFirstConnection();
    // Not on the main loop's thread (where they return at once): wait for the
    // first connection to end, without the lock or under it.
    void waitForFirstConnection() const;
    void waitForFirstConnectionLocked() const;
    // Under the main loop's lock, not on its thread: starts an attempt unless
    // one is in progress and waits for its end.
    Connection connectAndWait(Report report);
    // Under the main loop's lock: a new context connecting to the server;
    // false (the reason kept) when it failed at once.
    bool startAttempt(Report report);
    static bool reports(Report report, int error);
    // Under the main loop's lock: the attempt failed with `error`.
    void attemptFailed(pa_context *context, int error, Report report);
    // Under the main loop's lock: the next attempt by itself, after a pause.
    void scheduleRetry();
    void startRetryTimer(int pauseMs);
    void cancelRetry();
    void waitForOperation(pa_operation *operation);
    // Appends a device that the server listed, with the format it prefers.
    void addDevice(QList<QByteArray> &devices, const char *name, const pa_sample_spec &sampleSpec);

    // Under the main loop's lock: the stream that holds the sink's latency
    // while no output has one, on sinkName (empty: the default sink).
    void openStandby(const QByteArray &sinkName);
    void closeStandby();
    void scheduleStandbyEnd();
    static void standbyLifetimeEnded(pa_mainloop_api *api, pa_time_event *event,
                                     const struct timeval *time, void *userdata);

    static void contextStateChanged(pa_context *context, void *userdata);
    static void standbyStateChanged(pa_stream *stream, void *userdata);
    static void retryTimerFired(pa_mainloop_api *api, pa_time_event *event,
                                const struct timeval *time, void *userdata);
    static void serverInfoReceived(pa_context *context, const pa_server_info *info, void *userdata);
    static void sinkInfoReceived(pa_context *context, const pa_sink_info *info, int eol,
                                 void *userdata);
    static void sourceInfoReceived(pa_context *context, const pa_source_info *info, int eol,
                                   void *userdata);

    QList<QByteArray> sinks_;
    QList<QByteArray> sources_;
    QMap<QByteArray, QAudioFormat> preferredFormats_;
    QByteArray defaultSink_;
    QByteArray defaultSource_;
    pa_mainloop_api *mainLoopApi_ = nullptr;
    pa_threaded_mainloop *mainLoop_ = nullptr;
    std::atomic<pa_context *> context_{ nullptr };
    // The context of the attempt in progress, not ready yet.
    pa_context *attempt_ = nullptr;
    Report attemptReport_ = Report::Never;
    // The error of the last attempt or of the lost connection.
    int lastError_ = PA_OK;
    // Until the first connection has ended: its attempts so far and the
    // answers of the server it still waits for.
    std::atomic<bool> firstConnectionPending_{ false };
    int firstAttempts_ = 0;
    int listingsPending_ = 0;
    pa_time_event *retryEvent_ = nullptr;
    int retryPauseMs_ = 0;
    bool hadConnection_ = false;
    bool closing_ = false;
    // The outputs' streams that are open, and the engine's own corked one.
    int outputStreams_ = 0;
    pa_stream *standby_ = nullptr;
    pa_time_event *standbyEnd_ = nullptr;
    int standbyLifetimeMs_ = 5 * 60 * 1000;
};

// PulseAudio's sample format (pa_sample_spec) for a format: 8-bit samples are always unsigned,
// 16- and 24-bit always signed; sizes PulseAudio has no format for give
// PA_SAMPLE_INVALID.
pa_sample_spec formatToSampleSpec(const QAudioFormat &format);

// The format of a PulseAudio sample format (pa_sample_spec), with the codec "audio/pcm". A-law
// and mu-law leave size, byte order and type unset; formats without a PCM
// equivalent give size 0 and an unknown sample type.
QAudioFormat sampleSpecToFormat(pa_sample_format_t format, int rate, int channels);
