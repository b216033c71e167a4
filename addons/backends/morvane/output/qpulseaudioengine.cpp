#include "output/qpulseaudioengine.h"

#include "guardedglobalstatic.h"

#include <QDebug>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace {

const char clientName[] = "Vellora Morvane";

// The back-off between attempts: short at first, so that a server restarted
// at once is found at once, and 2 s at the longest, so that a server that
// stays away costs next to nothing.
const int firstRetryPauseMs = 100;
const int longestRetryPauseMs = 2000;

// A refused first connection is tried this often in all, after the
// back-off's first pauses (100 + 200 + 400 + 800 ms = 1.5 s): the server's
// queue of connections waiting to be accepted is short (5), so while it is
// busy or many clients connect at once it refuses the next one, and the
// first playback should not fail on that moment.
const int firstConnectionAttempts = 5;

// The target length of the corked stream that holds an idle sink. On a sink
// that nothing else holds it gives the sink a latency of about 250 ms: a
// playback's first sound comes within that, and the server and the programs
// that play wake up a few times a second, not tens of times, while the player
// waits.
const pa_usec_t standbyTargetUs = 540 * PA_USEC_PER_MSEC;
const char standbyStreamName[] = "Ready to play";

QString errorText(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

// The server's default device heads the list.
void putFirst(QList<QByteArray> &devices, const QByteArray &device)
{
    if (device.isEmpty())
        return;
    devices.removeOne(device);
    devices.prepend(device);
}

void releaseContext(pa_context *context)
{
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

} // namespace

QPulseAudioEngine *QPulseAudioEngine::instance()
{
    return GuardedGlobalStatic<QPulseAudioEngine, QPulseAudioEngine>::instance();
}

QPulseAudioEngine::QPulseAudioEngine()
{
    if (!startMainLoop())
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    firstConnectionPending_ = true;
    // Only started here: the program makes the engine while it starts, and
    // nothing there is to wait for the server. Made on this thread rather
    // than on the main loop, so that the client library takes its settings
    // (PULSE_SINK among them) from the environment as the engine's maker
    // left it.
    startAttempt();
    pa_threaded_mainloop_unlock(mainLoop_);
}

QPulseAudioEngine::~QPulseAudioEngine()
{
    if (!mainLoop_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    // Nothing is tried again, and no context's end is taken for a loss.
    closing_ = true;
    cancelRetry();
    closeStandby();
    listing_.reset();
    if (attempt_) {
        releaseContext(attempt_);
        attempt_ = nullptr;
    }
    if (pa_context *context = context_.exchange(nullptr))
        releaseContext(context);
    pa_threaded_mainloop_unlock(mainLoop_);
    pa_threaded_mainloop_stop(mainLoop_);
    pa_threaded_mainloop_free(mainLoop_);
    mainLoop_ = nullptr;
}

bool QPulseAudioEngine::startMainLoop()
{
    mainLoop_ = pa_threaded_mainloop_new();
    if (!mainLoop_) {
        qWarning("Unable to create pulseaudio mainloop");
        return false;
    }
    if (pa_threaded_mainloop_start(mainLoop_) != 0) {
        qWarning("Unable to start pulseaudio mainloop");
        pa_threaded_mainloop_free(mainLoop_);
        mainLoop_ = nullptr;
        return false;
    }
    mainLoopApi_ = pa_threaded_mainloop_get_api(mainLoop_);
    return true;
}

void QPulseAudioEngine::startAttempt()
{
    if (closing_ || context_ || attempt_)
        return;
    cancelRetry();
    pa_context *context = pa_context_new(mainLoopApi_, clientName);
    if (!context) {
        attemptFailed(nullptr, PA_ERR_INTERNAL, Stage::Creating);
        return;
    }
    pa_context_set_state_callback(context, contextStateChanged, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        // Failed while the call ran; the callback, which only follows
        // attempt_ and context_, left the context alone.
        attemptFailed(context, pa_context_errno(context), Stage::Connecting);
        return;
    }
    // A connection can also fail while the connect call runs after it
    // started; that change is not signalled again.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        attemptFailed(context, pa_context_errno(context), Stage::Negotiating);
        return;
    }
    attempt_ = context;
}

void QPulseAudioEngine::attemptFailed(pa_context *context, int error, Stage stage)
{
    lastError_ = error;
    ++failures_;
    ++attemptsEnded_;
    // The first connection goes on through a refusal while it has tries
    // left, and says why it failed when it ends without a connection.
    const bool triedAgain =
            error == PA_ERR_CONNECTIONREFUSED && failures_ < firstConnectionAttempts;
    if (firstConnectionPending_ && !triedAgain) {
        reportFailure(stage, context, error);
        endFirstConnection();
    }
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_unref(context);
    }
    scheduleAttempt();
    pa_threaded_mainloop_signal(mainLoop_, 0);
}

