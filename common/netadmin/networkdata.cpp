/*
 * GetNetworkData: the live state of an interface (addresses, routes, name
 * server, host name) as texts for the status screens.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "netadmin.h"
#include "nwinternal.h"
#include "nwtexts.h"
#include "validate.h"

namespace {

/* Room for SIOCGIFCONF: up to 1020 bytes of entries. */
constexpr size_t IFCONF_BYTES = 1020;

// The text goes through "%s" so that a percent sign in it is copied as is. The result is cut to
// nWidth-1 characters and always terminated.
void SetText(char *pszField, size_t nWidth, const char *pszText) {
  std::snprintf(pszField, nWidth, "%s", pszText);
}

// Every field starts with its initial text from the offset table, so a field for which nothing is
// found shows "no info" ("no gw" for the IPv6 gateway). The IPv6 slot search below depends on
// these initial texts.
void PresetFields(tstNetworkData *pstData) {
  char *pbyBase = reinterpret_cast<char *>(pstData);
  for (const tstNetworkDataField &stField : NW_DATA_FIELDS)
    SetText(pbyBase + stField.nOffset, stField.nWidth, stField.pszInitial);
}

// A failing getifaddrs leaves all IPv6 fields preset and reports nothing.
void ReadIPv6Addresses(const char *pszIfName, tstNetworkData *pstData) {
  struct ifaddrs *pstList = nullptr;
  if (getifaddrs(&pstList) != 0)
    return;
  for (struct ifaddrs *pst = pstList; pst != nullptr; pst = pst->ifa_next) {
    if (pst->ifa_addr == nullptr || pst->ifa_addr->sa_family != AF_INET6)
      continue;
    // The interface name must match exactly; there is no prefix match here.
    if (std::strcmp(pst->ifa_name, "lo0") == 0 || std::strcmp(pst->ifa_name, pszIfName) != 0)
      continue;
    char szAddr[INET6_ADDRSTRLEN];
    const auto *pstIn6 = reinterpret_cast<const struct sockaddr_in6 *>(pst->ifa_addr);
    if (inet_ntop(AF_INET6, &pstIn6->sin6_addr, szAddr, sizeof(szAddr)) == nullptr)
      continue;
    if (std::strcmp(szAddr, "::1") == 0)
      continue;
    char szText[64];
    SetText(szText, sizeof(szText), szAddr);
    if (pst->ifa_netmask != nullptr) {
      char szMask[INET6_ADDRSTRLEN];
      const auto *pstMask = reinterpret_cast<const struct sockaddr_in6 *>(pst->ifa_netmask);
      if (inet_ntop(AF_INET6, &pstMask->sin6_addr, szMask, sizeof(szMask)) != nullptr)
        std::snprintf(szText, sizeof(szText), "%s/%d", szAddr, CalcPrefix(szMask));
    }
    // The match is on the text prefix. A later link-local address overwrites an earlier one.
    if (std::strncmp(szAddr, "fe80", 4) == 0) {
      SetText(pstData->szIPv6LinkLocal, sizeof(pstData->szIPv6LinkLocal), szText);
      continue;
    }
    // An address fills the first of the four slots still holding "no info". A fifth global address
    // or more is dropped.
    for (char *pszSlot : pstData->aszIPv6) {
      if (std::strcmp(pszSlot, NWDATA_NO_INFO) == 0) {
        SetText(pszSlot, sizeof(pstData->aszIPv6[0]), szText);
        break;
      }
    }
  }
  freeifaddrs(pstList);
}

void AddressText(const struct sockaddr *pstAddr, char *pszOut, size_t nWidth) {
  const auto *pstIn = reinterpret_cast<const struct sockaddr_in *>(pstAddr);
  char szAddr[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &pstIn->sin_addr, szAddr, sizeof(szAddr));
  SetText(pszOut, nWidth, szAddr);
}

