#pragma once

#include "guardedglobalstatic.h"
#include "singletoncreators.h"

#include <QHash>
#include <QList>
#include <QString>

class PlayListAspectExtension;

// Makes links of one class; the registry finds it by the class's registry
// name ("SearchFilter", "ListViewRenderer", ...).
class AbstractPlayListAspectExtensionFactory
{
public:
    virtual ~AbstractPlayListAspectExtensionFactory();
    virtual QString name() const = 0;
    // A new link without parent; the aspect that it is appended to takes it.
    virtual PlayListAspectExtension *create() = 0;
};

// The process-wide table of link classes by registry name, through which the
// playlist controller builds chains by name. It is complete once start-up has
// run the start-up registration list (initializeSingletons()); before that no
// link class can be made by name. It does not own its factories.
//
// Threads: filled on the GUI thread during start-up and only read
// afterwards; no lock.
class PlayListAspectExtensionRegistry
{
public:
    // Made on first use and never destroyed.
    static PlayListAspectExtensionRegistry *instance();

    virtual ~PlayListAspectExtensionRegistry();

    // Takes the factory under its name unless that name is taken already;
    // then the factory is neither taken nor deleted.
    void registerFactory(AbstractPlayListAspectExtensionFactory *factory);
    // The factory registered under the name, or null.
    AbstractPlayListAspectExtensionFactory *factory(const QString &className) const;
    // A new link of that class, or null for a name without factory.
    PlayListAspectExtension *create(const QString &className) const;
    // Every factory, in registration order.
    QList<AbstractPlayListAspectExtensionFactory *> factories() const { return factories_; }

private:
    PlayListAspectExtensionRegistry();

    QList<AbstractPlayListAspectExtensionFactory *> factories_;
    QHash<QString, AbstractPlayListAspectExtensionFactory *> factoriesByName_;
};

// The factory of the link class T.
template<typename T>
class PlayListAspectExtensionFactory : public AbstractPlayListAspectExtensionFactory
{
public:
    explicit PlayListAspectExtensionFactory(const QString &name) : name_(name) { }

    QString name() const override { return name_; }
    PlayListAspectExtension *create() override { return new T(); }

private:
    QString name_;
};

// The process-wide factory Factory (a default-constructible factory type),
// made and registered with the registry by the first call; later calls give
// the same factory. It is deleted at process exit, and from then on the
// result is null.
template<typename Factory>
Factory *registeredGuardedExtensionFactory()
{
    if (Factory *factory = GuardedGlobalStatic<Factory>::existing())
        return factory;
    Factory *factory = GuardedGlobalStatic<Factory>::instance();
    // Registered here rather than by the constructor: a factory built by a
    // losing racer of GuardedGlobalStatic is deleted again and must not stay
    // in the registry. Registering the same factory twice changes nothing.
    if (factory)
        PlayListAspectExtensionRegistry::instance()->registerFactory(factory);
    return factory;
}

// Registers the link class Type under the registry name Name (a string
// literal) from a static initialiser: the start-up registration list gets a
// creator that calls Type::registeredExtensionFactory(), which this macro also
// defines. Use once, at namespace scope, in the source file that defines Type
// (a plain class name without namespace), whose class declares
//
//     static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();
//
// The file must be linked as an object file (our subsystem libraries are
// object libraries), or its static initialiser would never run.
#define REGISTER_PLAYLISTASPECT_EXTENSION(Type, Name)                                             \
    namespace {                                                                                   \
    class Type##ExtensionFactory : public PlayListAspectExtensionFactory<Type>                    \
    {                                                                                             \
    public:                                                                                       \
        Type##ExtensionFactory() : PlayListAspectExtensionFactory<Type>(QStringLiteral(Name)) { } \
    };                                                                                            \
    void *createExtensionFactory_##Type()                                                         \
    {                                                                                             \
        return Type::registeredExtensionFactory();                                                \
    }                                                                                             \
    const SingletonCreatorRegistration                                                            \
            registerExtensionFactory_##Type(createExtensionFactory_##Type);                       \
    }                                                                                             \
    AbstractPlayListAspectExtensionFactory *Type::registeredExtensionFactory()                    \
    {                                                                                             \
        return registeredGuardedExtensionFactory<Type##ExtensionFactory>();                       \
    }