void QPulseAudioEngine::reportFailure(Stage stage, pa_context *context, int error)
{
    switch (stage) {
    case Stage::Creating:
        qWarning("Unable to create new pulseaudio context");
        break;
    case Stage::Connecting:
        qWarning("Unable to create a connection to the pulseaudio context");
        break;
    case Stage::Negotiating:
        if (pa_context_get_state(context) == PA_CONTEXT_TERMINATED)
            qCritical("Context terminated.");
        else
            qCritical() << QStringLiteral("Connection failure: %1").arg(errorText(error));
        break;
    }
}

void QPulseAudioEngine::scheduleAttempt()
{
    if (closing_ || context_ || attempt_ || retryEvent_ || !mainLoopApi_)
        return;
    // 100 ms after a loss or the first failure, twice as long after each
    // further one. The pauses vary a little, so that clients refused
    // together do not all come back at the same moment, but never beyond
    // the longest.
    const int doublings = qBound(0, failures_ - 1, 5);
    const int pause = qMin(firstRetryPauseMs << doublings, longestRetryPauseMs);
    const int spread = int(QRandomGenerator::global()->bounded(quint32(pause / 4 + 1)));
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(qMin(pause + spread, longestRetryPauseMs)) * PA_USEC_PER_MSEC);
    retryEvent_ = mainLoopApi_->time_new(mainLoopApi_, &when, retryTimerFired, this);
}

void QPulseAudioEngine::cancelRetry()
{
    if (!retryEvent_)
        return;
    mainLoopApi_->time_free(retryEvent_);
    retryEvent_ = nullptr;
}

void QPulseAudioEngine::retryTimerFired(pa_mainloop_api *api, pa_time_event *event,
                                        const struct timeval *, void *userdata)
{
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    api->time_free(event);
    engine->retryEvent_ = nullptr;
    engine->startAttempt();
}

bool QPulseAudioEngine::ensureConnected()
{
    if (!mainLoop_)
        return false;
    pa_threaded_mainloop_lock(mainLoop_);
    // The first connection tries a refused connection again: a play at the
    // start waits for it rather than failing on the server's busy moment.
    waitForFirstConnectionLocked();
    if (!context_) {
        const quint64 ended = attemptsEnded_;
        startAttempt();
        // The attempt's end, either way, wakes this.
        while (!context_ && attemptsEnded_ == ended && !closing_)
            pa_threaded_mainloop_wait(mainLoop_);
    }
    const bool connected = context_ != nullptr;
    pa_threaded_mainloop_unlock(mainLoop_);
    return connected;
}

QString QPulseAudioEngine::connectionError() const
{
    if (!mainLoop_)
        return QStringLiteral("No main loop");
    pa_threaded_mainloop_lock(mainLoop_);
    const QString text = context_ ? QString() : errorText(lastError_);
    pa_threaded_mainloop_unlock(mainLoop_);
    return text;
}

void QPulseAudioEngine::contextStateChanged(pa_context *context, void *userdata)
{
    // PulseAudio holds a reference of the context while it calls this, so
    // letting go of it here is safe.
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (context == engine->attempt_) {
        if (state == PA_CONTEXT_READY) {
            engine->connectionReady(context);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            engine->attempt_ = nullptr;
            engine->attemptFailed(context, pa_context_errno(context), Stage::Negotiating);
        }
    } else if (context == engine->context_.load() && !PA_CONTEXT_IS_GOOD(state)) {
        engine->connectionLost(context);
    }
    pa_threaded_mainloop_signal(engine->mainLoop_, 0);
}

void QPulseAudioEngine::connectionReady(pa_context *context)
{
    attempt_ = nullptr;
    lastError_ = PA_OK;
    failures_ = 0;
    ++attemptsEnded_;
    context_ = context;
    if (hadConnection_)
        qInfo("Connected to the sound server again");
    hadConnection_ = true;
    if (outputStreams_ == 0)
        openStandby(QByteArray());
    // The server may have changed while there was no connection.
    listServer(context);
}

