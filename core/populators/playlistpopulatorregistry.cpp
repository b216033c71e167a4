#include "populators/playlistpopulatorregistry.h"

PlayListPopulatorRegistry *PlayListPopulatorRegistry::instance()
{
    static PlayListPopulatorRegistry *const registry = new PlayListPopulatorRegistry;
    return registry;
}

PlayListPopulatorRegistry::~PlayListPopulatorRegistry() = default;

void PlayListPopulatorRegistry::registerFactory(AbstractPlayListPopulatorFactory *factory)
{
    const QString name = factory->name();
    if (factoryHash_.contains(name))
        return;
    factoryList_.append(factory);
    factoryHash_.insert(name, factory);
}

void PlayListPopulatorRegistry::unregisterFactory(AbstractPlayListPopulatorFactory *factory)
{
    // Found by the pointer, not by name(): a factory calls this from its
    // destructor, where the name of a class further down is out of reach.
    for (auto it = factoryHash_.begin(); it != factoryHash_.end(); ++it) {
        if (it.value() == factory) {
            factoryHash_.erase(it);
            factoryList_.removeOne(factory);
            return;
        }
    }
}

AbstractPlayListPopulatorFactory *PlayListPopulatorRegistry::factory(const QString &name) const
{
    return factoryHash_.value(name);
}

AbstractPlayListPopulator *PlayListPopulatorRegistry::create(const QString &name,
                                                             PlayList *playList) const
{
    AbstractPlayListPopulatorFactory *found = factory(name);
    return found ? found->create(playList) : nullptr;
}
