/*
 * Reading the set-up tool's command line into the datagram it sends.
 */
#include "setupargs.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

// Printed after every argument error.
const char *const pszSetupUsage =
    "usage: zebsetup search [--iface IF] [--v6] [--timeout MS]\n"
    "       zebsetup set MAC --ip A --mask M [--gw G] [--dhcp] [--iface IF]\n"
    "       zebsetup set MAC --v6 --ip6 A/PREFIX [--gw6 G] [--dhcp6] [--autoconf] [--iface IF]\n"
    "Searches devices on UDP port 65532 (broadcast or all-nodes) and lists MAC,\n"
    "address and hardware code of each reply, or gives one device its network\n"
    "settings.\n";

namespace {

bool ParseIPv4(const std::string &str, uint8_t *pby) {
  struct in_addr st;
  if (inet_pton(AF_INET, str.c_str(), &st) != 1)
    return false;
  std::memcpy(pby, &st, 4);
  return true;
}

bool ParseIPv6(const std::string &str, uint8_t *pby) {
  struct in6_addr st;
  if (inet_pton(AF_INET6, str.c_str(), &st) != 1)
    return false;
  std::memcpy(pby, &st, 16);
  return true;
}

bool ParseInt(const char *psz, long nMin, long nMax, long *pnOut) {
  char *pszEnd = nullptr;
  const long n = std::strtol(psz, &pszEnd, 10);
  // Decimal only; an empty string, trailing characters ("20x") or a value outside nMin..nMax, both
  // inclusive, fail and leave *pnOut unchanged.
  if (pszEnd == psz || *pszEnd != '\0' || n < nMin || n > nMax)
    return false;
  *pnOut = n;
  return true;
}

} // namespace

