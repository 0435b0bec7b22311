// ReadKIROSearchv6v4 on a real socket: a search is answered to its sender,
// a set-network lands in the shared buffer, and what is refused leaves both
// alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "configdata.h"
#include "discdevice.h"
#include "discovery.h"
#include "testlog.h"
#include "validate.h"

namespace {

// The MAC the loopback device reports; set-network frames are addressed to it, and a search reply
// carries it at bytes 12 to 17.
const uint8_t abyMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
// The hardware code, both reported by LoopbackDevice and written to OFS_PROD_HW_CODE in SetUp; a
// search reply carries it at bytes 50 to 57.
const uint8_t abyHW[8] = {9, 8, 7, 6, 5, 4, 3, 2};
// Every command the code under test passes to the command hook, in order; cleared in each SetUp.
std::vector<std::string> vCommands;

// The device on loopback: its "subnet" is 127/8, so local senders count as
// on the link.
bool LoopbackDevice(tstDiscDevice *pst) {
  *pst = tstDiscDevice{};
  std::memcpy(pst->abyMac, abyMac, 6);
  pst->bHaveIPv4 = true;
  const uint8_t abyIp[4] = {127, 0, 0, 1}, abyMask[4] = {255, 0, 0, 0};
  std::memcpy(pst->abyIPv4, abyIp, 4);
  std::memcpy(pst->abyMaskV4, abyMask, 4);
  std::memcpy(pst->abyHWCode, abyHW, 8);
  pst->bInitialConf = true;
  return true;
}

// Command hook: records the command line instead of running it and returns 0 as its result.
int CatchCommand(const char *psz) {
  vCommands.emplace_back(psz);
  return 0;
}

class ResponderSocket : public ::testing::Test {
protected:
  // One buffer serves the whole suite; SetUp zeroes it before each test, so no test sees another's
  // writes.
  static void SetUpTestSuite() {
    poConfigData = new CConfigData;
    ASSERT_TRUE(poConfigData->CreateConfigDataBuffer(true));
  }
  static void TearDownTestSuite() {
    delete poConfigData;
    poConfigData = nullptr;
  }
  void SetUp() override {
    // The device hook makes the responder see the loopback device; TearDown passes null to drop
    // both hooks again.
    const tstDiscHooks stHooks = {LoopbackDevice, CatchCommand};
    SetDiscHooks(&stHooks);
    vCommands.clear();
    CaughtLog().clear();
    nServer = InitOpenSocketv6v4(DISC_PORT);
    ASSERT_GE(nServer, 0);
    // An IPv4-only client; replies go back to its ephemeral port, where Receive reads them.
    nClient = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(nClient, 0);
    // Zeroing leaves OFS_NW_CHANGED at 0 and every text field empty, which the refusal test checks
    // against.
    std::memset(poConfigData->GetBufferAddr(), 0, static_cast<size_t>(poConfigData->GetBufferSize()));
    // Writes the same eight bytes LoopbackDevice reports, so the buffer and the hook agree.
    poConfigData->SetConfigData(OFS_PROD_HW_CODE, abyHW, 8, 0);
  }
  void TearDown() override {
    close(nServer);
    close(nClient);
    SetDiscHooks(nullptr);
  }
  void Send(const std::vector<uint8_t> &v) {
    struct sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_port = htons(DISC_PORT);
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(nClient, v.data(), v.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st)),
              static_cast<ssize_t>(v.size()));
    struct pollfd stPoll = {nServer, POLLIN, 0};
    ASSERT_EQ(poll(&stPoll, 1, 2000), 1);
  }
  // Waits at most 500 ms; an empty vector means no reply came, which tests use to show nothing was
  // sent back.
  std::vector<uint8_t> Receive() {
    std::vector<uint8_t> v(2048);
    struct pollfd stPoll = {nClient, POLLIN, 0};
    if (poll(&stPoll, 1, 500) != 1)
      return {};
    v.resize(static_cast<size_t>(recv(nClient, v.data(), v.size(), 0)));
    return v;
  }
  // Reads 64 bytes into a 65-byte array whose last byte stays zero, so the string always ends
  // inside it; a zeroed field reads as empty.
  std::string Text(int nOfs) {
    char sz[65] = {};
    poConfigData->GetConfigData(nOfs, reinterpret_cast<unsigned char *>(sz), 64, 0);
    return sz;
  }
  // Returned as unsigned so EXPECT_EQ compares it with 0u and 1u.
  unsigned Byte(int nOfs) {
    unsigned char by = 0;
    poConfigData->GetConfigByte(nOfs, &by, 0);
    return by;
  }
  int nServer = -1;
  int nClient = -1;
};

