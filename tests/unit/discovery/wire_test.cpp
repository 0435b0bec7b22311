// zebsetup and the responder over a real link: a veth pair eth0 (device,
// factory address) / lan0 (the operator's PC on another subnet) inside the
// sandbox's network namespace. The device reads its own eth0 (MAC, address,
// link-local address), takes the limited broadcast from the other subnet,
// and answers both the IPv4 and the IPv6 search.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "configdata.h"
#include "discdevice.h"
#include "discfile.h"
#include "discovery.h"
#include "setupio.h"
#include "testlog.h"
#include "validate.h"
#include "zebconf.h"

namespace {

std::vector<std::string> vRouteCommands;
int CatchCommand(const char *psz) {
  vRouteCommands.emplace_back(psz);
  return 0;
}

// "xx:xx:xx:xx:xx:xx" of an interface (the sandbox has no sysfs network tree).
std::string ReadMac(const char *pszIf) {
  struct ifaddrs *pstList = nullptr;
  std::string s;
  if (getifaddrs(&pstList) != 0)
    return s;
  for (struct ifaddrs *pst = pstList; pst != nullptr; pst = pst->ifa_next) {
    if (pst->ifa_addr == nullptr || pst->ifa_addr->sa_family != AF_PACKET || std::strcmp(pst->ifa_name, pszIf) != 0)
      continue;
    const auto *pstLL = reinterpret_cast<const struct sockaddr_ll *>(pst->ifa_addr);
    char sz[18];
    std::snprintf(sz, sizeof(sz), "%02x:%02x:%02x:%02x:%02x:%02x", pstLL->sll_addr[0], pstLL->sll_addr[1],
                  pstLL->sll_addr[2], pstLL->sll_addr[3], pstLL->sll_addr[4], pstLL->sll_addr[5]);
    s = sz;
  }
  freeifaddrs(pstList);
  return s;
}

class DiscoveryWire : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // No duplicate address detection: link-local addresses usable at once.
    std::system("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0");
    bLink = std::system("ip link add eth0 type veth peer name lan0 2>/dev/null && "
                        "ip addr add 192.168.46.46/16 dev eth0 && ip addr add 10.1.1.1/24 dev lan0 && "
                        "ip link set eth0 up && ip link set lan0 up") == 0;
    poConfigData = new CConfigData;
    ASSERT_TRUE(poConfigData->CreateConfigDataBuffer(true));
  }
  static void TearDownTestSuite() {
    std::system("ip link del eth0 2>/dev/null");
    delete poConfigData;
    poConfigData = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(bLink) << "the veth pair of this test could not be made";
    const tstDiscHooks stHooks = {nullptr, CatchCommand}; // the device's own eth0
    SetDiscHooks(&stHooks);
    vRouteCommands.clear();
    nServer = InitOpenSocketv6v4(DISC_PORT);
    ASSERT_GE(nServer, 0);
  }
  void TearDown() override {
    if (nServer >= 0)
      close(nServer);
    SetDiscHooks(nullptr);
  }

  // The tool's search while the responder serves its socket.
  std::vector<tstSetupReply> Search(bool bIPv6, bool bSession = true) {
    tstDiscPacket st{};
    st.wCommand = DISC_CMD_SEARCH;
    st.wFlags = bIPv6 ? DISC_FLAG_IPV6 : 0;
    std::memset(st.abyMac, 0xFF, 6);
    std::atomic<bool> bDone{false};
    std::thread oDevice([&] {
      bool bSess = bSession;
      while (!bDone)
        if (ReadKIROSearchv6v4(nServer, &bSess) != 0)
          usleep(5000);
    });
    std::vector<tstSetupReply> v;
    std::string strError;
    // The tool collects for a fixed time (one reply per MAC); a generous one,
    // so that a loaded machine's late answer still counts.
    EXPECT_EQ(SetupSendAndCollect(st, bIPv6, "lan0", 4000, &v, &strError), 0) << strError;
    bDone = true;
    oDevice.join();
    return v;
  }

  static bool bLink;
  int nServer = -1;
};
bool DiscoveryWire::bLink = false;

} // namespace

