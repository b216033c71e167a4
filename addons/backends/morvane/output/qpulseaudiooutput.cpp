#include "output/qpulseaudiooutput.h"

#include "output/qpulseaudioengine.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

const char defaultStreamName[] = "Morvane PulseAudio Output";

// What the user is told when there is no sound server to play on.
QString noServerText(const QString &reason)
{
    return QStringLiteral("No sound server: %1").arg(reason);
}

// pa_stream_writable_size() answers (size_t)-1 when the stream cannot tell,
// for instance before it is connected.
const size_t writableSizeUnknown = size_t(-1);

// What the server waits for after the stream ran dry before it plays on.
// Without it the server plays on through the gap, and audio written late
// lands behind what it has played and is dropped. Small, so that a late
// decoder costs a short silence only; well below the one and a half periods
// the engine keeps queued, so the stream always comes to play.
const pa_usec_t underrunPrebufferUs = 50000;

// A sink latency above this is long: the sink mixes so far ahead that a
// flush corks the stream first (see flushStream()).
const pa_usec_t longSinkLatencyUs = 100000;

// Holds the main-loop lock while it exists (a null loop: nothing). Not on
// the main-loop thread, where callbacks hold the lock already.
class LoopLocker
{
public:
    explicit LoopLocker(pa_threaded_mainloop *loop) : loop_(loop)
    {
        if (loop_)
            pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLocker()
    {
        if (loop_)
            pa_threaded_mainloop_unlock(loop_);
    }
    LoopLocker(const LoopLocker &) = delete;
    LoopLocker &operator=(const LoopLocker &) = delete;

private:
    pa_threaded_mainloop *loop_;
};

} // namespace

OutputPrivate::OutputPrivate(QPulseAudioOutput *output) : output_(output) { }

qint64 OutputPrivate::readData(char *, qint64)
{
    return 0;
}

qint64 OutputPrivate::writeData(const char *data, qint64 len)
{
    const QAudio::State state = output_->state();
    if (state == QAudio::SuspendedState || state == QAudio::StoppedState || len <= 0)
        return 0;

    // The server may take a push in pieces as it frees room; a server that
    // takes nothing for eleven calls in a row gets the rest another time.
    qint64 written = 0;
    int emptyWrites = 0;
    while (written < len) {
        const qint64 chunk = output_->write(data + written, len - written);
        if (chunk < 1) {
            if (++emptyWrites > 10)
                break;
            continue;
        }
        written += chunk;
    }
    return written;
}

QPulseAudioOutput::QPulseAudioOutput(const QByteArray &device)
    : deviceName_(device), feedTimer_(new QTimer(this))
{
    // The underflow notice reaches receivers on other threads as a queued call.
    qRegisterMetaType<QAudio::State>();
    qRegisterMetaType<QAudio::Error>();

    pa_cvolume_init(&channelVolume_);
    sampleSpec_ = pa_sample_spec{ PA_SAMPLE_INVALID, 0, 0 };
    connect(feedTimer_, &QTimer::timeout, this, &QPulseAudioOutput::userFeed);
}

QPulseAudioOutput::~QPulseAudioOutput()
{
    // No events are processed here: the output may be deleted from inside an
    // event handler, and whatever is still queued for it is dropped with it.
    close();
}

pa_threaded_mainloop *QPulseAudioOutput::mainLoop()
{
    const QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    return engine ? engine->mainLoop() : nullptr;
}

void QPulseAudioOutput::waitForOperation(pa_threaded_mainloop *mainLoop, pa_operation *operation)
{
    if (!operation)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(mainLoop);
    pa_operation_unref(operation);
}

void QPulseAudioOutput::setFormat(const QAudioFormat &format)
{
    format_ = format;
}

QAudioFormat QPulseAudioOutput::format() const
{
    return format_;
}

void QPulseAudioOutput::setStreamInfo(const QVariantMap &info)
{
    streamInfo_ = info;
    updateStreamProperties();
}

QIODevice *QPulseAudioOutput::start()
{
    endRunForStart();

    auto *device = new OutputPrivate(this);
    device->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    audioSource_ = device;
    deviceState_ = QAudio::IdleState;
    pullMode_ = false;

    open();
    emit stateChanged(deviceState_);
    return device;
}

void QPulseAudioOutput::endRunForStart()
{
    deviceState_ = QAudio::StoppedState;
    errorState_ = QAudio::NoError;
    setErrorString(QString());
    if (!pullMode_ && audioSource_) {
        delete audioSource_;
        audioSource_ = nullptr;
    }
    close();
}

void QPulseAudioOutput::start(QIODevice *device)
{
    endRunForStart();

    audioSource_ = device;
    pullMode_ = true;
    deviceState_ = QAudio::ActiveState;

    open();
    emit stateChanged(deviceState_);
}

void QPulseAudioOutput::stop()
{
    if (deviceState_ == QAudio::StoppedState)
        return;
    errorState_ = QAudio::NoError;
    deviceState_ = QAudio::StoppedState;
    close();
    emit stateChanged(QAudio::StoppedState);
}

void QPulseAudioOutput::failOpen(const QString &why)
{
    errorState_ = QAudio::OpenError;
    deviceState_ = QAudio::StoppedState;
    setErrorString(why);
}