// Encodes into a DISC_FRAME_MAX buffer and trims it to the length DiscEncodePacket returns.
std::vector<uint8_t> Frame(const tstDiscPacket &st) {
  std::vector<uint8_t> v(DISC_FRAME_MAX);
  v.resize(DiscEncodePacket(st, v.data(), v.size()));
  return v;
}

/* An IPv4 set-network to this device with address and mask. */
tstDiscPacket SetNetworkV4(std::initializer_list<uint8_t> aIp, std::initializer_list<uint8_t> aMask) {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SET_NETWORK;
  std::memcpy(st.abyMac, abyMac, 6);
  DiscSetIPv4(st.abyPeer, std::data(aIp));
  std::memcpy(st.abyMask, std::data(aMask), 4);
  return st;
}

} // namespace

// With nothing queued the read returns -1 and logs nothing, so polling an idle socket stays quiet.
TEST_F(ResponderSocket, NothingWaitingIsNoError) {
  bool bSession = false;
  EXPECT_EQ(ReadKIROSearchv6v4(nServer, &bSession), -1);
  EXPECT_TRUE(CaughtLog().empty());
}

TEST_F(ResponderSocket, SearchIsAnsweredWithRouteAroundTheReply) {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SEARCH;
  std::memset(st.abyMac, 0xFF, 6);
  Send(Frame(st));
  bool bSession = true;
  ASSERT_EQ(ReadKIROSearchv6v4(nServer, &bSession), 0);
  const std::vector<uint8_t> v = Receive();
  ASSERT_EQ(v.size(), 58u);
  EXPECT_EQ(0, std::memcmp(v.data() + 12, abyMac, 6));
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + 30, v.begin() + 34), (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + 46, v.begin() + 50), (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(0, std::memcmp(v.data() + 50, abyHW, 8));
  // A host route to the sender is added before the reply and deleted after it; both commands name
  // eth0.
  EXPECT_EQ(vCommands, (std::vector<std::string>{"route add -host 127.0.0.1 dev eth0",
                                                  "route del -host 127.0.0.1 dev eth0"}));
  // 127.0.0.1 is neither the factory address nor none: the session ends.
  EXPECT_FALSE(bSession);
}

TEST_F(ResponderSocket, SetNetworkLandsInTheSharedBuffer) {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SET_NETWORK;
  std::memcpy(st.abyMac, abyMac, 6);
  const uint8_t abyIp[4] = {10, 0, 0, 5}, abyMask[4] = {255, 255, 255, 0}, abyGw[4] = {10, 0, 0, 1};
  DiscSetIPv4(st.abyPeer, abyIp);
  std::memcpy(st.abyMask, abyMask, 4);
  DiscSetIPv4(st.abyGateway, abyGw);
  // The DHCP flag is sent together with a full static address, and both land in the buffer.
  st.byNetFlags = DISC_NET_DHCP_V4;
  Send(Frame(st));
  bool bSession = false;
  ASSERT_EQ(ReadKIROSearchv6v4(nServer, &bSession), 0);
  EXPECT_TRUE(bSession);
  EXPECT_EQ(Byte(OFS_NW_DHCP_V4), 1u);
  EXPECT_EQ(Text(OFS_NW_IP_V4), "10.0.0.5");
  EXPECT_EQ(Text(OFS_NW_MASK_V4), "255.255.255.0");
  EXPECT_EQ(Text(OFS_NW_GW_V4), "10.0.0.1");
  // OFS_NW_CHANGED goes from the zeroed 0 to 1.
  EXPECT_EQ(Byte(OFS_NW_CHANGED), 1u);
  // The leading 3 is the log level PrintLogMsg puts in front.
  EXPECT_TRUE(LogHas("3 ReadKIROSearchv6v4 initial net config done IPv4"));
  EXPECT_TRUE(Receive().empty()); // nothing is sent back
}

