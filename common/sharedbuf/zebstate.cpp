#include "configdata.h"
#include "zebstate.h"

/* Defined here so that every program and test linking the buffer library has
 * them; only zebapp gives them a meaning. */
tAtomicWord lZEBState{0};
tAtomicWord lConfigChanged{0};
CConfigData *poConfigData = nullptr;
