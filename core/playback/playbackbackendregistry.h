#pragma once

#include <QHash>
#include <QList>
#include <QString>

class AbstractPlaybackBackend;
class AbstractPlaybackBackendFactory;

// The audio engines of the process, as factories by name and in order of
// registration; the first one registered is the default engine. The registry
// owns none of the factories: whoever registers one keeps it alive for the
// life of the process.
//
// Threads: registration and lookups happen on the GUI thread (registration
// during start-up); no locks.
class PlaybackBackendRegistry
{
public:
    PlaybackBackendRegistry() = default;
    virtual ~PlaybackBackendRegistry();

    // Made on first use and never destroyed.
    static PlaybackBackendRegistry *instance();

    // A factory whose name is already taken is ignored, without a message, so
    // the first engine registered under a name keeps it. Null is ignored.
    void registerFactory(AbstractPlaybackBackendFactory *factory);

    // Null for a name without factory.
    AbstractPlaybackBackendFactory *factory(const QString &name) const;
    // A new backend without parent, or null for a name without factory.
    AbstractPlaybackBackend *createBackend(const QString &name) const;
    // The first factory registered; null while there is none.
    AbstractPlaybackBackendFactory *defaultFactory() const;
    // A new backend of the default factory; null while there is none.
    AbstractPlaybackBackend *createDefaultBackend() const;

    const QList<AbstractPlaybackBackendFactory *> &factories() const { return factoryList_; }

private:
    Q_DISABLE_COPY(PlaybackBackendRegistry)

    QList<AbstractPlaybackBackendFactory *> factoryList_;
    QHash<QString, AbstractPlaybackBackendFactory *> factoryMap_;
};
