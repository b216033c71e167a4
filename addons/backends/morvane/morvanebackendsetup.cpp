// The engine backend's set-up: building and removing the audio graph, and the
// decoder trial that turns a media into a source for it.
#include "morvanebackend.h"

#include "graph/audiodecoder.h"
#include "debugtrace.h"
#include "decoderopening.h"
#include "endpoint/endpointworker.h"
#include "sources/gaplesssource.h"
#include "media.h"
#include "mediafunctions.h"
#include "medialength.h"
#include "plugins/morvanedecoderplugin.h"
#include "analysis/morvanetests.h"
#include "sources/trimmedsource.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <utility>

namespace {

AbstractPlaybackBackend::PlayResult tryDecoder(MorvaneDecoderPlugin *plugin,
                                               const QString &location,
                                               const AudioFormat *requiredFormat,
                                               AudioDecoder *&decoder)
{
    decoder = plugin->createDecoder(nullptr);
    if (!decoder)
        return AbstractPlaybackBackend::PlayResultFormatNotSupported;
    decoder->setRequiredFormat(requiredFormat);
    decoder->setRequiredFormatEnabled(true);

    const QUrl url = isLocalFile(location) ? QUrl::fromLocalFile(location) : QUrl(location);
    const QString localPath = url.toLocalFile();

    auto *file = new QFile(localPath, decoder);
    file->setObjectName(QStringLiteral("DecoderInputDevice"));
    if (!file->open(QIODevice::ReadOnly)) {
        delete decoder;
        decoder = nullptr;
        return AbstractPlaybackBackend::PlayResultInitializationFailed;
    }
    if (decoder->open(localPath, file) && decoder->outputFormat() == *requiredFormat)
        return AbstractPlaybackBackend::PlayResultOk;

    delete decoder;
    decoder = nullptr;
    return AbstractPlaybackBackend::PlayResultFormatNotSupported;
}

// The trial on the calling thread: the plug-ins in turn until one opens the
// file in the required format.
void runDecoderTrial(DecoderOpening &opening)
{
    if (isLocalFile(opening.location) && !QFileInfo::exists(opening.location)) {
        opening.result = AbstractPlaybackBackend::PlayResultMediaNotFound;
        return;
    }
    opening.result = AbstractPlaybackBackend::PlayResultFormatNotSupported;
    for (MorvaneDecoderPlugin *plugin : std::as_const(opening.plugins)) {
        opening.result =
                tryDecoder(plugin, opening.location, opening.requiredFormat, opening.decoder);
        if (opening.result == AbstractPlaybackBackend::PlayResultOk)
            return;
    }
}

} // namespace

