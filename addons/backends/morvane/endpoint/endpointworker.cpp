#include "endpoint/endpointworker.h"

#include "filters/audioreal.h"
#include "graph/istreaminfo.h"
#include "output/nullsink.h"
#include "output/qtmultimediaaudiooutput.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace {

const QString nativeSink = QStringLiteral("native");
const QString nullSink = QStringLiteral("null");

// After a drop to low latency the latency stays low this long, then climbs
// one step per climb interval.
const int lowLatencyHoldMs = 5000;
const int latencyClimbIntervalMs = 500;

// Silence given beyond what the sink held at the end of the source, for the
// time the server takes to tell what it played.
const qint64 drainSilenceMarginUs = 200000;

using Locker = QMutexLocker<QRecursiveMutex>;

qint64 msToUs(int ms)
{
    return qint64(std::lround(float(ms) * 1000.0f));
}

} // namespace

EndpointWorker::EndpointWorker(QObject *parent)
    : AudioTransform(parent),
      sink_(nullptr),
      requeueTick_(false),
      tightLooping_(false),
      drainRequested_(false),
      silenceBeforeDrain_(0),
      drainAfterSilence_(false),
      tickTimer_(new QTimer(this)),
      latencyResetTimer_(new QTimer(this)),
      currentRequestedLatency_(0),
      actualSetPeriodLength_(0),
      actualSetLatency_(0),
      latencySwitchingEnabled_(true),
      latencyLow_(100),
      latencyHigh_(2000),
      cachedProcessedUSeconds_(-1),
      cachedQueuedUSeconds_(0),
      samplesRequested_(0),
      samplesPulled_(0),
      samplesWritten_(0),
      deltaTime_(0),
      lastTickTimerInterval_(0),
      processingTime_(0),
      pullTime_(0),
      lastStart_(0),
      lastStop_(0),
      lastSuspend_(0),
      lastResume_(0),
      lastFlush_(0),
      cachedHasVolume_(false),
      cachedVolume_(-1),
      tickPosted_(false)
{
    tickTimer_->setObjectName(QStringLiteral("tickTimer"));
    tickTimer_->setInterval(0);
    tickTimer_->setSingleShot(false);
    connect(tickTimer_, &QTimer::timeout, this, &EndpointWorker::tick);

    latencyResetTimer_->setObjectName(QStringLiteral("latencyResetTimer"));
    latencyResetTimer_->setSingleShot(true);
    connect(latencyResetTimer_, &QTimer::timeout, this, &EndpointWorker::latencyResetTimerTick);
}

EndpointWorker::~EndpointWorker()
{
    tickTimer_->stop();
    latencyResetTimer_->stop();
    if (sink_)
        sink_->stop();
}

void EndpointWorker::setSource(AudioSource *source)
{
    Locker locker(&mutex_);
    AudioTransform::setSource(source);
}

int EndpointWorker::process(char *data, int samples)
{
    Q_UNUSED(data);
    Q_UNUSED(samples);
    return 0;
}

void EndpointWorker::sourceFormatChanged()
{
    AudioTransform::sourceFormatChanged();
    if (sink_)
        sink_->setFormat(inputFormat_);
}

