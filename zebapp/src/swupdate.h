/*
 * The software updates that end a run: each requested one runs, FTP first,
 * then USB.
 */
#ifndef SWUPDATE_H
#define SWUPDATE_H

#include <cstdint>

#include "zebstate.h"

struct tstSoftwareUpdate {
  uint32_t lBit; /* lConfigChanged bit that requests it */
  const char *pszLog;
  const char *pszCommand;
};

inline constexpr tstSoftwareUpdate astSoftwareUpdates[] = {
    {CFG_CHANGED_UPDATE_FTP, "main: Software update FTP", "/zebapp/bin/zebupdate.sh ftp"},
    {CFG_CHANGED_UPDATE_USB, "main: Software update USB", "/zebapp/bin/zebupdate.sh usb"},
};

/* Runs pfnUpdate for every update requested in lChanged, in table order; the
 * number run. */
inline int RunRequestedUpdates(uint32_t lChanged, void (*pfnUpdate)(const char *pszLog, const char *pszCommand)) {
  int nRun = 0;
  for (const tstSoftwareUpdate &stUpdate : astSoftwareUpdates) {
    if ((lChanged & stUpdate.lBit) != 0) {
      pfnUpdate(stUpdate.pszLog, stUpdate.pszCommand);
      nRun++;
    }
  }
  return nRun;
}

#endif
