// The MPRIS2 add-on: when the player core is up, the MPRIS2 adapter and the
// player's own service join the session bus.

#include "mprisaddon.h"

#include "dbusadapter.h"
#include "mprisadapter.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlistcontroller.h"
#include "singletoncreators.h"

#include <QQuickItem>

REGISTER_SINGLETON(MPRISAddOn)

MPRISAddOn::MPRISAddOn()
{
    qDebug("Registering MPRISAddOn");
}

void MPRISAddOn::hookDeclarativeRootObject(QQuickItem *rootObject)
{
    rootObject_ = rootObject;
}

void MPRISAddOn::hookPlayListController(PlayListController *controller)
{
    playListController_ = controller;
    // The objects of an earlier controller give up their bus names and paths
    // to the new ones.
    delete dbusAdapter_;
    dbusAdapter_ = nullptr;
    delete adapter_;
    adapter_ = nullptr;
    if (!controller)
        return;
    adapter_ = new MPRISAdapter(this, rootObject_, controller, controller->playbackController());
    dbusAdapter_ = new DBusAdapter(this, controller->playbackController());
}
