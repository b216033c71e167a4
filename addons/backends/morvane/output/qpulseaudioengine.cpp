#include "output/qpulseaudioengine.h"

#include "guardedglobalstatic.h"

#include <QDebug>
#include <QRandomGenerator>

#include <iterator>

namespace {

const char clientName[] = "Vellora Morvane";

// The pauses before the engine tries again by itself: short at first, so a
// server restarted at once is found at once, and no shorter than 2 s later,
// so a server that stays away costs next to nothing.
const int firstRetryPauseMs = 100;
const int longestRetryPauseMs = 2000;

// The server's queue of connections waiting to be accepted is short (5), so
// while it is busy or many clients connect at once it refuses the next one.
// A refused first connection is tried again after these pauses, so that the
// first playback does not wait for the engine's own, longer ones.
const int refusedRetryPausesMs[] = { 20, 40, 80, 160, 320, 640 };
const int refusedRetries = int(std::size(refusedRetryPausesMs));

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
    devices.removeOne(device);
    devices.prepend(device);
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
    // Only started here: the program makes the engine while it starts, and
    // nothing there is to wait for the server, least of all for the pauses
    // between refused attempts.
    connectToServer();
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
    if (attempt_) {
        pa_context_set_state_callback(attempt_, nullptr, nullptr);
        pa_context_disconnect(attempt_);
        pa_context_unref(attempt_);
        attempt_ = nullptr;
    }
    if (pa_context *context = context_.exchange(nullptr)) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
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

void QPulseAudioEngine::connectToServer()
{
    pa_threaded_mainloop_lock(mainLoop_);
    firstConnectionPending_ = true;
    // Made here rather than on the main loop, so that the client library
    // takes its settings (PULSE_SINK among them) from the environment as the
    // engine's maker left it.
    startFirstAttempt();
    pa_threaded_mainloop_unlock(mainLoop_);
}

void QPulseAudioEngine::startFirstAttempt()
{
    // Only the last attempt says why a refused connection failed.
    const Report report = firstAttempts_ < refusedRetries ? Report::UnlessRefused : Report::Always;
    ++firstAttempts_;
    if (!startAttempt(report))
        firstAttemptFailed();
}

void QPulseAudioEngine::firstAttemptFailed()
{
    if (lastError_ != PA_ERR_CONNECTIONREFUSED || firstAttempts_ > refusedRetries) {
        endFirstConnection();
        return;
    }
    // A fresh context after a pause. The pauses vary a little, so that
    // clients refused together do not all come back at the same moment.
    const int pause = refusedRetryPausesMs[firstAttempts_ - 1];
    startRetryTimer(pause + int(QRandomGenerator::global()->bounded(quint32(pause / 2 + 1))));
}

void QPulseAudioEngine::listServer(pa_context *context)
{
    // The answers come in the order asked, each to its callback on the main
    // loop, which counts them down.
    listingsPending_ = 0;
    for (pa_operation *operation :
         { pa_context_get_server_info(context, serverInfoReceived, this),
           pa_context_get_sink_info_list(context, sinkInfoReceived, this),
           pa_context_get_source_info_list(context, sourceInfoReceived, this) }) {
        if (operation) {
            ++listingsPending_;
            pa_operation_unref(operation);
        }
    }
    if (listingsPending_ == 0)
        endFirstConnection();
}

void QPulseAudioEngine::listingEnded()
{
    if (listingsPending_ > 0 && --listingsPending_ == 0)
        endFirstConnection();
}

void QPulseAudioEngine::endFirstConnection()
{
    if (!firstConnectionPending_)
        return;
    listingsPending_ = 0;
    if (hadConnection_) {
        putFirst(sinks_, defaultSink_);
        putFirst(sources_, defaultSource_);
    }
    // Released after the lists, which its readers then read without a lock.
    firstConnectionPending_.store(false, std::memory_order_release);
    // Without a server now, the main loop looks for it again by itself.
    scheduleRetry();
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

bool QPulseAudioEngine::ensureConnected()
{
    if (!mainLoop_)
        return false;
    pa_threaded_mainloop_lock(mainLoop_);
    // The first connection tries a refused connection again: a play at the
    // start waits for it rather than failing on the server's busy moment.
    waitForFirstConnectionLocked();
    const bool connected = connectAndWait(Report::Never) == Connection::Ready;
    scheduleRetry();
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

QPulseAudioEngine::Connection QPulseAudioEngine::connectAndWait(Report report)
{
    if (context_)
        return Connection::Ready;
    // The attempt asked for now replaces a pause before the next one.
    cancelRetry();
    if (attempt_)
        attemptReport_ = qMax(attemptReport_, report);
    else if (!startAttempt(report))
        return lastError_ == PA_ERR_CONNECTIONREFUSED ? Connection::Refused : Connection::Failed;
    // The state callback ends the attempt, either way, and wakes this.
    while (attempt_)
        pa_threaded_mainloop_wait(mainLoop_);
    if (context_)
        return Connection::Ready;
    return lastError_ == PA_ERR_CONNECTIONREFUSED ? Connection::Refused : Connection::Failed;
}

bool QPulseAudioEngine::startAttempt(Report report)
{
    pa_context *context = pa_context_new(mainLoopApi_, clientName);
    if (!context) {
        if (report != Report::Never)
            qWarning("Unable to create new pulseaudio context");
        lastError_ = PA_ERR_INTERNAL;
        return false;
    }
    pa_context_set_state_callback(context, contextStateChanged, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        // Failed while the call ran; the callback, which only follows
        // attempt_ and context_, left the context alone.
        lastError_ = pa_context_errno(context);
        if (reports(report, lastError_))
            qWarning("Unable to create a connection to the pulseaudio context");
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_unref(context);
        return false;
    }
    // A connection can also fail while the connect call runs after it
    // started; that change is not signalled again.
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        attemptFailed(context, pa_context_errno(context), report);
        return false;
    }
    attempt_ = context;
    attemptReport_ = report;
    return true;
}

bool QPulseAudioEngine::reports(Report report, int error)
{
    return report == Report::Always
            || (report == Report::UnlessRefused && error != PA_ERR_CONNECTIONREFUSED);
}

void QPulseAudioEngine::attemptFailed(pa_context *context, int error, Report report)
{
    if (reports(report, error)) {
        if (pa_context_get_state(context) == PA_CONTEXT_TERMINATED)
            qCritical("Context terminated.");
        else
            qCritical() << QStringLiteral("Connection failure: %1").arg(errorText(error));
    }
    lastError_ = error;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_unref(context);
}

void QPulseAudioEngine::scheduleRetry()
{
    // The first connection keeps its own pauses.
    if (closing_ || context_ || attempt_ || retryEvent_ || !mainLoopApi_ || firstConnectionPending_)
        return;
    retryPauseMs_ =
            retryPauseMs_ > 0 ? qMin(retryPauseMs_ * 2, longestRetryPauseMs) : firstRetryPauseMs;
    startRetryTimer(retryPauseMs_);
}

void QPulseAudioEngine::startRetryTimer(int pauseMs)
{
    if (closing_ || retryEvent_)
        return;
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(pauseMs) * PA_USEC_PER_MSEC);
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
    if (engine->firstConnectionPending_) {
        engine->startFirstAttempt();
        return;
    }
    // Quiet: a server that stays away would fill the log.
    if (!engine->context_ && !engine->attempt_ && !engine->startAttempt(Report::Never))
        engine->scheduleRetry();
}

void QPulseAudioEngine::contextStateChanged(pa_context *context, void *userdata)
{
    // PulseAudio holds a reference of the context while it calls this, so
    // letting go of it here is safe.
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (context == engine->attempt_) {
        if (state == PA_CONTEXT_READY) {
            engine->attempt_ = nullptr;
            engine->lastError_ = PA_OK;
            engine->retryPauseMs_ = 0;
            engine->context_ = context;
            if (engine->hadConnection_)
                qInfo("Connected to the sound server again");
            engine->hadConnection_ = true;
            if (engine->outputStreams_ == 0)
                engine->openStandby(QByteArray());
            // What the server says about itself, asked for once.
            if (engine->firstConnectionPending_)
                engine->listServer(context);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            engine->attempt_ = nullptr;
            engine->attemptFailed(context, pa_context_errno(context), engine->attemptReport_);
            if (engine->firstConnectionPending_)
                engine->firstAttemptFailed();
            else
                engine->scheduleRetry();
        }
    } else if (context == engine->context_.load() && !PA_CONTEXT_IS_GOOD(state)) {
        // The server went away. Its streams fail after this returns; the
        // outputs that played on them stop, and their next start asks for a
        // connection again.
        engine->lastError_ = pa_context_errno(context);
        engine->context_ = nullptr;
        engine->closeStandby();
        qWarning() << QStringLiteral("Lost the connection to the sound server: %1")
                              .arg(errorText(engine->lastError_));
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_unref(context);
        // Gone while it answered the first connection's questions: the
        // answers that did not come never will.
        engine->endFirstConnection();
        engine->scheduleRetry();
    }
    pa_threaded_mainloop_signal(engine->mainLoop_, 0);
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
    if (standby_ || closing_ || outputStreams_ > 0 || !context)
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

void QPulseAudioEngine::addDevice(QList<QByteArray> &devices, const char *name,
                                  const pa_sample_spec &sampleSpec)
{
    const QByteArray device(name);
    preferredFormats_.insert(
            device,
            sampleSpecToFormat(sampleSpec.format, int(sampleSpec.rate), sampleSpec.channels));
    devices.append(device);
}

void QPulseAudioEngine::refreshServerInfo()
{
    if (!mainLoop_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForFirstConnectionLocked();
    if (context_)
        waitForOperation(pa_context_get_server_info(context_, serverInfoReceived, this));
    pa_threaded_mainloop_unlock(mainLoop_);
}

void QPulseAudioEngine::refreshSinks()
{
    if (!mainLoop_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForFirstConnectionLocked();
    if (context_)
        waitForOperation(pa_context_get_sink_info_list(context_, sinkInfoReceived, this));
    pa_threaded_mainloop_unlock(mainLoop_);

    putFirst(sinks_, defaultSink_);
}

void QPulseAudioEngine::refreshSources()
{
    if (!mainLoop_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForFirstConnectionLocked();
    if (context_)
        waitForOperation(pa_context_get_source_info_list(context_, sourceInfoReceived, this));
    pa_threaded_mainloop_unlock(mainLoop_);

    putFirst(sources_, defaultSource_);
}

QList<QByteArray> QPulseAudioEngine::deviceList(QAudio::Mode mode) const
{
    waitForFirstConnection();
    return mode == QAudio::AudioOutput ? sinks_ : sources_;
}

QAudioFormat QPulseAudioEngine::preferredFormat(const QByteArray &deviceName) const
{
    waitForFirstConnection();
    return preferredFormats_.value(deviceName);
}

// The failure branches of the three answers end their part of the first
// connection's listing too, and wake a refresh, which would otherwise wait
// for an answer that never comes.
void QPulseAudioEngine::serverInfoReceived(pa_context *context, const pa_server_info *info,
                                           void *userdata)
{
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    if (!info) {
        qWarning() << QString::asprintf("Failed to get server information: %s",
                                        pa_strerror(pa_context_errno(context)));
    } else {
        engine->defaultSink_ = info->default_sink_name;
        engine->defaultSource_ = info->default_source_name;
    }
    engine->listingEnded();
    pa_threaded_mainloop_signal(engine->mainLoop_, 0);
}

void QPulseAudioEngine::sinkInfoReceived(pa_context *context, const pa_sink_info *info, int eol,
                                         void *userdata)
{
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    if (eol < 0) {
        qWarning() << QString::asprintf("Failed to get sink information: %s",
                                        pa_strerror(pa_context_errno(context)));
        engine->listingEnded();
        pa_threaded_mainloop_signal(engine->mainLoop_, 0);
        return;
    }
    if (eol > 0) {
        engine->listingEnded();
        pa_threaded_mainloop_signal(engine->mainLoop_, 0);
        return;
    }
    engine->addDevice(engine->sinks_, info->name, info->sample_spec);
}

void QPulseAudioEngine::sourceInfoReceived(pa_context *, const pa_source_info *info, int eol,
                                           void *userdata)
{
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    if (eol != 0) {
        engine->listingEnded();
        pa_threaded_mainloop_signal(engine->mainLoop_, 0);
        return;
    }
    engine->addDevice(engine->sources_, info->name, info->sample_spec);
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
