#pragma once

#include <QObject>
#include <QPointer>

class QQmlEngine;

// Lets script code ask its engine to collect garbage and to empty its
// caches. The QML library gives each engine one as "EngineUtils".
//
// Threads: GUI thread.
class EngineUtils : public QObject
{
    Q_OBJECT

public:
    // engine is the engine served and the parent.
    explicit EngineUtils(QQmlEngine *engine);

    Q_INVOKABLE void collectGarbage();
    // The next creation of a component reads its QML file again.
    Q_INVOKABLE void clearComponentCache();
    // Kept for scripts that call it; the engine trims its cache by itself.
    Q_INVOKABLE void trimComponentCache();
    // Nothing when the engine's network access manager has no cache.
    Q_INVOKABLE void clearNetworkCache();
    Q_INVOKABLE void clearPixmapCache();

private:
    QPointer<QQmlEngine> engine_; // not owned
};
