// The set-up tool's command line becomes the datagram the responder reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discresponder.h"
#include "setupargs.h"

namespace {

// vArgs is taken by value so the argv pointers into its strings live through the call; the program
// name goes first as in a real argv.
bool Parse(std::vector<std::string> vArgs, tstSetupArgs *pst, std::string *pstrError) {
  vArgs.insert(vArgs.begin(), "zebsetup");
  std::vector<char *> vPtr;
  for (std::string &s : vArgs)
    vPtr.push_back(s.data());
  return ParseSetupArgs(static_cast<int>(vPtr.size()), vPtr.data(), pst, pstrError);
}

// A factory device with an IPv4 address and no link-local address, so set-network is allowed
// without a session.
tstDiscDevice Device() {
  tstDiscDevice st{};
  const uint8_t abyMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, abyIp[4] = {192, 168, 46, 46},
                abyMask[4] = {255, 255, 0, 0};
  std::memcpy(st.abyMac, abyMac, 6);
  std::memcpy(st.abyIPv4, abyIp, 4);
  std::memcpy(st.abyMaskV4, abyMask, 4);
  st.bHaveIPv4 = true;
  st.bInitialConf = true;
  return st;
}

// Encodes the parsed packet and hands it to the responder as an fe80:: sender or as an IPv4 sender
// to the limited broadcast, both of which are local; the return value is not checked, only the
// action.
tstDiscResult Respond(const tstSetupArgs &stArgs, bool bIPv6Sender) {
  uint8_t aby[DISC_FRAME_MAX];
  const size_t n = DiscEncodePacket(stArgs.stPacket, aby, sizeof(aby));
  tstDiscSender stSender{};
  stSender.bIPv4 = !bIPv6Sender;
  if (bIPv6Sender) {
    stSender.abyAddr[0] = 0xFE;
    stSender.abyAddr[1] = 0x80;
  } else {
    stSender.bToLimitedBroadcast = true;
  }
  static tstDiscResult st;
  DiscHandleDatagram(aby, n, stSender, Device(), false, &st);
  return st;
}

} // namespace

// The MAC is accepted with colons, as bare hex and in either case; --dhcp and --dhcp6 set the
// matching DHCP bytes.
TEST(SetupArgs, CommandsReachTheResponderAsMeant) {
  tstSetupArgs st;
  std::string strError;
  ASSERT_TRUE(Parse({"search", "--iface", "lan0"}, &st, &strError)) << strError;
  EXPECT_EQ(st.strIface, "lan0");
  EXPECT_EQ(Respond(st, false).eAction, DISC_ACT_REPLY);

  ASSERT_TRUE(Parse({"search", "--v6", "--timeout", "500"}, &st, &strError)) << strError;
  EXPECT_EQ(st.nTimeoutMs, 500);
  EXPECT_EQ(Respond(st, true).eAction, DISC_ACT_REPLY);

  ASSERT_TRUE(Parse({"set", "00:1b:2c:3d:4e:5f", "--ip", "10.0.0.5", "--mask", "255.255.255.0", "--gw", "10.0.0.1"},
                    &st, &strError))
      << strError;
  tstDiscResult stRes = Respond(st, false);
  ASSERT_EQ(stRes.eAction, DISC_ACT_SET_V4);
  EXPECT_STREQ(stRes.stNet.szIPv4, "10.0.0.5");
  EXPECT_STREQ(stRes.stNet.szGatewayV4, "10.0.0.1");
  EXPECT_EQ(stRes.stNet.byDHCPv4, 0);

  ASSERT_TRUE(Parse({"set", "001b2c3d4e5f", "--dhcp"}, &st, &strError)) << strError;
  stRes = Respond(st, false);
  ASSERT_EQ(stRes.eAction, DISC_ACT_SET_V4);
  EXPECT_EQ(stRes.stNet.byDHCPv4, 1);

  ASSERT_TRUE(Parse({"set", "00:1B:2C:3D:4E:5F", "--v6", "--ip6", "2001:db8::5/64", "--gw6", "fe80::1", "--dhcp6"},
                    &st, &strError))
      << strError;
  stRes = Respond(st, true);
  ASSERT_EQ(stRes.eAction, DISC_ACT_SET_V6);
  EXPECT_STREQ(stRes.stNet.szIPv6, "2001:db8::5");
  EXPECT_EQ(stRes.stNet.byPrefixV6, 64);
  EXPECT_EQ(stRes.stNet.byDHCPv6, 1);
}

// Each refusal must also give an error text: a missing mask or prefix, a value out of range, --ip
// with --v6, --dhcp6 without --v6, a zero timeout, an option that does not fit search, and an
// unknown option.
TEST(SetupArgs, BadCommandLinesAreRefused) {
  const std::vector<std::vector<std::string>> aCases = {
      {},
      {"scan"},
      {"set"},
      {"set", "00:1B:2C:3D:4E"},
      {"set", "00:1B:2C:3D:4E:5F"},
      {"set", "00:1B:2C:3D:4E:5F", "--ip", "10.0.0.5"},
      {"set", "00:1B:2C:3D:4E:5F", "--ip", "10.0.0.256", "--mask", "255.0.0.0"},
      {"set", "00:1B:2C:3D:4E:5F", "--ip", "10.0.0.5", "--mask"},
      {"set", "00:1B:2C:3D:4E:5F", "--v6", "--ip6", "2001:db8::5"},
      {"set", "00:1B:2C:3D:4E:5F", "--v6", "--ip6", "2001:db8::5/129"},
      {"set", "00:1B:2C:3D:4E:5F", "--v6", "--ip", "10.0.0.5", "--mask", "255.0.0.0"},
      {"set", "00:1B:2C:3D:4E:5F", "--dhcp6"},
      {"search", "--timeout", "0"},
      {"search", "--ip", "10.0.0.5"},
      {"search", "--bogus"},
  };
  for (const auto &vArgs : aCases) {
    tstSetupArgs st;
    std::string strError;
    std::string strLine;
    for (const auto &s : vArgs)
      strLine += s + " ";
    EXPECT_FALSE(Parse(vArgs, &st, &strError)) << strLine;
    EXPECT_FALSE(strError.empty()) << strLine;
  }
}
