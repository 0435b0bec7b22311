// Applies network or service settings with the appliance's own functions,
// for the system tests (run inside a throwaway twin only):
//   nwapply network key=value...   ResetNetwork (keys: dhcp ip mask gw dns
//                                  ip6 prefix gw6 dns6 autoconf dhcp6 host domain)
//   nwapply services key=value...  ResetNetworkServices (ssh ftp telnet http port)
//   nwapply link get | set MODE    GetNWLinkInfo / ResetNWInterface for eth0
// Prints the function's result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netadmin.h"

// Each message from the appliance functions goes to stderr with an ERROR or INFO tag, so it stays
// apart from the result printed on stdout.
void PrintLogMsg(int nLevel, const char *pszText) {
  std::fprintf(stderr, "%s %s\n", nLevel == NETADMIN_LOG_ERROR ? "ERROR" : "INFO", pszText);
}

namespace {

// Copies into a fixed char array whose size N is deduced from the array; snprintf truncates longer
// values and always NUL-terminates.
template <size_t N> void Set(char (&sz)[N], const std::string &s) { std::snprintf(sz, N, "%s", s.c_str()); }

bool ApplyNetworkKey(tstNWConfig &st, const std::string &sKey, const std::string &sValue) {
  // atoi gives 0 for text that is not a number, and the cast keeps only the low byte: "300"
  // becomes 44.
  const auto nValue = static_cast<unsigned char>(std::atoi(sValue.c_str()));
  // An unknown key returns false, so ParseKeys rejects the argument instead of ignoring it.
  if (sKey == "dhcp") st.byDHCP = nValue;
  else if (sKey == "ip") Set(st.szIPv4, sValue);
  else if (sKey == "mask") Set(st.szSubnetV4, sValue);
  else if (sKey == "gw") Set(st.szGatewayV4, sValue);
  else if (sKey == "dns") Set(st.szDNSv4, sValue);
  else if (sKey == "ip6") Set(st.szIP1v6, sValue);
  else if (sKey == "prefix") st.byPrefix1v6 = nValue;
  else if (sKey == "gw6") Set(st.szGateway1v6, sValue);
  else if (sKey == "dns6") Set(st.szDNSv6, sValue);
  else if (sKey == "autoconf") st.byAutoconf = nValue;
  else if (sKey == "dhcp6") st.byDHCPv6 = nValue;
  else if (sKey == "host") Set(st.szHostname, sValue);
  else if (sKey == "domain") Set(st.szDomain, sValue);
  else return false;
  return true;
}

bool ApplyServiceKey(tstNWServices &st, const std::string &sKey, const std::string &sValue) {
  // The port is truncated to 16 bits: "70000" becomes 4464.
  const int nValue = std::atoi(sValue.c_str());
  if (sKey == "ssh") st.bySSHMode = static_cast<unsigned char>(nValue);
  else if (sKey == "ftp") st.byFTPMode = static_cast<unsigned char>(nValue);
  else if (sKey == "telnet") st.byTelnetMode = static_cast<unsigned char>(nValue);
  else if (sKey == "http") st.byHTTPMode = static_cast<unsigned char>(nValue);
  else if (sKey == "port") st.wHTTPPort = static_cast<uint16_t>(nValue);
  else return false;
  return true;
}

// Settings start at argv[2], after the mode word. Each is split at its first '=', so a value may
// itself contain '=' and "ip=" sets an empty value. The first bad setting stops parsing.
template <typename Rec, typename Apply> bool ParseKeys(int argc, char **argv, Rec &st, Apply fnApply) {
  for (int n = 2; n < argc; ++n) {
    std::string sArg = argv[n];
    size_t nEq = sArg.find('=');
    if (nEq == std::string::npos || !fnApply(st, sArg.substr(0, nEq), sArg.substr(nEq + 1))) {
      std::fprintf(stderr, "nwapply: bad setting %s\n", argv[n]);
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  const std::string sWhat = argc > 1 ? argv[1] : "";
  if (sWhat == "network") {
    // The record starts zeroed. Address fields that no key sets are sent as all-zero addresses,
    // and the IPv6 prefix defaults to 64.
    tstNWConfig st{};
    Set(st.szIPv4, "0.0.0.0");
    Set(st.szSubnetV4, "0.0.0.0");
    Set(st.szGatewayV4, "0.0.0.0");
    Set(st.szDNSv4, "0.0.0.0");
    Set(st.szIP1v6, "0::0");
    Set(st.szGateway1v6, "0::0");
    st.byPrefix1v6 = 64;
    if (!ParseKeys(argc, argv, st, ApplyNetworkKey))
      return 2;
    // The watchdog value that ResetNetwork writes is not used.
    int nWatchdog = 0;
    // The exit status is 0 whatever ResetNetwork returns; its result is reported only on stdout,
    // and exit 2 is kept for bad arguments.
    std::printf("%d\n", ResetNetwork(&st, &nWatchdog));
    return 0;
  }
  if (sWhat == "services") {
    // Positional init: the four mode bytes start at 0 and the port at 443, unless keys override
    // them.
    tstNWServices st{0, 0, 0, 0, 443};
    if (!ParseKeys(argc, argv, st, ApplyServiceKey))
      return 2;
    std::printf("%d\n", ResetNetworkServices(&st));
    return 0;
  }
  if (sWhat == "link" && argc == 3 && std::strcmp(argv[2], "get") == 0) {
    // Interface 0 is the eth0 named in the usage text.
    std::printf("%d\n", GetNWLinkInfo(0));
    return 0;
  }
  if (sWhat == "link" && argc == 4 && std::strcmp(argv[2], "set") == 0) {
    // MODE goes through atoi, so text that is not a number selects mode 0.
    std::printf("%d\n", ResetNWInterface(0, std::atoi(argv[3])));
    return 0;
  }
  // Unknown modes and wrong argument counts for link both end here with exit 2.
  std::fprintf(stderr, "usage: nwapply network|services key=value... | link get | link set MODE\n");
  return 2;
}
