#pragma once

#include "output/qaudio.h"
#include "output/qaudioformat.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>

#include <pulse/pulseaudio.h>

template<typename T, typename Tag>
class GuardedGlobalStatic;

// The process's one connection to the PulseAudio server: a threaded main loop,
// a context named "Vellora Morvane", and what the server said about itself when
// the connection was made (default sink and source, every sink and source and
// the sample format each of them prefers). Made on first use, deleted at
// process exit. A connection the server refuses is tried again for about
// 1.5 s; once the engine has given up, it is not retried.
//
// Threads: the constructor runs on the thread that first asks for the engine
// (the playback thread in the program) and waits there while PulseAudio's
// callbacks fill the lists, the map and the default names on the main-loop
// thread. After construction nothing writes them, so reading them takes no
// lock. Every other PulseAudio call made outside the main-loop thread must hold
// the main-loop lock (pa_threaded_mainloop_lock on mainLoop()); the lock is
// recursive, and pa_threaded_mainloop_wait releases it while it waits.
// Callbacks already run with it held and must not take it.
class QPulseAudioEngine : public QObject
{
    Q_OBJECT

public:
    // Null once the process clean-up has deleted the engine.
    static QPulseAudioEngine *instance();

    // Both null when the main loop could not be set up; the context alone is
    // null when the server could not be reached.
    pa_threaded_mainloop *mainLoop() const { return mainLoop_; }
    pa_context *context() const { return context_; }

    // The sink names for QAudio::AudioOutput, the source names for any other
    // mode; the default device first.
    QList<QByteArray> deviceList(QAudio::Mode mode) const;

    // The sample format the server reported for a sink or source; a
    // default-constructed format for a name it never reported.
    QAudioFormat preferredFormat(const QByteArray &deviceName) const;

    // Each asks the server once and waits for the answer. The constructor runs
    // all three; a repeated refresh appends to the lists.
    void refreshServerInfo();
    void refreshSinks();
    void refreshSources();

private:
    friend class GuardedGlobalStatic<QPulseAudioEngine, QPulseAudioEngine>;

    QPulseAudioEngine();
    ~QPulseAudioEngine() override;

    enum class Connection { Ready, Refused, Failed, Abandoned };

    void connectToServer();
    // One attempt with a fresh context, under the main loop's lock. Refused
    // is returned only when mayRetry is set, with the context still held;
    // Abandoned after the set-up failure path.
    Connection connectContext(bool mayRetry);
    void abandonSetUp();
    void waitForOperation(pa_operation *operation);
    // Appends a device that the server listed, with the format it prefers.
    void addDevice(QList<QByteArray> &devices, const char *name, const pa_sample_spec &sampleSpec);

    static void contextStateChanged(pa_context *context, void *userdata);
    static void contextStateIgnored(pa_context *context, void *userdata);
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
    pa_context *context_ = nullptr;
};

// PulseAudio's sample format (pa_sample_spec) for a format: 8-bit samples are always unsigned,
// 16- and 24-bit always signed; sizes PulseAudio has no format for give
// PA_SAMPLE_INVALID.
pa_sample_spec formatToSampleSpec(const QAudioFormat &format);

// The format of a PulseAudio sample format (pa_sample_spec), with the codec "audio/pcm". A-law
// and mu-law leave size, byte order and type unset; formats without a PCM
// equivalent give size 0 and an unknown sample type.
QAudioFormat sampleSpecToFormat(pa_sample_format_t format, int rate, int channels);
