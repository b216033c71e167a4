// The description of the component library's C++ types for qmllint; see
// toveltypes.h. Nothing here is linked into the program or the tests.
#include "toveltypes.h"
