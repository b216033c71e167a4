#include "addon.h"

#include "addonmanager.h"

AddOn::AddOn()
{
    // The add-on is in the list before the derived constructor has run; the
    // manager calls hooks only at fixed points of start-up, never from here.
    AddOnManager::instance()->registerAddOn(this);
}

AddOn::~AddOn()
{
    AddOnManager::instance()->unregisterAddOn(this);
}

void AddOn::hookDeclarativeView(QQuickView *) { }

void AddOn::hookDeclarativeRootObject(QQuickItem *) { }

void AddOn::hookPlayListController(PlayListController *) { }

void AddOn::hookPlaybackController(PlaybackController *) { }

void AddOn::init() { }

void AddOn::deinit() { }

quintptr AddOn::query(quintptr)
{
    return 0;
}