// Runs `work` on the worker's thread, waiting for it, when that thread is
// running and is not this one; otherwise here, since nothing can be running
// on the worker's behalf.
void EndpointWorker::runOnOwnThread(const std::function<void()> &work)
{
    QThread *own = thread();
    if (!own || own == QThread::currentThread() || !own->isRunning()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
            this, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

qint64 EndpointWorker::bytesToUSeconds(qint64 bytes) const
{
    const qint64 perSecond =
            qint64(outputFormat_.sampleRate) * outputFormat_.channels * outputFormat_.sampleSize;
    return perSecond > 0 ? bytes * 1000000 / perSecond : 0;
}

qint64 EndpointWorker::minimalPeriodUSeconds() const
{
    return sink_ ? bytesToUSeconds(sink_->minimalPeriodSize()) : 0;
}

void EndpointWorker::applyMaxBufferedLength()
{
    if (sink_)
        sink_->setMaxBufferedLength(msToUs(latencyHigh_));
}

void EndpointWorker::postTick()
{
    // A tick already waiting will see whatever this one was posted for.
    if (tickPosted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
            this,
            [this] {
                tickPosted_ = false;
                tick();
            },
            Qt::QueuedConnection);
}

void EndpointWorker::selectSink(const QString &identifier)
{
    if (identifier != nativeSink && identifier != nullSink)
        return;

    Locker locker(&mutex_);
    if (identifier == sinkIdentifier_)
        return;

    if (sink_) {
        sink_->stop();
        // Whatever the old sink's deletion sets off must find no sink rather
        // than a half-deleted one.
        AudioSink *old = sink_;
        sink_ = nullptr;
        delete old;
    }

    AudioSink *sink;
    if (identifier == nativeSink) {
        sink = new QtMultimediaAudioOutput();
        requeueTick_ = false;
    } else {
        sink = new NullSink();
        requeueTick_ = true;
    }
    // Made here but living with the worker, also when the worker's thread is
    // not running yet.
    if (sink->thread() != thread())
        sink->moveToThread(thread());
    sink->setParent(this);

    sink_ = sink;
    sink_->setFormat(inputFormat_);
    connect(sink_, &AudioSink::errorChanged, this, &EndpointWorker::sinkErrorChanged);
    connect(sink_, &AudioSink::stateChanged, this, &EndpointWorker::sinkStateChanged);
    connect(sink_, &AudioSink::writeMoreData, this, &EndpointWorker::tick);
    connect(sink_, &AudioSink::drained, this, &EndpointWorker::drained);
    tickTimer_->setSingleShot(sink_->tickTimerSingleShot());
    sinkIdentifier_ = identifier;
    sinkFailed_ = false;
}

void EndpointWorker::exec()
{
    QElapsedTimer clock;
    clock.start();

    // Every filter of the graph runs on this thread; a recursive one fed
    // silence would otherwise crawl through denormal numbers at every fade.
    setDenormalsFlushedToZero(true);

    if (!threadFinishedConnection_) {
        // The thread's last signal, emitted on it: the sink and the timers
        // belong to this thread and cannot be stopped from any other once it
        // has ended.
        threadFinishedConnection_ = connect(
                QThread::currentThread(), &QThread::finished, this, [this] { stop(); },
                Qt::DirectConnection);
    }

    if (!sink_)
        selectSink(nativeSink);
    applyMaxBufferedLength();
    latencyResetTimer_->stop();
    setLatency(latencySwitchingEnabled_ ? latencyHigh_ : latencyLow_);
    lastStart_ = int(clock.elapsed());
}

void EndpointWorker::setLatency(int ms)
{
    Locker locker(&mutex_);
    if (!sink_) {
        actualSetLatency_ = 0;
        actualSetPeriodLength_ = 0;
        return;
    }

    currentRequestedLatency_ = ms;
    const qint64 minimalPeriod = minimalPeriodUSeconds();
    const qint64 cap = qMin(qint64(qint32(sink_->maxBufferedLength())), qint64(ms) * 1000);
    sink_->setPeriodLength(qMax(minimalPeriod, cap));

    actualSetPeriodLength_ = int(sink_->periodLength());
    actualSetLatency_ = int(std::lround(float(actualSetPeriodLength_) * 0.001f));
    // The sink is topped up twice a period when periods are long, four times
    // when they are short.
    tickTimer_->setInterval(actualSetLatency_ >= 500 ? actualSetLatency_ / 2
                                                     : actualSetLatency_ / 4);
    postTick();
}

void EndpointWorker::tick()
{
    Locker locker(&mutex_);
    if (!source_ || !sink_)
        return;
    const AudioSink::AudioSinkState state = sink_->state();
    if (state == AudioSink::SuspendedState || state == AudioSink::StoppedState)
        return;

    const int bufferSize = qMax(0, sink_->bufferSize());
    if (buffer_.size() != bufferSize)
        buffer_.resize(bufferSize);
    const int sampleSize = inputFormat_.sampleSize;
    if (sampleSize <= 0)
        return;

    for (;;) {
        const int free = sink_->bytesFree() / sampleSize;
        if (free <= 0)
            return;
        const int samples = qMin(free, int(buffer_.size() / sampleSize));

        processingClock_.restart();
        pullClock_.restart();
        const int pulled = source_->read(buffer_.data(), samples);
        pullTime_ = int(pullClock_.restart());
        if (drainAfterSilence_ && pulled > 0) {
            // Audio again after the end (a next track joined): nothing to
            // drain.
            drainAfterSilence_ = false;
            silenceBeforeDrain_ = 0;
            sink_->setAudioEndsAfter(-1);
        }
        if (drainRequested_ && pulled < samples) {
            // A short read is the end of the stream: all of it is written,
            // then the silence that keeps the sink's clock going until the
            // end is heard.
            drainRequested_ = false;
            drainAfterSilence_ = true;
            silenceBeforeDrain_ = 0;
            sink_->setAudioEndsAfter(qint64(pulled) * sampleSize);
            if (sink_->hasProcessedUSeconds()) {
                const qint64 held = sink_->queuedUSeconds()
                        + bytesToUSeconds(qint64(pulled) * sampleSize) + drainSilenceMarginUs;
                silenceBeforeDrain_ =
                        held * inputFormat_.sampleRate / 1000000 * inputFormat_.channels;
            }
        }
        int silence = 0;
        if (drainAfterSilence_ && pulled < samples) {
            silence = int(qMin<qint64>(samples - pulled, silenceBeforeDrain_));
            std::memset(buffer_.data() + qsizetype(pulled) * sampleSize, 0,
                        qsizetype(silence) * sampleSize);
            silenceBeforeDrain_ -= silence;
        }
        const int given = pulled + silence;
        const int written = given > 0 ? sink_->write(buffer_.constData(), given) : 0;
        processingTime_ = int(processingClock_.elapsed());
        // The first pull has no earlier one to measure from.
        deltaTime_ = deltaClock_.isValid() ? int(deltaClock_.elapsed()) : 0;
        deltaClock_.restart();

        samplesRequested_ = samples;
        samplesPulled_ = pulled;
        lastTickTimerInterval_ = tickTimer_->interval();
        samplesWritten_ = written;

        if (drainAfterSilence_ && silenceBeforeDrain_ <= 0) {
            drainAfterSilence_ = false;
            sink_->drain();
        }

        if (!tightLooping_ || written <= 0 || pulled <= 0)
            break;
    }

    // A sink that cannot hold the current period (its maximum buffered length
    // shrank) gets the resting latency again.
    if (sink_->maxBufferedLength() < qint64(actualSetPeriodLength_)) {
        actualSetLatency_ = 0;
        currentRequestedLatency_ = 0;
        actualSetPeriodLength_ = 0;
        latencyResetTimer_->stop();
        setLatency(latencySwitchingEnabled_ ? latencyHigh_ : latencyLow_);
    }

    if (requeueTick_)
        postTick();
}

void EndpointWorker::requestLowLatency()
{
    Locker locker(&mutex_);
    latencyResetTimer_->stop();
    if (currentRequestedLatency_ != latencyLow_)
        setLatency(latencyLow_);
    if (latencySwitchingEnabled_)
        latencyResetTimer_->start(lowLatencyHoldMs);
}

void EndpointWorker::latencyResetTimerTick()
{
    if (actualSetLatency_ <= 0)
        return;

    const int step = int(minimalPeriodUSeconds() / 1000);
    const int next = actualSetLatency_ + step;
    currentRequestedLatency_ = next;
    if (next > latencyHigh_) {
        setLatency(latencyHigh_);
        return;
    }
    setLatency(next);
    if (latencySwitchingEnabled_)
        latencyResetTimer_->start(latencyClimbIntervalMs);
}

void EndpointWorker::resetToHighLatency()
{
    latencyResetTimer_->stop();
    setLatency(latencySwitchingEnabled_ ? latencyHigh_ : latencyLow_);
}

void EndpointWorker::flushAndRequestLowLatency()
{
    Locker locker(&mutex_);
    // What the sink holds was read from before the seek: however short the
    // latency is already (it stays low for seconds after a start, a resume
    // or a seek), the listener must not hear it after the seek.
    flush();
    latencyResetTimer_->stop();
    if (currentRequestedLatency_ != latencyLow_)
        setLatency(latencyLow_);
    // Also when already low: the hold starts again from this seek.
    if (latencySwitchingEnabled_)
        latencyResetTimer_->start(lowLatencyHoldMs);
}

void EndpointWorker::forcedFlushAndRequestLowLatency()
{
    Locker locker(&mutex_);
    flush();
    requestLowLatency();
}

void EndpointWorker::forcedFlushAndRequestLowLatencyAndSuspend()
{
    Locker locker(&mutex_);
    suspend();
    forcedFlushAndRequestLowLatency();
}

void EndpointWorker::drain()
{
    Locker locker(&mutex_);
    drainRequested_ = true;
    postTick();
}

void EndpointWorker::suspend()
{
    QElapsedTimer clock;
    clock.start();
    Locker locker(&mutex_);
    tickTimer_->stop();
    if (sink_)
        sink_->suspend();
    lastSuspend_ = int(clock.elapsed());
}

void EndpointWorker::resume()
{
    QElapsedTimer clock;
    clock.start();
    Locker locker(&mutex_);
    tickTimer_->start();
    sinkFailed_ = false;
    if (sink_) {
        if (sink_->state() == AudioSink::SuspendedState)
            sink_->resume();
        else
            sink_->start();
    }
    // Playback always starts at low latency.
    currentRequestedLatency_ = 0;
    requestLowLatency();
    // A sink that could not start (no sound server) says so now.
    if (sink_ && sink_->state() == AudioSink::StoppedState)
        sinkFailed();
    lastResume_ = int(clock.elapsed());
}

void EndpointWorker::stop()
{
    QElapsedTimer clock;
    clock.start();
    Locker locker(&mutex_);
    tickTimer_->stop();
    latencyResetTimer_->stop();
    drainRequested_ = false;
    sinkFailed_ = false;
    drainAfterSilence_ = false;
    silenceBeforeDrain_ = 0;
    if (sink_)
        sink_->stop();
    lastStop_ = int(clock.elapsed());
}

void EndpointWorker::flush()
{
    QElapsedTimer clock;
    clock.start();
    Locker locker(&mutex_);
    // What the silence was to keep going is gone; so is the drain the sink
    // was asked for.
    drainAfterSilence_ = false;
    silenceBeforeDrain_ = 0;
    if (sink_)
        sink_->flush();
    lastFlush_ = int(clock.elapsed());
}

void EndpointWorker::setVolume(int percent)
{
    Locker locker(&mutex_);
    if (sink_)
        sink_->setVolume(percent);
}

void EndpointWorker::updateVolume()
{
    Locker locker(&mutex_);
    cachedHasVolume_ = sink_ ? sink_->hasVolume() : false;
    cachedVolume_ = sink_ ? sink_->volume() : -1;
}

void EndpointWorker::updateProcessedUSeconds()
{
    Locker locker(&mutex_);
    const bool timed = sink_ && sink_->hasProcessedUSeconds();
    cachedProcessedUSeconds_ = timed ? sink_->processedUSeconds() : -1;
    cachedQueuedUSeconds_ = timed ? sink_->queuedUSeconds() : 0;
}

void EndpointWorker::updateStreamInfo(const QVariantMap &info)
{
    Locker locker(&mutex_);
    if (auto *streamInfo = dynamic_cast<IStreamInfo *>(sink_))
        streamInfo->setStreamInfo(info);
}

void EndpointWorker::updateStats()
{
    Locker locker(&statsMutex_);
    statsMap_.clear();
    if (!sink_)
        return;

    const qint64 bufferSize = sink_->bufferSize();
    const qint64 bytesFree = sink_->bytesFree();
    const qint64 minimalPeriodSize = sink_->minimalPeriodSize();
    const qint64 periodLength = sink_->periodLength();

    QVariantMap sink;
    sink.insert(QStringLiteral("processedUSeconds"), sink_->processedUSeconds());
    sink.insert(QStringLiteral("bufferSize"), int(bufferSize));
    sink.insert(QStringLiteral("bufferSizeInUSeconds"), bytesToUSeconds(bufferSize));
    sink.insert(QStringLiteral("bytesFree"), int(bytesFree));
    sink.insert(QStringLiteral("bytesFreeInUSeconds"), bytesToUSeconds(bytesFree));
    sink.insert(QStringLiteral("minimalPeriodSize"), int(minimalPeriodSize));
    sink.insert(QStringLiteral("minimalPeriodSizeInUSeconds"), bytesToUSeconds(minimalPeriodSize));
    sink.insert(QStringLiteral("maxBufferedLengthInUSeconds"), sink_->maxBufferedLength());
    sink.insert(QStringLiteral("periodLength"),
                periodLength * outputFormat_.sampleRate / 1000000 * outputFormat_.sampleSize
                        * outputFormat_.channels);
    sink.insert(QStringLiteral("periodLengthInUSeconds"), periodLength);
    sink.insert(QStringLiteral("internal"), sink_->stats());

    QVariantMap lastTick;
    lastTick.insert(QStringLiteral("samplesRequested"), samplesRequested_);
    lastTick.insert(QStringLiteral("samplesPulled"), samplesPulled_);
    lastTick.insert(QStringLiteral("samplesWritten"), samplesWritten_);
    lastTick.insert(QStringLiteral("deltaTime"), deltaTime_);
    lastTick.insert(QStringLiteral("processingTime"), processingTime_);
    lastTick.insert(QStringLiteral("pullTime"), pullTime_);

    QVariantMap delays;
    delays.insert(QStringLiteral("lastStart"), lastStart_);
    delays.insert(QStringLiteral("lastStop"), lastStop_);
    delays.insert(QStringLiteral("lastSuspend"), lastSuspend_);
    delays.insert(QStringLiteral("lastResume"), lastResume_);
    delays.insert(QStringLiteral("lastFlush"), lastFlush_);

    statsMap_.insert(QStringLiteral("sink"), sink);
    statsMap_.insert(QStringLiteral("lastTick"), lastTick);
    statsMap_.insert(QStringLiteral("delays"), delays);
    statsMap_.insert(QStringLiteral("lastTickTimerInterval"), lastTickTimerInterval_);
    statsMap_.insert(QStringLiteral("currentRequestedLatency"), currentRequestedLatency_);
    statsMap_.insert(QStringLiteral("actualSetLatency"), actualSetLatency_);
    statsMap_.insert(QStringLiteral("actualSetPeriodLength"), actualSetPeriodLength_);
}

void EndpointWorker::sinkErrorChanged(AudioSink::AudioSinkError error)
{
    // The sink ran dry: fill it now rather than at the next timer tick.
    if (error == AudioSink::UnderrunError) {
        postTick();
        return;
    }
    // Reported from PulseAudio's thread a moment after it happened: a sink
    // started again since then is not the one that failed.
    Locker locker(&mutex_);
    if (error != AudioSink::NoError && sink_ && sink_->state() == AudioSink::StoppedState)
        sinkFailed();
}

void EndpointWorker::sinkFailed()
{
    Locker locker(&mutex_);
    if (sinkFailed_)
        return;
    sinkFailed_ = true;
    // Nothing written reaches the sink any more, and nothing it held will
    // play out.
    tickTimer_->stop();
    latencyResetTimer_->stop();
    drainRequested_ = false;
    emit outputFailed(sink_->errorString());
}

bool EndpointWorker::outputHasFailed() const
{
    Locker locker(&mutex_);
    return sinkFailed_;
}

void EndpointWorker::sinkStateChanged(AudioSink::AudioSinkState state)
{
    Q_UNUSED(state);
}

bool EndpointWorker::sinkHasTiming() const
{
    Locker locker(&mutex_);
    return sink_ ? sink_->hasProcessedUSeconds() : false;
}

qint64 EndpointWorker::processedUSeconds() const
{
    Locker locker(&mutex_);
    return cachedProcessedUSeconds_;
}

qint64 EndpointWorker::queuedUSeconds() const
{
    Locker locker(&mutex_);
    return cachedQueuedUSeconds_;
}

int EndpointWorker::volume() const
{
    Locker locker(&mutex_);
    return sink_ ? cachedVolume_ : -1;
}

bool EndpointWorker::sinkHasVolume() const
{
    Locker locker(&mutex_);
    return sink_ ? cachedHasVolume_ : false;
}

QVariantMap EndpointWorker::stats() const
{
    Locker locker(&statsMutex_);
    return statsMap_;
}

bool EndpointWorker::latencySwitchingEnabled() const
{
    Locker locker(&mutex_);
    return latencySwitchingEnabled_;
}

void EndpointWorker::setLatencySwitchingEnabled(bool enabled)
{
    runOnOwnThread([this, enabled] {
        Locker locker(&mutex_);
        latencySwitchingEnabled_ = enabled;
        if (!enabled) {
            latencyResetTimer_->stop();
            requestLowLatency();
        }
    });
}

int EndpointWorker::latencyLow() const
{
    Locker locker(&mutex_);
    return latencyLow_;
}

void EndpointWorker::setLatencyLow(int ms)
{
    runOnOwnThread([this, ms] {
        Locker locker(&mutex_);
        latencyLow_ = ms;
    });
}

int EndpointWorker::latencyHigh() const
{
    Locker locker(&mutex_);
    return latencyHigh_;
}

void EndpointWorker::setLatencyHigh(int ms)
{
    runOnOwnThread([this, ms] {
        Locker locker(&mutex_);
        if (ms == latencyHigh_)
            return;
        latencyHigh_ = ms;
        applyMaxBufferedLength();
    });
}

QString EndpointWorker::sinkIdentifier() const
{
    Locker locker(&mutex_);
    return sinkIdentifier_;
}

void EndpointWorker::setSinkIdentifier(const QString &identifier)
{
    runOnOwnThread([this, &identifier] { selectSink(identifier); });
}

bool EndpointWorker::tightLooping() const
{
    Locker locker(&mutex_);
    return tightLooping_;
}

void EndpointWorker::setTightLooping(bool enabled)
{
    runOnOwnThread([this, enabled] {
        Locker locker(&mutex_);
        tightLooping_ = enabled;
    });
}
