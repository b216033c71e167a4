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

// The most written in one message while the server has not played from the
// stream since it found it empty: well below the client library's largest
// block, which it would split a longer write into.
const qint64 starvedPieceBytes = 32 * 1024;

// The most written in one message otherwise. The sink mixes a stream in
// pieces no longer than the messages its audio came in, and hands the first
// piece of each mix on to the recorders of its monitor at once, where no
// rewind takes it back: after a seek at a long latency they would get up to
// a whole message of the old audio. 8 KiB is 46 ms of CD audio.
const qint64 mixPieceBytes = 8 * 1024;

// How long the output waits for the server to say that it plays from the
// stream again before it writes what it held back anyway: longer than any
// sink latency the server runs at.
const qint64 startWaitLimitMs = 3000;

// A sink latency above this is long: the sink mixes so far ahead that a
// flush corks the stream first (see flush()) and writes go in short messages
// (see mixPieceBytes). The server runs the sink at half the target length.
const pa_usec_t longSinkLatencyUs = 100000;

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

    const pa_sample_spec sampleSpec = formatToSampleSpec(format_);
    if (!pa_sample_spec_valid(&sampleSpec)) {
        failOpen(QStringLiteral("The sound server cannot play this audio format"));
        return false;
    }
    // The connection may have gone since the last stream (the server was
    // stopped), or never have been made: it is asked for again now, so that
    // a server that came back plays this stream.
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    if (!engine || !engine->ensureConnected()) {
        failOpen(noServerText(engine ? engine->connectionError()
                                     : QStringLiteral("the program is ending")));
        return false;
    }

    elapsedOffset_ = 0;
    totalWritten_ = 0;
    lastLatencyUs_ = 0;
    firstWrite_ = true;
    sampleSpec_ = sampleSpec;
    clockStamp_.restart();
    if (streamName_.isNull())
        streamName_ = QByteArray(defaultStreamName);

    pa_threaded_mainloop *loop = engine->mainLoop();
    pa_threaded_mainloop_lock(loop);

    updateStreamProperties();
    if (!stream_) {
        // The client library would not make the stream (a context that has
        // gone away since); there is nothing to connect.
        const QString why = engine->context()
                ? QStringLiteral("The sound server refused the stream: %1").arg(errorText())
                : noServerText(engine->connectionError());
        pa_threaded_mainloop_unlock(loop);
        failOpen(why);
        return false;
    }
    resetRunOut();
    starvedQueued_ = -1;
    awaitingStart_ = false;
    heldBack_.clear();
    silenceStart_ = silenceEnd_ = -1;
    setStreamCallbacks(true);

    if (bufferSize_ < 1 && category_ == QLatin1String("game")) {
        const qint64 bytesPerSecond =
                qint64(format_.sampleSize()) * format_.frequency() * format_.channels() / 8;
        bufferSize_ = int(bytesPerSecond / 25);
    }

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
        const QString why = streamFailureText("The sound server refused the stream");
        pa_threaded_mainloop_unlock(loop);
        failOpen(why);
        return false;
    }

    // A stream that fails to connect (an unknown sink, a server that went
    // away) never becomes ready; the state callback has logged why.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const QString why = streamFailureText("The sound server refused the stream");
            pa_threaded_mainloop_unlock(loop);
            failOpen(why);
            return false;
        }
        pa_threaded_mainloop_wait(loop);
    }

    periodTime_ = 100;
    periodSize_ = int(pa_usec_to_bytes(100000, &sampleSpec_));
    readGrantedBufferAttributes();
    streamReady_ = true;
    engine->outputStreamOpened();
    toldEngine_ = true;
    pa_threaded_mainloop_unlock(loop);

    opened_ = true;
    feedTimer_->start(periodTime_);
    elapsedOffset_ = 0;
    clockStamp_.restart();
    timeStamp_.restart();
    return true;
}