void QPulseAudioEngine::connectionLost(pa_context *context)
{
    // The server went away. Its streams fail after this returns; the outputs
    // that played on them stop, and their next start asks for a connection
    // again.
    lastError_ = pa_context_errno(context);
    context_ = nullptr;
    closeStandby();
    qWarning() << QStringLiteral("Lost the connection to the sound server: %1")
                          .arg(errorText(lastError_));
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_unref(context);
    // Gone while it answered the listing: the answers that did not come
    // never will, and those that did are of a server that is gone.
    listing_.reset();
    endFirstConnection();
    scheduleAttempt();
}

void QPulseAudioEngine::listServer(pa_context *context)
{
    // The answers come in the order asked, each to its callback on the main
    // loop, which counts them down.
    listing_ = std::make_unique<Listing>();
    listing_->engine = this;
    Listing *listing = listing_.get();
    for (pa_operation *operation :
         { pa_context_get_server_info(context, serverInfoReceived, listing),
           pa_context_get_sink_info_list(context, sinkInfoReceived, listing),
           pa_context_get_source_info_list(context, sourceInfoReceived, listing) }) {
        if (operation) {
            ++listing->pending;
            pa_operation_unref(operation);
        }
    }
    if (listing->pending == 0)
        listingEnded();
}

void QPulseAudioEngine::answerReceived(Listing &listing)
{
    // A refresh's listing is the refresher's own, which puts it in place.
    if (listing.pending > 0 && --listing.pending == 0 && &listing == listing_.get())
        listingEnded();
    pa_threaded_mainloop_signal(mainLoop_, 0);
}

void QPulseAudioEngine::listingEnded()
{
    if (listing_)
        publish(*listing_);
    listing_.reset();
    endFirstConnection();
}

void QPulseAudioEngine::endFirstConnection()
{
    if (!firstConnectionPending_)
        return;
    firstConnectionPending_.store(false, std::memory_order_release);
    pa_threaded_mainloop_signal(mainLoop_, 0);
}

void QPulseAudioEngine::waitForFirstConnection() const
{
    if (!mainLoop_ || !firstConnectionPending_.load(std::memory_order_acquire))
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForFirstConnectionLocked();
    pa_threaded_mainloop_unlock(mainLoop_);
}

void QPulseAudioEngine::waitForFirstConnectionLocked() const
{
    // The main loop's own thread would wait for itself.
    if (pa_threaded_mainloop_in_thread(mainLoop_))
        return;
    while (firstConnectionPending_.load(std::memory_order_acquire))
        pa_threaded_mainloop_wait(mainLoop_);
}

void QPulseAudioEngine::outputStreamOpened()
{
    // The output's stream holds the sink now; the standby goes only once it
    // does, so that the sink never runs without one of them meanwhile.
    ++outputStreams_;
    closeStandby();
}

void QPulseAudioEngine::outputStreamClosed(const QByteArray &sinkName)
{
    if (outputStreams_ > 0 && --outputStreams_ == 0)
        openStandby(sinkName);
}

void QPulseAudioEngine::setIdleSinkHeld(bool held)
{
    if (!mainLoop_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    idleSinkHeld_ = held;
    if (held)
        openStandby(QByteArray());
    else
        closeStandby();
    pa_threaded_mainloop_unlock(mainLoop_);
}

void QPulseAudioEngine::setStandbyLifetime(int ms)
{
    if (!mainLoop_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    standbyLifetimeMs_ = ms;
    if (standbyEnd_)
        scheduleStandbyEnd();
    pa_threaded_mainloop_unlock(mainLoop_);
}

void QPulseAudioEngine::openStandby(const QByteArray &sinkName)
{
    pa_context *context = context_.load();
    if (!idleSinkHeld_ || standby_ || closing_ || outputStreams_ > 0 || !context)
        return;
    static const pa_sample_spec sampleSpec = { PA_SAMPLE_S16LE, 44100, 2 };
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(properties, standbyProperty, "1");
    standby_ = pa_stream_new_with_proplist(context, standbyStreamName, &sampleSpec, nullptr,
                                           properties);
    pa_proplist_free(properties);
    if (!standby_)
        return;
    pa_stream_set_state_callback(standby_, standbyStateChanged, this);
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(pa_usec_to_bytes(standbyTargetUs, &sampleSpec));
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(standby_, sinkName.isEmpty() ? nullptr : sinkName.constData(),
                                   &attributes, flags, nullptr, nullptr)
        < 0) {
        closeStandby();
        return;
    }
    scheduleStandbyEnd();
}

void QPulseAudioEngine::scheduleStandbyEnd()
{
    if (standbyEnd_)
        mainLoopApi_->time_free(standbyEnd_);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(standbyLifetimeMs_) * PA_USEC_PER_MSEC);
    standbyEnd_ = mainLoopApi_->time_new(mainLoopApi_, &when, standbyLifetimeEnded, this);
}

