// Runs the start-up registration list of the player core, then reports on
// standard output which populator factories the registry lists after start-up
// and after the clean-up of static objects at process exit has deleted them.
// Tests compare the whole output.

#include "populators/playlistpopulatorregistry.h"
#include "singletoncreators.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

const char *yesNo(bool value)
{
    return value ? "yes" : "no";
}

void report(const char *when)
{
    const PlayListPopulatorRegistry *registry = PlayListPopulatorRegistry::instance();
    std::printf("%s: SQL factory listed: %s, factories listed: %d\n", when,
                yesNo(registry->factory(QStringLiteral("SQL"))), int(registry->factories().size()));
}

// Registered before the start-up list makes the factories, so it runs after
// their clean-up.
void afterCleanUp()
{
    report("after clean-up");
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // What start-up has when it runs the list.
    QCoreApplication app(argc, argv);
    std::atexit(afterCleanUp);
    report("before start-up");
    initializeSingletons(singletonCreators());
    report("after start-up");
    return 0;
}
