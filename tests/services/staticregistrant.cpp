// An add-on that nothing in the test program names: only its static
// registration, kept by linking this file as an object file, can bring it to
// life when the start-up registration list runs.

#include "addon.h"
#include "singletoncreators.h"

class StaticallyRegisteredAddOn : public AddOn
{
    Q_OBJECT
};

REGISTER_SINGLETON(StaticallyRegisteredAddOn)

#include "staticregistrant.moc"