QString QPulseAudioOutput::errorString() const
{
    QMutexLocker locker(&errorStringMutex_);
    return errorString_;
}

void QPulseAudioOutput::setErrorString(const QString &text)
{
    QMutexLocker locker(&errorStringMutex_);
    errorString_ = text;
}

QString QPulseAudioOutput::errorText() const
{
    pa_context *context = streamContext_;
    if (!context) {
        const QPulseAudioEngine *engine = QPulseAudioEngine::instance();
        context = engine ? engine->context() : nullptr;
    }
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_BADSTATE));
}

QString QPulseAudioOutput::streamFailureText(const char *what) const
{
    // The context fails first and then takes its streams with it: a stream
    // that failed on a context that is still good failed alone.
    if (streamContext_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(streamContext_)))
        return noServerText(errorText());
    return QStringLiteral("%1: %2").arg(QLatin1String(what), errorText());
}

bool QPulseAudioOutput::open()
{
    if (opened_)
        return false;
    QPulseAudioEngine *engine = connectedEngine();
    if (!engine)
        return false;

    lastLatencyUs_ = 0;
    if (streamName_.isNull())
        streamName_ = QByteArray(defaultStreamName);

    QString why;
    {
        LoopLocker lock(engine->mainLoop());
        why = connectStream(engine);
    }
    if (!why.isEmpty()) {
        failOpen(why);
        return false;
    }

    opened_ = true;
    feedTimer_->start(periodTime_);
    elapsedOffset_ = 0;
    clockStamp_.restart();
    timeStamp_.restart();
    return true;
}

QPulseAudioEngine *QPulseAudioOutput::connectedEngine()
{
    sampleSpec_ = formatToSampleSpec(format_);
    if (!pa_sample_spec_valid(&sampleSpec_)) {
        failOpen(QStringLiteral("The sound server cannot play this audio format"));
        return nullptr;
    }
    // The connection may have gone since the last stream (the server was
    // stopped), or never have been made: it is asked for again now, so that
    // a server that came back plays this stream.
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    if (!engine || !engine->ensureConnected()) {
        failOpen(noServerText(engine ? engine->connectionError()
                                     : QStringLiteral("the program is ending")));
        return nullptr;
    }
    return engine;
}

QString QPulseAudioOutput::connectStream(QPulseAudioEngine *engine)
{
    updateStreamProperties();
    if (!stream_) {
        // The client library would not make the stream (a context that has
        // gone away since); there is nothing to connect.
        return engine->context()
                ? QStringLiteral("The sound server refused the stream: %1").arg(errorText())
                : noServerText(engine->connectionError());
    }
    state_.opened();
    setStreamCallbacks(true);
    if (!requestPlayback() || !waitUntilReady())
        return streamFailureText("The sound server refused the stream");

    periodTime_ = 100;
    periodSize_ = int(pa_usec_to_bytes(100000, &sampleSpec_));
    readGrantedBufferAttributes();
    // Kept for the engine when the stream goes: a stream that failed no
    // longer tells its sink.
    sinkName_ = QByteArray(pa_stream_get_device_name(stream_));
    streamReady_ = true;
    engine->outputStreamOpened();
    toldEngine_ = true;
    return QString();
}

bool QPulseAudioOutput::requestPlayback()
{
    if (bufferSize_ < 1 && category_ == QLatin1String("game"))
        bufferSize_ = int(bytesPerSecond() / 25);
    target_ = bufferSize_;
    const pa_buffer_attr attributes = bufferAttributes(bufferSize_);
    // The stream opens at the stored volume: a stream reopened after a stop,
    // a long pause or a format change must not come back at full volume.
    storeChannelVolume();
    // Without a name, the sink that PULSE_SINK names now, else the server's
    // default sink as it is now: a desktop's sound settings may have changed
    // it since the program started.
    const QByteArray named = deviceName_.isEmpty() ? qgetenv("PULSE_SINK") : deviceName_;
    const char *device = named.isEmpty() ? nullptr : named.constData();
    // The sink's latency follows the target length: a sink that no other
    // stream holds at a short latency would otherwise run at its longest,
    // and take more at a time than the stream holds.
    if (pa_stream_connect_playback(stream_, device, &attributes, PA_STREAM_ADJUST_LATENCY,
                                   &channelVolume_, nullptr)
        < 0) {
        qWarning("pa_stream_connect_playback() failed!");
        return false;
    }
    return true;
}

bool QPulseAudioOutput::waitUntilReady()
{
    // A stream that fails to connect (an unknown sink, a server that went
    // away) never becomes ready; the state callback has logged why.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(mainLoop());
    }
}

void QPulseAudioOutput::close()
{
    feedTimer_->stop();
    if (stream_) {
        LoopLocker lock(mainLoop());
        releaseStream();
    }
    if (!pullMode_) {
        delete audioSource_;
        audioSource_ = nullptr;
    }
    opened_ = false;
    audioBuffer_ = QByteArray();
}

