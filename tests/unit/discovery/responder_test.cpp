// What the responder makes of a datagram: replies, settings for the shared
// buffer, refusals and the discovery session flag.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "discdevice.h"
#include "discresponder.h"

namespace {

// Own MAC of the test device; the search cases below match it or the all-ones MAC, and the other
// MAC differs only in its last byte.
const uint8_t abyOwnMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const uint8_t abyOtherMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
const uint8_t abyAllMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t abyHW[8] = {0, 0, 0, 3, 0, 1, 0, 2};

tstDiscDevice FactoryDevice() {
  tstDiscDevice st{};
  std::memcpy(st.abyMac, abyOwnMac, 6);
  st.bHaveIPv4 = true;
  const uint8_t abyIp[4] = {192, 168, 46, 46}, abyMask[4] = {255, 255, 0, 0};
  std::memcpy(st.abyIPv4, abyIp, 4);
  std::memcpy(st.abyMaskV4, abyMask, 4);
  st.bHaveLinkLocal = true;
  inet_pton(AF_INET6, "fe80::21b:2cff:fe3d:4e5f", st.abyLinkLocal);
  std::memcpy(st.abyHWCode, abyHW, 8);
  st.bInitialConf = true;
  return st;
}

// Sender addresses are stored as 16 bytes: an IPv4 sender takes the ::ffff:a.b.c.d form, so bytes
// 10 and 11 are 0xFF and the address fills bytes 12 to 15.
tstDiscSender V4Sender(const char *pszAddr, bool bBroadcast = false) {
  tstDiscSender st{};
  st.bIPv4 = true;
  st.abyAddr[10] = 0xFF;
  st.abyAddr[11] = 0xFF;
  inet_pton(AF_INET, pszAddr, st.abyAddr + 12);
  st.bToLimitedBroadcast = bBroadcast;
  return st;
}

tstDiscSender V6Sender(const char *pszAddr) {
  tstDiscSender st{};
  inet_pton(AF_INET6, pszAddr, st.abyAddr);
  return st;
}

// A search names the target MAC; passing abyAllMac addresses every device, and bIPv6 sets the
// packet's IPv6 flag.
tstDiscPacket Search(const uint8_t *pbyMac, bool bIPv6 = false) {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SEARCH;
  st.wFlags = bIPv6 ? DISC_FLAG_IPV6 : 0;
  std::memcpy(st.abyMac, pbyMac, 6);
  return st;
}

// Peer and gateway go into the last four bytes of their 16-byte fields, as with the sender, but
// the mask starts at byte 0 of abyMask.
tstDiscPacket SetV4(const char *pszIp, const char *pszMask, const char *pszGw, uint8_t byFlags = 0) {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SET_NETWORK;
  std::memcpy(st.abyMac, abyOwnMac, 6);
  inet_pton(AF_INET, pszIp, st.abyPeer + 12);
  inet_pton(AF_INET, pszMask, st.abyMask);
  inet_pton(AF_INET, pszGw, st.abyGateway + 12);
  st.byNetFlags = byFlags;
  return st;
}

// For IPv6 the prefix length rides in abyMask[3], not in a mask of bits.
tstDiscPacket SetV6(const char *pszIp, uint8_t byPrefix, const char *pszGw, uint8_t byFlags = 0) {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SET_NETWORK;
  st.wFlags = DISC_FLAG_IPV6;
  std::memcpy(st.abyMac, abyOwnMac, 6);
  inet_pton(AF_INET6, pszIp, st.abyPeer);
  st.abyMask[3] = byPrefix;
  inet_pton(AF_INET6, pszGw, st.abyGateway);
  st.byNetFlags = byFlags;
  return st;
}

// Encodes into a buffer of the largest datagram size, then shrinks it to the length
// DiscEncodePacket returns.
std::vector<uint8_t> Bytes(const tstDiscPacket &st) {
  std::vector<uint8_t> v(DISC_MAX_DATAGRAM);
  v.resize(DiscEncodePacket(st, v.data(), v.size()));
  return v;
}

struct tstRun {
  int nRet;
  tstDiscResult stResult;
};

// Runs the responder once and keeps its return value and result together; bSession defaults to no
// open discovery session.
tstRun Handle(const std::vector<uint8_t> &v, const tstDiscSender &stSender, const tstDiscDevice &stDevice,
           bool bSession = false) {
  tstRun st{};
  st.nRet = DiscHandleDatagram(v.data(), v.size(), stSender, stDevice, bSession, &st.stResult);
  return st;
}

} // namespace

