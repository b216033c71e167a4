// The engine backend's set-up: building and removing the audio graph, and the
// decoder trial that turns a media into a source for it.
#include "morvanebackend.h"

#include "audiodecoder.h"
#include "debugtrace.h"
#include "endpointworker.h"
#include "gaplesssource.h"
#include "media.h"
#include "mediafunctions.h"
#include "morvanetests.h"
#include "trimmedsource.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

MorvaneBackend::MorvaneBackend(QObject *parent)
    : AbstractPlaybackBackend(parent),
      pluginManager_(this),
      playState_(PlayStateStopped),
      playbackThread_(nullptr),
      worker_(nullptr),
      gaplessSource_(nullptr),
      prefetchedMediaId_(0),
      currentMediaAtEnd_(false),
      endOfMediaPending_(false),
      filterChain_(this),
      equalizer_(this),
      trebleEnhancer_(this),
      bassEnhancer_(this),
      balancer_(this),
      stereoEnhancer_(this),
      volumeAmplifier_(this),
      compressor_(this),
      waveformSampler_(this),
      requiredFormat_(AudioFormat::engineDefault()),
      prefetchResult_(PlayResultInitializationFailed),
      tests_(nullptr),
      gaplessPlaybackEnabled_(false),
      trimSilenceEnabled_(false),
      playTimeBaseUSeconds_(-1),
      playTimeBasePosition_(0),
      lastProcessedUSeconds_(0),
      lastReportedPosition_(0)
{
    startUp();

    connect(&playTimeTimer_, &QTimer::timeout, this, &MorvaneBackend::emitCurrentPlayTime);
    playTimeTimer_.setInterval(500);
    connect(&streamInfoTimer_, &QTimer::timeout, this, &MorvaneBackend::emitUpdateStreamInfo);
    streamInfoTimer_.setInterval(1000);
    streamInfoTimer_.setSingleShot(true);
    connect(&resourceReleaseTimer_, &QTimer::timeout, this,
            &MorvaneBackend::handleResourceReleaseTimerTimeout);
    resourceReleaseTimer_.setInterval(500);
    resourceReleaseTimer_.setSingleShot(true);
    connect(&powerSavingTimer_, &QTimer::timeout, this,
            &MorvaneBackend::handlePausedStatePowerSaving);
    powerSavingTimer_.setInterval(10000);
    powerSavingTimer_.setSingleShot(true);

    preferredDecoderOrder_ = { QStringLiteral("libav"), QStringLiteral("native") };
}

void MorvaneBackend::startUp()
{
    DEBUG_SCOPE();
    tearDown();
    requiredFormat_ = AudioFormat::engineDefault();

    debugPrint(QStringLiteral("Creating playback thread..."));
    playbackThread_ = new QThread(this);
    playbackThread_->setObjectName(QStringLiteral("Morvane EWT"));

    debugPrint(QStringLiteral("Creating endpoint worker..."));
    worker_ = new EndpointWorker;
    worker_->setLatencyHigh(2000);
    connect(playbackThread_, &QThread::started, worker_, &EndpointWorker::exec);
    connect(worker_, &EndpointWorker::drained, this, &MorvaneBackend::sinkDrained,
            Qt::QueuedConnection);

    debugPrint(QStringLiteral("Moving endpoint worker to playback thread..."));
    worker_->moveToThread(playbackThread_);

    debugPrint(QStringLiteral("Setting up filters and filter chain..."));
    debugPrint(QStringLiteral("Setting up equalizer..."));
    equalizer_.setEnabled(false);
    debugPrint(QStringLiteral("Setting up treble enhancer..."));
    trebleEnhancer_.setChannelVolume(0, 50.0f);
    trebleEnhancer_.setEnabled(false);
    debugPrint(QStringLiteral("Setting up bass enhancer..."));
    bassEnhancer_.setChannelVolume(0, 50.0f);
    bassEnhancer_.setEnabled(false);
    debugPrint(QStringLiteral("Setting up balancer..."));
    balancer_.setStereoBalance(0.0f);
    balancer_.setEnabled(false);
    debugPrint(QStringLiteral("Setting up compressor..."));
    compressor_.setEnabled(false);
    // The stereo enhancer is on from the start; at its class default of 0 %
    // width it would play every stereo track as mono until the interface
    // sets it. 100 % leaves the frame unchanged, so the chain starts neutral.
    stereoEnhancer_.setVolume(100.0f);

    debugPrint(QStringLiteral("Creating gapless source mixer..."));
    gaplessSource_ = new GaplessSource(this);
    gaplessSource_->setGaplessPlaybackEnabled(gaplessPlaybackEnabled_);
    // A track ends when its last sample has been read, not when its decoder
    // reaches its end: the silence-trimming source reads the last second
    // ahead of what it delivers.
    connect(gaplessSource_, &GaplessSource::currentSourceEnded, this, &MorvaneBackend::sourceEof,
            Qt::QueuedConnection);

    debugPrint(QStringLiteral("Setting up filter chain..."));
    filterChain_.setEnabled(true);
    filterChain_.setSource(gaplessSource_);

    debugPrint(QStringLiteral("Adding filters to filter chain..."));
    filterChain_.addFilter(&bassEnhancer_);
    filterChain_.addFilter(&trebleEnhancer_);
    filterChain_.addFilter(&equalizer_);
    filterChain_.addFilter(&stereoEnhancer_);
    filterChain_.addFilter(&volumeAmplifier_);
    filterChain_.addFilter(&balancer_);
    filterChain_.addFilter(&compressor_);

    debugPrint(QStringLiteral("Connecting signals..."));
    connect(&compressor_, &AudioFilter::enabledChanged, this,
            &MorvaneBackend::handleCompressorEnabledChanged, Qt::UniqueConnection);

    debugPrint(QStringLiteral("Setting up filter chain..."));
    worker_->setSource(&filterChain_);

    debugPrint(QStringLiteral("Starting playback thread..."));
    playbackThread_->start(QThread::TimeCriticalPriority);

    debugPrint(QStringLiteral("Started!"));
}