void QPulseAudioEngine::standbyLifetimeEnded(pa_mainloop_api *api, pa_time_event *event,
                                             const struct timeval *, void *userdata)
{
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    api->time_free(event);
    engine->standbyEnd_ = nullptr;
    engine->closeStandby();
}

void QPulseAudioEngine::closeStandby()
{
    if (standbyEnd_) {
        mainLoopApi_->time_free(standbyEnd_);
        standbyEnd_ = nullptr;
    }
    if (!standby_)
        return;
    pa_stream_set_state_callback(standby_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(standby_)))
        pa_stream_disconnect(standby_);
    pa_stream_unref(standby_);
    standby_ = nullptr;
}

void QPulseAudioEngine::standbyStateChanged(pa_stream *stream, void *userdata)
{
    // A sink that went away takes the stream with it; the next output's
    // stream, once closed, brings a new one. The client library holds a
    // reference of the stream while it calls this.
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    if (stream == engine->standby_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        engine->closeStandby();
}

void QPulseAudioEngine::waitForOperation(pa_operation *operation)
{
    if (!operation)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(mainLoop_);
    pa_operation_unref(operation);
}

void QPulseAudioEngine::publish(const Listing &listing)
{
    QMutexLocker locker(&listsMutex_);
    if (listing.hasDefaults) {
        defaultSink_ = listing.defaultSink;
        defaultSource_ = listing.defaultSource;
    }
    if (listing.hasSinks) {
        sinks_ = listing.sinks;
        sinkFormats_ = listing.sinkFormats;
    }
    if (listing.hasSources) {
        sources_ = listing.sources;
        sourceFormats_ = listing.sourceFormats;
    }
    putFirst(sinks_, defaultSink_);
    putFirst(sources_, defaultSource_);
}

void QPulseAudioEngine::addDevice(QList<QByteArray> &devices,
                                  QMap<QByteArray, QAudioFormat> &formats, const char *name,
                                  const pa_sample_spec &sampleSpec)
{
    const QByteArray device(name);
    formats.insert(
            device,
            sampleSpecToFormat(sampleSpec.format, int(sampleSpec.rate), sampleSpec.channels));
    devices.append(device);
}

void QPulseAudioEngine::refresh(pa_operation *(*ask)(pa_context *context, Listing *listing))
{
    if (!mainLoop_)
        return;
    Listing listing;
    listing.engine = this;
    listing.pending = 1;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForFirstConnectionLocked();
    if (pa_context *context = context_.load()) {
        waitForOperation(ask(context, &listing));
        publish(listing);
    }
    pa_threaded_mainloop_unlock(mainLoop_);
}

void QPulseAudioEngine::refreshServerInfo()
{
    refresh([](pa_context *context, Listing *listing) {
        return pa_context_get_server_info(context, serverInfoReceived, listing);
    });
}

void QPulseAudioEngine::refreshSinks()
{
    refresh([](pa_context *context, Listing *listing) {
        return pa_context_get_sink_info_list(context, sinkInfoReceived, listing);
    });
}

void QPulseAudioEngine::refreshSources()
{
    refresh([](pa_context *context, Listing *listing) {
        return pa_context_get_source_info_list(context, sourceInfoReceived, listing);
    });
}

QList<QByteArray> QPulseAudioEngine::deviceList(QAudio::Mode mode) const
{
    waitForFirstConnection();
    QMutexLocker locker(&listsMutex_);
    return mode == QAudio::AudioOutput ? sinks_ : sources_;
}

QAudioFormat QPulseAudioEngine::preferredFormat(const QByteArray &deviceName) const
{
    waitForFirstConnection();
    QMutexLocker locker(&listsMutex_);
    const auto sink = sinkFormats_.constFind(deviceName);
    return sink != sinkFormats_.cend() ? *sink : sourceFormats_.value(deviceName);
}

// The failure branches of the three answers end their part of the listing
// too, and wake a refresh, which would otherwise wait for an answer that
// never comes.
void QPulseAudioEngine::serverInfoReceived(pa_context *context, const pa_server_info *info,
                                           void *userdata)
{
    auto *listing = static_cast<Listing *>(userdata);
    if (!info) {
        qWarning() << QString::asprintf("Failed to get server information: %s",
                                        pa_strerror(pa_context_errno(context)));
    } else {
        listing->defaultSink = info->default_sink_name;
        listing->defaultSource = info->default_source_name;
        listing->hasDefaults = true;
    }
    listing->engine->answerReceived(*listing);
}

void QPulseAudioEngine::sinkInfoReceived(pa_context *context, const pa_sink_info *info, int eol,
                                         void *userdata)
{
    auto *listing = static_cast<Listing *>(userdata);
    if (eol == 0) {
        addDevice(listing->sinks, listing->sinkFormats, info->name, info->sample_spec);
        return;
    }
    if (eol < 0)
        qWarning() << QString::asprintf("Failed to get sink information: %s",
                                        pa_strerror(pa_context_errno(context)));
    else
        listing->hasSinks = true;
    listing->engine->answerReceived(*listing);
}

void QPulseAudioEngine::sourceInfoReceived(pa_context *, const pa_source_info *info, int eol,
                                           void *userdata)
{
    auto *listing = static_cast<Listing *>(userdata);
    if (eol == 0) {
        addDevice(listing->sources, listing->sourceFormats, info->name, info->sample_spec);
        return;
    }
    listing->hasSources = eol > 0;
    listing->engine->answerReceived(*listing);
}

pa_sample_spec formatToSampleSpec(const QAudioFormat &format)
{
    pa_sample_spec sampleSpec;
    sampleSpec.rate = uint32_t(format.frequency());
    sampleSpec.channels = uint8_t(format.channels());
    const bool little = format.byteOrder() == QAudioFormat::LittleEndian;
    const bool isFloat = format.sampleType() == QAudioFormat::Float;

    switch (format.sampleSize()) {
    case 8:
        sampleSpec.format = PA_SAMPLE_U8;
        break;
    case 16:
        sampleSpec.format = little ? PA_SAMPLE_S16LE : PA_SAMPLE_S16BE;
        break;
    case 24:
        sampleSpec.format = little ? PA_SAMPLE_S24LE : PA_SAMPLE_S24BE;
        break;
    case 32:
        if (little)
            sampleSpec.format = isFloat ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S32LE;
        else
            sampleSpec.format = isFloat ? PA_SAMPLE_FLOAT32BE : PA_SAMPLE_S32BE;
        break;
    default:
        sampleSpec.format = PA_SAMPLE_INVALID;
        break;
    }
    return sampleSpec;
}

QAudioFormat sampleSpecToFormat(pa_sample_format_t format, int rate, int channels)
{
    QAudioFormat result;
    result.setFrequency(rate);
    result.setChannels(channels);
    result.setCodec(QStringLiteral("audio/pcm"));

    auto describe = [&result](QAudioFormat::Endian order, QAudioFormat::SampleType type, int bits) {
        result.setByteOrder(order);
        result.setSampleType(type);
        result.setSampleSize(bits);
    };

    switch (format) {
    case PA_SAMPLE_U8:
        describe(QAudioFormat::LittleEndian, QAudioFormat::UnSignedInt, 8);
        break;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
        break;
    case PA_SAMPLE_S16LE:
        describe(QAudioFormat::LittleEndian, QAudioFormat::SignedInt, 16);
        break;
    case PA_SAMPLE_S16BE:
        describe(QAudioFormat::BigEndian, QAudioFormat::SignedInt, 16);
        break;
    case PA_SAMPLE_FLOAT32LE:
        describe(QAudioFormat::LittleEndian, QAudioFormat::Float, 32);
        break;
    case PA_SAMPLE_FLOAT32BE:
        describe(QAudioFormat::BigEndian, QAudioFormat::Float, 32);
        break;
    case PA_SAMPLE_S32LE:
        describe(QAudioFormat::LittleEndian, QAudioFormat::SignedInt, 32);
        break;
    case PA_SAMPLE_S32BE:
        describe(QAudioFormat::BigEndian, QAudioFormat::SignedInt, 32);
        break;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24_32LE:
        describe(QAudioFormat::LittleEndian, QAudioFormat::SignedInt, 24);
        break;
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32BE:
        describe(QAudioFormat::BigEndian, QAudioFormat::SignedInt, 24);
        break;
    default:
        describe(QAudioFormat::LittleEndian, QAudioFormat::Unknown, 0);
        break;
    }
    return result;
}