// Datagrams that are dropped, and the line that says why.
TEST(DiscResponder, DroppedDatagramsTellWhy) {
  const tstDiscDevice stDev = FactoryDevice();
  const tstDiscSender stLan = V4Sender("192.168.46.1");
  // Copies an encoded packet and overwrites a single byte, so each case breaks just one field.
  auto Patched = [](tstDiscPacket st, size_t nAt, uint8_t by) {
    std::vector<uint8_t> v = Bytes(st);
    v[nAt] = by;
    return v;
  };
  // A set-network packet cut to 60 bytes with its length field set to 52; 52 is 60 minus 8, the
  // same relation the 58-byte reply with length 50 shows below, so only the command's own need for
  // more bytes can reject it.
  std::vector<uint8_t> vCut = Bytes(SetV4("10.0.0.5", "255.255.255.0", "10.0.0.1"));
  vCut.resize(60);
  vCut[9] = 52;
  struct tstCase {
    const char *pszName;
    std::vector<uint8_t> vData;
    tstDiscSender stSender;
    std::string strMessage;
    teDiscReport eReport;
  };
  // Byte 5 is the family's low byte, so patching it to 0x04 turns 0x1003 into 0x1004; byte 11 is
  // the command's low byte. Only senders off the local link are reported with DISC_REPORT_LOG,
  // every other refusal is printed, and the unknown-command text ends in a line feed.
  const std::vector<tstCase> aCases = {
      {"another device's MAC", Bytes(Search(abyOtherMac)), stLan, "ReadKIROSearchv6v4: wrong MAC", DISC_REPORT_PRINT},
      {"family 0x1004", Patched(Search(abyAllMac), 5, 0x04), stLan, "ReadKIROSearchv6v4: no PAV/ZEB type pkt", DISC_REPORT_PRINT},
      {"wrong preamble", Patched(Search(abyAllMac), 0, 'k'), stLan, "ReadKIROSearchv6v4: wrong preamble", DISC_REPORT_PRINT},
      {"short", std::vector<uint8_t>{'K', 'I', 'R', 'O', 0x10, 0x03}, stLan, "ReadKIROSearchv6v4: short packet",
       DISC_REPORT_PRINT},
      {"set network cut short", vCut, stLan, "ReadKIROSearchv6v4: packet too short for command", DISC_REPORT_PRINT},
      {"unknown command", Patched(Search(abyAllMac), 11, 103), stLan, "ReadKIROSearchv6v4: unknown command 103\n",
       DISC_REPORT_PRINT},
      {"routed IPv4 sender", Bytes(Search(abyAllMac)), V4Sender("10.1.2.3"), "ReadKIROSearchv6v4: sender not on local link",
       DISC_REPORT_LOG},
      {"global IPv6 sender", Bytes(Search(abyAllMac, true)), V6Sender("2001:db8::7"), "ReadKIROSearchv6v4: sender not on local link",
       DISC_REPORT_LOG},
      {"IPv6 search over IPv4", Bytes(Search(abyAllMac, true)), stLan, "ReadKIROSearchv6v4: IP version of packet and sender differ", DISC_REPORT_PRINT},
      {"IPv4 search over IPv6", Bytes(Search(abyAllMac)), V6Sender("fe80::1"), "ReadKIROSearchv6v4: IP version of packet and sender differ",
       DISC_REPORT_PRINT},
  };
  // Every dropped datagram must return -1, leave no reply and say why.
  for (const tstCase &c : aCases) {
    const tstRun st = Handle(c.vData, c.stSender, stDev);
    EXPECT_EQ(st.nRet, -1) << c.pszName;
    EXPECT_EQ(st.stResult.eAction, DISC_ACT_DROP) << c.pszName;
    EXPECT_EQ(st.stResult.szMessage, c.strMessage) << c.pszName;
    EXPECT_EQ(st.stResult.eReport, c.eReport) << c.pszName;
    EXPECT_EQ(st.stResult.nReplyLen, 0u) << c.pszName;
  }
}

