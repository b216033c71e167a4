/*
 * Maps the text of the platform's audio-route property to AudioRouteContext routes, once at
 * construction and again on each change.
 */
#include "audioroutecontextproviderharmattan.h"

#include "audioroutecontext.h"
#include "contextproperty.h"

const QString AudioRouteContextProviderHarmattan::routeKey =
        QStringLiteral("/com/nokia/policy/audio_route");

AudioRouteContextProviderHarmattan::AudioRouteContextProviderHarmattan(QObject *parent)
    : QObject(parent), property_(new ContextProperty(routeKey, this))
{
    connect(property_, &ContextProperty::valueChanged, this,
            &AudioRouteContextProviderHarmattan::audioRouteValueChanged);
    audioRouteValueChanged();
}

void AudioRouteContextProviderHarmattan::audioRouteValueChanged()
{
    static const struct
    {
        const char *value;
        AudioRouteContext::AudioRoute route;
    } routes[] = {
        { "ihf", AudioRouteContext::AudioRouteInternal },
        { "headphone", AudioRouteContext::AudioRouteHeadphone },
        { "headset", AudioRouteContext::AudioRouteHeadset },
        { "bta2dp", AudioRouteContext::AudioRouteBluetooth },
    };

    // A missing or non-text value becomes an empty string, which matches no entry.
    const QString value = property_->value().toString();
    AudioRouteContext::AudioRoute route = AudioRouteContext::AudioRouteUnknown;
    // The first exact match wins: "headset" gives AudioRouteHeadset, while "Headset" stays
    // unknown.
    for (const auto &entry : routes) {
        if (value == QLatin1String(entry.value)) {
            route = entry.route;
            break;
        }
    }
    // Unknown is passed on too, so a value that disappears moves the context out of its last
    // route.
    AudioRouteContext::instance()->updateAudioRoute(route);
}