void QPulseAudioOutput::releaseStream()
{
    // No callback may reach this output once the stream is let go: the
    // client library keeps the stream alive until the server confirms the
    // disconnection, and the output may be deleted before that.
    setStreamCallbacks(false);
    streamReady_ = false;
    state_.closed();
    // The next stream asks for the longer target at once.
    if (growTo_ > 0)
        bufferSize_ = growTo_;
    growTo_ = 0;
    aheadBytes_ = 0;
    // A stream the server let go of has nothing left to play out.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
        if (pa_operation *drain = pa_stream_drain(stream_, operationIgnored, nullptr))
            pa_operation_unref(drain);
        else
            qWarning() << QStringLiteral("pa_stream_drain(): %1").arg(errorText());
    }
    if (toldEngine_) {
        toldEngine_ = false;
        if (QPulseAudioEngine *engine = QPulseAudioEngine::instance())
            engine->outputStreamClosed(sinkName_);
    }
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    if (streamContext_) {
        pa_context_unref(streamContext_);
        streamContext_ = nullptr;
    }
}

void QPulseAudioOutput::setStreamCallbacks(bool install)
{
    void *self = install ? this : nullptr;
    pa_stream_set_state_callback(stream_, install ? streamStateChanged : nullptr, self);
    pa_stream_set_write_callback(stream_, install ? streamWriteRequested : nullptr, self);
    pa_stream_set_started_callback(stream_, install ? streamNoticeIgnored : nullptr, self);
    pa_stream_set_suspended_callback(stream_, install ? streamSuspendedChanged : nullptr, self);
    pa_stream_set_moved_callback(stream_, install ? streamMoved : nullptr, self);
    pa_stream_set_event_callback(stream_, install ? streamEventIgnored : nullptr, self);
    pa_stream_set_underflow_callback(stream_, install ? streamUnderflow : nullptr, self);
    pa_stream_set_overflow_callback(stream_, install ? streamOverflow : nullptr, self);
    pa_stream_set_latency_update_callback(stream_, install ? streamNoticeIgnored : nullptr, self);
    pa_stream_set_buffer_attr_callback(stream_, install ? streamNoticeIgnored : nullptr, self);
}

qint64 QPulseAudioOutput::bytesPerSecond() const
{
    return qint64(format_.sampleSize()) * format_.frequency() * format_.channels() / 8;
}

void QPulseAudioOutput::chooseCategory()
{
    if (!category_.isNull())
        return;
    const qint64 perSecond = bytesPerSecond();
    if (perSecond < 1 || bufferSize_ < 1 || qint64(bufferSize_) * 1000 / perSecond > 40)
        category_ = QStringLiteral("music");
    else
        category_ = QStringLiteral("game");
}

pa_proplist *QPulseAudioOutput::streamProperties()
{
    pa_proplist *properties = pa_proplist_new();
    const QByteArray binary =
            QFileInfo(QCoreApplication::applicationFilePath()).baseName().toUtf8();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY, binary.constData());

    const QString nameKey = QStringLiteral("media.name");
    if (streamInfo_.contains(nameKey)) {
        streamName_ = streamInfo_.value(nameKey).toString().toUtf8();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, streamName_.constData());
    }
    const std::pair<const char *, const char *> others[] = {
        { "media.artist", PA_PROP_MEDIA_ARTIST },
        { "media.title", PA_PROP_MEDIA_TITLE },
    };
    for (const auto &[key, property] : others) {
        const QString infoKey = QLatin1String(key);
        if (streamInfo_.contains(infoKey)) {
            pa_proplist_sets(properties, property,
                             streamInfo_.value(infoKey).toString().toUtf8().constData());
        }
    }
    return properties;
}

void QPulseAudioOutput::updateStreamProperties()
{
    if (deviceState_ == QAudio::SuspendedState)
        return;
    const QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    if (!engine || !engine->mainLoop())
        return;

    pa_threaded_mainloop *loop = engine->mainLoop();
    LoopLocker lock(loop);
    chooseCategory();
    pa_proplist *properties = streamProperties();
    if (stream_) {
        waitForOperation(loop,
                         pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, properties,
                                                   operationCompleted, loop));
    } else if (pa_context *context = engine->context()) {
        const pa_sample_spec sampleSpec = formatToSampleSpec(format_);
        stream_ = pa_stream_new_with_proplist(
                context, streamName_.isNull() ? nullptr : streamName_.constData(), &sampleSpec,
                nullptr, properties);
        // Kept while the stream is: the engine lets go of a context that
        // failed, and its error tells why the stream ended.
        if (stream_)
            streamContext_ = pa_context_ref(context);
    }
    pa_proplist_free(properties);
}

qint64 QPulseAudioOutput::write(const char *data, qint64 len)
{
    if (!stream_)
        return 0;

    qint64 length = 0;
    bool refused = false;
    {
        LoopLocker lock(mainLoop());
        writeRequestPending_ = false;
        // Beyond what the server asks for: what a longer target needs first
        // (see setBufferSize()).
        const qint64 asked = askedBytes();
        length = wholeFrames(qMin(len, asked + aheadBytes_));
        refused = length > 0 && !sendToStream(data, length);
        if (!refused)
            spendAhead(length - asked);
    }
    if (refused) {
        errorState_ = QAudio::IOError;
        emit errorChanged(QAudio::IOError);
        return 0;
    }
    errorState_ = QAudio::NoError;
    // Only an idle output becomes active by writing: a suspended one stays
    // corked until resume(), a stopped one stays stopped.
    QAudio::State idle = QAudio::IdleState;
    if (deviceState_.compare_exchange_strong(idle, QAudio::ActiveState))
        emit stateChanged(QAudio::ActiveState);
    return length;
}

