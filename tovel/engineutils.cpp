/*
 * Script requests are forwarded to the served engine and to the process-wide pixmap cache. engine_
 * is a guarded pointer, so calls made after the engine is gone do nothing.
 */
#include "engineutils.h"

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QPixmapCache>
#include <QQmlEngine>

EngineUtils::EngineUtils(QQmlEngine *engine) : QObject(engine), engine_(engine) { }

void EngineUtils::collectGarbage()
{
    if (engine_)
        engine_->collectGarbage();
}

void EngineUtils::clearComponentCache()
{
    if (engine_)
        engine_->clearComponentCache();
}

void EngineUtils::trimComponentCache() { }

void EngineUtils::clearNetworkCache()
{
    if (!engine_)
        return;
    QNetworkAccessManager *manager = engine_->networkAccessManager();
    if (manager && manager->cache())
        manager->cache()->clear();
}

void EngineUtils::clearPixmapCache()
{
    // QPixmapCache is global to the application, so this empties it for every engine, not only
    // this one.
    QPixmapCache::clear();
}
