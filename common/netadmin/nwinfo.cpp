#include "nwinfo.h"

#include <cstring>

#include "netadmin.h"

namespace {

// Cut to the field width on purpose: the shared fields are narrower than the
// texts the interface may report.
template <size_t N> void Copy(char (&szOut)[N], const char *pszText) {
  size_t nLen = 0;
  while (nLen + 1 < N && pszText[nLen] != '\0')
    ++nLen;
  std::memcpy(szOut, pszText, nLen);
  szOut[nLen] = '\0';
}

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