qint64 QPulseAudioOutput::askedBytes() const
{
    const size_t writable = pa_stream_writable_size(stream_);
    // A size the stream cannot tell means it takes nothing: the unknown value
    // must not turn into a negative length.
    return writable == writableSizeUnknown ? 0 : qint64(writable);
}

qint64 QPulseAudioOutput::wholeFrames(qint64 bytes) const
{
    // The server refuses a write that ends inside a frame.
    const qint64 frameBytes = qint64(pa_frame_size(&sampleSpec_));
    return frameBytes > 0 ? bytes - bytes % frameBytes : bytes;
}

bool QPulseAudioOutput::sendToStream(const char *data, qint64 length)
{
    if (pa_stream_write(stream_, data, size_t(length), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        qWarning() << QStringLiteral("pa_stream_write(): %1").arg(errorText());
        return false;
    }
    const PulseStreamState::State before = state_.state();
    const bool restart = before == PulseStreamState::State::Fresh;
    // Where the audio went matters at a restart (asked afresh: after a flush
    // the client library may still count what the server dropped) and after
    // a run-out; else what the client library knows will do.
    const qint64 writeIndex = restart || before == PulseStreamState::State::Dry
            ? fetchWriteIndex(restart)
            : knownWriteIndex(stream_);
    logRunOut(state_.written(length, writeIndex));
    // The start and the restart after a flush play what comes at once, as
    // soon as without a pre-buffer; only a stream that ran dry waits for one.
    if (restart)
        triggerPlayback();
    return true;
}

void QPulseAudioOutput::spendAhead(qint64 beyondAsked)
{
    if (beyondAsked <= 0 || growTo_ == 0)
        return;
    aheadBytes_ -= qMin(aheadBytes_, beyondAsked);
    if (aheadBytes_ == 0) {
        const int target = growTo_;
        growTo_ = 0;
        applyBufferSize(target);
    }
}

void QPulseAudioOutput::userFeed()
{
    const QAudio::State state = deviceState_;
    if (state != QAudio::ActiveState && state != QAudio::IdleState)
        return;
    resuming_ = false;
    if (pullMode_ && stream_ && audioSource_)
        pullFromSource();
    notifyWhenDue();
}

void QPulseAudioOutput::pullFromSource()
{
    qint64 room = 0;
    {
        LoopLocker lock(mainLoop());
        room = askedBytes();
    }
    const qint64 chunks = periodSize_ > 0 ? room / periodSize_ : 0;
    if (chunks == 0)
        return;

    const qint64 input = qMin(periodSize_, maxBufferSize_);
    if (audioBuffer_.isEmpty())
        audioBuffer_.resize(maxBufferSize_);
    const qint64 read = audioSource_->read(audioBuffer_.data(), input);
    if (read > input) {
        qWarning() << "QPulseAudioOutput::userFeed() - Invalid audio data size provided from "
                      "user:"
                   << read << "should be less than" << input;
        write(audioBuffer_.constData(), input);
    } else {
        write(audioBuffer_.constData(), qMax<qint64>(read, 0));
    }
    if (chunks > 1)
        QMetaObject::invokeMethod(this, &QPulseAudioOutput::userFeed, Qt::QueuedConnection);
}

void QPulseAudioOutput::notifyWhenDue()
{
    if (deviceState_ != QAudio::ActiveState || notifyInterval_ == 0)
        return;
    const qint64 elapsed = clockStamp_.elapsed();
    if (elapsed + elapsedOffset_ > notifyInterval_) {
        emit notify();
        elapsedOffset_ = elapsed + elapsedOffset_ - notifyInterval_;
        clockStamp_.restart();
    }
}

void QPulseAudioOutput::suspend()
{
    const QAudio::State state = deviceState_;
    if (state != QAudio::ActiveState && state != QAudio::IdleState)
        return;

    feedTimer_->stop();
    errorState_ = QAudio::NoError;
    {
        // The state changes under the main-loop lock, which the underflow
        // callback holds too: an underflow that arrives while the stream is
        // being corked sees the suspended state and leaves it alone.
        pa_threaded_mainloop *loop = stream_ ? mainLoop() : nullptr;
        LoopLocker lock(loop);
        deviceState_ = QAudio::SuspendedState;
        if (loop)
            waitForOperation(loop, pa_stream_cork(stream_, 1, operationCompleted, loop));
    }
    emit stateChanged(QAudio::SuspendedState);
}

void QPulseAudioOutput::resume()
{
    if (deviceState_ != QAudio::SuspendedState)
        return;

    // The stream may run dry before the first feed after resuming; that
    // underflow is not news.
    resuming_ = true;
    {
        pa_threaded_mainloop *loop = stream_ ? mainLoop() : nullptr;
        LoopLocker lock(loop);
        if (loop) {
            waitForOperation(loop, pa_stream_cork(stream_, 0, operationCompleted, loop));
            waitForOperation(loop, pa_stream_trigger(stream_, operationCompleted, loop));
        }
        errorState_ = QAudio::NoError;
        deviceState_ = QAudio::ActiveState;
    }
    feedTimer_->start(periodTime_);
    emit stateChanged(QAudio::ActiveState);
}

void QPulseAudioOutput::flush()
{
    if (!stream_)
        return;

    // Also called from the suspended callback, which already holds the lock.
    pa_threaded_mainloop *loop = mainLoop();
    const bool onMainLoopThread = pa_threaded_mainloop_in_thread(loop);
    if (!onMainLoopThread)
        pa_threaded_mainloop_lock(loop);
    // What the drain waited for is gone, and so is whatever was queued when
    // the stream ran out.
    drainPending_ = false;
    state_.flushed();
    // A stream the server let go of holds nothing to drop.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
        flushStream(onMainLoopThread);
    if (!onMainLoopThread)
        pa_threaded_mainloop_unlock(loop);
}

void QPulseAudioOutput::flushStream(bool onMainLoopThread)
{
    if (onMainLoopThread) {
        if (pa_operation *operation = pa_stream_flush(stream_, operationIgnored, nullptr))
            pa_operation_unref(operation);
        else
            qWarning() << QStringLiteral("pa_stream_flush(): %1").arg(errorText());
        return;
    }
    // The flush drops the stream's queue, and the server asks the sink to
    // take back nothing of what it has mixed of it ahead of what it plays: at
    // a long latency up to seconds of the old audio, which would be heard.
    // Corked first, the sink takes back what it can of that into the queue,
    // which the flush then drops. At a short latency the little the sink
    // holds is not worth the two messages. A suspended stream is corked
    // already: the pause took it back.
    pa_threaded_mainloop *loop = mainLoop();
    const QAudio::State state = deviceState_;
    const bool cork = (state == QAudio::ActiveState || state == QAudio::IdleState)
            && sinkLatencyUs() > longSinkLatencyUs;
    if (cork)
        waitForOperation(loop, pa_stream_cork(stream_, 1, operationCompleted, loop));
    // Waited for: until the server has flushed, the client library takes no
    // write index it tells for true, and the next write could not tell where
    // it went.
    pa_operation *operation = pa_stream_flush(stream_, operationCompleted, loop);
    if (!operation)
        qWarning() << QStringLiteral("pa_stream_flush(): %1").arg(errorText());
    waitForOperation(loop, operation);
    if (cork)
        waitForOperation(loop, pa_stream_cork(stream_, 0, operationCompleted, loop));
    if (operation)
        awaitRoomAfterFlush();
}

pa_usec_t QPulseAudioOutput::sinkLatencyUs()
{
    // The sink's latency as configured now: the most it has mixed ahead of
    // what it plays.
    struct SinkLatency
    {
        pa_threaded_mainloop *loop;
        pa_usec_t usec = 0;
        bool known = false;
    } sink{ mainLoop() };
    const auto received = [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
        auto *latency = static_cast<SinkLatency *>(userdata);
        if (eol == 0 && info) {
            latency->usec = info->configured_latency;
            latency->known = true;
        }
        pa_threaded_mainloop_signal(latency->loop, 0);
    };
    const uint32_t index = pa_stream_get_device_index(stream_);
    if (streamContext_ && index != PA_INVALID_INDEX)
        waitForOperation(sink.loop,
                         pa_context_get_sink_info_by_index(streamContext_, index, received, &sink));
    if (sink.known)
        return sink.usec;
    // The latency the server configured the sink for this stream: no less
    // than the sink's own.
    waitForOperation(sink.loop,
                     pa_stream_update_timing_info(stream_, operationCompleted, sink.loop));
    const pa_timing_info *timing = pa_stream_get_timing_info(stream_);
    return timing ? timing->configured_sink_usec : 0;
}

void QPulseAudioOutput::awaitRoomAfterFlush()
{
    // The server asks for what it dropped right after it confirmed the
    // flush. Written before that request came, the first audio after the
    // flush would be only what was still asked for before it (a few
    // frames), and would play at once, alone: the rest, written a moment
    // later, would come after the stream ran dry.
    const pa_buffer_attr *granted = pa_stream_get_buffer_attr(stream_);
    if (!granted)
        return;
    const size_t room = granted->tlength > granted->minreq ? granted->tlength - granted->minreq
                                                           : granted->tlength;
    pa_threaded_mainloop *loop = mainLoop();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const size_t writable = pa_stream_writable_size(stream_);
        if (writable == writableSizeUnknown || writable >= room
            || pa_stream_get_state(stream_) != PA_STREAM_READY || waited.hasExpired(250))
            return;
        pa_threaded_mainloop_unlock(loop);
        QThread::msleep(1);
        pa_threaded_mainloop_lock(loop);
    }
}

