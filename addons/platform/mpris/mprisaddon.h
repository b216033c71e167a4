#pragma once

#include "addon.h"

#include <QPointer>

class DBusAdapter;
class MPRISAdapter;

// Puts the player on the session bus once the player core is up: the MPRIS2
// adapter and the player's own service, both made when the playlist
// controller is handed to the add-ons. The interface's root object, handed
// in before, is where MPRIS2 playlist activation finds the "core" object.
//
// A later playlist controller (a test starting the core again) replaces both
// objects, so the bus always reaches the controller that lives.
//
// Threads: the GUI thread only; no locks.
class MPRISAddOn : public AddOn
{
    Q_OBJECT

public:
    MPRISAddOn();

    void hookDeclarativeRootObject(QQuickItem *rootObject) override;
    void hookPlayListController(PlayListController *controller) override;

    MPRISAdapter *adapter() const { return adapter_; }
    DBusAdapter *dbusAdapter() const { return dbusAdapter_; }

private:
    QPointer<QObject> rootObject_;
    QPointer<PlayListController> playListController_;
    MPRISAdapter *adapter_ = nullptr;
    DBusAdapter *dbusAdapter_ = nullptr;
};
