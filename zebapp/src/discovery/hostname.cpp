/*
 * The default host name "ZEB" + the last three bytes of eth0's MAC address,
 * kept in the factory configuration.
 */
#include <cstdio>

#include "discdevice.h"
#include "discovery.h"
#include "filehand/mini.h"
#include "hostname.h"

void FormatDefaultHostname(const uint8_t *pbyMac, char *pszOut, size_t nLen) {
  std::snprintf(pszOut, nLen, DEFAULT_HOSTNAME_FORMAT, pbyMac[3], pbyMac[4], pbyMac[5]);
}

void InitHostname() {
  tstDiscDevice stDevice;
  if (!DiscReadDevice(&stDevice))
    return;
  char szName[16];
  FormatDefaultHostname(stDevice.abyMac, szName, sizeof(szName));
  ListStruct *pstIni = NewIniFileFromDisk(ZEB_FACTORY_CONFIG);
  if (pstIni == nullptr)
    return;
  if (UpdateIniFile(pstIni, "NETWORK", "Hostname", szName))
    SaveIniFile(pstIni, ZEB_FACTORY_CONFIG);
  DisposeIniFile(pstIni);
}