void QPulseAudioOutput::drain()
{
    if (stream_) {
        LoopLocker lock(mainLoop());
        // The end's place in the stream, from the server: the client library
        // does not know it after the first write or a flush.
        logRunOut(state_.endAnnounced(fetchWriteIndex(true)));
        // Nothing follows to fill the pre-buffer: a tail shorter than it,
        // written after the stream ran dry, plays now.
        triggerPlayback();
    }
    drainPending_ = true;
    drainWaitsForSink_ = false;
    checkDrained();
}

void QPulseAudioOutput::setAudioEndsAfter(qint64 bytes)
{
    LoopLocker lock(mainLoop());
    state_.setAudioEndsAfter(bytes);
}

QPulseAudioOutput::DrainProgress QPulseAudioOutput::drainProgress() const
{
    DrainProgress progress;
    pa_threaded_mainloop *loop = mainLoop();
    LoopLocker lock(loop);
    progress.lost = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    waitForOperation(loop, pa_stream_update_timing_info(stream_, operationCompleted, loop));
    pa_usec_t latency = 0;
    int negative = 0;
    progress.known = pa_stream_get_latency(stream_, &latency, &negative) == 0;
    progress.played = progress.known && (negative || latency == 0);
    progress.latencyUs = negative ? 0 : latency;
    const pa_timing_info *timing = pa_stream_get_timing_info(stream_);
    if (timing && !timing->read_index_corrupt && !timing->write_index_corrupt) {
        progress.queueEmpty = timing->read_index >= timing->write_index;
        progress.sinkUs = timing->sink_usec;
    }
    return progress;
}

