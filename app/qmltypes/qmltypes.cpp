// The registration of the types the window names: the player's, which the
// build generates from qmltypes.h, and the component library's.
#include "qmltypes.h"

#include "tovelplugin.h"

// Written by qmltyperegistrar into the module's generated registration.
void qml_register_types_net_nimbrel_vellor();

void registerQmlTypes(TovelPlugin *plugin)
{
    // Registered here, before any engine loads the window. Left to the
    // engine, which registers a module's types as it first imports it, the
    // window's files failed now and then with one of them "not a type": the
    // view resolves files on its loader thread, and one saw the module
    // while another was still registering its types. The engine registers
    // a module only once it finds none of that name, so this is the only
    // registration; the call also keeps the linker from leaving out the
    // generated object file, which nothing else refers to.
    qml_register_types_net_nimbrel_vellor();
    plugin->registerTypes("Tovel");
}
