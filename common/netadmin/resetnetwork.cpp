/*
 * ResetNetwork: the network settings become /etc/network/interfaces,
 * /etc/hostname, /etc/resolv.conf and /etc/dhcpv6.conf, then networking and
 * the DHCPv6 client are restarted.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "genfile.h"
#include "netadmin.h"
#include "nwinternal.h"
#include "nwtexts.h"
#include "validate.h"

namespace {

constexpr mode_t CONF_FILE_MODE = 0644;

void ZeroWatchdog(int *pnWatchdog) {
  if (pnWatchdog != nullptr)
    *pnWatchdog = 0;
}

bool IPv6Usable(const char *pszText) {
  if (pszText[0] == '\0')
    return false;
  for (const char *pszZero : IPV6_ZERO_FORMS)
    if (std::strncmp(pszText, pszZero, std::strlen(pszZero)) == 0)
      return false;
  return true;
}

/* Four numbers of a dotted text; an unreadable text (or a number above 255)
 * counts as 0.0.0.0. */
void ReadDotted(const char *pszText, unsigned int *pnPart) {
  unsigned int an[4] = {0, 0, 0, 0};
  if (std::sscanf(pszText, "%u.%u.%u.%u", &an[0], &an[1], &an[2], &an[3]) != 4 || an[0] > 255 ||
      an[1] > 255 || an[2] > 255 || an[3] > 255)
    std::memset(an, 0, sizeof(an));
  std::memcpy(pnPart, an, sizeof(an));
}

/* The record as it is written: a zero mask replaced, unusable IPv6 texts
 * emptied. */
void NormaliseRecord(tstNWConfig *pstNW) {
  if (pstNW->byDHCP != 1 && std::strncmp(pstNW->szSubnetV4, SUBNET_ZERO, std::strlen(SUBNET_ZERO)) == 0) {
    std::snprintf(pstNW->szSubnetV4, sizeof(pstNW->szSubnetV4), "%s", SUBNET_DEFAULT);
    PrintLogMsg(NETADMIN_LOG_ERROR, TXT_RN_SUBNET_ZERO);
  }
  if (IPv6Usable(pstNW->szIP1v6)) {
    if (!IPv6Usable(pstNW->szGateway1v6))
      pstNW->szGateway1v6[0] = '\0';
  } else {
    pstNW->szIP1v6[0] = '\0';
  }
}

struct tstTextRule {
  const char *pszSetting;
  const char *pszText;
  const char *pszAllowed; /* null: only control characters are refused */
};

/* Every text that is written into one of the files: a control character
 * would add a line, and the address texts end up in shell commands of the
 * network scripts. Returns the name of the first refused setting, or null. */
const char *RefusedSetting(const tstNWConfig *pstNW) {
  const bool bStatic = pstNW->byDHCP != 1;
  const tstTextRule astRules[] = {
      {"Hostname", pstNW->szHostname, nullptr},
      {"Domain", pstNW->szDomain, nullptr},
      {"DNS_Server_V4", pstNW->szDNSv4, nullptr},
      {"DNS_Server_V6", pstNW->szDNSv6, nullptr},
      {"IPAddress_V4", bStatic ? pstNW->szIPv4 : "", IPV4_TEXT_CHARS},
      {"Subnet_V4", bStatic ? pstNW->szSubnetV4 : "", IPV4_TEXT_CHARS},
      {"Gateway_V4", bStatic ? pstNW->szGatewayV4 : "", IPV4_TEXT_CHARS},
      {"IPAddress1_V6", pstNW->szIP1v6, IPV6_TEXT_CHARS},
      {"Gateway1_V6", pstNW->szGateway1v6, IPV6_TEXT_CHARS},
  };
  for (const tstTextRule &stRule : astRules) {
    if (GenTextHasControlChar(stRule.pszText))
      return stRule.pszSetting;
    if (stRule.pszAllowed != nullptr && !GenTextOnlyChars(stRule.pszText, stRule.pszAllowed))
      return stRule.pszSetting;
  }
  // The host name goes into the DHCP client's command line as well.
  if (pstNW->szHostname[0] != '\0' && ValidateNetworkHostname(pstNW->szHostname) != 1)
    return "Hostname";
  return nullptr;
}

