/*
 * The device as seen by the discovery code. eth0's state comes from the
 * network data reader of the network administration (GetNetworkData); a
 * daemon built without it reads the interface list itself.
 */
#include "discdevice.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configdata.h"
#include "discovery.h"
#include "zebconf.h"

/* The network data record of eth0: texts at fixed positions. */
struct tstNetworkData;
int GetNetworkData(const char *pszInterface, tstNetworkData *pstData) __attribute__((weak));

namespace {

inline constexpr const char *DISC_INTERFACE = "eth0";
inline constexpr size_t NETDATA_SIZE = 676;

/* Fields of the network data record this code reads: offset and width. */
struct tstNetDataField {
  size_t nOffset;
  size_t nWidth;
};
inline constexpr tstNetDataField stNDIPv4 = {0, 20};
inline constexpr tstNetDataField stNDMask = {104, 20};
inline constexpr tstNetDataField stNDMac = {124, 20};
inline constexpr tstNetDataField stNDLinkLocal = {292, 64};

tstDiscHooks stHooks = {nullptr, nullptr};

void CopyText(char *pszOut, const char *pbyRecord, const tstNetDataField &st) {
  std::memcpy(pszOut, pbyRecord + st.nOffset, st.nWidth);
  pszOut[st.nWidth] = '\0';
}

bool ReadFromNetworkData(char *pszMac, char *pszIPv4, char *pszMask, char *pszLinkLocal) {
  alignas(8) char abyRecord[NETDATA_SIZE];
  std::memset(abyRecord, 0, sizeof(abyRecord));
  /* Fields found before a failure stay usable. */
  GetNetworkData(DISC_INTERFACE, reinterpret_cast<tstNetworkData *>(abyRecord));
  CopyText(pszMac, abyRecord, stNDMac);
  CopyText(pszIPv4, abyRecord, stNDIPv4);
  CopyText(pszMask, abyRecord, stNDMask);
  CopyText(pszLinkLocal, abyRecord, stNDLinkLocal);
  return true;
}

/* The same texts straight from the interface list. */
bool ReadFromInterfaces(char *pszMac, char *pszIPv4, char *pszMask, char *pszLinkLocal) {
  struct ifaddrs *pstList = nullptr;
  if (getifaddrs(&pstList) != 0)
    return false;
  for (struct ifaddrs *pst = pstList; pst != nullptr; pst = pst->ifa_next) {
    if (pst->ifa_addr == nullptr || std::strcmp(pst->ifa_name, DISC_INTERFACE) != 0)
      continue;
    const int nFamily = pst->ifa_addr->sa_family;
    if (nFamily == AF_PACKET) {
      const auto *pstLL = reinterpret_cast<const struct sockaddr_ll *>(pst->ifa_addr);
      if (pstLL->sll_halen == 6)
        std::snprintf(pszMac, 20, "%2.2x.%2.2x.%2.2x.%2.2x.%2.2x.%2.2x", pstLL->sll_addr[0], pstLL->sll_addr[1],
                      pstLL->sll_addr[2], pstLL->sll_addr[3], pstLL->sll_addr[4], pstLL->sll_addr[5]);
    } else if (nFamily == AF_INET && pszIPv4[0] == '\0') {
      inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(pst->ifa_addr)->sin_addr, pszIPv4, 20);
      if (pst->ifa_netmask != nullptr)
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(pst->ifa_netmask)->sin_addr, pszMask, 20);
    } else if (nFamily == AF_INET6) {
      const auto *pst6 = reinterpret_cast<const struct sockaddr_in6 *>(pst->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&pst6->sin6_addr))
        inet_ntop(AF_INET6, &pst6->sin6_addr, pszLinkLocal, 64);
    }
  }
  freeifaddrs(pstList);
  return true;
}

bool DefaultReadDevice(tstDiscDevice *pstDevice) {
  char szMac[64] = "", szIPv4[64] = "", szMask[64] = "", szLinkLocal[80] = "";
  const bool bRead = GetNetworkData ? ReadFromNetworkData(szMac, szIPv4, szMask, szLinkLocal)
                                    : ReadFromInterfaces(szMac, szIPv4, szMask, szLinkLocal);
  if (!bRead || !DiscDeviceFromTexts(szMac, szIPv4, szMask, szLinkLocal, pstDevice))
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
