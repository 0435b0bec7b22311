/*
 * Watches the link of eth0 from the supervisor loop and restarts IPv6 when the link comes back.
 * LinkWatchStep counts 26 calls and samples on the next one, reading the link code through the
 * hooks. The hooks are the real reader and RestartIPv6 unless SetLinkWatchHooks installs others.
 * RestartIPv6 saves the static addresses and routes, writes the off and on values and adds the
 * saved state back.
 */
#include "supervise/linkwatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "configdata.h"
#include "gpio.h"
#include "netadmin.h"
#include "zeblog.h"

namespace {
int ReadEth0LinkCode() { return GetNWLinkInfo(0); }

const tstLinkWatchHooks stRealHooks{ReadEth0LinkCode, RestartIPv6};
tstLinkWatchHooks stHooks = stRealHooks;
} // namespace

void SetLinkWatchHooks(const tstLinkWatchHooks *pstHooks) { stHooks = pstHooks != nullptr ? *pstHooks : stRealHooks; }

void RestartIPv6() {
  std::vector<tstIPv6Addr> vStatic;
  std::vector<tstIPv6Route> vRoutes;
  // A failed address read skips the route read; the restart goes on with what was read.
  if (!ReadStaticIPv6(LINK_IFNAME, &vStatic) || !ReadStaticIPv6Routes(LINK_IFNAME, &vRoutes))
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: static IPv6 not read");
  for (const char *pszValue : {"1\n", "0\n"}) {
    int nFd = open(LINK_DISABLE_IPV6, O_WRONLY | O_CLOEXEC);
    if (nFd == -1) {
      std::fputs("Unable to open path for writing\n", stderr);
      continue;
    }
    ssize_t n = write(nFd, pszValue, 2);
    (void)n;
    close(nFd);
  }
  // the addresses first: a gateway is reached through their prefixes
  if (!AddStaticIPv6(LINK_IFNAME, vStatic) || !AddStaticIPv6Routes(LINK_IFNAME, vRoutes))
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: static IPv6 not restored");
}

void InitLinkWatch(tstLinkWatch *pstWatch) {
  pstWatch->nLinkState = LINK_STATE_DOWN;
  pstWatch->nCounter = 0;
  pstWatch->bSampled = false;
}

void LinkWatchStep(tstLinkWatch *pstWatch) {
  if (pstWatch->nCounter < LINK_SAMPLE_CYCLES) {
    ++pstWatch->nCounter;
    // While the link is down, the pin set at the sample is cleared from count 11 on, so it changes
    // twice per sampling period.
    if (pstWatch->nCounter >= LINK_LAMP_OFF_CYCLE && pstWatch->nLinkState == LINK_STATE_DOWN)
      ClearGPIOPin(GPIO_LINK_LED);
    return;
  }
  pstWatch->nCounter = 0;
  int nLinkCode = stHooks.pfnReadLinkCode();
  if (CConfigData *po = poConfigData; po != nullptr)
    po->SetConfigByte(OFS_NWINFO_LINK, static_cast<unsigned char>(nLinkCode & 0xFF), 0);
  if (nLinkCode == -1)
    return;
  const bool bFirst = !pstWatch->bSampled;
  pstWatch->bSampled = true;
  if ((nLinkCode & LINK_UP) == 0) {
    if (pstWatch->nLinkState != LINK_STATE_DOWN)
      PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: Link nok");
    pstWatch->nLinkState = LINK_STATE_DOWN;
    SetGPIOPin(GPIO_LINK_LED);
    return;
  }
  if (pstWatch->nLinkState != LINK_STATE_UP) {
    PrintLogMsg(LOG_LEVEL_INFO, "P_Control: Link ok");
    ClearGPIOPin(GPIO_LINK_LED);
    // At the first sample the interface was just configured at start: a
    // restart would only throw that away.
    if (!bFirst)
      stHooks.pfnRestartIPv6();
    pstWatch->nLinkState = LINK_STATE_UP;
  }
}
