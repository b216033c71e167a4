#include "output/qpulseaudioengine.h"

#include "guardedglobalstatic.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QThread>

#include <iterator>

namespace {

const char clientName[] = "Vellora Morvane";

QString errorText(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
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
    connectToServer();
    if (!context_)
        return;
    refreshServerInfo();
    refreshSinks();
    refreshSources();
}

QPulseAudioEngine::~QPulseAudioEngine()
{
    if (context_) {
        pa_threaded_mainloop_lock(mainLoop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_unlock(mainLoop_);
    }
    if (mainLoop_) {
        pa_threaded_mainloop_stop(mainLoop_);
        pa_threaded_mainloop_free(mainLoop_);
        mainLoop_ = nullptr;
    }
}

void QPulseAudioEngine::connectToServer()
{
    mainLoop_ = pa_threaded_mainloop_new();
    if (!mainLoop_) {
        qWarning("Unable to create pulseaudio mainloop");
        return;
    }
    if (pa_threaded_mainloop_start(mainLoop_) != 0) {
        qWarning("Unable to start pulseaudio mainloop");
        pa_threaded_mainloop_free(mainLoop_);
        mainLoop_ = nullptr;
        return;
    }

    mainLoopApi_ = pa_threaded_mainloop_get_api(mainLoop_);
    pa_threaded_mainloop_lock(mainLoop_);

    // The server's queue of connections waiting to be accepted is short (5),
    // so while it is busy or many clients connect at once it refuses the
    // next one. A refused connection is tried again for a moment, so that
    // playback does not stay silent for the whole session because of it.
    // The pauses vary a little, so that clients refused together do not all
    // come back at the same moment.
    static constexpr unsigned long retryPausesMs[] = { 20, 40, 80, 160, 320, 640 };
    for (int attempt = 0;; ++attempt) {
        const bool mayRetry = attempt < int(std::size(retryPausesMs));
        const Connection result = connectContext(mayRetry);
        if (result == Connection::Ready || result == Connection::Abandoned)
            return;
        if (result == Connection::Failed)
            break;
        // Refused: try a fresh context after a pause, without holding the
        // main loop's lock meanwhile.
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_unlock(mainLoop_);
        const unsigned long pause = retryPausesMs[attempt];
        QThread::msleep(pause + QRandomGenerator::global()->bounded(quint32(pause / 2 + 1)));
        pa_threaded_mainloop_lock(mainLoop_);
    }

    // The main loop keeps running without a context; nothing uses it then.
    pa_context_unref(context_);
    context_ = nullptr;
    pa_threaded_mainloop_unlock(mainLoop_);
}

QPulseAudioEngine::Connection QPulseAudioEngine::connectContext(bool mayRetry)
{
    context_ = pa_context_new(mainLoopApi_, clientName);
    if (!context_) {
        qWarning("Unable to create new pulseaudio context");
        abandonSetUp();
        return Connection::Abandoned;
    }
    pa_context_set_state_callback(context_, contextStateChanged, this);

    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        if (mayRetry && pa_context_errno(context_) == PA_ERR_CONNECTIONREFUSED)
            return Connection::Refused;
        qWarning("Unable to create a connection to the pulseaudio context");
        abandonSetUp();
        return Connection::Abandoned;
    }

    // The state is read before each wait: a connection can fail while the
    // connect call itself runs, and that change will not be signalled again.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_CONNECTING || state == PA_CONTEXT_AUTHORIZING
            || state == PA_CONTEXT_SETTING_NAME) {
            pa_threaded_mainloop_wait(mainLoop_);
            continue;
        }
        if (state == PA_CONTEXT_READY) {
            pa_context_set_state_callback(context_, contextStateIgnored, this);
            pa_threaded_mainloop_unlock(mainLoop_);
            return Connection::Ready;
        }
        if (state == PA_CONTEXT_TERMINATED) {
            qCritical("Context terminated.");
            return Connection::Failed;
        }
        if (mayRetry && pa_context_errno(context_) == PA_ERR_CONNECTIONREFUSED) {
            pa_context_set_state_callback(context_, contextStateIgnored, this);
            return Connection::Refused;
        }
        qCritical() << QStringLiteral("Connection failure: %1").arg(errorText(context_));
        return Connection::Failed;
    }
}

void QPulseAudioEngine::abandonSetUp()
{
    if (context_) {
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(mainLoop_);
    pa_threaded_mainloop_stop(mainLoop_);
    pa_threaded_mainloop_free(mainLoop_);
    mainLoop_ = nullptr;
    mainLoopApi_ = nullptr;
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
    if (!context_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForOperation(pa_context_get_server_info(context_, serverInfoReceived, this));
    pa_threaded_mainloop_unlock(mainLoop_);
}

void QPulseAudioEngine::refreshSinks()
{
    if (!context_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForOperation(pa_context_get_sink_info_list(context_, sinkInfoReceived, this));
    pa_threaded_mainloop_unlock(mainLoop_);

    putFirst(sinks_, defaultSink_);
}

void QPulseAudioEngine::refreshSources()
{
    if (!context_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    waitForOperation(pa_context_get_source_info_list(context_, sourceInfoReceived, this));
    pa_threaded_mainloop_unlock(mainLoop_);

    putFirst(sources_, defaultSource_);
}

QList<QByteArray> QPulseAudioEngine::deviceList(QAudio::Mode mode) const
{
    return mode == QAudio::AudioOutput ? sinks_ : sources_;
}

QAudioFormat QPulseAudioEngine::preferredFormat(const QByteArray &deviceName) const
{
    return preferredFormats_.value(deviceName);
}

void QPulseAudioEngine::contextStateChanged(pa_context *, void *userdata)
{
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    pa_threaded_mainloop_signal(engine->mainLoop_, 0);
}

void QPulseAudioEngine::contextStateIgnored(pa_context *, void *) { }

// The failure branches of the three answers wake the constructor too, which
// would otherwise wait for an answer that never comes.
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
    pa_threaded_mainloop_signal(engine->mainLoop_, 0);
}

void QPulseAudioEngine::sinkInfoReceived(pa_context *context, const pa_sink_info *info, int eol,
                                         void *userdata)
{
    auto *engine = static_cast<QPulseAudioEngine *>(userdata);
    if (eol < 0) {
        qWarning() << QString::asprintf("Failed to get sink information: %s",
                                        pa_strerror(pa_context_errno(context)));
        pa_threaded_mainloop_signal(engine->mainLoop_, 0);
        return;
    }
    if (eol > 0) {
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
