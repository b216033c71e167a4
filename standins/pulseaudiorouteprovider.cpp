// The audio route from the PulseAudio server: the connection and its retries
// on the GUI thread, the questions about the default sink on libpulse's
// main-loop thread.

#include "pulseaudiorouteprovider.h"

#include "contextpropertystore.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

const char clientName[] = "Vellora audio route";
const int retryIntervalMs = 1000;

QPointer<PulseAudioRouteProvider> &processProvider()
{
    static QPointer<PulseAudioRouteProvider> provider;
    return provider;
}

QByteArray propertyOf(const pa_proplist *properties, const char *key)
{
    const char *value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? QByteArray(value) : QByteArray();
}

PulseAudioRouteProvider::SinkFacts factsOf(const pa_sink_info &info)
{
    PulseAudioRouteProvider::SinkFacts facts;
    facts.name = info.name;
    facts.deviceBus = propertyOf(info.proplist, PA_PROP_DEVICE_BUS);
    facts.formFactor = propertyOf(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    if (info.active_port) {
        facts.activePortName = info.active_port->name;
        facts.activePortType = int(info.active_port->type);
    }
    return facts;
}

// Callbacks of a context that is being let go must not report its end.
void releaseContext(pa_context *&context)
{
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

} // namespace

const QString PulseAudioRouteProvider::routeKey = QStringLiteral("/com/nokia/policy/audio_route");

QString PulseAudioRouteProvider::routeOf(const SinkFacts &sink)
{
    if (sink.name.startsWith("bluez_sink.") || sink.deviceBus == "bluetooth")
        return QStringLiteral("bta2dp");
    // The active port, when it says what it is, knows better than the sink:
    // a laptop's sink plays through its headphone jack or its speakers.
    const QByteArray port = sink.activePortName.toLower();
    if (sink.activePortType == PA_DEVICE_PORT_TYPE_HEADSET || port.contains("headset"))
        return QStringLiteral("headset");
    if (sink.activePortType == PA_DEVICE_PORT_TYPE_HEADPHONES || port.contains("headphones"))
        return QStringLiteral("headphone");
    if (sink.activePortType == PA_DEVICE_PORT_TYPE_SPEAKER)
        return QStringLiteral("ihf");
    if (sink.formFactor == "headset")
        return QStringLiteral("headset");
    if (sink.formFactor == "headphones")
        return QStringLiteral("headphone");
    return QStringLiteral("ihf");
}

void PulseAudioRouteProvider::ensureRunning()
{
    if (!processProvider() && QCoreApplication::instance())
        processProvider() = new PulseAudioRouteProvider(QCoreApplication::instance());
}

PulseAudioRouteProvider *PulseAudioRouteProvider::running()
{
    return processProvider();
}

PulseAudioRouteProvider::PulseAudioRouteProvider(QObject *parent, const QByteArray &server)
    : QObject(parent), server_(server)
{
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(retryIntervalMs);
    connect(&retryTimer_, &QTimer::timeout, this, &PulseAudioRouteProvider::connectToServer);

    mainLoop_ = pa_threaded_mainloop_new();
    if (mainLoop_ && pa_threaded_mainloop_start(mainLoop_) != 0) {
        pa_threaded_mainloop_free(mainLoop_);
        mainLoop_ = nullptr;
    }
    if (!mainLoop_) {
        qWarning("The audio route cannot follow the sound server: no PulseAudio main loop");
        return;
    }
    connectToServer();
}

PulseAudioRouteProvider::~PulseAudioRouteProvider()
{
    retryTimer_.stop();
    if (!mainLoop_)
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    if (context_)
        releaseContext(context_);
    pa_threaded_mainloop_unlock(mainLoop_);
    pa_threaded_mainloop_stop(mainLoop_);
    pa_threaded_mainloop_free(mainLoop_);
}

void PulseAudioRouteProvider::connectToServer()
{
    pa_threaded_mainloop_lock(mainLoop_);
    const quint64 generation = ++generation_;
    querying_ = false;
    queryAgain_ = false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainLoop_), clientName);
    bool refused = !context_;
    if (context_) {
        pa_context_set_state_callback(context_, contextStateChanged, this);
        // No autospawn: a desktop without a running server keeps it that way.
        refused = pa_context_connect(context_, server_.isEmpty() ? nullptr : server_.constData(),
                                     PA_CONTEXT_NOAUTOSPAWN, nullptr)
                < 0;
    }
    pa_threaded_mainloop_unlock(mainLoop_);
    if (refused)
        dropConnection(generation);
}