void QPulseAudioOutput::close()
{
    feedTimer_->stop();

    if (stream_) {
        pa_threaded_mainloop *loop = mainLoop();
        pa_threaded_mainloop_lock(loop);
        // No callback may reach this output once the stream is let go: the
        // client library keeps the stream alive until the server confirms
        // the disconnection, and the output may be deleted before that.
        setStreamCallbacks(false);
        streamReady_ = false;
        // The next stream asks for the longer target at once.
        if (growTo_ > 0)
            bufferSize_ = growTo_;
        growTo_ = 0;
        aheadBytes_ = 0;
        awaitingStart_ = false;
        heldBack_.clear();
        // A stream the server let go of has nothing left to play out.
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
            pa_operation *drain = pa_stream_drain(stream_, operationIgnored, nullptr);
            if (!drain) {
                qWarning() << QStringLiteral("pa_stream_drain(): %1").arg(errorText());
            } else {
                pa_operation_unref(drain);
            }
        }
        if (toldEngine_) {
            toldEngine_ = false;
            if (QPulseAudioEngine *engine = QPulseAudioEngine::instance())
                engine->outputStreamClosed(QByteArray(pa_stream_get_device_name(stream_)));
        }
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        if (streamContext_) {
            pa_context_unref(streamContext_);
            streamContext_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop);
    }

    if (!pullMode_) {
        delete audioSource_;
        audioSource_ = nullptr;
    }
    opened_ = false;
    audioBuffer_ = QByteArray();
}

void QPulseAudioOutput::setStreamCallbacks(bool install)
{
    void *self = install ? this : nullptr;
    pa_stream_set_state_callback(stream_, install ? streamStateChanged : nullptr, self);
    pa_stream_set_write_callback(stream_, install ? streamWriteRequested : nullptr, self);
    pa_stream_set_started_callback(stream_, install ? streamStarted : nullptr, self);
    pa_stream_set_suspended_callback(stream_, install ? streamSuspendedChanged : nullptr, self);
    pa_stream_set_moved_callback(stream_, install ? streamNoticeIgnored : nullptr, self);
    pa_stream_set_event_callback(stream_, install ? streamEventIgnored : nullptr, self);
    pa_stream_set_underflow_callback(stream_, install ? streamUnderflow : nullptr, self);
    pa_stream_set_overflow_callback(stream_, install ? streamOverflow : nullptr, self);
    pa_stream_set_latency_update_callback(stream_, install ? streamNoticeIgnored : nullptr, self);
    pa_stream_set_buffer_attr_callback(stream_, install ? streamNoticeIgnored : nullptr, self);
}

void QPulseAudioOutput::updateStreamProperties()
{
    if (deviceState_ == QAudio::SuspendedState)
        return;
    const QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    if (!engine || !engine->mainLoop())
        return;

    pa_threaded_mainloop *loop = engine->mainLoop();
    pa_threaded_mainloop_lock(loop);
    const pa_sample_spec sampleSpec = formatToSampleSpec(format_);
    pa_proplist *properties = pa_proplist_new();

    if (category_.isNull()) {
        const qint64 bytesPerSecond =
                qint64(format_.sampleSize()) * format_.frequency() * format_.channels() / 8;
        if (bytesPerSecond < 1 || bufferSize_ < 1
            || qint64(bufferSize_) * 1000 / bytesPerSecond > 40)
            category_ = QStringLiteral("music");
        else
            category_ = QStringLiteral("game");
    }

    const QByteArray binary =
            QFileInfo(QCoreApplication::applicationFilePath()).baseName().toUtf8();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY, binary.constData());

    const QString nameKey = QStringLiteral("media.name");
    if (streamInfo_.contains(nameKey)) {
        streamName_ = streamInfo_.value(nameKey).toString().toUtf8();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, streamName_.constData());
    }
    const QString artistKey = QStringLiteral("media.artist");
    if (streamInfo_.contains(artistKey)) {
        pa_proplist_sets(properties, PA_PROP_MEDIA_ARTIST,
                         streamInfo_.value(artistKey).toString().toUtf8().constData());
    }
    const QString titleKey = QStringLiteral("media.title");
    if (streamInfo_.contains(titleKey)) {
        pa_proplist_sets(properties, PA_PROP_MEDIA_TITLE,
                         streamInfo_.value(titleKey).toString().toUtf8().constData());
    }

    if (stream_) {
        waitForOperation(loop,
                         pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, properties,
                                                   operationCompleted, loop));
    } else if (pa_context *context = engine->context()) {
        stream_ = pa_stream_new_with_proplist(
                context, streamName_.isNull() ? nullptr : streamName_.constData(), &sampleSpec,
                nullptr, properties);
        // Kept while the stream is: the engine lets go of a context that
        // failed, and its error tells why the stream ended.
        if (stream_)
            streamContext_ = pa_context_ref(context);
    }

    pa_proplist_free(properties);
    pa_threaded_mainloop_unlock(loop);
}

