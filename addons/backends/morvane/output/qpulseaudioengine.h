#pragma once

#include "output/qaudio.h"
#include "output/qaudioformat.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include <pulse/pulseaudio.h>

template<typename T, typename Tag>
class GuardedGlobalStatic;

// The process's one connection to the PulseAudio server: a threaded main loop,
// a context named "Vellora Morvane", and what the server said about itself
// when the connection was made (default sink and source, every sink and
// source and the sample format each of them prefers). Made on first use,
// deleted at process exit.
//
// Connecting. One function starts an attempt (startAttempt()) and one
// handler takes its failure (attemptFailed()): it records why, and starts
// the pause before the next attempt, after which the main loop tries again
// by itself. The pauses grow from 100 ms to 2 s, doubling after each failure
// in a row and back to 100 ms once connected; below 2 s they vary a little,
// so that clients refused together do not all come back at once. So a
// server that is missing when the engine is made, or that goes (stopped or
// killed) and comes back, is found again within 2 s of its return, while one
// that stays away costs next to nothing. ensureConnected() asks for an
// attempt now, cutting the pause short, and waits for its end.
//
// Making the engine only starts the first attempt, so that whoever makes it
// (the program, while it starts) never waits for the server. The first
// connection lasts until the engine is connected and has the server's lists,
// or until it fails: at once for any reason but a refusal, which it tries
// again through the first pauses, 1.5 s in all (a busy server, or one that
// many clients reach at once, refuses the next one). Whatever needs the
// connection or the server's answers waits for it (ensureConnected(),
// deviceList(), preferredFormat()); later attempts are waited for only by
// ensureConnected(). The failure that ends the first connection is logged;
// the refusals it tries again and every later failure are not, or a server
// that stays away would fill the log.
//
// A lost connection takes its streams with it: the outputs playing on it
// stop, and open their next stream on the new context. Each new connection
// asks the server for its lists again, and what it hears replaces the lists
// whole once every answer is in; so does a refresh, for what it asks. The
// main loop stays the same for the engine's life, so whoever holds it holds
// the right one; a context does not: it is looked up under the main-loop lock
// each time, and an output keeps a reference of its own to the context its
// stream was made on.
//
// Idle sink. Once asked to (setIdleSinkHeld()), and while no output has a
// stream open, the engine keeps a corked stream of its own on the sink that
// played last (at first the default sink): it plays nothing, but holds the
// sink at the latency a playback starts at. A sink that no stream holds runs
// at its longest latency and mixes that far ahead; a stream that starts
// there waits for what the sink has mixed, up to two seconds of silence,
// since the sink takes back no more than its new, short latency. The stream
// goes once an output's stream is open beside it, five minutes after the
// last playback (the sink and everything playing on it wake up as often as
// its short latency asks), and with the connection; the end of the next
// playback, a new connection, or asking again opens it again. Corked, it
// keeps no sink from being suspended when idle. Unasked, the engine opens
// none: a program or test that only lists devices or plays its own streams
// leaves the sinks as it found them.
//
// Threads: the constructor runs on the thread that first asks for the engine
// (the playback thread in the program) and does not wait for the server.
// The connection's state (context_, the attempt in progress, the pause, the
// failures in a row, the reason for the last failure, the listing in
// progress) changes on the main-loop thread or on a thread holding the
// main-loop lock, and is read under that lock; context_ is also an atomic,
// so that asking whether there is one takes no lock, and the first
// connection's end is published by the atomic firstConnectionPending_, which
// its waiters wait for under the main-loop lock. The lists, the formats and
// the default names are replaced under listsMutex_, by the main-loop thread
// at the end of a connection's listing or by a refresh under the main-loop
// lock, and read under listsMutex_ alone; the main-loop lock, when held, is
// taken first. Every other PulseAudio call made outside the main-loop thread
// must hold the main-loop lock (pa_threaded_mainloop_lock on mainLoop());
// the lock is recursive, and pa_threaded_mainloop_wait releases it while it
// waits. Callbacks already run with it held and must not take it.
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
    // While the first connection lasts, waits for it; after it, unless
    // connected, starts an attempt at once (or joins the one in progress)
    // and waits for its end. True when connected. Called without the
    // main-loop lock (its wait must release it) and never on the main-loop
    // thread.
    bool ensureConnected();
    // Why there is no connection, as PulseAudio says it ("Connection
    // refused", "Connection terminated"); empty while connected.
    QString connectionError() const;

    // Whether the engine holds the idle sink with its corked stream (see
    // above); not until asked. Asked to, it opens the stream at once when
    // connected and no output has one (also when an earlier one has gone);
    // asked not to, it closes it. Never on the main-loop thread.
    void setIdleSinkHeld(bool held);
    // How long the corked stream that holds an idle sink stays after the last
    // playback (five minutes); from now for one that is there. For tests.
    void setStandbyLifetime(int ms);

    // The sink names for QAudio::AudioOutput, the source names for any other
    // mode; the default device first. As the latest listing of the server
    // left them; waits for the first connection to end. Never called on the
    // main-loop thread.
    QList<QByteArray> deviceList(QAudio::Mode mode) const;

    // The sample format the server reported for a sink or source; a
    // default-constructed format for a name it did not report. Waits for the
    // first connection, as deviceList() does.
    QAudioFormat preferredFormat(const QByteArray &deviceName) const;

    // An output's stream is ready to play, or was let go after it had been
    // (sinkName: the sink it played on, empty when not known). Under the
    // main-loop lock; each opened stream is closed once.
    void outputStreamOpened();
    void outputStreamClosed(const QByteArray &sinkName);

    // Each asks the server once and waits for the answer, after the first
    // connection; what it hears replaces what there was (the default names,
    // the sinks or the sources), and the default device moves to the front.
    // Never on the main-loop thread.
    void refreshServerInfo();
    void refreshSinks();
    void refreshSources();

