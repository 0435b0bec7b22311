/*
 * The factory network set-up (static 192.168.46.46): while it holds, the
 * helper script netconfig.sh runs; once the device has other settings it is
 * stopped.
 */
#include <csignal>
#include <cstring>

#include "discdevice.h"
#include "discovery.h"
#include "process.h"

bool IsNetInitialConf(const tstNWConfig &stNW) {
  return stNW.byDHCP == 0 && std::strncmp(stNW.szIPv4, DISC_FACTORY_IPV4, std::strlen(DISC_FACTORY_IPV4)) == 0;
}

bool CheckNetInitialConf(tstNWConfig stNW) {
  if (IsNetInitialConf(stNW)) {
    /* One instance: a second network change in the factory set-up does not
     * start another. */
    if (GetApplPID(NETCONFIG_PROC_NAME) == 0)
      DiscRunCommand(NETCONFIG_START_CMD);
    return true;
  }
  StopAppl(NETCONFIG_PROC_NAME, SIGHUP);
  return false;
}