void PulseAudioRouteProvider::dropConnection(quint64 generation)
{
    // A refusal during the connect call is reported twice, by the call and
    // by the context's state; the second finds the attempt over already.
    if (generation != generation_ || retryTimer_.isActive())
        return;
    pa_threaded_mainloop_lock(mainLoop_);
    if (context_)
        releaseContext(context_);
    pa_threaded_mainloop_unlock(mainLoop_);
    connected_ = false;
    if (published_) {
        published_ = false;
        route_.clear();
        ContextPropertyStore::instance()->unsetValue(routeKey);
    }
    emit serverUnavailable();
    retryTimer_.start();
}

void PulseAudioRouteProvider::publish(quint64 generation, const QString &route)
{
    if (generation != generation_ || !connected_)
        return;
    if (route.isEmpty()) {
        if (published_) {
            published_ = false;
            route_.clear();
            ContextPropertyStore::instance()->unsetValue(routeKey);
        }
        return;
    }
    if (published_ && route == route_)
        return;
    published_ = true;
    route_ = route;
    ContextPropertyStore::instance()->setValue(routeKey, route);
}

void PulseAudioRouteProvider::post(quint64 generation, const QString &route)
{
    QMetaObject::invokeMethod(
            this, [this, generation, route] { publish(generation, route); }, Qt::QueuedConnection);
}

void PulseAudioRouteProvider::query()
{
    if (!context_)
        return;
    // One question at a time, so that answers arrive in the order the
    // server's state changed; changes during a question ask once more.
    if (querying_) {
        queryAgain_ = true;
        return;
    }
    querying_ = true;
    queryAgain_ = false;
    sinkAnswered_ = false;
    pa_operation *operation = pa_context_get_server_info(context_, serverInfoReceived, this);
    if (!operation) {
        querying_ = false;
        return;
    }
    pa_operation_unref(operation);
}

void PulseAudioRouteProvider::queryDone()
{
    querying_ = false;
    if (queryAgain_)
        query();
}

void PulseAudioRouteProvider::contextStateChanged(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseAudioRouteProvider *>(userdata);
    const quint64 generation = self->generation_;
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(context, subscriptionEvent, self);
        pa_operation *operation = pa_context_subscribe(
                context,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr);
        if (operation)
            pa_operation_unref(operation);
        // Announced before the first answer is posted, so that it is taken.
        QMetaObject::invokeMethod(
                self,
                [self, generation] {
                    if (generation != self->generation_ || self->connected_)
                        return;
                    self->connected_ = true;
                    emit self->connectedToServer();
                },
                Qt::QueuedConnection);
        self->query();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        QMetaObject::invokeMethod(
                self, [self, generation] { self->dropConnection(generation); },
                Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void PulseAudioRouteProvider::subscriptionEvent(pa_context *, pa_subscription_event_type_t type,
                                                uint32_t, void *userdata)
{
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
        static_cast<PulseAudioRouteProvider *>(userdata)->query();
}

void PulseAudioRouteProvider::serverInfoReceived(pa_context *context, const pa_server_info *info,
                                                 void *userdata)
{
    auto *self = static_cast<PulseAudioRouteProvider *>(userdata);
    if (!info) {
        self->queryDone();
        return;
    }
    // No sink at all: sound goes nowhere, and no route is known.
    if (!info->default_sink_name || !*info->default_sink_name) {
        self->post(self->generation_, QString());
        self->queryDone();
        return;
    }
    pa_operation *operation = pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                                               sinkInfoReceived, self);
    if (!operation) {
        self->queryDone();
        return;
    }
    pa_operation_unref(operation);
}

void PulseAudioRouteProvider::sinkInfoReceived(pa_context *, const pa_sink_info *info, int eol,
                                               void *userdata)
{
    auto *self = static_cast<PulseAudioRouteProvider *>(userdata);
    if (eol == 0 && info) {
        self->sinkRoute_ = routeOf(factsOf(*info));
        self->sinkAnswered_ = true;
        return;
    }
    // An error means that the default sink went away between the two
    // questions; the server's change event that follows asks again, and
    // until then the route stays as it was rather than passing through
    // "unknown", which would hide a fall-back to the loudspeaker.
    if (eol > 0 && self->sinkAnswered_)
        self->post(self->generation_, self->sinkRoute_);
    self->queryDone();
}