void MorvaneBackend::tearDown()
{
    DEBUG_SCOPE();
    stop();

    if (worker_ && playbackThread_ && playbackThread_->isRunning()) {
        // The worker, its sink and its timers belong to the playback thread:
        // it lets go of the graph and goes there, while its thread still
        // runs the events its destruction needs.
        EndpointWorker *worker = worker_;
        QMetaObject::invokeMethod(
                worker,
                [worker] {
                    worker->setSource(nullptr);
                    worker->deleteLater();
                },
                Qt::BlockingQueuedConnection);
        worker_ = nullptr;
    }
    if (playbackThread_) {
        playbackThread_->quit();
        playbackThread_->wait();
        delete playbackThread_;
        playbackThread_ = nullptr;
    }
    if (worker_) {
        // Never started: the worker is still this thread's to delete.
        delete worker_;
        worker_ = nullptr;
    }
    if (gaplessSource_) {
        filterChain_.setSource(nullptr);
        delete gaplessSource_;
        gaplessSource_ = nullptr;
    }
}

AbstractPlaybackBackend::PlayResult MorvaneBackend::initializeSource(SharedMediaPointer media,
                                                                     AudioSource *&source)
{
    DEBUG_SCOPE();
    source = nullptr;
    if (isLocalFile(media->location()) && !QFileInfo::exists(media->location()))
        return PlayResultMediaNotFound;

    if (pluginManager_.count() == 0)
        pluginManager_.scanForPlugins();

    PlayResult result = PlayResultFormatNotSupported;
    AudioDecoder *decoder = nullptr;
    for (const QString &name : std::as_const(preferredDecoderOrder_)) {
        const int index = pluginManager_.indexOfDecoder(name);
        if (index < 0)
            continue;
        result = tryDecoder(media, decoder, index);
        if (result == PlayResultOk)
            break;
    }
    if (result != PlayResultOk)
        return result;

    auto *trimmed = new TrimmedSource;
    decoder->setParent(trimmed);
    trimmed->setTrimmingEnabled(trimSilenceEnabled_);
    trimmed->setSource(decoder);

    updateMediaLength(media, decoder->length());

    trimmed->moveToThread(playbackThread_);
    source = trimmed;
    return PlayResultOk;
}

AbstractPlaybackBackend::PlayResult
MorvaneBackend::tryDecoder(SharedMediaPointer media, AudioDecoder *&decoder, int decoderIndex)
{
    DEBUG_SCOPE();
    decoder = pluginManager_.createDecoder(decoderIndex);
    if (!decoder)
        return PlayResultFormatNotSupported;
    decoder->setRequiredFormat(&requiredFormat_);
    decoder->setRequiredFormatEnabled(true);

    const QString &location = media->location();
    const QUrl url = isLocalFile(location) ? QUrl::fromLocalFile(location) : QUrl(location);
    const QString localPath = url.toLocalFile();

    auto *file = new QFile(localPath, decoder);
    file->setObjectName(QStringLiteral("DecoderInputDevice"));
    if (!file->open(QIODevice::ReadOnly)) {
        delete decoder;
        decoder = nullptr;
        return PlayResultInitializationFailed;
    }
    if (decoder->open(localPath, file) && decoder->outputFormat() == requiredFormat_)
        return PlayResultOk;

    delete decoder;
    decoder = nullptr;
    return PlayResultFormatNotSupported;
}

void MorvaneBackend::updateMediaLength(const SharedMediaPointer &media, qint64 lengthMs)
{
    // A decoder that cannot tell its length (a stream, some raw formats) must
    // not overwrite the length the scanner found with 0.
    if (lengthMs < 0)
        return;
    const int seconds = int(lengthMs / 1000);
    if (seconds == media->length())
        return;
    media->setLength(seconds);
    media->updatePlayTimeString();
    media->commit();
}