// The length field is not checked: a search or set-network with length 0,
// one smaller than its command or one beyond the datagram is handled as long
// as the bytes received hold what the command reads.
TEST(DiscResponder, LengthFieldIsNotChecked) {
  const tstDiscDevice stDev = FactoryDevice();
  const tstDiscSender stLan = V4Sender("192.168.46.1");
  struct tstCase {
    const char *pszName;
    std::vector<uint8_t> vData;
    uint16_t wLength;
    teDiscAction eAction;
  };
  // Only the 18 header and MAC bytes a search reads, with a length field of 50 that claims more.
  std::vector<uint8_t> vSearchBare = Bytes(Search(abyAllMac));
  vSearchBare.resize(18); // preamble, family, flags, length, command, MAC
  const std::vector<tstCase> aCases = {
      {"search, length 0", Bytes(Search(abyAllMac)), 0, DISC_ACT_REPLY},
      {"search, length 4", Bytes(Search(abyAllMac)), 4, DISC_ACT_REPLY},
      {"search, length 0xFFFF", Bytes(Search(abyAllMac)), 0xFFFF, DISC_ACT_REPLY},
      {"search of 18 bytes", vSearchBare, 50, DISC_ACT_REPLY},
      {"set network, length 0", Bytes(SetV4("10.0.0.5", "255.255.255.0", "10.0.0.1")), 0, DISC_ACT_SET_V4},
      {"set network, length 10", Bytes(SetV4("10.0.0.5", "255.255.255.0", "10.0.0.1")), 10, DISC_ACT_SET_V4},
  };
  // The loop takes each case by copy so it can write the length field in place: big-endian in
  // bytes 8 and 9, so 0xFFFF becomes 0xFF, 0xFF and 10 becomes 0x00, 0x0A.
  for (tstCase c : aCases) {
    c.vData[8] = static_cast<uint8_t>(c.wLength >> 8);
    c.vData[9] = static_cast<uint8_t>(c.wLength & 0xFF);
    const tstRun st = Handle(c.vData, stLan, stDev);
    EXPECT_EQ(st.nRet, 0) << c.pszName << ": " << st.stResult.szMessage;
    EXPECT_EQ(st.stResult.eAction, c.eAction) << c.pszName;
  }
}

TEST(DiscResponder, IPv4SearchOfFactoryDeviceGetsFullReply) {
  const tstDiscDevice stDev = FactoryDevice();
  // A search for every device and one for this MAC must give the same reply.
  for (const uint8_t *pbyMac : {abyAllMac, abyOwnMac}) {
    const tstRun st = Handle(Bytes(Search(pbyMac)), V4Sender("192.168.46.1"), stDev, true);
    ASSERT_EQ(st.nRet, 0);
    ASSERT_EQ(st.stResult.eAction, DISC_ACT_REPLY);
    // The 58-byte reply carries 50 in its length field and command 101, then the device MAC at
    // byte 12, the sender's IPv4 address at 30 to 33, the device's at 46 to 49 and the 8-byte
    // hardware code at 50.
    ASSERT_EQ(st.stResult.nReplyLen, 58u);
    const uint8_t *pby = st.stResult.abyReply;
    EXPECT_EQ((pby[8] << 8) | pby[9], 50);
    EXPECT_EQ((pby[10] << 8) | pby[11], 101);
    EXPECT_EQ(0, std::memcmp(pby + 12, abyOwnMac, 6));
    EXPECT_EQ(std::vector<uint8_t>(pby + 30, pby + 34), (std::vector<uint8_t>{192, 168, 46, 1}));
    EXPECT_EQ(std::vector<uint8_t>(pby + 46, pby + 50), (std::vector<uint8_t>{192, 168, 46, 46}));
    EXPECT_EQ(0, std::memcmp(pby + 50, abyHW, 8));
    // A session is open here, yet it is not cleared because the device still answers with
    // 192.168.46.46.
    EXPECT_TRUE(st.stResult.bAddHostRoute);
    EXPECT_FALSE(st.stResult.bClearSession); // still the factory address
  }
}

TEST(DiscResponder, SearchOverLimitedBroadcastFromAnotherSubnet) {
  const tstRun st = Handle(Bytes(Search(abyAllMac)), V4Sender("10.9.9.9", true), FactoryDevice());
  ASSERT_EQ(st.stResult.eAction, DISC_ACT_REPLY);
  EXPECT_EQ(std::vector<uint8_t>(st.stResult.abyReply + 30, st.stResult.abyReply + 34),
            (std::vector<uint8_t>{10, 9, 9, 9}));
  EXPECT_TRUE(st.stResult.bAddHostRoute);
}