TEST_F(DiscoveryWire, IPv4SearchFromAnotherSubnetByLimitedBroadcast) {
  const std::vector<tstSetupReply> v = Search(false);
  ASSERT_EQ(v.size(), 1u);
  const std::string strLine = FormatSetupReply(v[0]);
  std::string strMac = ReadMac("eth0");
  for (char &c : strMac)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(strLine.rfind(strMac + "  192.168.46.46 ", 0), 0u) << strLine;
  EXPECT_NE(std::find(vRouteCommands.begin(), vRouteCommands.end(), "route add -host 10.1.1.1 dev eth0"),
            vRouteCommands.end());
}

TEST_F(DiscoveryWire, IPv6SearchGetsTheLinkLocalAddress) {
  const std::vector<tstSetupReply> v = Search(true);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].bIPv6);
  EXPECT_EQ(v[0].abyDevice[0], 0xFE);
  EXPECT_EQ(v[0].abyDevice[1], 0x80);
  // The link-local address of eth0 derives from its MAC (EUI-64).
  const std::string strMac = ReadMac("eth0");
  unsigned int an[6];
  ASSERT_EQ(std::sscanf(strMac.c_str(), "%x:%x:%x:%x:%x:%x", &an[0], &an[1], &an[2], &an[3], &an[4], &an[5]), 6);
  EXPECT_EQ(v[0].abyDevice[8], (an[0] ^ 0x02));
  EXPECT_EQ(v[0].abyDevice[15], an[5]);
}

TEST_F(DiscoveryWire, SetNetworkOnlyInFactorySetupOrSession) {
  // The applied configuration is the factory one.
  ASSERT_EQ(WriteFileAtomic("/tmp/disc-wire.conf", "[NETWORK]\nDHCP=0\nIPAddress_V4=192.168.46.46\n", 0644), 0);
  ASSERT_EQ(OpenConfigFile("/tmp/disc-wire.conf"), 0);
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SET_NETWORK;
  std::memset(st.abyMac, 0xFF, 6);
  const uint8_t abyIp[4] = {192, 168, 46, 77}, abyMask[4] = {255, 255, 0, 0};
  DiscSetIPv4(st.abyPeer, abyIp);
  std::memcpy(st.abyMask, abyMask, 4);
  std::vector<tstSetupReply> v;
  std::string strError;
  ASSERT_EQ(SetupSendAndCollect(st, false, "lan0", 0, &v, &strError), 0) << strError;
  bool bSession = false;
  for (int i = 0; i < 100 && !bSession; ++i)
    if (ReadKIROSearchv6v4(nServer, &bSession) != 0)
      usleep(10000);
  EXPECT_TRUE(bSession);
  char sz[65] = {};
  poConfigData->GetConfigData(OFS_NW_IP_V4, reinterpret_cast<unsigned char *>(sz), 64, 0);
  EXPECT_STREQ(sz, "192.168.46.77");

  // Not the factory set-up any more and no session: refused.
  ASSERT_EQ(WriteFileAtomic("/tmp/disc-wire.conf", "[NETWORK]\nDHCP=0\nIPAddress_V4=192.168.46.77\n", 0644), 0);
  ASSERT_EQ(OpenConfigFile("/tmp/disc-wire.conf"), 0);
  poConfigData->SetConfigByte(OFS_NW_CHANGED, 0, 0);
  CaughtLog().clear();
  ASSERT_EQ(SetupSendAndCollect(st, false, "lan0", 0, &v, &strError), 0) << strError;
  // Served until the refusal is logged (generous bound).
  bSession = false;
  for (int i = 0; i < 1000 && !LogHas("set network refused, not in initial config"); ++i)
    if (ReadKIROSearchv6v4(nServer, &bSession) != 0)
      usleep(10000);
  EXPECT_FALSE(bSession);
  unsigned char byChanged = 9;
  poConfigData->GetConfigByte(OFS_NW_CHANGED, &byChanged, 0);
  EXPECT_EQ(byChanged, 0);
  EXPECT_TRUE(LogHas("set network refused, not in initial config"));
  CloseConfigFile();
}