int ReadIPv4(const char *pszIfName, tstNetworkData *pstData) {
  int nSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (nSock < 0) {
    NwSysError(TXT_GND_SOCK);
    return -1;
  }
  alignas(struct ifreq) char abyBuf[IFCONF_BYTES];
  struct ifconf stConf {};
  // The kernel lowers ifc_len to the bytes it filled. Only IPv4-addressed interfaces are listed,
  // so an interface without an IPv4 address keeps all four fields preset.
  stConf.ifc_len = sizeof(abyBuf);
  stConf.ifc_buf = abyBuf;
  if (ioctl(nSock, SIOCGIFCONF, &stConf) == 0) {
    int nCount = stConf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (int n = 0; n < nCount; ++n) {
      // This is a copy because each following ioctl overwrites the request's union. stReq is reset
      // from it before every call.
      struct ifreq stEntry = stConf.ifc_req[n];
      if (std::strncmp(stEntry.ifr_name, pszIfName, IFNAMSIZ) != 0)
        continue;
      AddressText(&stEntry.ifr_addr, pstData->szIPAddress, sizeof(pstData->szIPAddress));
      char szText[INET_ADDRSTRLEN];
      struct ifreq stReq = stEntry;
      if (ioctl(nSock, SIOCGIFNETMASK, &stReq) == 0) {
        AddressText(&stReq.ifr_netmask, szText, sizeof(szText));
        // An all-ones mask is not shown, and the field keeps "no info".
        if (std::strcmp(szText, "255.255.255.255") != 0)
          SetText(pstData->szNetmask, sizeof(pstData->szNetmask), szText);
      }
      stReq = stEntry;
      if (ioctl(nSock, SIOCGIFBRDADDR, &stReq) == 0) {
        AddressText(&stReq.ifr_broadaddr, szText, sizeof(szText));
        if (std::strcmp(szText, "0.0.0.0") != 0)
          SetText(pstData->szBroadcast, sizeof(pstData->szBroadcast), szText);
      }
      stReq = stEntry;
      if (ioctl(nSock, SIOCGIFHWADDR, &stReq) == 0) {
        const auto *pby = reinterpret_cast<const unsigned char *>(stReq.ifr_hwaddr.sa_data);
        // An all-zero hardware address keeps "no info". Otherwise the bytes print as six
        // dot-separated hex pairs, e.g. 00.1a.2b.3c.4d.5e.
        if ((pby[0] | pby[1] | pby[2] | pby[3] | pby[4] | pby[5]) != 0)
          std::snprintf(pstData->szMAC, sizeof(pstData->szMAC), "%2.2x.%2.2x.%2.2x.%2.2x.%2.2x.%2.2x",
                        pby[0], pby[1], pby[2], pby[3], pby[4], pby[5]);
      }
      break;
    }
  }
  close(nSock);
  // This returns 0 even when SIOCGIFCONF fails; only a socket failure aborts GetNetworkData.
  return 0;
}

int ReadDefaultGateway(const char *pszIfName, tstNetworkData *pstData) {
  FILE *pstFile = std::fopen(PROC_NET_ROUTE, "re");
  if (pstFile == nullptr) {
    NwSysError(TXT_GND_ROUTE);
    return -1;
  }
  char szLine[256];
  const size_t nNameLen = std::strlen(pszIfName);
  while (std::fgets(szLine, sizeof(szLine), pstFile) != nullptr) {
    // Only the start of the line is compared, over the length of the name.
    if (std::strncmp(szLine, pszIfName, nNameLen) != 0)
      continue;
    char szIf[20];
    unsigned long lDest = 0, lGateway = 0, lMask = 0;
    unsigned int nFlags = 0;
    int nRefCnt = 0, nUse = 0, nMetric = 0, nMtu = 0, nWindow = 0, nIrtt = 0;
    // The route file's eleven columns are read. Only a default route (destination 0) is used, and
    // the first one found wins.
    if (std::sscanf(szLine, "%19s%lx%lx%X%d%d%d%lx%d%d%d", szIf, &lDest, &lGateway, &nFlags, &nRefCnt,
                    &nUse, &nMetric, &lMask, &nMtu, &nWindow, &nIrtt) != 11 ||
        lDest != 0)
      continue;
    struct in_addr stGw {};
    // On a little-endian machine, the column "0101A8C0" read as 0x0101A8C0 gives 192.168.1.1.
    stGw.s_addr = static_cast<in_addr_t>(lGateway); // the file holds network order
    inet_ntop(AF_INET, &stGw, pstData->szGateway, sizeof(pstData->szGateway));
    break;
  }
  std::fclose(pstFile);
  return 0;
}