void WriteInterfaces(FILE *pstFile, const tstNWConfig *pstNW) {
  for (const char *pszLine : IFACES_HEAD)
    std::fputs(pszLine, pstFile);
  if (pstNW->byDHCP == 1) {
    std::fputs(IFACES_DHCP, pstFile);
    std::fprintf(pstFile, IFACES_DHCP_HOSTNAME, pstNW->szHostname);
  } else {
    unsigned int anAddr[4], anMask[4], anNet[4], anBcast[4];
    ReadDotted(pstNW->szIPv4, anAddr);
    ReadDotted(pstNW->szSubnetV4, anMask);
    for (int n = 0; n < 4; ++n) {
      anNet[n] = anAddr[n] & anMask[n];
      anBcast[n] = anNet[n] + (255 - anMask[n]);
    }
    std::fputs(IFACES_STATIC, pstFile);
    std::fprintf(pstFile, IFACES_ADDRESS, pstNW->szIPv4);
    std::fprintf(pstFile, IFACES_NETMASK, pstNW->szSubnetV4);
    std::fprintf(pstFile, IFACES_NETWORK, anNet[0], anNet[1], anNet[2], anNet[3]);
    std::fprintf(pstFile, IFACES_BROADCAST, anBcast[0], anBcast[1], anBcast[2], anBcast[3]);
    // No default route without a gateway: "route add default gw 0.0.0.0"
    // fails, and a failing "up" line makes ifup forget the interface, so the
    // next ifdown would leave the old address in place.
    if (pstNW->szGatewayV4[0] != '\0' && std::strncmp(pstNW->szGatewayV4, "0.0.0.0", 7) != 0)
      std::fprintf(pstFile, IFACES_ROUTE, pstNW->szGatewayV4);
  }
  if (pstNW->szIP1v6[0] != '\0') {
    std::fputs(IFACES_INET6, pstFile);
    std::fprintf(pstFile, IFACES_ADDRESS6, pstNW->szIP1v6);
    std::fprintf(pstFile, IFACES_NETMASK6, static_cast<int>(pstNW->byPrefix1v6));
    if (pstNW->szGateway1v6[0] != '\0')
      std::fprintf(pstFile, IFACES_GATEWAY6, pstNW->szGateway1v6);
  }
  const int nAutoconf = pstNW->byAutoconf == 1 ? 1 : 0;
  for (const char *pszLine : IFACES_SYSCTL)
    std::fprintf(pstFile, pszLine, nAutoconf);
}

/* Opens, fills and renames one small file; false on failure. */
template <typename Fill> bool WriteSmallFile(const char *pszPath, Fill fnFill) {
  tstGenFile stGen;
  if (GenFileOpen(&stGen, pszPath) != 0)
    return false;
  fnFill(stGen.pstFile);
  return GenFileCommit(&stGen, CONF_FILE_MODE) == 0;
}

} // namespace

int ResetNetwork(tstNWConfig *pstNW, int *pnWatchdog) {
  const tstNetAdminHooks &stHooks = NetAdminHooks();
  NormaliseRecord(pstNW);
  if (const char *pszRefused = RefusedSetting(pstNW)) {
    NwLog(NETADMIN_LOG_ERROR, TXT_RN_REFUSED, pszRefused);
    return -1;
  }

  stHooks.pfnSystem(CMD_IFDOWN);
  ZeroWatchdog(pnWatchdog);

  tstGenFile stIfaces;
  if (GenFileOpen(&stIfaces, NETWORK_CONFIG_FILE) != 0) {
    NwSysError(TXT_RN_FOPEN_IFACES);
    NwLog(NETADMIN_LOG_ERROR, "%s: %s", TXT_RN_FOPEN_IFACES, std::strerror(errno));
    return -1;
  }

  if (sethostname(pstNW->szHostname, std::strlen(pstNW->szHostname)) != 0)
    NwSysError("ResetNetwork sethostname");
  if (!WriteSmallFile(ETC_HOSTNAME_FILE,
                      [pstNW](FILE *pstFile) { std::fprintf(pstFile, "%s\n", pstNW->szHostname); })) {
    NwSysError(TXT_RN_FOPEN_HOSTNAME);
    PrintLogMsg(NETADMIN_LOG_ERROR, TXT_RN_FOPEN_HOSTNAME);
    GenFileAbort(&stIfaces);
    return -1;
  }

  WriteInterfaces(stIfaces.pstFile, pstNW);
  if (GenFileCommit(&stIfaces, CONF_FILE_MODE) != 0) {
    NwSysError(TXT_RN_FOPEN_IFACES);
    NwLog(NETADMIN_LOG_ERROR, "%s: %s", TXT_RN_FOPEN_IFACES, std::strerror(errno));
    return -1;
  }
  stHooks.pfnStartDetached(CMD_NETWORKING_RESTART);
  ZeroWatchdog(pnWatchdog);

  // With DHCP the DHCP client keeps resolv.conf.
  if (pstNW->byDHCP == 0 &&
      !WriteSmallFile(RESOLV_CONF_FILE, [pstNW](FILE *pstFile) {
        std::fprintf(pstFile, RESOLV_SEARCH, pstNW->szDomain);
        if (pstNW->szDNSv4[0] != '\0')
          std::fprintf(pstFile, RESOLV_NAMESERVER, pstNW->szDNSv4);
        std::fprintf(pstFile, RESOLV_NAMESERVER, pstNW->szDNSv6);
      })) {
    NwSysError(TXT_RN_FOPEN_RESOLV);
    PrintLogMsg(NETADMIN_LOG_ERROR, TXT_RN_FOPEN_RESOLV);
    return -1;
  }

  stHooks.pfnSystem(CMD_KILL_DHCP6C);
  ZeroWatchdog(pnWatchdog);
  if (!WriteSmallFile(DHCPV6_CONF_FILE, [pstNW](FILE *pstFile) {
        if (pstNW->byDHCPv6 != 1)
          return;
        for (const char *pszLine : DHCPV6_HEAD)
          std::fputs(pszLine, pstFile);
        if (pstNW->szIP1v6[0] != '\0')
          std::fprintf(pstFile, DHCPV6_ADDRESS, pstNW->szIP1v6);
        std::fputs(DHCPV6_TAIL, pstFile);
      })) {
    NwSysError(TXT_RN_FOPEN_DHCPV6);
    PrintLogMsg(NETADMIN_LOG_ERROR, TXT_RN_FOPEN_DHCPV6);
    return -1;
  }
  if (pstNW->byDHCPv6 == 1)
    stHooks.pfnStartDetached(CMD_START_DHCP6C);
  return 0;
}