bool ParseSetupArgs(int nArgc, char **ppszArgv, tstSetupArgs *pstArgs, std::string *pstrError) {
  *pstArgs = tstSetupArgs{};
  // The whole struct was just value-initialized, so every flag and address not set below is zero;
  // the timeout defaults to 2000 ms.
  pstArgs->nTimeoutMs = 2000;
  if (nArgc < 2) {
    *pstrError = "no command";
    return false;
  }
  // Options start after the command word, and for set also after the MAC, which moves i to 3.
  int i = 2;
  const std::string strCmd = ppszArgv[1];
  tstDiscPacket &stPkt = pstArgs->stPacket;
  if (strCmd == "search") {
    pstArgs->eMode = SETUP_SEARCH;
    stPkt.wCommand = DISC_CMD_SEARCH;
    // A search addresses every device, so its MAC field is all 0xFF bytes.
    std::memset(stPkt.abyMac, 0xFF, 6);
  } else if (strCmd == "set") {
    pstArgs->eMode = SETUP_SET;
    stPkt.wCommand = DISC_CMD_SET_NETWORK;
    if (nArgc < 3 || !DiscParseMac(ppszArgv[2], stPkt.abyMac)) {
      *pstrError = "set needs the MAC address of the device (00:1B:2C:3D:4E:5F)";
      return false;
    }
    i = 3;
  } else {
    *pstrError = "unknown command " + strCmd;
    return false;
  }

  bool bHaveIPv4 = false, bHaveMask = false, bHaveIPv6 = false, bV4Option = false, bV6Option = false;
  for (; i < nArgc; ++i) {
    const std::string strOpt = ppszArgv[i];
    const bool bHasValue = i + 1 < nArgc;
    const std::string strVal = bHasValue ? ppszArgv[i + 1] : "";
    // Options that take a value read the next word and then step i past it; NeedValue records the
    // error when the option is the last word.
    auto NeedValue = [&]() {
      if (!bHasValue)
        *pstrError = strOpt + " needs a value";
      return bHasValue;
    };
    // --v6 takes no value and may come anywhere; its conflict with address options is checked only
    // after the loop.
    if (strOpt == "--v6") {
      pstArgs->bIPv6 = true;
    } else if (strOpt == "--iface") {
      if (!NeedValue())
        return false;
      pstArgs->strIface = strVal;
      ++i;
    } else if (strOpt == "--timeout") {
      long n = 0;
      // One message covers both the missing and the out-of-range value, replacing the one
      // NeedValue set.
      if (!NeedValue() || !ParseInt(strVal.c_str(), 1, 60000, &n)) {
        *pstrError = "--timeout needs milliseconds (1..60000)";
        return false;
      }
      pstArgs->nTimeoutMs = static_cast<int>(n);
      ++i;
    } else if (pstArgs->eMode == SETUP_SET && strOpt == "--dhcp") {
      stPkt.byNetFlags |= DISC_NET_DHCP_V4;
      bV4Option = true;
    } else if (pstArgs->eMode == SETUP_SET && strOpt == "--dhcp6") {
      stPkt.byNetFlags |= DISC_NET_DHCP_V6;
      bV6Option = true;
    } else if (pstArgs->eMode == SETUP_SET && strOpt == "--autoconf") {
      stPkt.byNetFlags |= DISC_NET_AUTOCONF;
      bV6Option = true;
    } else if (pstArgs->eMode == SETUP_SET && (strOpt == "--ip" || strOpt == "--mask" || strOpt == "--gw")) {
      uint8_t aby[4];
      if (!NeedValue())
        return false;
      if (!ParseIPv4(strVal, aby)) {
        *pstrError = strOpt + ": not an IPv4 address: " + strVal;
        return false;
      }
      if (strOpt == "--ip") {
        // --ip and --gw go through DiscSetIPv4, while --mask is copied as raw bytes into abyMask.
        DiscSetIPv4(stPkt.abyPeer, aby);
        bHaveIPv4 = true;
      } else if (strOpt == "--mask") {
        std::memcpy(stPkt.abyMask, aby, 4);
        bHaveMask = true;
      } else {
        DiscSetIPv4(stPkt.abyGateway, aby);
      }
      bV4Option = true;
      ++i;
    } else if (pstArgs->eMode == SETUP_SET && (strOpt == "--ip6" || strOpt == "--gw6")) {
      if (!NeedValue())
        return false;
      std::string strAddr = strVal;
      if (strOpt == "--ip6") {
        // "--ip6 fe80::2/64" stores prefix 64 in abyMask[3] and cuts the text to "fe80::2"; a
        // missing slash or a prefix of 0 or 129 fails. The --gw6 value is parsed whole.
        const size_t nSlash = strAddr.find('/');
        long nPrefix = 0;
        if (nSlash == std::string::npos || !ParseInt(strAddr.c_str() + nSlash + 1, 1, 128, &nPrefix)) {
          *pstrError = "--ip6 needs ADDRESS/PREFIX (prefix 1..128)";
          return false;
        }
        stPkt.abyMask[3] = static_cast<uint8_t>(nPrefix);
        strAddr.resize(nSlash);
      }
      if (!ParseIPv6(strAddr, strOpt == "--ip6" ? stPkt.abyPeer : stPkt.abyGateway)) {
        *pstrError = strOpt + ": not an IPv6 address: " + strAddr;
        return false;
      }
      // Only --ip6 counts as a device address; --gw6 alone does not satisfy the check at the end.
      bHaveIPv6 = bHaveIPv6 || strOpt == "--ip6";
      bV6Option = true;
      ++i;
    } else {
      *pstrError = "unknown option " + strOpt;
      return false;
    }
  }
  // A search also carries the IPv6 flag when --v6 is given.
  if (pstArgs->bIPv6)
    stPkt.wFlags |= DISC_FLAG_IPV6;
  if (pstArgs->eMode == SETUP_SET) {
    // With --v6 any IPv4 option is rejected, and without it any IPv6 option: "set MAC --v6 --dhcp"
    // fails here.
    if (pstArgs->bIPv6 ? bV4Option : bV6Option) {
      *pstrError = pstArgs->bIPv6 ? "IPv4 options need the IPv4 form (without --v6)" : "IPv6 options need --v6";
      return false;
    }
    // An IPv4 set needs both --ip and --mask unless --dhcp is given; the gateway stays optional.
    if (!pstArgs->bIPv6 && !(stPkt.byNetFlags & DISC_NET_DHCP_V4) && (!bHaveIPv4 || !bHaveMask)) {
      *pstrError = "set needs --ip and --mask (or --dhcp)";
      return false;
    }
    // An IPv6 set needs an address unless DHCPv6 or autoconfiguration is asked for.
    if (pstArgs->bIPv6 && !bHaveIPv6 && !(stPkt.byNetFlags & (DISC_NET_DHCP_V6 | DISC_NET_AUTOCONF))) {
      *pstrError = "set --v6 needs --ip6 (or --dhcp6 / --autoconf)";
      return false;
    }
  }
  return true;
}
