#pragma once

#include "graph/audiosink.h"
#include "graph/audiotransform.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>

class QTimer;

// The last stage of the audio graph and the only one that acts on its own: on
// a timer it pulls blocks from its source (the filter chain) and writes them
// into its sink, "native" (the PulseAudio stream) or "null" (drops everything).
// Around that pump it sets the sink's feed period, the latency: it rests at
// latencyHigh and drops to latencyLow when playback starts, resumes or seeks,
// then climbs back one minimal period every 500 ms after 5 s. It keeps copies
// of the sink's played time and volume for readers on the GUI thread, and
// statistics of the last pull.
//
// It is never read through: process() passes nothing on. Its source is set
// before it moves to the playback thread; later format changes of the source
// reach it there as queued calls.
//
// Threads: made on the GUI thread and moved to the playback thread ("Morvane
// EWT"), whose started() runs exec(); from then on its slots run there, and the
// GUI thread reaches them through queued calls, blocking or posted. The
// sink is its child on the playback thread. mutex_ (recursive) guards every
// call into the sink, the sink pointer and identifier, the latency state and
// the cached values; statsMutex_ (recursive) guards only statsMap_. The two are
// never held together. The cache readers (processedUSeconds(), volume(),
// sinkHasVolume(), stats()) may be called from any thread. Property writes from
// another thread are carried out on the playback thread while the writer
// waits, so a sink is only ever made, used and deleted there. When the playback
// thread ends, the worker stops its timers and its sink on that thread.
class EndpointWorker : public AudioTransform
{
    Q_OBJECT
    Q_PROPERTY(bool latencySwitchingEnabled READ latencySwitchingEnabled WRITE
                       setLatencySwitchingEnabled)
    Q_PROPERTY(int latencyLow READ latencyLow WRITE setLatencyLow)
    Q_PROPERTY(int latencyHigh READ latencyHigh WRITE setLatencyHigh)
    Q_PROPERTY(QString sinkIdentifier READ sinkIdentifier WRITE setSinkIdentifier)
    Q_PROPERTY(bool tightLooping READ tightLooping WRITE setTightLooping)

public:
    explicit EndpointWorker(QObject *parent = nullptr);
    ~EndpointWorker() override;

    void setSource(AudioSource *source) override;
    int process(char *data, int samples) override;

    // Whether the sink reports its played time.
    bool sinkHasTiming() const;
    // The copies refreshed by updateProcessedUSeconds() and updateVolume().
    qint64 processedUSeconds() const;
    // Of what was processed, the microseconds not heard yet (0 when the sink
    // keeps nothing), refreshed with processedUSeconds().
    qint64 queuedUSeconds() const;
    int volume() const; // percent; -1 without a sink
    bool sinkHasVolume() const;
    // A copy of what updateStats() gathered last.
    QVariantMap stats() const;

    bool latencySwitchingEnabled() const;
    // Off: drops to latencyLow and stays there.
    void setLatencySwitchingEnabled(bool enabled);
    int latencyLow() const; // ms
    // Takes effect at the next drop to low latency.
    void setLatencyLow(int ms);
    int latencyHigh() const; // ms
    // Also the sink's maximum buffered length.
    void setLatencyHigh(int ms);
    QString sinkIdentifier() const;
    // "native" or "null"; other identifiers are ignored. A new sink replaces
    // the old one (stopped and deleted) and is started by the next resume().
    void setSinkIdentifier(const QString &identifier);
    bool tightLooping() const;
    // On: a tick keeps pulling and writing while the source and the sink take
    // part.
    void setTightLooping(bool enabled);

public slots:
    void suspend();
    void resume();
    void stop();
    // Drops the sink's queued audio; the source keeps its state.
    void flush() override;
    void forcedFlushAndRequestLowLatency();
    // For a seek: drops the sink's queued audio, whatever the latency, and
    // drops to low latency unless already there.
    void flushAndRequestLowLatency();
    void requestLowLatency();
    void forcedFlushAndRequestLowLatencyAndSuspend();
    // drained() follows once the source has run dry and the sink has played
    // everything written until then. stop() forgets the request.
    void drain();
    // Run by the playback thread's started(): flushes denormals to zero on the
    // calling thread, makes the native sink unless one was chosen and sets the
    // resting latency.
    void exec();
    // The pump.
    void tick();
    void setVolume(int percent);
    void updateVolume();
    void updateProcessedUSeconds();
    void updateStats();
    // Hands the stream description to a sink that can show it.
    void updateStreamInfo(const QVariantMap &info);

signals:
    // Emitted on the playback thread.
    void drained();

protected slots:
    // The sink takes the new input format.
    void sourceFormatChanged() override;

private slots:
    void resetToHighLatency();
    void latencyResetTimerTick();
    void sinkErrorChanged(AudioSink::AudioSinkError error);
    void sinkStateChanged(AudioSink::AudioSinkState state);

private:
    void selectSink(const QString &identifier);
    void setLatency(int ms);
    void postTick();
    void runOnOwnThread(const std::function<void()> &work);
    qint64 bytesToUSeconds(qint64 bytes) const;
    qint64 minimalPeriodUSeconds() const;
    void applyMaxBufferedLength();

    AudioSink *sink_;
    QString sinkIdentifier_;
    bool requeueTick_;
    bool tightLooping_;
    // drain() waits for the source to run dry.
    bool drainRequested_;
    mutable QRecursiveMutex mutex_;
    QByteArray buffer_;
    QTimer *tickTimer_;
    QTimer *latencyResetTimer_;
    int currentRequestedLatency_; // ms
    int actualSetPeriodLength_; // µs
    int actualSetLatency_; // ms
    bool latencySwitchingEnabled_;
    int latencyLow_; // ms
    int latencyHigh_; // ms
    qint64 cachedProcessedUSeconds_;
    qint64 cachedQueuedUSeconds_;
    int samplesRequested_;
    int samplesPulled_;
    int samplesWritten_;
    QElapsedTimer deltaClock_;
    QElapsedTimer pullClock_;
    QElapsedTimer processingClock_;
    int deltaTime_; // ms
    int lastTickTimerInterval_; // ms
    int processingTime_; // ms
    int pullTime_; // ms
    int lastStart_; // ms
    int lastStop_; // ms
    int lastSuspend_; // ms
    int lastResume_; // ms
    int lastFlush_; // ms
    mutable QRecursiveMutex statsMutex_;
    QVariantMap statsMap_;
    bool cachedHasVolume_;
    int cachedVolume_;

    // At most one posted tick waits at any time.
    std::atomic<bool> tickPosted_;
    QMetaObject::Connection threadFinishedConnection_;
};