qint64 QPulseAudioOutput::write(const char *data, qint64 len)
{
    if (!stream_)
        return 0;

    pa_threaded_mainloop *loop = mainLoop();
    pa_threaded_mainloop_lock(loop);
    settleStart();
    const size_t writable = pa_stream_writable_size(stream_);
    // A size the stream cannot tell means it takes nothing: the unknown value
    // must not turn into a negative length.
    const qint64 asked = writable == writableSizeUnknown
            ? 0
            : qMax<qint64>(0, qint64(writable) - heldBack_.size());
    // Beyond what the server asks for: what a longer target needs first
    // (see setBufferSize()).
    const qint64 room = asked + aheadBytes_;
    qint64 length = len < room ? len : room;
    // The server refuses a write that ends inside a frame.
    const qint64 frameBytes = qint64(pa_frame_size(&sampleSpec_));
    if (frameBytes > 0)
        length -= length % frameBytes;
    bool refused = false;
    writeRequestPending_ = false;
    qint64 sent = 0;
    // While the server has not played from the stream since it found it
    // empty, each write goes as one message: the client library sends a
    // long one in pieces, and the pieces after the one that fills the
    // pre-buffer would each make the sink take back what it mixed ahead.
    // At a long latency the other writes go in short messages (see
    // mixPieceBytes), except the first after the start or a flush.
    const auto inFrames = [frameBytes](qint64 bytes) {
        return frameBytes > 0 ? bytes - bytes % frameBytes : bytes;
    };
    const qint64 starvedPiece = inFrames(starvedPieceBytes);
    const qint64 mixPiece = inFrames(mixPieceBytes);
    const bool longLatency =
            bufferSize_ > 2 * qint64(pa_usec_to_bytes(longSinkLatencyUs, &sampleSpec_));
    while (sent < length && !awaitingStart_) {
        qint64 piece = length - sent;
        if (starvedQueued_ >= 0)
            piece = qMin(piece, starvedPiece);
        else if (longLatency && !runOut_.awaitingAudio)
            piece = qMin(piece, mixPiece);
        // A write that lands behind what the server has played is cut by
        // that much: the first write goes where the server reads now, after
        // what the sink has mixed already (see startOffset()), and so does
        // the audio that comes after the stream ran dry: the sink has mixed
        // silence for it there too, also when it ran dry after a flush and
        // before anything was written since.
        const bool dryAfterFlush = runOut_.awaitingAudio && starvedQueued_ >= 0;
        const bool placed = firstWrite_ || runOut_.pending || dryAfterFlush;
        const pa_seek_mode_t mode = placed ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
        const int64_t offset = placed ? startOffset() : 0;
        if (pa_stream_write(stream_, data + sent, size_t(piece), nullptr, offset, mode) < 0) {
            qWarning() << QStringLiteral("pa_stream_write(): %1").arg(errorText());
            refused = true;
            break;
        }
        sent += piece;
        firstWrite_ = false;
        totalWritten_ += piece;
        // Counted before anything below waits for the server: the notice
        // that the stream ran dry may come meanwhile and count this audio,
        // which the server has by then, among what it holds. Counted twice,
        // it could reach the pre-buffer before the server's queue does, and
        // the output would wait for a start that never comes.
        countStarvedBytes(offset + piece);
        const bool restart = runOut_.awaitingAudio;
        if (restart) {
            // Asked afresh: after a flush the client library may still
            // count what the server dropped.
            const qint64 written = fetchWriteIndex(true);
            runOut_.startIndex = written < 0 ? -1 : written - piece;
            runOut_.awaitingAudio = false;
        }
        runOut_.inputEnded = false;
        if (runOut_.pending) {
            // The stream ran out before this audio came: an underrun.
            // Where it ran out is counted in what was given, without
            // the silence this audio was put after.
            runOut_.pending = false;
            const qint64 written = fetchWriteIndex();
            reportRunOut(runOut_.pendingIndex, written < 0 ? written : written - offset);
        }
        if (offset > 0) {
            // The silence this audio goes after is no audio still to play
            // (see queuedUSeconds()).
            const qint64 written = fetchWriteIndex();
            silenceEnd_ = written < 0 ? -1 : written - piece;
            silenceStart_ = written < 0 ? -1 : silenceEnd_ - offset;
        }
        // The start and the restart after a flush play what comes at once,
        // as soon as without a pre-buffer; only a stream that ran dry waits
        // for one. Audio that fills the pre-buffer plays without a trigger,
        // and the trigger would be a second message making the sink take
        // back what it mixed before the server played from the stream,
        // past the silence into what a recorder on its monitor has already
        // had.
        if (restart && offset + piece < prebufBytes_)
            triggerPlayback();
    }
    if (refused) {
        length = 0;
    } else if (sent < length) {
        // Written once the server plays on.
        heldBack_.append(data + sent, length - sent);
    }
    if (length > asked && growTo_ > 0) {
        aheadBytes_ -= qMin(aheadBytes_, length - asked);
        if (aheadBytes_ == 0) {
            const int target = growTo_;
            growTo_ = 0;
            applyBufferSize(target);
        }
    }
    pa_threaded_mainloop_unlock(loop);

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

void QPulseAudioOutput::userFeed()
{
    const QAudio::State state = deviceState_;
    if (state != QAudio::ActiveState && state != QAudio::IdleState)
        return;
    resuming_ = false;

    if (pullMode_ && stream_ && audioSource_) {
        pa_threaded_mainloop *loop = mainLoop();
        pa_threaded_mainloop_lock(loop);
        const size_t writable = pa_stream_writable_size(stream_);
        pa_threaded_mainloop_unlock(loop);

        const qint64 room = writable == writableSizeUnknown ? 0 : qint64(writable);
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

    if (deviceState_ == QAudio::ActiveState && notifyInterval_ != 0) {
        const qint64 elapsed = clockStamp_.elapsed();
        if (elapsed + elapsedOffset_ > notifyInterval_) {
            emit notify();
            elapsedOffset_ = elapsed + elapsedOffset_ - notifyInterval_;
            clockStamp_.restart();
        }
    }
}

void QPulseAudioOutput::suspend()
{
    const QAudio::State state = deviceState_;
    if (state != QAudio::ActiveState && state != QAudio::IdleState)
        return;

    feedTimer_->stop();
    errorState_ = QAudio::NoError;
    // The state changes under the main-loop lock, which the underflow
    // callback holds too: an underflow that arrives while the stream is being
    // corked sees the suspended state and leaves it alone.
    pa_threaded_mainloop *loop = stream_ ? mainLoop() : nullptr;
    if (loop)
        pa_threaded_mainloop_lock(loop);
    deviceState_ = QAudio::SuspendedState;
    if (loop) {
        waitForOperation(loop, pa_stream_cork(stream_, 1, operationCompleted, loop));
        pa_threaded_mainloop_unlock(loop);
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
    pa_threaded_mainloop *loop = stream_ ? mainLoop() : nullptr;
    if (loop) {
        pa_threaded_mainloop_lock(loop);
        uncork();
        waitForOperation(loop, pa_stream_trigger(stream_, operationCompleted, loop));
    }
    errorState_ = QAudio::NoError;
    deviceState_ = QAudio::ActiveState;
    if (loop)
        pa_threaded_mainloop_unlock(loop);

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
    resetRunOut();
    heldBack_.clear();
    awaitingStart_ = false;
    starvedQueued_ = -1;
    silenceStart_ = silenceEnd_ = -1;
    // A stream the server let go of holds nothing to drop.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
        // The flush drops the stream's queue, not what the sink has mixed of
        // it ahead of what it plays: at a long latency that is up to seconds
        // of the old audio. Corking first makes the sink take back what it
        // can of that into the queue, which the flush then drops. At a short
        // latency the little the sink holds is not worth the two messages.
        // A suspended stream is corked already: the pause took it back.
        const QAudio::State state = deviceState_;
        const bool playing = state == QAudio::ActiveState || state == QAudio::IdleState;
        const bool cork = !onMainLoopThread && playing
                && startOffset() > int64_t(pa_usec_to_bytes(longSinkLatencyUs, &sampleSpec_));
        if (cork)
            waitForOperation(loop, pa_stream_cork(stream_, 1, operationCompleted, loop));
        // Waited for where the callback may wait: until the server has
        // flushed, the client library takes no write index it tells for
        // true, and the next write could not tell where it went.
        pa_operation *operation =
                pa_stream_flush(stream_, onMainLoopThread ? operationIgnored : operationCompleted,
                                onMainLoopThread ? nullptr : loop);
        if (!operation)
            qWarning() << QStringLiteral("pa_stream_flush(): %1").arg(errorText());
        else if (onMainLoopThread)
            pa_operation_unref(operation);
        else
            waitForOperation(loop, operation);
        if (cork)
            uncork();
        if (operation && !onMainLoopThread)
            awaitRoomAfterFlush();
    }
    if (!onMainLoopThread)
        pa_threaded_mainloop_unlock(loop);
}

void QPulseAudioOutput::uncork()
{
    // Flushed while corked (a seek while paused, or at a long latency) and
    // given nothing since: uncorked, the stream is empty and the sink mixes
    // silence for it at once, as for a stream that ran dry (the server need
    // not say so). The audio that comes next goes after that silence
    // too, or the sink's rewind to mix it in sooner would cut its head.
    if (runOut_.awaitingAudio && !firstWrite_ && starvedQueued_ < 0)
        starvedQueued_ = 0;
    pa_threaded_mainloop *loop = mainLoop();
    waitForOperation(loop, pa_stream_cork(stream_, 0, operationCompleted, loop));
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
        pa_threaded_mainloop *loop = mainLoop();
        pa_threaded_mainloop_lock(loop);
        // The end's place in the stream, from the server: the client library
        // does not know it after the first write or a flush.
        waitForOperation(loop, pa_stream_update_timing_info(stream_, operationCompleted, loop));
        // With audio held back the end lies after it, and is known once it
        // is written.
        const qint64 end = heldBack_.isEmpty() ? knownWriteIndex(stream_) : -1;
        if (runOut_.pending) {
            // Ran out before the end: the audio up to the end came late.
            const qint64 at = runOut_.pendingIndex;
            if (at < 0 || end < 0 || at < end)
                reportRunOut(at, end);
            runOut_.pending = false;
        }
        runOut_.inputEnded = true;
        runOut_.endIndex = end;
        // Nothing follows to fill the pre-buffer: a tail shorter than it,
        // written after the stream ran dry, plays now.
        triggerPlayback();
        pa_threaded_mainloop_unlock(loop);
    }
    drainPending_ = true;
    drainWaitsForSink_ = false;
    checkDrained();
}

void QPulseAudioOutput::setAudioEndsAfter(qint64 bytes)
{
    pa_threaded_mainloop *loop = mainLoop();
    pa_threaded_mainloop_lock(loop);
    // Counted in what was given, held back or not.
    runOut_.audioEnd = bytes < 0 ? -1 : totalWritten_ + heldBack_.size() + bytes;
    pa_threaded_mainloop_unlock(loop);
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
    bool known = false;
    pa_usec_t latency = 0;
    int negative = 0;
    bool queueEmpty = false;
    pa_usec_t sinkUs = 0;
    bool lost = false;
    bool held = false;
    if (stream_) {
        pa_threaded_mainloop *loop = mainLoop();
        pa_threaded_mainloop_lock(loop);
        settleStart();
        held = !heldBack_.isEmpty();
        lost = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
        waitForOperation(loop, pa_stream_update_timing_info(stream_, operationCompleted, loop));
        known = pa_stream_get_latency(stream_, &latency, &negative) == 0;
        const pa_timing_info *timing = pa_stream_get_timing_info(stream_);
        if (timing && !timing->read_index_corrupt && !timing->write_index_corrupt) {
            queueEmpty = timing->read_index >= timing->write_index;
            sinkUs = timing->sink_usec;
        }
        pa_threaded_mainloop_unlock(loop);
    }
    if (lost) {
        // A stream the server let go of plays nothing more: its failure,
        // not its end, is what its user hears of.
        drainPending_ = false;
        return;
    }
    if (held) {
        // Audio still to be written: looked at again once the server plays on.
        drainWaitsForSink_ = false;
        QTimer::singleShot(20, this, &QPulseAudioOutput::checkDrained);
        return;
    }
    if (!stream_ || (known && (negative || latency == 0)) || (queueEmpty && drainWaitsForSink_)) {
        drainPending_ = false;
        emit drained();
        return;
    }
    if (queueEmpty && !drainWaitsForSink_) {
        // Looked at again once the sink has played what it held.
        drainWaitsForSink_ = true;
        QTimer::singleShot(int(qMin<pa_usec_t>(sinkUs / 1000, 2000)) + 1, this,
                           &QPulseAudioOutput::checkDrained);
        return;
    }
    drainWaitsForSink_ = false;
    // Looked at again when the rest should have played; a corked stream
    // keeps its rest and is looked at again later.
    const qint64 waitMs = known ? qBound(qint64(5), qint64(latency / 1000) + 1, qint64(200)) : 20;
    QTimer::singleShot(int(waitMs), this, &QPulseAudioOutput::checkDrained);
}

void QPulseAudioOutput::triggerPlayback()
{
    if (awaitingStart_)
        return;
    // Makes the queue playable at once: after the server found it empty,
    // that is the message that ends its silence.
    if (starvedQueued_ > 0) {
        awaitingStart_ = true;
        startWait_.start();
        starvedQueued_ = -1;
    }
    // Takes effect after what was written before it; until the stream runs
    // dry again.
    pa_operation *operation = pa_stream_trigger(stream_, operationIgnored, nullptr);
    if (!operation)
        qWarning() << QStringLiteral("pa_stream_trigger(): %1").arg(errorText());
    else
        pa_operation_unref(operation);
}

void QPulseAudioOutput::countStarvedBytes(qint64 bytes)
{
    if (starvedQueued_ < 0 || awaitingStart_)
        return;
    starvedQueued_ += bytes;
    if (starvedQueued_ >= prebufBytes_) {
        awaitingStart_ = true;
        startWait_.start();
        starvedQueued_ = -1;
    }
}

void QPulseAudioOutput::releaseHeldBack()
{
    awaitingStart_ = false;
    starvedQueued_ = -1;
    if (heldBack_.isEmpty() || !stream_)
        return;
    if (pa_stream_write(stream_, heldBack_.constData(), size_t(heldBack_.size()), nullptr, 0,
                        PA_SEEK_RELATIVE)
        < 0) {
        qWarning() << QStringLiteral("pa_stream_write(): %1").arg(errorText());
    } else {
        totalWritten_ += heldBack_.size();
        if (runOut_.inputEnded)
            runOut_.endIndex = knownWriteIndex(stream_);
    }
    heldBack_.clear();
}

void QPulseAudioOutput::settleStart()
{
    if (awaitingStart_ && startWait_.hasExpired(startWaitLimitMs))
        releaseHeldBack();
}

int64_t QPulseAudioOutput::startOffset()
{
    // The sink's latency as configured now: the most it has mixed ahead of
    // what it plays, and so the most a rewind takes back.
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
    pa_context *context = streamContext_;
    const uint32_t index = pa_stream_get_device_index(stream_);
    if (context && index != PA_INVALID_INDEX)
        waitForOperation(sink.loop,
                         pa_context_get_sink_info_by_index(context, index, received, &sink));
    if (!sink.known) {
        // The latency the server configured the sink for this stream: no
        // less than the sink's own, which the sink runs at the shortest any
        // of its streams asks for.
        waitForOperation(sink.loop,
                         pa_stream_update_timing_info(stream_, operationCompleted, sink.loop));
        const pa_timing_info *timing = pa_stream_get_timing_info(stream_);
        sink.usec = timing ? timing->configured_sink_usec : 0;
    }
    const qint64 frameBytes = qint64(pa_frame_size(&sampleSpec_));
    const qint64 bytes = qint64(pa_usec_to_bytes(sink.usec, &sampleSpec_));
    return frameBytes > 0 ? int64_t(bytes - bytes % frameBytes) : 0;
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

void QPulseAudioOutput::reportRunOut(qint64 index, qint64 writeIndex)
{
    // The frame of the audio given to the stream at which it ran dry:
    // everything after `index` up to the write index was written later.
    const qint64 frameBytes = qint64(pa_frame_size(&sampleSpec_));
    if (index < 0 || writeIndex < index || frameBytes <= 0 || sampleSpec_.rate == 0) {
        qInfo("Stream ran dry with audio still to come");
        return;
    }
    const qint64 given = qMax<qint64>(0, totalWritten_ - (writeIndex - index));
    if (runOut_.audioEnd >= 0 && given >= runOut_.audioEnd) {
        // All the audio had been played: the sink ran dry in the silence
        // after it, which delays nothing still to come.
        qDebug("Stream ran dry %lld bytes into the silence after its audio",
               static_cast<long long>(given - runOut_.audioEnd));
        return;
    }
    const qint64 frame = given / frameBytes;
    qInfo("Stream ran dry with audio still to come, after frame %lld (%.3f s) of what it was given",
          static_cast<long long>(frame), double(frame) / sampleSpec_.rate);
}

void QPulseAudioOutput::resetRunOut()
{
    runOut_ = RunOut();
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
    pa_threaded_mainloop *loop = mainLoop();
    pa_threaded_mainloop_lock(loop);
    const size_t writable = pa_stream_writable_size(stream_);
    // Nothing more until the server plays on (see awaitingStart_), unless
    // it has kept silent about that for too long: write() then gives up
    // waiting.
    const bool waiting = awaitingStart_ && !startWait_.hasExpired(startWaitLimitMs);
    const qint64 held = heldBack_.size();
    const qint64 ahead = aheadBytes_;
    pa_threaded_mainloop_unlock(loop);
    if (writable == writableSizeUnknown)
        return -1;
    return waiting ? 0 : int(qMax<qint64>(0, qint64(writable) - held) + ahead);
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
    pa_threaded_mainloop *loop = mainLoop();
    pa_threaded_mainloop_lock(loop);
    // What a longer target asked for before has not reached the server yet.
    growTo_ = 0;
    aheadBytes_ = 0;
    const bool grows = bytes > target_;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        // The server let go of the stream: the next one asks for it.
        bufferSize_ = bytes;
        target_ = bytes;
    } else if (grows && !firstWrite_) {
        // The sink takes a longer latency at once, all of it, and mixes that
        // far ahead at its next wake-up, a moment later: the stream would
        // run dry before the audio to cover it could come. So the stream is
        // given the difference first (bytesFree() counts it as room), and
        // the server gets the longer target once it is written. A stream
        // given nothing yet plays nothing that could run dry: the server
        // waits for its pre-buffer, and takes the target at once.
        growTo_ = bytes;
        aheadBytes_ = bytes - target_;
    } else if (bytes != target_) {
        applyBufferSize(bytes);
    }
    pa_threaded_mainloop_unlock(loop);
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
    // after a flush do not wait for it (see write()).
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
        prebufBytes_ = qint64(granted->prebuf);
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

qint64 QPulseAudioOutput::processedUSeconds() const
{
    // A format without whole bytes per frame or without a rate has played
    // nothing; it must not divide by zero.
    const qint64 bytesPerFrame = qint64(format_.channels()) * (format_.sampleSize() / 8);
    if (bytesPerFrame <= 0 || format_.frequency() <= 0)
        return 0;
    return totalWritten_ * 1000000 / bytesPerFrame / format_.frequency();
}

qint64 QPulseAudioOutput::queuedUSeconds() const
{
    if (!stream_)
        return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    pa_threaded_mainloop *loop = mainLoop();
    pa_threaded_mainloop_lock(loop);
    waitForOperation(loop, pa_stream_update_timing_info(stream_, operationCompleted, loop));
    const bool known = pa_stream_get_latency(stream_, &latency, &negative) == 0;
    const bool failed = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    // The server counts the silence that the first audio after the start or
    // a run-out was put after as queued; what of it the sink has not read
    // yet is no audio still to play, and the time played must not go back
    // by it.
    const pa_timing_info *timing = pa_stream_get_timing_info(stream_);
    if (known && !negative && silenceEnd_ >= 0 && timing && !timing->read_index_corrupt) {
        const qint64 unread = silenceEnd_ - qMax<qint64>(timing->read_index, silenceStart_);
        if (unread > 0)
            latency -= qMin<pa_usec_t>(latency, pa_bytes_to_usec(uint64_t(unread), &sampleSpec_));
    }
    pa_threaded_mainloop_unlock(loop);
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
    RunOut &runOut = output->runOut_;
    // The server's read index when it found the stream empty: where the
    // written audio ended at that moment.
    const qint64 at = pa_stream_get_underflow_index(stream);
    // Played to the end that drain() announced: a run-out exactly there, also
    // when its notice comes after more audio was written; without the
    // indexes, any run-out before more audio comes.
    const bool atEnd = at >= 0 && runOut.endIndex >= 0 ? at == runOut.endIndex : runOut.inputEnded;
    // Ran out before the first audio since the start or a flush: nothing
    // was queued.
    const bool nothingQueued =
            runOut.awaitingAudio || (at >= 0 && runOut.startIndex >= 0 && at <= runOut.startIndex);
    const qint64 written = knownWriteIndex(stream);
    if (!output->awaitingStart_) {
        // The server plays silence for the stream now. Audio written since
        // it ran out (its notice comes late) is queued already.
        output->starvedQueued_ = 0;
        output->countStarvedBytes(at >= 0 && written > at ? written - at : 0);
    }
    if (!atEnd && !nothingQueued) {
        if (at >= 0 && written > at) {
            // The audio that came too late has been written already.
            output->reportRunOut(at, written);
        } else {
            runOut.pending = true;
            runOut.pendingIndex = at;
        }
    }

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

void QPulseAudioOutput::streamStarted(pa_stream *, void *userdata)
{
    auto *output = static_cast<QPulseAudioOutput *>(userdata);
    // The sink plays from the queue again: further writes go in as they
    // come, after what was held back.
    const bool waited = output->awaitingStart_;
    output->releaseHeldBack();
    if (waited && !output->writeRequestPending_.exchange(true))
        emit output->writeRequested();
    pa_threaded_mainloop_signal(mainLoop(), 0);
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

void QPulseAudioOutput::streamNoticeIgnored(pa_stream *, void *) { }

void QPulseAudioOutput::streamEventIgnored(pa_stream *, const char *, pa_proplist *, void *) { }

void QPulseAudioOutput::operationCompleted(pa_stream *, int, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

void QPulseAudioOutput::operationIgnored(pa_stream *, int, void *) { }