void QPulseAudioOutput::checkDrained()
{
    if (!drainPending_)
        return;

    // The server's drain request is not answered on every sink (a sink that
    // renders silence for a starved stream never lets it count as played
    // out), so the stream's own timing decides: drained once the server has
    // played up to the last byte written, that is once no latency is left.
    // A stream that ran dry waits for its pre-buffer where its audio ended,
    // so the latency it tells never goes below what the sink holds: there,
    // the stream is drained once its own queue is empty and the sink has had
    // the time to play what it holds.
    const DrainProgress progress = stream_ ? drainProgress() : DrainProgress{};
    if (progress.lost) {
        // A stream the server let go of plays nothing more: its failure,
        // not its end, is what its user hears of.
        drainPending_ = false;
        return;
    }
    if (!stream_ || progress.played || (progress.queueEmpty && drainWaitsForSink_)) {
        drainPending_ = false;
        emit drained();
        return;
    }
    // Looked at again once the sink has played what it held; else when the
    // rest should have played (a corked stream keeps its rest and is looked
    // at again later).
    drainWaitsForSink_ = progress.queueEmpty;
    const qint64 waitMs = progress.queueEmpty ? qMin<qint64>(progress.sinkUs / 1000, 2000) + 1
            : progress.known ? qBound(qint64(5), qint64(progress.latencyUs / 1000) + 1, qint64(200))
                             : 20;
    QTimer::singleShot(int(waitMs), this, &QPulseAudioOutput::checkDrained);
}

void QPulseAudioOutput::triggerPlayback()
{
    // Makes the queue playable at once, without waiting for the pre-buffer;
    // takes effect after what was written before it, until the stream runs
    // dry again.
    pa_operation *operation = pa_stream_trigger(stream_, operationIgnored, nullptr);
    if (!operation)
        qWarning() << QStringLiteral("pa_stream_trigger(): %1").arg(errorText());
    else
        pa_operation_unref(operation);
}

void QPulseAudioOutput::logRunOut(const PulseStreamState::RunOut &runOut) const
{
    const qint64 frameBytes = qint64(pa_frame_size(&sampleSpec_));
    switch (runOut.kind) {
    case PulseStreamState::RunOut::None:
        return;
    case PulseStreamState::RunOut::InSilence:
        qDebug("Stream ran dry %lld bytes into the silence after its audio",
               static_cast<long long>(runOut.bytes));
        return;
    case PulseStreamState::RunOut::AfterByte:
        if (frameBytes > 0 && sampleSpec_.rate > 0) {
            const qint64 frame = runOut.bytes / frameBytes;
            qInfo("Stream ran dry with audio still to come, after frame %lld (%.3f s) of what it "
                  "was given",
                  static_cast<long long>(frame), double(frame) / sampleSpec_.rate);
            return;
        }
        break;
    case PulseStreamState::RunOut::Unknown:
        break;
    }
    qInfo("Stream ran dry with audio still to come");
}

void QPulseAudioOutput::ensureStreamState()
{
    qDebug("ensureStreamState()");
    if (deviceState_ == QAudio::SuspendedState && !resuming_)
        flush();
}

int QPulseAudioOutput::bytesFree() const
{
    const QAudio::State state = deviceState_;
    if (state == QAudio::SuspendedState || state == QAudio::StoppedState)
        return 0;
    if (!stream_)
        return -1;

    // The writer has looked: the next request reaches it again, also when it
    // writes nothing now (see streamWriteRequested()).
    writeRequestPending_ = false;
    LoopLocker lock(mainLoop());
    const size_t writable = pa_stream_writable_size(stream_);
    if (writable == writableSizeUnknown)
        return -1;
    return int(qint64(writable) + aheadBytes_);
}

int QPulseAudioOutput::periodSize() const
{
    return periodSize_;
}

int QPulseAudioOutput::bufferSize() const
{
    return bufferSize_;
}

