#pragma once

#include <QObject>
#include <QString>

class ContextProperty;

// Feeds AudioRouteContext from the platform's audio-route context property
// "/com/nokia/policy/audio_route": "ihf" is the loudspeaker, "headphone",
// "headset" and "bta2dp" the others, any other text (letter case counts) or
// no value an unknown route.
//
// The value in force is read at construction too: headphones plugged in
// before the start must be known, or pulling them out would be the first
// change out of an unknown route, which never pauses.
//
// Threads: the GUI thread only; no locks.
class AudioRouteContextProviderHarmattan : public QObject
{
    Q_OBJECT

public:
    explicit AudioRouteContextProviderHarmattan(QObject *parent = nullptr);

    static const QString routeKey;

private slots:
    void audioRouteValueChanged();

private:
    ContextProperty *property_;
};