TEST_F(ResponderSocket, RefusedDatagramsChangeNothing) {
  struct tstCase {
    const char *pszName;
    std::vector<uint8_t> vData;
  };
  const tstDiscPacket stBad = SetNetworkV4({224, 0, 0, 5}, {255, 255, 255, 0});
  std::vector<uint8_t> vFamily = Frame(stBad);
  // Byte 5 of the same encoding is overwritten with 0x04; this is the case named family 0x1004
  // below.
  vFamily[5] = 0x04;
  const tstCase aCases[] = {
      {"multicast address", Frame(stBad)},
      {"family 0x1004", vFamily},
      {"short", std::vector<uint8_t>{'K', 'I', 'R', 'O'}},
  };
  // All cases share one zeroed buffer, so a stray write by one case would also show in the checks
  // of every later case.
  for (const tstCase &c : aCases) {
    Send(c.vData);
    bool bSession = false;
    EXPECT_EQ(ReadKIROSearchv6v4(nServer, &bSession), -1) << c.pszName;
    EXPECT_FALSE(bSession) << c.pszName;
    EXPECT_EQ(Byte(OFS_NW_CHANGED), 0u) << c.pszName;
    EXPECT_EQ(Text(OFS_NW_IP_V4), "") << c.pszName;
  }
  // The log holds lines from all three cases; this checks only that the address refusal is among
  // them.
  EXPECT_TRUE(LogHas("ReadKIROSearchv6v4: set network refused, invalid address"));
  EXPECT_TRUE(Receive().empty());
}

// A datagram longer than 1024 bytes is read in its first 1024 bytes.
TEST_F(ResponderSocket, LongDatagramIsReadInItsFirstBytes) {
  // A valid frame padded with 0xEE to 1500 bytes, so the first 1024 bytes start with the whole
  // frame.
  std::vector<uint8_t> v = Frame(SetNetworkV4({10, 0, 0, 7}, {255, 255, 0, 0}));
  v.resize(1500, 0xEE);
  Send(v);
  bool bSession = false;
  ASSERT_EQ(ReadKIROSearchv6v4(nServer, &bSession), 0);
  EXPECT_TRUE(bSession);
  EXPECT_EQ(Text(OFS_NW_IP_V4), "10.0.0.7");
  EXPECT_EQ(Text(OFS_NW_MASK_V4), "255.255.0.0");
  EXPECT_EQ(Byte(OFS_NW_CHANGED), 1u);
  // Nothing of the long datagram is left to be read as a second one.
  EXPECT_EQ(ReadKIROSearchv6v4(nServer, &bSession), -1);
}

TEST_F(ResponderSocket, RoutedIPv6SenderIsRefusedWithOneLogLine) {
  // An IPv6 client sending to ::1; the socket from InitOpenSocketv6v4 receives it on the same port
  // as the IPv4 datagrams.
  const int nClient6 = socket(AF_INET6, SOCK_DGRAM, 0);
  ASSERT_GE(nClient6, 0);
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SEARCH;
  st.wFlags = DISC_FLAG_IPV6;
  std::memset(st.abyMac, 0xFF, 6);
  const std::vector<uint8_t> v = Frame(st);
  struct sockaddr_in6 stTo{};
  stTo.sin6_family = AF_INET6;
  stTo.sin6_port = htons(DISC_PORT);
  stTo.sin6_addr = in6addr_loopback;
  // A flood gives one line, not one per datagram.
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(sendto(nClient6, v.data(), v.size(), 0, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)), 0);
    struct pollfd stPoll = {nServer, POLLIN, 0};
    // Waits for each datagram before reading, so each of the three reads has one to refuse.
    ASSERT_EQ(poll(&stPoll, 1, 2000), 1);
    bool bSession = false;
    EXPECT_EQ(ReadKIROSearchv6v4(nServer, &bSession), -1);
  }
  // The whole caught log is compared, so no other line may have been added.
  EXPECT_EQ(CaughtLog(), (std::vector<std::string>{"3 ReadKIROSearchv6v4: sender not on local link"}));
  close(nClient6);
}
