/*
 * The device as seen by the discovery code: eth0's state from the network
 * data reader of the network administration, the hardware code from the
 * shared buffer, the factory set-up from the applied configuration.
 */
#include "discdevice.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configdata.h"
#include "discovery.h"
#include "netadmin.h"
#include "zebconf.h"

namespace {

inline constexpr const char *DISC_INTERFACE = "eth0";

tstDiscHooks stHooks = {nullptr, nullptr};

bool DefaultReadDevice(tstDiscDevice *pstDevice) {
  tstNetworkData stData;
  std::memset(&stData, 0, sizeof(stData));
  /* Fields found before a failure (a missing resolv.conf) stay usable. */
  GetNetworkData(DISC_INTERFACE, &stData);
  if (!DiscDeviceFromTexts(stData.szMAC, stData.szIPAddress, stData.szNetmask, stData.szIPv6LinkLocal, pstDevice))
    return false;
  if (poConfigData != nullptr)
    poConfigData->GetConfigData(OFS_PROD_HW_CODE, pstDevice->abyHWCode, sizeof(pstDevice->abyHWCode), 0);
  tstNWConfig stNW;
  std::memset(&stNW, 0, sizeof(stNW));
  GetNWConfig(&stNW);
  pstDevice->bInitialConf = IsNetInitialConf(stNW);
  return true;
}

} // namespace

void SetDiscHooks(const tstDiscHooks *pstHooks) {
  if (pstHooks == nullptr)
    stHooks = {nullptr, nullptr};
  else
    stHooks = *pstHooks;
}

bool DiscDeviceFromTexts(const char *pszMac, const char *pszIPv4, const char *pszMask, const char *pszLinkLocal,
                         tstDiscDevice *pstDevice) {
  std::memset(pstDevice, 0, sizeof(*pstDevice));
  unsigned int anMac[6];
  char cEnd = 0;
  if (std::sscanf(pszMac, "%x.%x.%x.%x.%x.%x%c", &anMac[0], &anMac[1], &anMac[2], &anMac[3], &anMac[4],
                  &anMac[5], &cEnd) != 6)
    return false;
  for (int i = 0; i < 6; ++i) {
    if (anMac[i] > 0xFF)
      return false;
    pstDevice->abyMac[i] = static_cast<uint8_t>(anMac[i]);
  }
  struct in_addr stAddr;
  if (inet_pton(AF_INET, pszIPv4, &stAddr) == 1 && stAddr.s_addr != 0) {
    pstDevice->bHaveIPv4 = true;
    std::memcpy(pstDevice->abyIPv4, &stAddr, 4);
    /* A missing mask: the address alone is the device's "subnet". */
    if (inet_pton(AF_INET, pszMask, &stAddr) != 1)
      stAddr.s_addr = 0xFFFFFFFFu;
    std::memcpy(pstDevice->abyMaskV4, &stAddr, 4);
  }
  char szLL[80];
  std::snprintf(szLL, sizeof(szLL), "%s", pszLinkLocal);
  if (char *pszSlash = std::strchr(szLL, '/'))
    *pszSlash = '\0';
  struct in6_addr stAddr6;
  if (inet_pton(AF_INET6, szLL, &stAddr6) == 1) {
    pstDevice->bHaveLinkLocal = true;
    std::memcpy(pstDevice->abyLinkLocal, &stAddr6, 16);
  }
  return true;
}

bool DiscReadDevice(tstDiscDevice *pstDevice) {
  return stHooks.pfnReadDevice ? stHooks.pfnReadDevice(pstDevice) : DefaultReadDevice(pstDevice);
}

int DiscRunCommand(const char *pszCommand) {
  return stHooks.pfnRunCommand ? stHooks.pfnRunCommand(pszCommand) : std::system(pszCommand);
}