void QPulseAudioOutput::setBufferSize(int bytes)
{
    if (!opened_ || !stream_ || bytes < 1) {
        bufferSize_ = bytes;
        return;
    }
    const bool grows = bytes > target_;
    {
        LoopLocker lock(mainLoop());
        // What a longer target asked for before has not reached the server yet.
        growTo_ = 0;
        aheadBytes_ = 0;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            // The server let go of the stream: the next one asks for it.
            bufferSize_ = bytes;
            target_ = bytes;
        } else if (grows && state_.given() > 0) {
            // The sink takes a longer latency at once, all of it, and mixes
            // that far ahead at its next wake-up, a moment later: the stream
            // would run dry before the audio to cover it could come. So the
            // stream is given the difference first (bytesFree() counts it as
            // room), and the server gets the longer target once it is
            // written. A stream given nothing yet plays nothing that could
            // run dry: the server waits for its pre-buffer, and takes the
            // target at once.
            growTo_ = bytes;
            aheadBytes_ = bytes - target_;
        } else if (bytes != target_) {
            applyBufferSize(bytes);
        }
    }
    if (grows && !writeRequestPending_.exchange(true))
        emit writeRequested();
}

void QPulseAudioOutput::applyBufferSize(int bytes)
{
    const pa_buffer_attr attributes = bufferAttributes(bytes);
    pa_operation *operation =
            pa_stream_set_buffer_attr(stream_, &attributes, operationCompleted, mainLoop());
    if (!operation)
        qWarning() << QStringLiteral("pa_stream_set_buffer_attr(): %1").arg(errorText());
    waitForOperation(mainLoop(), operation);
    target_ = bytes;
    readGrantedBufferAttributes();
}

pa_buffer_attr QPulseAudioOutput::bufferAttributes(int targetBytes) const
{
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    // Without a buffer size the server chooses the target length.
    attributes.tlength = targetBytes > 0 ? uint32_t(targetBytes) : uint32_t(-1);
    // The server keeps it below the target length; the start and the restart
    // after a flush do not wait for it (see sendToStream()).
    attributes.prebuf = uint32_t(pa_usec_to_bytes(underrunPrebufferUs, &sampleSpec_));
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(-1);
    return attributes;
}

void QPulseAudioOutput::readGrantedBufferAttributes()
{
    if (const pa_buffer_attr *granted = pa_stream_get_buffer_attr(stream_)) {
        bufferSize_ = int(granted->tlength);
        maxBufferSize_ = int(granted->maxlength);
    }
}

void QPulseAudioOutput::setPeriodTime(int ms)
{
    periodTime_ = ms;
    feedTimer_->setInterval(ms);
}

void QPulseAudioOutput::setNotifyInterval(int ms)
{
    notifyInterval_ = qMax(0, ms);
}

int QPulseAudioOutput::notifyInterval() const
{
    return notifyInterval_;
}

qint64 QPulseAudioOutput::knownWriteIndex(pa_stream *stream)
{
    // Null until the first timing update; the index is kept up to date by
    // later relative writes and marked corrupt by other seeks and flushes.
    const pa_timing_info *timing = stream ? pa_stream_get_timing_info(stream) : nullptr;
    return timing && !timing->write_index_corrupt ? qint64(timing->write_index) : -1;
}

qint64 QPulseAudioOutput::fetchWriteIndex(bool fresh)
{
    const qint64 known = knownWriteIndex(stream_);
    if ((known >= 0 && !fresh) || !stream_)
        return known;
    pa_threaded_mainloop *loop = mainLoop();
    waitForOperation(loop, pa_stream_update_timing_info(stream_, operationCompleted, loop));
    return knownWriteIndex(stream_);
}

qint64 QPulseAudioOutput::processedUSeconds() const
{
    // A format without whole bytes per frame or without a rate has played
    // nothing; it must not divide by zero.
    const qint64 bytesPerFrame = qint64(format_.channels()) * (format_.sampleSize() / 8);
    if (bytesPerFrame <= 0 || format_.frequency() <= 0)
        return 0;
    return state_.given() * 1000000 / bytesPerFrame / format_.frequency();
}

qint64 QPulseAudioOutput::queuedUSeconds() const
{
    if (!stream_)
        return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    bool known = false;
    bool failed = false;
    {
        pa_threaded_mainloop *loop = mainLoop();
        LoopLocker lock(loop);
        waitForOperation(loop, pa_stream_update_timing_info(stream_, operationCompleted, loop));
        known = pa_stream_get_latency(stream_, &latency, &negative) == 0;
        failed = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    }
    if (known) {
        lastLatencyUs_ = negative ? 0 : qint64(latency);
        return qMin(lastLatencyUs_, processedUSeconds());
    }
    // A stream that failed cannot tell: what it held when it was last asked
    // is taken for lost, as it was played then; more written since went with
    // the stream about as fast as the server played. A good stream that
    // cannot tell yet (just flushed) holds nothing the listener is owed.
    return failed ? qMin(lastLatencyUs_, processedUSeconds()) : 0;
}

qint64 QPulseAudioOutput::elapsedUSeconds() const
{
    if (deviceState_ == QAudio::StoppedState || !timeStamp_.isValid())
        return 0;
    return timeStamp_.elapsed() * 1000;
}

QAudio::Error QPulseAudioOutput::error() const
{
    return errorState_;
}

QAudio::State QPulseAudioOutput::state() const
{
    return deviceState_;
}

