#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <pulse/pulseaudio.h>

// Our own stand-in for the phone's audio policy, as far as the player sees
// it: publishes the audio-route context property
// ("/com/nokia/policy/audio_route") in the ContextPropertyStore from the
// desktop's PulseAudio server. The route is that of the server's default
// sink (see routeOf()): "bta2dp" for a Bluetooth sink, "headset" or
// "headphone" when the active port or the sink itself says so, "ihf" (the
// loudspeaker) for any other sink. A subscription to sink and server events
// follows the default sink, its port and its removal.
//
// While no server answers the property stays as it was: nothing is written
// until a server has answered, and the value published from a server is
// withdrawn when that server goes away. A lost or refused connection is
// tried again every second. Nothing here waits for the server: connecting,
// asking and following run on libpulse's threaded main loop, and the GUI
// thread takes the main-loop lock only for the few calls that start or end a
// connection, which do not wait for answers.
//
// The process's own provider (ensureRunning()) starts with the first
// subscription to the key and dies with the application object.
//
// Threads: lives on the GUI thread. libpulse runs the callbacks on its
// main-loop thread with the main-loop lock held; they hand their results to
// the GUI thread through queued calls. context_, generation_ and the query
// fields are guarded by the main-loop lock; published_, route_ and the timer
// belong to the GUI thread.
class PulseAudioRouteProvider : public QObject
{
    Q_OBJECT

public:
    static const QString routeKey;

    // What a sink tells about itself; routeOf() turns it into a route value.
    struct SinkFacts
    {
        QByteArray name;
        QByteArray deviceBus; // property "device.bus"
        QByteArray formFactor; // property "device.form_factor"
        QByteArray activePortName; // empty without ports
        int activePortType = PA_DEVICE_PORT_TYPE_UNKNOWN;
    };
    static QString routeOf(const SinkFacts &sink);

    // Starts the process's provider unless it runs already. GUI thread.
    static void ensureRunning();
    static PulseAudioRouteProvider *running();

    // Connects at once to `server`, or to the one PULSE_SERVER and the
    // client configuration name when it is empty.
    explicit PulseAudioRouteProvider(QObject *parent = nullptr,
                                     const QByteArray &server = QByteArray());
    ~PulseAudioRouteProvider() override;

    bool isConnected() const { return connected_; }

signals:
    void connectedToServer();
    // A connection was refused or lost; the next try follows a second later.
    void serverUnavailable();

private:
    void connectToServer();
    void dropConnection(quint64 generation);
    void publish(quint64 generation, const QString &route);
    void post(quint64 generation, const QString &route);

    // Main-loop thread, lock held.
    void query();
    void queryDone();
    static void contextStateChanged(pa_context *context, void *userdata);
    static void subscriptionEvent(pa_context *context, pa_subscription_event_type_t type,
                                  uint32_t index, void *userdata);
    static void serverInfoReceived(pa_context *context, const pa_server_info *info, void *userdata);
    static void sinkInfoReceived(pa_context *context, const pa_sink_info *info, int eol,
                                 void *userdata);

    QByteArray server_;
    pa_threaded_mainloop *mainLoop_ = nullptr;
    pa_context *context_ = nullptr;
    quint64 generation_ = 0;
    bool querying_ = false;
    bool queryAgain_ = false;
    bool sinkAnswered_ = false;
    QString sinkRoute_;

    bool connected_ = false;
    bool published_ = false;
    QString route_;
    QTimer retryTimer_;
};
