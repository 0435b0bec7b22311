// ResetNetwork writes the network files from the record; runs in a throwaway
// twin root, with the commands recorded instead of run.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "netadmin.h"
#include "nwtexts.h"
#include "testsupport.h"

namespace {

// Formats into a 512-byte buffer; longer results are cut short.
std::string Fmt(const char *pszFormat, ...) {
  char szBuf[512];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(szBuf, sizeof(szBuf), pszFormat, args);
  va_end(args);
  return szBuf;
}

// Copies into a fixed array whose size is taken from its type; longer texts are cut short and
// always terminated.
template <size_t N> void Set(char (&sz)[N], const char *pszText) { std::snprintf(sz, N, "%s", pszText); }

tstNWConfig StaticRecord() {
  // Value-initialised, so the fields not set below, such as byAutoconf and byDHCPv6, are zero.
  // With "0::0" as the IPv6 address and gateway, no IPv6 stanza is written, as the static_v4 case
  // shows.
  tstNWConfig st{};
  st.byDHCP = 0;
  Set(st.szIPv4, "192.168.1.10");
  Set(st.szSubnetV4, "255.255.255.0");
  Set(st.szGatewayV4, "192.168.1.1");
  Set(st.szDNSv4, "192.168.1.2");
  Set(st.szIP1v6, "0::0");
  st.byPrefix1v6 = 64;
  Set(st.szGateway1v6, "0::0");
  Set(st.szDNSv6, "");
  Set(st.szHostname, "zeb1");
  Set(st.szDomain, "example.com");
  return st;
}

// The expected file texts are written out here from the network
// description, not taken from the product's line table, so a wrong line in
// that table shows.
std::string Head() {
  return "# The loopback interface\nauto lo\niface lo inet loopback\n\n# Wired or wireless interfaces\nauto eth0\n";
}

// All four lines share one value: 1 in the case that sets byAutoconf, 0 in every other case.
std::string Sysctl(int nOn) {
  return Fmt("up sysctl -w net.ipv6.conf.eth0.autoconf=%d > /dev/null || true\n"
             "up sysctl -w net.ipv6.conf.eth0.accept_ra=%d > /dev/null || true\n"
             "pre-up sysctl -w net.ipv6.conf.default.autoconf=%d > /dev/null || true\n"
             "pre-up sysctl -w net.ipv6.conf.default.accept_ra=%d > /dev/null || true\n",
             nOn, nOn, nOn, nOn);
}

// These lines are indented with 16 spaces and the inet6 lines with 17; the files are compared byte
// for byte, so the spacing must match.
std::string StaticV4NoRoute(const char *pszAddr, const char *pszMask, const char *pszNet, const char *pszBcast) {
  return Fmt("iface eth0 inet static\n"
             "                address %s\n"
             "                netmask %s\n"
             "                network %s\n"
             "                broadcast %s\n",
             pszAddr, pszMask, pszNet, pszBcast);
}

std::string StaticV4(const char *pszAddr, const char *pszMask, const char *pszNet, const char *pszBcast,
                     const char *pszGw) {
  // Adds the default route line; a zero gateway leaves it out.
  return StaticV4NoRoute(pszAddr, pszMask, pszNet, pszBcast) + Fmt("up route add default gw %s metric 0\n", pszGw);
}

std::string Dhcp(const char *pszHost) {
  return Fmt("iface eth0 inet dhcp\n                hostname %s\n", pszHost);
}

std::string Inet6(const char *pszAddr, int nPrefix, const char *pszGw) {
  std::string s = Fmt("iface eth0 inet6 static\n                 address %s\n                 netmask %i\n",
                      pszAddr, nPrefix);
  if (pszGw != nullptr) s += Fmt("                 gateway %s\n", pszGw);
  return s;
}

std::string Dhcpv6(const char *pszAddr) {
  std::string s = "interface eth0 {\n\tsend ia-na 0;\n\trequest domain-name-servers;\n\trequest domain-name;\n"
                  "\tscript \"/etc/network/dhcp6c-script\";\n};\n\nid-assoc na 0 {\n";
  // The address line appears only when a static IPv6 address is configured.
  if (pszAddr != nullptr) s += Fmt("\taddress %s 3600;\n", pszAddr);
  return s + "};\n\n";
}

// SetUp writes this text; an expected resolv.conf equal to it means the file was not touched.
const std::string OLD_RESOLV = "nameserver 10.9.9.9\n";

struct tstFilesCase {
  const char *pszName;
  std::function<void(tstNWConfig &)> fnEdit;
  std::string sInterfaces;
  std::string sResolv; /* expected /etc/resolv.conf (OLD_RESOLV: untouched) */
  std::string sDhcpv6;
  std::vector<std::string> asCommands;
};

// Commands in the order they are recorded; the DHCPv6 list adds the client start after killall.
const std::vector<std::string> CMDS_PLAIN = {"ifdown -af", "detached: /etc/init.d/networking restart",
                                             "killall dhcp6c"};
const std::vector<std::string> CMDS_DHCP6 = {"ifdown -af", "detached: /etc/init.d/networking restart",
                                             "killall dhcp6c", "detached: dhcp6c -c /etc/dhcpv6.conf eth0"};

std::vector<tstFilesCase> FilesCases() {
  return {
      {"static_v4", [](tstNWConfig &) {},
       Head() + StaticV4("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.255", "192.168.1.1") +
           Sysctl(0),
       "search example.com\nnameserver 192.168.1.2\nnameserver \n", "", CMDS_PLAIN},
      {"static_v4_slash16_no_dns4",
       [](tstNWConfig &st) {
         Set(st.szIPv4, "172.16.5.4");
         Set(st.szSubnetV4, "255.255.0.0");
         Set(st.szGatewayV4, "172.16.0.1");
         Set(st.szDNSv4, "");
         Set(st.szDNSv6, "2001:db8::53");
       },
       Head() + StaticV4("172.16.5.4", "255.255.0.0", "172.16.0.0", "172.16.255.255", "172.16.0.1") + Sysctl(0),
       "search example.com\nnameserver 2001:db8::53\n", "", CMDS_PLAIN},
      {"zero_mask_becomes_24",
       [](tstNWConfig &st) {
         Set(st.szIPv4, "10.1.2.3");
         Set(st.szSubnetV4, "0.0.0.0");
       },
       Head() + StaticV4("10.1.2.3", "255.255.255.0", "10.1.2.0", "10.1.2.255", "192.168.1.1") + Sysctl(0),
       "search example.com\nnameserver 192.168.1.2\nnameserver \n", "", CMDS_PLAIN},
      {"unreadable_address_counts_as_zero", [](tstNWConfig &st) { Set(st.szIPv4, "10.1"); },
       Head() + StaticV4("10.1", "255.255.255.0", "0.0.0.0", "0.0.0.255", "192.168.1.1") + Sysctl(0),
       "search example.com\nnameserver 192.168.1.2\nnameserver \n", "", CMDS_PLAIN},
      {"v4_zero_gateway_no_route_line",
       [](tstNWConfig &st) { Set(st.szGatewayV4, "0.0.0.0"); },
       Head() + StaticV4NoRoute("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.255") + Sysctl(0),
       "search example.com\nnameserver 192.168.1.2\nnameserver \n", "", CMDS_PLAIN},
      {"dhcp_leaves_resolv_to_client", [](tstNWConfig &st) { st.byDHCP = 1; },
       Head() + Dhcp("zeb1") + Sysctl(0), OLD_RESOLV, "", CMDS_PLAIN},
      {"v6_static_autoconf_dhcpv6",
       [](tstNWConfig &st) {
         // Prefix 56 reaches the netmask line, and autoconf switches the sysctl lines to 1. DHCPv6
         // writes the client file with the static address and adds the client start to the
         // commands.
         Set(st.szIP1v6, "2001:db8::10");
         Set(st.szGateway1v6, "2001:db8::1");
         st.byPrefix1v6 = 56;
         st.byAutoconf = 1;
         st.byDHCPv6 = 1;
       },
       Head() + StaticV4("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.255", "192.168.1.1") +
           Inet6("2001:db8::10", 56, "2001:db8::1") + Sysctl(1),
       "search example.com\nnameserver 192.168.1.2\nnameserver \n", Dhcpv6("2001:db8::10"), CMDS_DHCP6},
      {"v6_zero_gateway_left_out",
       [](tstNWConfig &st) {
         // The fully written zero address counts as zero just like "0::0", so the gateway line is
         // left out; the prefix stays at the record's 64.
         Set(st.szIP1v6, "fd00::5");
         Set(st.szGateway1v6, "0:0:0:0:0:0:0:0");
       },
       Head() + StaticV4("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.255", "192.168.1.1") +
           Inet6("fd00::5", 64, nullptr) + Sysctl(0),
       "search example.com\nnameserver 192.168.1.2\nnameserver \n", "", CMDS_PLAIN},
      {"dhcp_with_dhcpv6_no_static_v6",
       [](tstNWConfig &st) {
         // With DHCP for IPv4 and no static IPv6 address, no inet6 stanza is written and the
         // DHCPv6 file has no address line; resolv.conf is left alone.
         st.byDHCP = 1;
         st.byDHCPv6 = 1;
         Set(st.szIP1v6, "");
       },
       Head() + Dhcp("zeb1") + Sysctl(0), OLD_RESOLV, Dhcpv6(nullptr),
       CMDS_DHCP6},
  };
}

/* Files in a folder whose name starts with the prefix (temporary files). */
int CountFiles(const char *pszDir, const std::string &sPrefix) {
  // Names are matched by prefix; a folder that cannot be opened counts as empty.
  int n = 0;
  if (DIR *pDir = opendir(pszDir)) {
    while (struct dirent *pEnt = readdir(pDir))
      if (std::string(pEnt->d_name).rfind(sPrefix, 0) == 0)
        ++n;
    closedir(pDir);
  }
  return n;
}

class ResetNetworkTest : public ::testing::Test {
protected:
  // Every file starts with old text so that a test can tell which files were rewritten, and
  // commands are recorded instead of run. The looping tests call this again for each case.
  void SetUp() override {
    ASSERT_EQ(RunSetup("mkdir -p /etc/network"), 0);
    WriteFileText(RESOLV_CONF_FILE, OLD_RESOLV);
    WriteFileText(NETWORK_CONFIG_FILE, "old interfaces\n");
    WriteFileText(ETC_HOSTNAME_FILE, "old\n");
    WriteFileText(DHCPV6_CONF_FILE, "old dhcpv6\n");
    RecordCommands();
    ClearLog();
  }
  void TearDown() override { SetNetAdminHooks(nullptr); }
};

TEST_F(ResetNetworkTest, WritesFilesFromRecord) {
  for (const tstFilesCase &stCase : FilesCases()) {
    SCOPED_TRACE(stCase.pszName);
    SetUp();
    tstNWConfig stNW = StaticRecord();
    stCase.fnEdit(stNW);
    // The value 77 shows that a successful call sets the pointed-to value to 0.
    int nWatchdog = 77;
    ASSERT_EQ(ResetNetwork(&stNW, &nWatchdog), 0);
    EXPECT_EQ(nWatchdog, 0);
    EXPECT_EQ(ReadFileText(NETWORK_CONFIG_FILE), stCase.sInterfaces);
    EXPECT_EQ(ReadFileText(RESOLV_CONF_FILE), stCase.sResolv);
    EXPECT_EQ(ReadFileText(DHCPV6_CONF_FILE), stCase.sDhcpv6);
    EXPECT_EQ(ReadFileText(ETC_HOSTNAME_FILE), "zeb1\n");
    EXPECT_EQ(RecordedCommands(), stCase.asCommands);
    EXPECT_EQ(CountFiles("/etc/network", "interfaces."), 0) << "temporary file left behind";
  }
}

TEST_F(ResetNetworkTest, RecordIsNormalisedAsWritten) {
  tstNWConfig stNW = StaticRecord();
  Set(stNW.szSubnetV4, "0.0.0.0");
  Set(stNW.szIP1v6, "0::0");
  // nullptr is accepted as the second argument. The call writes its normalised values back into
  // the record.
  ASSERT_EQ(ResetNetwork(&stNW, nullptr), 0);
  EXPECT_STREQ(stNW.szSubnetV4, "255.255.255.0");
  EXPECT_STREQ(stNW.szIP1v6, "");
  EXPECT_TRUE(LogHas("ERROR Subnetmask 0.0.0.0!"));

  // A zero IPv6 gateway given with a real address is cleared to empty and left out of the
  // interfaces file.
  stNW = StaticRecord();
  Set(stNW.szIP1v6, "2001:db8::7");
  Set(stNW.szGateway1v6, "0::0");
  ASSERT_EQ(ResetNetwork(&stNW, nullptr), 0);
  EXPECT_STREQ(stNW.szIP1v6, "2001:db8::7");
  EXPECT_STREQ(stNW.szGateway1v6, "");
  EXPECT_EQ(ReadFileText(NETWORK_CONFIG_FILE).find("gateway"), std::string::npos);
}

// A text that could add a line to a file, or a command to a network script,
// is refused before anything is touched.
TEST_F(ResetNetworkTest, RefusesTextsThatWouldChangeTheFiles) {
  struct tstBad {
    const char *pszName;
    std::function<void(tstNWConfig &)> fnEdit;
  };
  // Each case spoils a single field with a line break, carriage return, blank, tab or shell
  // character.
  const tstBad astBad[] = {
      {"hostname_newline", [](tstNWConfig &st) { Set(st.szHostname, "zeb\nauto x"); }},
      {"hostname_blank", [](tstNWConfig &st) { Set(st.szHostname, "a b"); }},
      {"domain_newline", [](tstNWConfig &st) { Set(st.szDomain, "a.b\nnameserver 6.6.6.6"); }},
      {"dns4_newline", [](tstNWConfig &st) { Set(st.szDNSv4, "1.2.3.4\nsearch evil"); }},
      {"dns6_tab", [](tstNWConfig &st) { Set(st.szDNSv6, "::1\tx"); }},
      {"gateway_shell", [](tstNWConfig &st) { Set(st.szGatewayV4, "1.2.3.4; reboot"); }},
      {"address_shell", [](tstNWConfig &st) { Set(st.szIPv4, "1.2.3.4&&x"); }},
      {"mask_newline", [](tstNWConfig &st) { Set(st.szSubnetV4, "255.0.0.0\nup x"); }},
      {"ipv6_newline", [](tstNWConfig &st) { Set(st.szIP1v6, "2001:db8::1\nup x"); }},
      {"ipv6_gateway_shell", [](tstNWConfig &st) {
         // The address is valid, so the gateway is the only bad text in the record.
         Set(st.szIP1v6, "2001:db8::1");
         Set(st.szGateway1v6, "fe80::1$(x)");
       }},
      {"dhcp_hostname_cr", [](tstNWConfig &st) {
         // In DHCP mode the hostname goes into the dhcp stanza, and it is refused there as well.
         st.byDHCP = 1;
         Set(st.szHostname, "zeb\r");
       }},
  };
  for (const tstBad &stBad : astBad) {
    SCOPED_TRACE(stBad.pszName);
    SetUp();
    tstNWConfig stNW = StaticRecord();
    stBad.fnEdit(stNW);
    EXPECT_EQ(ResetNetwork(&stNW, nullptr), -1);
    EXPECT_TRUE(LogHas("refused")) << "no log line";
    EXPECT_TRUE(RecordedCommands().empty()) << "network touched";
    EXPECT_EQ(ReadFileText(NETWORK_CONFIG_FILE), "old interfaces\n");
    EXPECT_EQ(ReadFileText(ETC_HOSTNAME_FILE), "old\n");
    EXPECT_EQ(ReadFileText(RESOLV_CONF_FILE), OLD_RESOLV);
    EXPECT_EQ(ReadFileText(DHCPV6_CONF_FILE), "old dhcpv6\n");
  }
}

TEST_F(ResetNetworkTest, LinkedResolvConfStaysALink) {
  // /etc/resolv.conf becomes a link into /run/net; the new text must land in the link's target,
  // and the link must remain.
  ASSERT_EQ(RunSetup("mkdir -p /run/net && rm -f /etc/resolv.conf && echo old > /run/net/resolv.conf && "
                     "ln -s /run/net/resolv.conf /etc/resolv.conf"),
            0);
  tstNWConfig stNW = StaticRecord();
  ASSERT_EQ(ResetNetwork(&stNW, nullptr), 0);
  struct stat st;
  ASSERT_EQ(lstat(RESOLV_CONF_FILE, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileText("/run/net/resolv.conf"), "search example.com\nnameserver 192.168.1.2\nnameserver \n");
  // Removes the link so that later tests start from a regular file.
  ASSERT_EQ(RunSetup("rm -f /etc/resolv.conf"), 0);
}

// A file that cannot be written ends the run with the steps done so far in
// place; nothing half-written is left.
TEST_F(ResetNetworkTest, UnwritableFileStopsTheRun) {
  struct tstCase {
    const char *pszName;
    const char *pszBreak; /* set-up that makes one file unwritable */
    const char *pszLog;
    std::vector<std::string> asCommands;
    bool bInterfacesNew;
  };
  // The recorded commands show how far each run got. A missing network folder, or a hostname path
  // that is a folder, stops the run after ifdown with the interfaces unchanged. A resolv.conf
  // folder stops it after the networking restart, and a dhcpv6.conf folder after killall; both
  // leave the new interfaces in place.
  const tstCase astCases[] = {
      {"no_network_folder", "rm -rf /etc/network", "ResetNetwork fopen NETWORK_CONFIG_FILE", {"ifdown -af"}, false},
      {"hostname_is_a_folder", "rm -f /etc/hostname && mkdir /etc/hostname", "ResetNetwork fopen ETC_HOSTNAME_FILE",
       {"ifdown -af"}, false},
      {"resolv_is_a_folder", "rm -f /etc/resolv.conf && mkdir /etc/resolv.conf", "ResetNetwork fopen /etc/resolv.conf",
       {"ifdown -af", "detached: /etc/init.d/networking restart"}, true},
      {"dhcpv6_is_a_folder", "rm -f /etc/dhcpv6.conf && mkdir /etc/dhcpv6.conf", "ResetNetwork fopen /etc/dhcpv6.conf",
       {"ifdown -af", "detached: /etc/init.d/networking restart", "killall dhcp6c"}, true},
  };
  for (const tstCase &stCase : astCases) {
    SCOPED_TRACE(stCase.pszName);
    SetUp();
    ASSERT_EQ(RunSetup(stCase.pszBreak), 0);
    tstNWConfig stNW = StaticRecord();
    EXPECT_EQ(ResetNetwork(&stNW, nullptr), -1);
    EXPECT_TRUE(LogHas(std::string("ERROR ") + stCase.pszLog));
    EXPECT_EQ(RecordedCommands(), stCase.asCommands);
    // With /etc/network removed, there is no interfaces file to compare.
    if (FileExists(NETWORK_CONFIG_FILE)) {
      EXPECT_EQ(ReadFileText(NETWORK_CONFIG_FILE) != "old interfaces\n", stCase.bInterfacesNew);
    }
    EXPECT_EQ(CountFiles("/etc/network", "interfaces."), 0);
    EXPECT_EQ(CountFiles("/etc", "hostname."), 0);
    EXPECT_EQ(CountFiles("/etc", "resolv.conf."), 0);
    EXPECT_EQ(CountFiles("/etc", "dhcpv6.conf."), 0);
    // Removes whichever folder the break made, so that the next SetUp can write files there; the
    // other paths are not folders, which is why the errors are hidden.
    RunSetup("rmdir /etc/hostname /etc/resolv.conf /etc/dhcpv6.conf 2>/dev/null");
  }
}

} // namespace
