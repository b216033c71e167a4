// Registers one link class from a static initialiser, runs the start-up
// registration list twice and reports on standard output what the registry
// and the class's factory accessor give, also while the process clean-up
// destroys the factory and after it has run. The test compares the whole
// output.

#include "aspects/playlistaspectextension.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "singletoncreators.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

const char *yesNo(bool value)
{
    return value ? "yes" : "no";
}

// Built before the registration below, so its destructor runs after every
// clean-up registered from then on, the factory's included.
struct AfterCleanUpCheck
{
    AfterCleanUpCheck() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }
    ~AfterCleanUpCheck();
} afterCleanUpCheck;

} // namespace

class ProbeLink : public PlayListAspectExtension
{
    Q_OBJECT

public:
    QString outputTableName() const override { return inputTableName(); }
    void execute(bool, PlayListAspectExtension *) override { }
    void updateView(bool, PlayListAspectExtension *) override { }
    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();
};

// The factory of this class as it is deleted at exit.
class ProbeLinkFactory : public PlayListAspectExtensionFactory<ProbeLink>
{
public:
    ProbeLinkFactory() : PlayListAspectExtensionFactory<ProbeLink>(QStringLiteral("ProbeLink")) { }
    ~ProbeLinkFactory() override;
};

namespace {

void *createProbeLinkFactory()
{
    return ProbeLink::registeredExtensionFactory();
}

const SingletonCreatorRegistration registerProbeLinkFactory(createProbeLinkFactory);

} // namespace

AbstractPlayListAspectExtensionFactory *ProbeLink::registeredExtensionFactory()
{
    return registeredGuardedExtensionFactory<ProbeLinkFactory>();
}

ProbeLinkFactory::~ProbeLinkFactory()
{
    std::printf("factory destroyed, accessor gives null: %s\n",
                yesNo(!ProbeLink::registeredExtensionFactory()));
}

AfterCleanUpCheck::~AfterCleanUpCheck()
{
    std::printf("after clean-up, accessor gives null: %s\n",
                yesNo(!ProbeLink::registeredExtensionFactory()
                      && GuardedGlobalStatic<ProbeLinkFactory>::isDestroyed()));
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    std::printf("before start-up: %s\n",
                registry->factory(QStringLiteral("ProbeLink")) ? "registered" : "none");

    initializeSingletons(singletonCreators());
    AbstractPlayListAspectExtensionFactory *factory =
            registry->factory(QStringLiteral("ProbeLink"));
    std::printf("after start-up: %s\n", factory ? factory->name().toUtf8().constData() : "none");

    std::unique_ptr<PlayListAspectExtension> link(registry->create(QStringLiteral("ProbeLink")));
    std::printf("made by name: %s, %s\n", link ? link->metaObject()->className() : "nothing",
                link && !link->parent() ? "no parent" : "with parent");

    initializeSingletons(singletonCreators());
    std::printf("same factory after a second run: %s\n",
                yesNo(registry->factory(QStringLiteral("ProbeLink")) == factory
                      && ProbeLink::registeredExtensionFactory() == factory));
    std::printf("listed once: %s\n", yesNo(registry->factories().count(factory) == 1));
    return 0;
}

#include "aspectfactoryprobe.moc"
