#include "nwinfo.h"

#include <cstdio>

#include "netadmin.h"

namespace {

template <size_t N> void Copy(char (&szOut)[N], const char *pszText) { std::snprintf(szOut, N, "%s", pszText); }

} // namespace

bool ReadNWInfoTexts(tstNWInfoTexts *pstInfo) {
  tstNetworkData stData;
  if (GetNetworkData("eth0", &stData) != 0)
    return false;
  Copy(pstInfo->szIP, stData.szIPAddress);
  Copy(pstInfo->szGateway, stData.szGateway);
  Copy(pstInfo->szMask, stData.szNetmask);
  Copy(pstInfo->szDNS, stData.szNameServer);
  Copy(pstInfo->szHostname, stData.szHostname);
  Copy(pstInfo->szDomain, stData.szSearchDomain);
  Copy(pstInfo->szIPv6Local, stData.szIPv6LinkLocal);
  Copy(pstInfo->szIPv6First, stData.aszIPv6[0]);
  Copy(pstInfo->szIPv6Second, stData.aszIPv6[1]);
  Copy(pstInfo->szIPv6Gateway, stData.szIPv6Gateway);
  return true;
}