/* 32 hexadecimal digits with a colon after every fourth, then canonical. */
bool CanonicalIPv6(const char *pszHex, char *pszOut, size_t nOutLen) {
  // Example: "20010db8000000000000000000000001" becomes "2001:0db8:...:0001", then "2001:db8::1".
  // 32 digits, 7 colons and the terminator exactly fill szColons.
  if (std::strlen(pszHex) != 32)
    return false;
  char szColons[40];
  size_t nPos = 0;
  for (int n = 0; n < 32; ++n) {
    szColons[nPos++] = pszHex[n];
    if (n % 4 == 3 && n != 31)
      szColons[nPos++] = ':';
  }
  szColons[nPos] = '\0';
  struct in6_addr stAddr {};
  char szText[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, szColons, &stAddr) != 1 ||
      inet_ntop(AF_INET6, &stAddr, szText, sizeof(szText)) == nullptr)
    return false;
  std::snprintf(pszOut, nOutLen, "%s", szText);
  return true;
}

int ReadIPv6Gateway(const char *pszIfName, tstNetworkData *pstData) {
  FILE *pstFile = std::fopen(PROC_NET_IPV6_ROUTE, "re");
  if (pstFile == nullptr) {
    NwSysError(TXT_GND_ROUTE6);
    return -1;
  }
  char szLine[256];
  while (std::fgets(szLine, sizeof(szLine), pstFile) != nullptr) {
    char szDest[33], szNextHop[33], szDev[20];
    unsigned int nDestLen = 0, nSrcLen = 0, nMetric = 0, nRefCnt = 0, nUse = 0, nFlags = 0;
    // The ipv6_route columns are: destination, its prefix length, source (skipped via %*s), source
    // length, next hop, metric, refcount, use, flags and device.
    if (std::sscanf(szLine, "%32s%x%*s%x%32s%x%x%x%x%19s\n", szDest, &nDestLen, &nSrcLen, szNextHop,
                    &nMetric, &nRefCnt, &nUse, &nFlags, szDev) != 9)
      continue;
    // Flag 0x0001 is the route-up flag. Routes that are down, or on other devices, are skipped.
    if (std::strcmp(szDev, pszIfName) != 0 || (nFlags & 0x0001) == 0)
      continue;
    char szDestText[INET6_ADDRSTRLEN], szHopText[INET6_ADDRSTRLEN];
    if (!CanonicalIPv6(szDest, szDestText, sizeof(szDestText)) ||
        !CanonicalIPv6(szNextHop, szHopText, sizeof(szHopText)))
      continue;
    char szRoute[64];
    std::snprintf(szRoute, sizeof(szRoute), "%s/%u", szDestText, nDestLen);
    // Only the default route sets the gateway. There is no break, so the last matching line wins.
    if (std::strcmp(szRoute, "::/0") == 0)
      SetText(pstData->szIPv6Gateway, sizeof(pstData->szIPv6Gateway), szHopText);
  }
  std::fclose(pstFile);
  return 0;
}

int ReadResolvConf(tstNetworkData *pstData) {
  FILE *pstFile = std::fopen(RESOLV_CONF_FILE, "re");
  if (pstFile == nullptr) {
    NwSysError(TXT_GND_RESOLV);
    return -1;
  }
  char szLine[256];
  while (std::fgets(szLine, sizeof(szLine), pstFile) != nullptr) {
    char szKey[20], szValue[64];
    if (std::sscanf(szLine, "%19s %63s", szKey, szValue) != 2)
      continue;
    // Values starting with '0' are skipped, e.g. 0.0.0.0. Later nameserver lines overwrite earlier
    // ones, and %63s keeps only the first search domain.
    if (std::strcmp(szKey, "nameserver") == 0 && szValue[0] != '0')
      SetText(pstData->szNameServer, sizeof(pstData->szNameServer), szValue);
    else if (std::strcmp(szKey, "search") == 0)
      SetText(pstData->szSearchDomain, sizeof(pstData->szSearchDomain), szValue);
  }
  std::fclose(pstFile);
  return 0;
}

} // namespace

int GetNetworkData(const char *pszIfName, tstNetworkData *pstData) {
  // The IPv6 addresses are read before the readers that can fail. The first failing reader stops
  // the rest, leaving their fields preset and skipping the host name.
  PresetFields(pstData);
  ReadIPv6Addresses(pszIfName, pstData);
  if (ReadIPv4(pszIfName, pstData) != 0 || ReadDefaultGateway(pszIfName, pstData) != 0 ||
      ReadIPv6Gateway(pszIfName, pstData) != 0 || ReadResolvConf(pstData) != 0)
    return -1;
  char szHost[65] = "";
  // Passing one byte less keeps a terminator even if gethostname truncates. A 64-character name
  // still gets cut to 63 in the field.
  if (gethostname(szHost, sizeof(szHost) - 1) == 0)
    SetText(pstData->szHostname, sizeof(pstData->szHostname), szHost);
  return 0;
}