private:
    friend class GuardedGlobalStatic<QPulseAudioEngine, QPulseAudioEngine>;

    QPulseAudioEngine();
    ~QPulseAudioEngine() override;

    // Where an attempt failed, which decides how its failure is told.
    enum class Stage { Creating, Connecting, Negotiating };

    // What one listing of the server heard, gathered apart from the lists
    // and put in their place once it is over; each part only when its answer
    // came whole.
    struct Listing
    {
        QPulseAudioEngine *engine = nullptr;
        // The answers still to come.
        int pending = 0;
        bool hasDefaults = false;
        bool hasSinks = false;
        bool hasSources = false;
        QByteArray defaultSink;
        QByteArray defaultSource;
        QList<QByteArray> sinks;
        QList<QByteArray> sources;
        QMap<QByteArray, QAudioFormat> sinkFormats;
        QMap<QByteArray, QAudioFormat> sourceFormats;
    };

    bool startMainLoop();
    // Under the main loop's lock: the one way an attempt starts. Cuts the
    // pause before the next attempt short; does nothing while connected or
    // while an attempt is in progress.
    void startAttempt();
    // Under the main loop's lock: the one way an attempt's failure is taken.
    // Lets go of the context (null when none was made), keeps the reason,
    // ends the first connection when its tries are over, and starts the
    // pause before the next attempt.
    void attemptFailed(pa_context *context, int error, Stage stage);
    static void reportFailure(Stage stage, pa_context *context, int error);
    // On the main loop's thread: the attempt's context is ready, or the
    // ready one failed.
    void connectionReady(pa_context *context);
    void connectionLost(pa_context *context);
    // Under the main loop's lock: the next attempt after the back-off's
    // pause, unless one is due or there is no need.
    void scheduleAttempt();
    void cancelRetry();
    // Under the main loop's lock, on its thread: asks the server what it
    // has, for the connection just made; its last answer (or none) ends the
    // listing.
    void listServer(pa_context *context);
    void answerReceived(Listing &listing);
    void listingEnded();
    // Under the main loop's lock: the first connection is over, connected or
    // not; wakes whoever waits for it.
    void endFirstConnection();
    // Not on the main loop's thread (where they return at once): wait for the
    // first connection to end, without the lock or under it.
    void waitForFirstConnection() const;
    void waitForFirstConnectionLocked() const;
    // A refresh: asks the server with `ask` once, after the first
    // connection, and puts what it heard in place.
    void refresh(pa_operation *(*ask)(pa_context *context, Listing *listing));
    void waitForOperation(pa_operation *operation);
    // Under the main loop's lock: puts what a listing heard in place of the
    // lists, under listsMutex_.
    void publish(const Listing &listing);
    static void addDevice(QList<QByteArray> &devices, QMap<QByteArray, QAudioFormat> &formats,
                          const char *name, const pa_sample_spec &sampleSpec);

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

    mutable QMutex listsMutex_;
    QList<QByteArray> sinks_;
    QList<QByteArray> sources_;
    QMap<QByteArray, QAudioFormat> sinkFormats_;
    QMap<QByteArray, QAudioFormat> sourceFormats_;
    QByteArray defaultSink_;
    QByteArray defaultSource_;

    pa_mainloop_api *mainLoopApi_ = nullptr;
    pa_threaded_mainloop *mainLoop_ = nullptr;
    std::atomic<pa_context *> context_{ nullptr };
    // The context of the attempt in progress, not ready yet.
    pa_context *attempt_ = nullptr;
    // The attempts that ended, either way: a waiter tells the end of the one
    // it waits for by it.
    quint64 attemptsEnded_ = 0;
    // The attempts that failed since the last connection; the back-off's
    // pause follows it.
    int failures_ = 0;
    // The error of the last attempt or of the lost connection.
    int lastError_ = PA_OK;
    std::atomic<bool> firstConnectionPending_{ false };
    // The listing of the server for the connection just made.
    std::unique_ptr<Listing> listing_;
    pa_time_event *retryEvent_ = nullptr;
    bool hadConnection_ = false;
    bool closing_ = false;
    // The outputs' streams that are open, and the engine's own corked one.
    int outputStreams_ = 0;
    bool idleSinkHeld_ = false;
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
