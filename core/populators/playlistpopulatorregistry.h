#pragma once

#include "singletoncreators.h"

#include <QHash>
#include <QList>
#include <QString>

class AbstractPlayListPopulator;
class PlayList;

// Creates the populators of one class for playlists.
class AbstractPlayListPopulatorFactory
{
public:
    virtual ~AbstractPlayListPopulatorFactory() = default;

    // The class name of the populators it creates.
    virtual QString name() const = 0;
    // A new populator, a QObject child of the playlist; the caller owns it.
    virtual AbstractPlayListPopulator *create(PlayList *playList) = 0;
};

// The process-wide table of populator classes by name ("Simple", "SQL"),
// through which playlists create their populators. It is filled at start-up,
// when the start-up registration list makes each factory (see
// REGISTER_PLAYLIST_POPULATOR), and lists the factories without owning them.
//
// Threads: GUI thread only; instance() makes the registry without a lock of
// its own, and nothing else guards the table.
class PlayListPopulatorRegistry
{
public:
    // Made on first use and never destroyed.
    static PlayListPopulatorRegistry *instance();

    virtual ~PlayListPopulatorRegistry();

    // Lists the factory under its name, unless that name is taken: then the
    // first factory stays and this one is neither listed nor deleted.
    void registerFactory(AbstractPlayListPopulatorFactory *factory);
    // Takes the factory out of the table when it is listed; a factory does so
    // when it is destroyed. A factory that was refused is not listed, so the
    // first factory of its name stays.
    void unregisterFactory(AbstractPlayListPopulatorFactory *factory);
    // The factory of exactly that name (case-sensitive), or null.
    AbstractPlayListPopulatorFactory *factory(const QString &name) const;
    // A new populator of the named class for the playlist, or null when no
    // factory has that name.
    AbstractPlayListPopulator *create(const QString &name, PlayList *playList) const;
    // The listed factories, in the order they were registered.
    const QList<AbstractPlayListPopulatorFactory *> &factories() const { return factoryList_; }

private:
    PlayListPopulatorRegistry() = default;
    Q_DISABLE_COPY(PlayListPopulatorRegistry)

    QList<AbstractPlayListPopulatorFactory *> factoryList_;
    QHash<QString, AbstractPlayListPopulatorFactory *> factoryHash_;
};

// The factory of one populator class; constructing it registers it.
template<class Populator>
class PlayListPopulatorFactory : public AbstractPlayListPopulatorFactory
{
public:
    explicit PlayListPopulatorFactory(const QString &name) : name_(name)
    {
        PlayListPopulatorRegistry::instance()->registerFactory(this);
    }

    // The registry outlives every factory; it must not go on listing one
    // that the clean-up at process exit has deleted.
    ~PlayListPopulatorFactory() override
    {
        PlayListPopulatorRegistry::instance()->unregisterFactory(this);
    }

    QString name() const override { return name_; }

    AbstractPlayListPopulator *create(PlayList *playList) override
    {
        return new Populator(playList);
    }

private:
    const QString name_;
};

// Registers the populator class Populator under Name (a string literal) at
// start-up: a static initialiser puts the creation of its factory on the
// start-up registration list, and the factory, a guarded global static,
// registers itself when the list runs and is deleted at process exit.
// Use once, at namespace scope, in the source file that defines Populator;
// registration follows the order of the sources in the library.
#define REGISTER_PLAYLIST_POPULATOR(Populator, Name)                                         \
    namespace {                                                                              \
    class Populator##Factory : public PlayListPopulatorFactory<Populator>                    \
    {                                                                                        \
    public:                                                                                  \
        Populator##Factory() : PlayListPopulatorFactory<Populator>(QStringLiteral(Name)) { } \
    };                                                                                       \
    }                                                                                        \
    REGISTER_SINGLETON(Populator##Factory)
