/*
 * Hands out a fresh QApplication on every call, and one lazily made QQuickView shared by every
 * caller until release() deletes it.
 */
#include "mdeclarativecache.h"

#include <QApplication>
#include <QQuickView>

namespace {
QQuickView *cachedView = nullptr;
}

QApplication *MDeclarativeCache::qApplication(int &argc, char **argv)
{
    return new QApplication(argc, argv);
}

QQuickView *MDeclarativeCache::qDeclarativeView()
{
    if (!cachedView)
        cachedView = new QQuickView();
    return cachedView;
}

void MDeclarativeCache::release()
{
    delete cachedView;
    cachedView = nullptr;
}
