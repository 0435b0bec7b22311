// The live interface data and the link code of a real veth eth0, created in
// the test's own network namespace (throwaway twin root).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "netadmin.h"
#include "nwinfo.h"
#include "nwtexts.h"
#include "testsupport.h"

namespace {

/* Runs the link probe (with or without the PHY model) and returns its
 * output line. */
std::string Probe(const std::string &sArgs, bool bWithModel) {
  // Separate probe processes see the mode that an earlier one set, so the model keeps its state
  // between runs; SetUp removes /tmp/mii-state, named here, before each test.
  std::string sCmd = "ZEB_MII_STATE=/tmp/mii-state ";
  // The twin preloads the PHY model into every program; the probe without it
  // runs with neither the environment nor /etc/ld.so.preload naming it.
  sCmd += std::string("LD_PRELOAD=") + (bWithModel ? ZEBMII_LIB : "") + " ";
  // Stderr goes to /tmp/probe.err so that a test can read the probe's log lines.
  sCmd += std::string(LINKPROBE_BIN) + " " + sArgs + " 2>/tmp/probe.err";
  FILE *pstPipe = popen(sCmd.c_str(), "r");
  // The empty result then fails the comparison in the caller.
  if (pstPipe == nullptr)
    return "";
  char szLine[64] = "";
  // Only the first line is kept, at most 63 characters of it; no output gives an empty string.
  if (std::fgets(szLine, sizeof(szLine), pstPipe) == nullptr)
    szLine[0] = '\0';
  pclose(pstPipe);
  std::string s(szLine);
  if (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

class LiveTest : public ::testing::Test {
protected:
  // Runs once for the whole suite, so every test shares the veth pair, addresses and routes.
  // Removing /etc/ld.so.preload lets the probe run without the model.
  static void SetUpTestSuite() {
    unlink("/etc/ld.so.preload");
    const char *apszSetup[] = {
        "ip link add eth0 type veth peer name lan0",
        "ip link set eth0 address 02:00:00:aa:bb:0c",
        "ip link set eth0 up",
        "ip link set lan0 up",
        "ip addr add 192.168.1.10/24 brd + dev eth0",
        "ip -6 addr add 2001:db8::10/64 dev eth0 nodad",
        "ip -6 addr add fd00::10/48 dev eth0 nodad",
        "ip route add default via 192.168.1.1",
        "ip -6 route add default via 2001:db8::1 dev eth0",
    };
    // A failing command stops the set-up, and the failure message names that command.
    for (const char *psz : apszSetup)
      ASSERT_EQ(RunSetup(psz), 0) << psz;
  }
  void SetUp() override {
    // Rewritten before each test because two of the tests delete it; the two search lines show
    // that the later one is taken.
    WriteFileText(RESOLV_CONF_FILE, "search first.example\nnameserver 10.0.0.1\nnameserver 0.0.0.0\n"
                                    "nameserver 10.0.0.2\nsearch second.example\n");
    RunSetup("rm -f /tmp/mii-state");
  }
};

TEST_F(LiveTest, InterfaceData) {
  tstNetworkData stData;
  ASSERT_EQ(GetNetworkData("eth0", &stData), 0);
  EXPECT_STREQ(stData.szIPAddress, "192.168.1.10");
  EXPECT_STREQ(stData.szGateway, "192.168.1.1");
  EXPECT_STREQ(stData.szNetmask, "255.255.255.0");
  EXPECT_STREQ(stData.szBroadcast, "192.168.1.255");
  // The MAC is written with dots between its bytes.
  EXPECT_STREQ(stData.szMAC, "02.00.00.aa.bb.0c");
  EXPECT_STREQ(stData.szNameServer, "10.0.0.2") << "the last usable nameserver line";
  EXPECT_STREQ(stData.szSearchDomain, "second.example");
  char szHost[64] = "";
  gethostname(szHost, sizeof(szHost));
  EXPECT_STREQ(stData.szHostname, szHost);
  EXPECT_STRNE(stData.szHostname, NWDATA_NO_INFO);
  EXPECT_EQ(std::strncmp(stData.szIPv6LinkLocal, "fe80::", 6), 0) << stData.szIPv6LinkLocal;
  EXPECT_NE(std::strstr(stData.szIPv6LinkLocal, "/64"), nullptr);
  // getifaddrs lists the newest address first.
  std::vector<std::string> asGlobal = {stData.aszIPv6[0], stData.aszIPv6[1]};
  std::sort(asGlobal.begin(), asGlobal.end());
  EXPECT_EQ(asGlobal, (std::vector<std::string>{"2001:db8::10/64", "fd00::10/48"}));
  // Only two global addresses exist, so the remaining slots keep the initial text; the link-local
  // address is held apart from this list.
  EXPECT_STREQ(stData.aszIPv6[2], NWDATA_NO_INFO);
  EXPECT_STREQ(stData.aszIPv6[3], NWDATA_NO_INFO);
  EXPECT_STREQ(stData.szIPv6Gateway, "2001:db8::1");
}

TEST_F(LiveTest, StatusTextsForTheSharedBuffer) {
  tstNWInfoTexts stInfo{};
  ASSERT_TRUE(ReadNWInfoTexts(&stInfo));
  EXPECT_STREQ(stInfo.szIP, "192.168.1.10");
  EXPECT_STREQ(stInfo.szGateway, "192.168.1.1");
  EXPECT_STREQ(stInfo.szMask, "255.255.255.0");
  EXPECT_STREQ(stInfo.szDNS, "10.0.0.2");
  EXPECT_STREQ(stInfo.szDomain, "second.example");
  EXPECT_STREQ(stInfo.szIPv6Gateway, "2001:db8::1");
  EXPECT_EQ(std::strncmp(stInfo.szIPv6Local, "fe80::", 6), 0);
  // The hostname must end within its buffer.
  EXPECT_LT(std::strlen(stInfo.szHostname), sizeof(stInfo.szHostname));
  ASSERT_EQ(unlink(RESOLV_CONF_FILE), 0);
  EXPECT_FALSE(ReadNWInfoTexts(&stInfo)) << "a failed read leaves the status fields alone";
}

TEST_F(LiveTest, InterfaceWithoutAddressesKeepsInitialTexts) {
  tstNetworkData stData;
  ASSERT_EQ(GetNetworkData("lan0", &stData), 0);
  EXPECT_STREQ(stData.szIPAddress, NWDATA_NO_INFO);
  EXPECT_STREQ(stData.szGateway, NWDATA_NO_INFO);
  EXPECT_STREQ(stData.szNetmask, NWDATA_NO_INFO);
  EXPECT_STREQ(stData.aszIPv6[0], NWDATA_NO_INFO);
  // Without a route, the IPv6 gateway gets NWDATA_NO_GW, a text of its own, not NWDATA_NO_INFO.
  EXPECT_STREQ(stData.szIPv6Gateway, NWDATA_NO_GW);
  EXPECT_STREQ(stData.szMAC, NWDATA_NO_INFO) << "only interfaces with an IPv4 address are listed";
}

TEST_F(LiveTest, MissingResolvConfFailsWithFieldsSoFar) {
  ASSERT_EQ(unlink(RESOLV_CONF_FILE), 0);
  tstNetworkData stData;
  EXPECT_EQ(GetNetworkData("eth0", &stData), -1);
  EXPECT_STREQ(stData.szIPAddress, "192.168.1.10");
  EXPECT_STREQ(stData.szIPv6Gateway, "2001:db8::1");
  EXPECT_STREQ(stData.szNameServer, NWDATA_NO_INFO);
  // The hostname also keeps its initial text, so it is filled in only after resolv.conf has been
  // read.
  EXPECT_STREQ(stData.szHostname, NWDATA_NO_INFO);
}

/* The link code read with the PHY model, polled until it reads sWant or
 * ten seconds have passed; the last reading. */
std::string ProbeUntil(const std::string &sWant) {
  // 200 tries 50 ms apart make up the ten seconds, plus the run time of each probe.
  std::string s;
  for (int n = 0; n < 200; n++) {
    s = Probe("get", true);
    if (s == sWant) break;
    usleep(50000);
  }
  return s;
}

TEST_F(LiveTest, LinkCodeThroughPhyModel) {
  // Without the model the ioctl fails, so GetNWLinkInfo returns -1 and logs the failure to stderr.
  EXPECT_EQ(Probe("get", false), "-1") << "a veth has no MII registers of its own";
  EXPECT_NE(ReadFileText("/tmp/probe.err").find("GetNWLinkInfo: SIOCGMIIPHY on eth0 failed"),
            std::string::npos);

  EXPECT_EQ(ProbeUntil(std::to_string(0x87)), std::to_string(0x87));
  // The carrier follows the peer's state a moment later: wait for it.
  ASSERT_EQ(RunSetup("ip link set lan0 down"), 0);
  EXPECT_EQ(ProbeUntil(std::to_string(0x80)), std::to_string(0x80)) << "no carrier, no partner";
  ASSERT_EQ(RunSetup("ip link set lan0 up"), 0);
  EXPECT_EQ(ProbeUntil(std::to_string(0x87)), std::to_string(0x87));

  struct tstCase {
    int nMode;
    int nCode;
  };
  // Modes 0 to 3 give fixed-mode codes; mode 128 returns to the code seen with the link up at the
  // start.
  const tstCase astCases[] = {{2, 0x06}, {1, 0x05}, {3, 0x07}, {0, 0x04}, {128, 0x87}};
  for (const tstCase &stCase : astCases) {
    SCOPED_TRACE(stCase.nMode);
    EXPECT_EQ(Probe("set " + std::to_string(stCase.nMode), true), "0");
    EXPECT_EQ(Probe("get", true), std::to_string(stCase.nCode));
  }
  // Without the model, the set call returns 1.
  EXPECT_EQ(Probe("set 3", false), "1") << "no MII: the PHY stays as it is";
}

} // namespace
