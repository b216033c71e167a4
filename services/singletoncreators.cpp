#include "singletoncreators.h"

namespace {
struct SingletonCreatorListTag;
}

SingletonCreatorList *singletonCreators()
{
    return GuardedGlobalStatic<SingletonCreatorList, SingletonCreatorListTag>::instance();
}

void registerSingletonCreator(SingletonCreatorList *list, SingletonCreator creator)
{
    if (list)
        list->append(creator);
}

void initializeSingletons(SingletonCreatorList *list)
{
    if (!list)
        return;
    // QList copies share their entries until the original changes, which a
    // creator registering another creator does.
    const SingletonCreatorList creators = *list;
    for (SingletonCreator creator : creators)
        creator();
}