MorvaneBackend::MorvaneBackend(QObject *parent)
    : AbstractPlaybackBackend(parent),
      pluginManager_(MorvanePluginManager::ScanWhenFirstAsked, this),
      playState_(PlayStateStopped),
      playbackThread_(nullptr),
      worker_(nullptr),
      gaplessSource_(nullptr),
      prefetchedMediaId_(0),
      currentMediaAtEnd_(false),
      endOfMediaPending_(false),
      endHeardAtUSeconds_(-1),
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
      openingPool_(this),
      playRequests_(0),
      tests_(nullptr),
      gaplessPlaybackEnabled_(false),
      trimSilenceEnabled_(false),
      playTimeBaseUSeconds_(-1),
      playTimeBasePosition_(0),
      lastProcessedUSeconds_(0),
      lastReportedPosition_(0),
      timedSource_(nullptr),
      timedLength_(-1),
      timedLengthImplausible_(false),
      timedTrackSought_(false)
{
    startUp();

    connect(&playTimeTimer_, &QTimer::timeout, this, &MorvaneBackend::emitCurrentPlayTime);
    playTimeTimer_.setInterval(playTimeIntervalMs_);
    // A coarse timer may fire before the second it waits for has turned.
    playTimeTimer_.setTimerType(Qt::PreciseTimer);
    connect(&endHeardTimer_, &QTimer::timeout, this, &MorvaneBackend::checkEndHeard);
    endHeardTimer_.setSingleShot(true);
    endHeardTimer_.setTimerType(Qt::PreciseTimer);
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
    // A play and a prefetch at once; further openings wait their turn (a
    // stale one still runs to its end, bounded by the plug-ins).
    openingPool_.setMaxThreadCount(2);
    openingPool_.setObjectName(QStringLiteral("Morvane opening"));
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
    connect(worker_, &EndpointWorker::outputFailed, this, &MorvaneBackend::outputFailed,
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
    // The openings read requiredFormat_ and move nothing to the playback
    // thread themselves; once they have ended, their decoders are deleted
    // here, on the thread where the plug-ins were loaded.
    openingPool_.waitForDone();
    for (const std::shared_ptr<DecoderOpening> &opening : std::as_const(openings_)) {
        delete opening->decoder;
        opening->decoder = nullptr;
    }
    openings_.clear();

    if (worker_ && playbackThread_ && playbackThread_->isRunning()) {
        // The worker, its sink and its timers belong to the playback thread:
        // it lets go of the graph and goes there, while its thread still
        // runs the events its destruction needs.
        // Refused, the worker stays here and is deleted below, once its
        // thread has ended.
        EndpointWorker *worker = worker_;
        if (QMetaObject::invokeMethod(
                    worker,
                    [worker] {
                        worker->setSource(nullptr);
                        worker->deleteLater();
                    },
                    Qt::BlockingQueuedConnection))
            worker_ = nullptr;
    }
    if (playbackThread_) {
        playbackThread_->quit();
        playbackThread_->wait();
        delete playbackThread_;
        playbackThread_ = nullptr;
    }
    if (worker_) {
        // Never started, or the call above was refused: the worker's thread
        // has ended, and the worker is this thread's to delete.
        delete worker_;
        worker_ = nullptr;
    }
    if (gaplessSource_) {
        filterChain_.setSource(nullptr);
        delete gaplessSource_;
        gaplessSource_ = nullptr;
    }
}

AbstractPlaybackBackend::PlayResult
MorvaneBackend::initializeSource(const SharedMediaPointer &media, AudioSource *&source)
{
    DEBUG_SCOPE();
    const std::shared_ptr<DecoderOpening> opening = newOpening(media);
    runDecoderTrial(*opening);
    source = takeSource(*opening);
    return opening->result;
}

std::shared_ptr<DecoderOpening> MorvaneBackend::newOpening(const SharedMediaPointer &media)
{
    if (pluginManager_.count() == 0)
        pluginManager_.scanForPlugins();

    auto opening = std::make_shared<DecoderOpening>();
    opening->media = media;
    opening->mediaId = media->mediaID();
    opening->location = media->location();
    opening->requiredFormat = &requiredFormat_;
    for (const QString &name : std::as_const(preferredDecoderOrder_)) {
        if (MorvaneDecoderPlugin *plugin =
                    pluginManager_.decoderPlugin(pluginManager_.indexOfDecoder(name)))
            opening->plugins.append(plugin);
    }
    return opening;
}

std::shared_ptr<DecoderOpening> MorvaneBackend::startOpening(const SharedMediaPointer &media)
{
    std::shared_ptr<DecoderOpening> opening = newOpening(media);
    openings_.append(opening);
    openingPool_.start([this, opening]() mutable {
        runDecoderTrial(*opening);
        // The GUI thread takes the decoder over.
        if (opening->decoder)
            opening->decoder->moveToThread(nullptr);
        // The queued call holds the only reference from now on; it is
        // delivered unless the backend is gone, and tearDown() has then
        // deleted the decoder already.
        QMetaObject::invokeMethod(
                this, [this, opening = std::move(opening)] { openingFinished(opening); },
                Qt::QueuedConnection);
    });
    return opening;
}

AudioSource *MorvaneBackend::takeSource(DecoderOpening &opening)
{
    if (opening.result != PlayResultOk || !opening.decoder)
        return nullptr;
    AudioDecoder *decoder = std::exchange(opening.decoder, nullptr);
    // Without thread affinity since its opening ended: pulled to this thread
    // to be joined to its trimmed source, then both go to the playback thread.
    decoder->moveToThread(thread());

    auto *trimmed = new TrimmedSource;
    decoder->setParent(trimmed);
    trimmed->setTrimmingEnabled(trimSilenceEnabled_);
    trimmed->setSource(decoder);

    qint64 length = decoder->length();
    const int fitting = lengthTheFileHolds(*opening.media, length);
    if (fitting >= 0) {
        // The header is damaged: a length the file can hold (the scanner's,
        // or what a whole play measured) stands; one it cannot (an older
        // build stored the decoder's) gives way to none.
        const int stored = opening.media->length();
        const bool storedHolds = lengthTheFileHolds(*opening.media, qint64(stored) * 1000) < 0;
        reportImplausibleLength(opening.location, length / 1000, storedHolds ? stored : 0);
        length = storedHolds ? -1 : 0;
    }
    updateMediaLength(opening.media, length);

    trimmed->moveToThread(playbackThread_);
    return trimmed;
}

int MorvaneBackend::lengthTheFileHolds(const Media &media, qint64 lengthMs)
{
    if (lengthMs <= 0 || !isLocalFile(media.location()))
        return -1;
    const LocalFileStatus status = localFileStatus(media.location());
    if (!status.isFile)
        return -1;
    // Decoders tell no bit rate the test could trust: the bound is the
    // lowest rate of any format, as the scanner's for a stream without one.
    const qint64 seconds = lengthMs / 1000;
    const int fitting = plausibleLength(seconds, 0, status.size);
    return fitting == seconds ? -1 : fitting;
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