TEST(DiscResponder, SearchAnsweredWithNewAddressEndsSession) {
  tstDiscDevice stDev = FactoryDevice();
  const uint8_t abyNew[4] = {10, 0, 0, 5}, abyMask[4] = {255, 255, 255, 0};
  std::memcpy(stDev.abyIPv4, abyNew, 4);
  std::memcpy(stDev.abyMaskV4, abyMask, 4);
  const tstRun st = Handle(Bytes(Search(abyAllMac)), V4Sender("10.0.0.1"), stDev, true);
  ASSERT_EQ(st.stResult.eAction, DISC_ACT_REPLY);
  EXPECT_EQ(std::vector<uint8_t>(st.stResult.abyReply + 46, st.stResult.abyReply + 50),
            (std::vector<uint8_t>{10, 0, 0, 5}));
  EXPECT_TRUE(st.stResult.bClearSession);

  // No address at all (DHCP pending): 0.0.0.0 in the reply, session kept.
  stDev.bHaveIPv4 = false;
  // Without an IPv4 address a unicast sender is not local, so this sender comes through the
  // limited broadcast.
  const tstRun st2 = Handle(Bytes(Search(abyAllMac)), V4Sender("10.0.0.1", true), stDev, true);
  ASSERT_EQ(st2.stResult.eAction, DISC_ACT_REPLY);
  EXPECT_EQ(std::vector<uint8_t>(st2.stResult.abyReply + 46, st2.stResult.abyReply + 50),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_FALSE(st2.stResult.bClearSession);
}

// The IPv6 reply sets the low bit of flag byte 7 and carries the sender's address at bytes 18 to
// 33 and the device's link-local address at 34 to 49; no host route is asked for.
TEST(DiscResponder, IPv6SearchRepliesWithLinkLocalAddress) {
  const tstDiscDevice stDev = FactoryDevice();
  const tstDiscSender stSender = V6Sender("fe80::99");
  const tstRun st = Handle(Bytes(Search(abyAllMac, true)), stSender, stDev);
  ASSERT_EQ(st.stResult.eAction, DISC_ACT_REPLY);
  const uint8_t *pby = st.stResult.abyReply;
  EXPECT_EQ(pby[7] & 1, 1);
  EXPECT_EQ(0, std::memcmp(pby + 18, stSender.abyAddr, 16));
  EXPECT_EQ(0, std::memcmp(pby + 34, stDev.abyLinkLocal, 16));
  EXPECT_FALSE(st.stResult.bAddHostRoute);
}

// The DHCP flag and the three addresses come back as settings text for the configuration, and the
// accepted change opens a session and is logged.
TEST(DiscResponder, IPv4SetNetworkGivesSettingsAndStartsSession) {
  const tstRun st =
      Handle(Bytes(SetV4("10.0.0.5", "255.255.255.0", "10.0.0.1", DISC_NET_DHCP_V4)), V4Sender("192.168.46.1"),
          FactoryDevice());
  ASSERT_EQ(st.nRet, 0);
  ASSERT_EQ(st.stResult.eAction, DISC_ACT_SET_V4);
  EXPECT_EQ(st.stResult.stNet.byDHCPv4, 1);
  EXPECT_STREQ(st.stResult.stNet.szIPv4, "10.0.0.5");
  EXPECT_STREQ(st.stResult.stNet.szMaskV4, "255.255.255.0");
  EXPECT_STREQ(st.stResult.stNet.szGatewayV4, "10.0.0.1");
  EXPECT_TRUE(st.stResult.bSetSession);
  EXPECT_STREQ(st.stResult.szMessage, "ReadKIROSearchv6v4 initial net config done IPv4");
  EXPECT_EQ(st.stResult.eReport, DISC_REPORT_LOG);
}

// With bInitialConf cleared the same packet is refused when no session is open and accepted when
// one is.
TEST(DiscResponder, SetNetworkOnlyInFactorySetupOrOpenSession) {
  tstDiscDevice stDev = FactoryDevice();
  stDev.bInitialConf = false;
  const std::vector<uint8_t> v = Bytes(SetV4("192.168.46.50", "255.255.0.0", "0.0.0.0"));
  const tstRun stRefused = Handle(v, V4Sender("192.168.46.1"), stDev, false);
  EXPECT_EQ(stRefused.nRet, -1);
  EXPECT_STREQ(stRefused.stResult.szMessage, "ReadKIROSearchv6v4: set network refused, not in initial config");
  const tstRun stInSession = Handle(v, V4Sender("192.168.46.1"), stDev, true);
  EXPECT_EQ(stInSession.stResult.eAction, DISC_ACT_SET_V4);
}

TEST(DiscResponder, StaticIPv4SettingsMustMakeAUsableInterface) {
  struct tstCase {
    const char *pszIp, *pszMask, *pszGw;
    uint8_t byFlags;
    bool bAccepted;
  };
  const tstCase aCases[] = {
      {"10.0.0.5", "255.255.255.0", "10.0.0.1", 0, true},
      {"10.0.0.5", "255.255.255.0", "0.0.0.0", 0, true},  // no gateway
      {"10.0.0.5", "255.255.255.254", "0.0.0.0", 0, true}, // point-to-point /31
      {"0.0.0.0", "255.255.255.0", "0.0.0.0", 0, false},
      {"0.0.0.0", "0.0.0.0", "0.0.0.0", DISC_NET_DHCP_V4, true}, // DHCP needs no address
      {"10.0.0.5", "255.0.255.0", "0.0.0.0", 0, false},          // not a mask
      {"10.0.0.5", "0.0.0.0", "0.0.0.0", 0, false},
      {"10.0.0.0", "255.255.255.0", "0.0.0.0", 0, false},   // network address
      {"10.0.0.255", "255.255.255.0", "0.0.0.0", 0, false}, // broadcast address
      {"224.0.0.5", "255.255.255.0", "0.0.0.0", 0, false},  // multicast
      {"127.0.0.5", "255.0.0.0", "0.0.0.0", 0, false},
      {"255.255.255.255", "255.255.255.0", "0.0.0.0", 0, false},
      {"10.0.0.5", "255.255.255.0", "10.0.1.1", 0, false}, // gateway off the subnet
      {"10.0.0.5", "255.255.255.0", "10.0.0.5", 0, false}, // gateway is the device
  };
  for (const tstCase &c : aCases) {
    const tstRun st = Handle(Bytes(SetV4(c.pszIp, c.pszMask, c.pszGw, c.byFlags)), V4Sender("192.168.46.1"),
                          FactoryDevice());
    EXPECT_EQ(st.stResult.eAction == DISC_ACT_SET_V4, c.bAccepted) << c.pszIp << "/" << c.pszMask << " gw " << c.pszGw;
    if (!c.bAccepted) {
      EXPECT_STREQ(st.stResult.szMessage, "ReadKIROSearchv6v4: set network refused, invalid address") << c.pszIp;
    }
  }
}

// Senders here are fe80::99; an accepted IPv6 change never opens a session in these cases.
TEST(DiscResponder, IPv6SetNetwork) {
  struct tstCase {
    const char *pszIp;
    uint8_t byPrefix;
    const char *pszGw;
    uint8_t byFlags;
    bool bAccepted;
    const char *pszIpText, *pszGwText;
  };
  // Prefix 0 is accepted only with the all-zero address; a static address needs a prefix from 1 to
  // 128. Multicast, loopback and IPv4-mapped addresses, and a multicast gateway, are refused.
  const tstCase aCases[] = {
      {"2001:db8::5", 64, "fe80::1", DISC_NET_DHCP_V6 | DISC_NET_AUTOCONF, true, "2001:db8::5", "fe80::1"},
      // No static address: the configuration's zero form, not "::".
      {"::", 0, "::", DISC_NET_AUTOCONF, true, "0::0", "0::0"},
      {"2001:db8::5", 0, "::", 0, false, nullptr, nullptr},
      {"2001:db8::5", 129, "::", 0, false, nullptr, nullptr},
      {"ff02::1", 64, "::", 0, false, nullptr, nullptr},
      {"::1", 128, "::", 0, false, nullptr, nullptr},
      {"::ffff:10.0.0.5", 96, "::", 0, false, nullptr, nullptr},
      {"2001:db8::5", 64, "ff02::2", 0, false, nullptr, nullptr},
  };
  for (const tstCase &c : aCases) {
    const tstRun st = Handle(Bytes(SetV6(c.pszIp, c.byPrefix, c.pszGw, c.byFlags)), V6Sender("fe80::99"),
                          FactoryDevice());
    // ASSERT stops at the first wrong verdict so the field checks below never read a refused
    // result.
    ASSERT_EQ(st.stResult.eAction == DISC_ACT_SET_V6, c.bAccepted) << c.pszIp << "/" << int(c.byPrefix);
    EXPECT_FALSE(st.stResult.bSetSession) << c.pszIp;
    if (!c.bAccepted)
      continue;
    EXPECT_STREQ(st.stResult.stNet.szIPv6, c.pszIpText);
    EXPECT_STREQ(st.stResult.stNet.szGatewayV6, c.pszGwText);
    EXPECT_EQ(st.stResult.stNet.byPrefixV6, c.byPrefix);
    EXPECT_EQ(st.stResult.stNet.byDHCPv6, (c.byFlags & DISC_NET_DHCP_V6) ? 1 : 0);
    EXPECT_EQ(st.stResult.stNet.byAutoconf, (c.byFlags & DISC_NET_AUTOCONF) ? 1 : 0);
    EXPECT_STREQ(st.stResult.szMessage, "ReadKIROSearchv6v4 initial net config done IPv6");
  }
}

// Local means inside the device's IPv4 subnet, sent to the limited broadcast, or in fe80::/10,
// which runs from fe80 to febf; without an IPv4 address only broadcast senders count.
TEST(DiscResponder, LocalLinkSenders) {
  const tstDiscDevice stDev = FactoryDevice();
  tstDiscDevice stNoAddr = stDev;
  stNoAddr.bHaveIPv4 = false;
  EXPECT_TRUE(DiscSenderIsLocal(V4Sender("192.168.1.1"), stDev)); // inside 192.168/16
  EXPECT_FALSE(DiscSenderIsLocal(V4Sender("192.169.1.1"), stDev));
  EXPECT_TRUE(DiscSenderIsLocal(V4Sender("8.8.8.8", true), stDev));
  EXPECT_FALSE(DiscSenderIsLocal(V4Sender("192.168.1.1"), stNoAddr));
  EXPECT_TRUE(DiscSenderIsLocal(V4Sender("192.168.1.1", true), stNoAddr));
  EXPECT_TRUE(DiscSenderIsLocal(V6Sender("fe80::1"), stDev));
  EXPECT_TRUE(DiscSenderIsLocal(V6Sender("febf::1"), stDev));
  EXPECT_FALSE(DiscSenderIsLocal(V6Sender("fec0::1"), stDev));
  EXPECT_FALSE(DiscSenderIsLocal(V6Sender("2001:db8::1"), stDev));
}

// The MAC is six dot-separated hex groups; a group may have one digit, and 100 does not fit a
// byte. "no info" stands for a missing address, and the link-local text may carry a /64 suffix.
TEST(DiscResponder, DeviceFromNetworkDataTexts) {
  tstDiscDevice st;
  ASSERT_TRUE(DiscDeviceFromTexts("00.1b.2c.3d.4e.5f", "192.168.46.46", "255.255.0.0", "fe80::1/64", &st));
  EXPECT_EQ(0, std::memcmp(st.abyMac, abyOwnMac, 6));
  EXPECT_TRUE(st.bHaveIPv4);
  EXPECT_EQ(st.abyMaskV4[1], 255);
  EXPECT_EQ(st.abyMaskV4[2], 0);
  EXPECT_TRUE(st.bHaveLinkLocal);
  EXPECT_EQ(st.abyLinkLocal[15], 1);
  ASSERT_TRUE(DiscDeviceFromTexts("0.1b.2c.3d.4e.5f", "no info", "no info", "no info", &st));
  EXPECT_FALSE(st.bHaveIPv4);
  EXPECT_FALSE(st.bHaveLinkLocal);
  for (const char *psz : {"no info", "00.1b.2c.3d.4e", "00.1b.2c.3d.4e.5f.60", "00.1b.2c.3d.4e.100"})
    EXPECT_FALSE(DiscDeviceFromTexts(psz, "192.168.46.46", "255.255.0.0", "no info", &st)) << psz;
}
