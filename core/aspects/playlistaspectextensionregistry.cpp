#include "aspects/playlistaspectextensionregistry.h"

#include "debugtrace.h"

AbstractPlayListAspectExtensionFactory::~AbstractPlayListAspectExtensionFactory() = default;

PlayListAspectExtensionRegistry *PlayListAspectExtensionRegistry::instance()
{
    // Never destroyed: links may be made by name until the very end of the
    // process, and the factories it lists go at exit on their own.
    static PlayListAspectExtensionRegistry *const registry = new PlayListAspectExtensionRegistry();
    return registry;
}

PlayListAspectExtensionRegistry::PlayListAspectExtensionRegistry()
{
    DEBUG_SCOPE();
}

PlayListAspectExtensionRegistry::~PlayListAspectExtensionRegistry()
{
    DEBUG_SCOPE();
}

void PlayListAspectExtensionRegistry::registerFactory(
        AbstractPlayListAspectExtensionFactory *factory)
{
    if (!factory)
        return;
    const QString name = factory->name();
    if (factoriesByName_.contains(name))
        return;
    factories_.append(factory);
    factoriesByName_.insert(name, factory);
}

AbstractPlayListAspectExtensionFactory *
PlayListAspectExtensionRegistry::factory(const QString &className) const
{
    return factoriesByName_.value(className);
}

PlayListAspectExtension *PlayListAspectExtensionRegistry::create(const QString &className) const
{
    AbstractPlayListAspectExtensionFactory *found = factory(className);
    return found ? found->create() : nullptr;
}
