/* The network status fields of the shared buffer from the live data of eth0. */
#ifndef NWINFO_H
#define NWINFO_H

#include "nwinfotexts.h"

/* Reads eth0's live data into the status texts; false when it cannot (the
 * texts are then left alone). Fits tstConfigHooks::pfnReadNetworkInfo. */
bool ReadNWInfoTexts(tstNWInfoTexts *pstInfo);

#endif
