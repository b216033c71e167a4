#include "playback/playbackbackendregistry.h"

#include "playback/abstractplaybackbackendfactory.h"

PlaybackBackendRegistry::~PlaybackBackendRegistry() = default;

PlaybackBackendRegistry *PlaybackBackendRegistry::instance()
{
    // Never deleted: factories live until the static objects of the process
    // are destroyed, and nothing may find a dangling registry in between.
    static PlaybackBackendRegistry *const registry = new PlaybackBackendRegistry;
    return registry;
}

void PlaybackBackendRegistry::registerFactory(AbstractPlaybackBackendFactory *factory)
{
    if (!factory)
        return;
    const QString name = factory->name();
    if (factoryMap_.contains(name))
        return;
    factoryList_.append(factory);
    factoryMap_.insert(name, factory);
}

AbstractPlaybackBackendFactory *PlaybackBackendRegistry::factory(const QString &name) const
{
    return factoryMap_.value(name, nullptr);
}

AbstractPlaybackBackend *PlaybackBackendRegistry::createBackend(const QString &name) const
{
    AbstractPlaybackBackendFactory *found = factory(name);
    return found ? found->createBackend() : nullptr;
}

AbstractPlaybackBackendFactory *PlaybackBackendRegistry::defaultFactory() const
{
    return factoryList_.isEmpty() ? nullptr : factoryList_.constFirst();
}

AbstractPlaybackBackend *PlaybackBackendRegistry::createDefaultBackend() const
{
    // Callers are meant to check for a factory first; answering null keeps a
    // caller that did not from dereferencing an empty list.
    AbstractPlaybackBackendFactory *first = defaultFactory();
    return first ? first->createBackend() : nullptr;
}
