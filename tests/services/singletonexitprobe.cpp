// Runs the start-up registration list with one plain object and one add-on
// registered from static initialisers, then reports on standard output what
// the accessors give while the process clean-up destroys them and after it
// has run. Tests compare the whole output.

#include "addon.h"
#include "addonmanager.h"
#include "singletoncreators.h"

#include <cstdio>

namespace {

int probeObjectsMade = 0;

const char *yesNo(bool value)
{
    return value ? "yes" : "no";
}

void report(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct ProbeObject
{
    ProbeObject() { ++probeObjectsMade; }
    ~ProbeObject();
};

class ProbeAddOn : public AddOn
{
    Q_OBJECT

public:
    ~ProbeAddOn() override;
};

// Built before the registrations below create the creator list, so its
// destructor runs after every clean-up registered from then on.
struct AfterCleanUpCheck
{
    AfterCleanUpCheck() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }
    ~AfterCleanUpCheck();
} afterCleanUpCheck;

} // namespace

REGISTER_SINGLETON(ProbeObject)
REGISTER_SINGLETON(ProbeAddOn)

ProbeObject::~ProbeObject()
{
    std::printf("probe object destroyed, accessor gives null: %s\n",
                yesNo(!GuardedGlobalStatic<ProbeObject>::instance()));
}

ProbeAddOn::~ProbeAddOn()
{
    std::printf("probe add-on destroyed, accessor gives null: %s\n",
                yesNo(!GuardedGlobalStatic<ProbeAddOn>::instance()));
}

void *lateCreator()
{
    return nullptr;
}

AfterCleanUpCheck::~AfterCleanUpCheck()
{
    report("after clean-up:");
    std::printf("creator list: %s\n", singletonCreators() ? "exists" : "null");
    std::printf("probe object: %s\n",
                GuardedGlobalStatic<ProbeObject>::instance() ? "exists" : "null");
    std::printf("probe add-on: %s\n",
                GuardedGlobalStatic<ProbeAddOn>::instance() ? "exists" : "null");
    std::printf("marked destroyed: %s\n",
                yesNo(GuardedGlobalStatic<ProbeObject>::isDestroyed()
                      && GuardedGlobalStatic<ProbeAddOn>::isDestroyed()));
    std::printf("add-ons registered: %d\n", int(AddOnManager::instance()->addOns().size()));
    std::printf("probe objects made: %d\n", probeObjectsMade);
    registerSingletonCreator(singletonCreators(), lateCreator);
    std::printf("late registration ignored: %s\n", yesNo(!singletonCreators()));
    std::fflush(stdout);
}

int main()
{
    std::printf("creators before run: %d\n", int(singletonCreators()->size()));
    initializeSingletons(singletonCreators());
    std::printf("add-ons after run: %d\n", int(AddOnManager::instance()->addOns().size()));
    initializeSingletons(singletonCreators());
    std::printf("add-ons after second run: %d\n", int(AddOnManager::instance()->addOns().size()));
    std::printf("probe objects made: %d\n", probeObjectsMade);
    return 0;
}

#include "singletonexitprobe.moc"
