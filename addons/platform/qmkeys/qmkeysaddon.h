#pragma once

#include "addon.h"

class QmKeysAdapter;

// Publishes the hardware key adapter to the QML interface as the context
// property "qmKeysAdapter". The adapter is made by whichever of the view and
// playback hooks runs first and lives as long as the add-on.
//
// Threads: the GUI thread only; no locks.
class QmKeysAddOn : public AddOn
{
    Q_OBJECT

public:
    QmKeysAddOn();

    void hookDeclarativeView(QQuickView *view) override;
    void hookPlaybackController(PlaybackController *controller) override;

    QmKeysAdapter *adapter() const { return adapter_; }

private:
    void ensureAdapter();

    QmKeysAdapter *adapter_ = nullptr;
};