void QPulseAudioOutput::setVolume(qreal volume)
{
    if (volume < 0.0 || volume > 1.0)
        return;
    const float value = float(volume);
    if (qAbs(volume_ - value) <= 0.00001f * qMin(qAbs(volume_), qAbs(value)))
        return;

    volume_ = value <= 0.0f ? 0.0f : value;
    if (!opened_ || !stream_)
        return;

    pa_threaded_mainloop *loop = mainLoop();
    pa_threaded_mainloop_lock(loop);
    storeChannelVolume();
    // A stream the server let go of takes its volume when the next one opens.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        pa_threaded_mainloop_unlock(loop);
        return;
    }
    pa_operation *operation = pa_context_set_sink_input_volume(
            streamContext_, pa_stream_get_index(stream_), &channelVolume_, nullptr, nullptr);
    if (!operation)
        qWarning("QAudioOutput: Failed to set volume");
    else
        pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(loop);
}

void QPulseAudioOutput::storeChannelVolume()
{
    const pa_volume_t level = volume_ <= 0.0f
            ? PA_VOLUME_MUTED
            : pa_volume_t(std::floor(double(volume_) * 65536 + 0.5));
    pa_cvolume_set(&channelVolume_, sampleSpec_.channels, level);
}

qreal QPulseAudioOutput::volume() const
{
    return volume_;
}

void QPulseAudioOutput::setMute(bool mute)
{
    if (!stream_)
        return;

    pa_threaded_mainloop *loop = mainLoop();
    pa_threaded_mainloop_lock(loop);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        pa_threaded_mainloop_unlock(loop);
        return;
    }
    pa_operation *operation = pa_context_set_sink_input_mute(
            streamContext_, pa_stream_get_index(stream_), mute, nullptr, nullptr);
    if (!operation)
        qWarning("QAudioOutput: Failed to set mute");
    else
        pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(loop);
}

void QPulseAudioOutput::setCategory(const QString &category)
{
    if (category_ != category)
        category_ = category;
}

QString QPulseAudioOutput::category() const
{
    return category_;
}

void QPulseAudioOutput::streamStateChanged(pa_stream *stream, void *userdata)
{
    auto *output = static_cast<QPulseAudioOutput *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    switch (state) {
    case PA_STREAM_CREATING:
    case PA_STREAM_READY:
    case PA_STREAM_TERMINATED:
        break;
    default:
        qWarning() << QStringLiteral("Stream error: %1").arg(output->errorText());
        break;
    }
    if (!PA_STREAM_IS_GOOD(state) && output && output->streamReady_.exchange(false)) {
        // The server let go of a stream that played (its sink went away, or
        // the server itself): nothing written reaches it any more. Stopped,
        // so that the next start opens a new one.
        output->setErrorString(output->streamFailureText("The sound server ended the stream"));
        output->errorState_ = QAudio::IOError;
        output->deviceState_ = QAudio::StoppedState;
        emit output->errorChanged(QAudio::IOError);
        emit output->stateChanged(QAudio::StoppedState);
    }
    // Whoever waits for the stream to become ready rechecks its state on
    // every change, so every change wakes it.
    pa_threaded_mainloop_signal(mainLoop(), 0);
}

void QPulseAudioOutput::streamWriteRequested(pa_stream *, size_t, void *userdata)
{
    auto *output = static_cast<QPulseAudioOutput *>(userdata);
    // One request at a time reaches the writer: the next comes once it
    // looked at the room again (bytesFree()) or wrote.
    if (!output->writeRequestPending_.exchange(true))
        emit output->writeRequested();
    pa_threaded_mainloop_signal(mainLoop(), 0);
}

void QPulseAudioOutput::streamUnderflow(pa_stream *stream, void *userdata)
{
    auto *output = static_cast<QPulseAudioOutput *>(userdata);
    // The server's read index when it found the stream empty: where the
    // written audio ended at that moment.
    PulseStreamState::RunOut lost;
    const bool atEnd = output->state_.ranDry(pa_stream_get_underflow_index(stream),
                                             knownWriteIndex(stream), &lost);
    output->logRunOut(lost);

    // Runs under the main-loop lock, as suspend() and resume() change the
    // state: only a playing output runs dry, a suspended one stays suspended.
    QAudio::State active = QAudio::ActiveState;
    if (!output->resuming_
        && output->deviceState_.compare_exchange_strong(active, QAudio::IdleState)) {
        if (!atEnd) {
            output->errorState_ = QAudio::UnderrunError;
            emit output->errorChanged(QAudio::UnderrunError);
        }
        emit output->stateChanged(QAudio::IdleState);
    }
}

void QPulseAudioOutput::streamOverflow(pa_stream *, void *)
{
    qWarning("Got a buffer overflow!");
}

void QPulseAudioOutput::streamSuspendedChanged(pa_stream *stream, void *userdata)
{
    if (pa_stream_is_suspended(stream) == 0)
        static_cast<QPulseAudioOutput *>(userdata)->ensureStreamState();
}

void QPulseAudioOutput::streamMoved(pa_stream *stream, void *userdata)
{
    // The sink the idle player holds once the stream goes.
    static_cast<QPulseAudioOutput *>(userdata)->sinkName_ =
            QByteArray(pa_stream_get_device_name(stream));
}

void QPulseAudioOutput::streamNoticeIgnored(pa_stream *, void *) { }

void QPulseAudioOutput::streamEventIgnored(pa_stream *, const char *, pa_proplist *, void *) { }

void QPulseAudioOutput::operationCompleted(pa_stream *, int, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

void QPulseAudioOutput::operationIgnored(pa_stream *, int, void *) { }
