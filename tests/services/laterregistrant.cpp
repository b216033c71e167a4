// A second add-on registered from a static initialiser; it follows
// staticregistrant.cpp in the library's sources, and so in the start-up list.

#include "addon.h"
#include "singletoncreators.h"

class LaterRegisteredAddOn : public AddOn
{
    Q_OBJECT
};

REGISTER_SINGLETON(LaterRegisteredAddOn)

#include "laterregistrant.moc"
