// The datagram layout: writing and reading through the field table, and the
// refusal of datagrams that are short, claim more than they hold or are not
// ours.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "discpacket.h"

namespace {

// The buffer has room for the largest datagram and is cut to the count the encoder returns; 0
// means nothing was written.
std::vector<uint8_t> Encode(const tstDiscPacket &st) {
  std::vector<uint8_t> v(DISC_MAX_DATAGRAM);
  v.resize(DiscEncodePacket(st, v.data(), v.size()));
  return v;
}

tstDiscPacket SetNetwork() {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SET_NETWORK;
  const uint8_t abyMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::memcpy(st.abyMac, abyMac, 6);
  const uint8_t abyIp[4] = {10, 0, 0, 5}, abyGw[4] = {10, 0, 0, 1};
  DiscSetIPv4(st.abyPeer, abyIp);
  DiscSetIPv4(st.abyGateway, abyGw);
  const uint8_t abyMask[4] = {255, 255, 255, 0};
  std::memcpy(st.abyMask, abyMask, 4);
  st.byNetFlags = DISC_NET_DHCP_V4;
  return st;
}

} // namespace

TEST(DiscPacket, SetNetworkBytesSitWhereTheLayoutSays) {
  const std::vector<uint8_t> v = Encode(SetNetwork());
  // 74 bytes in all: the length field at bytes 8–9 reads 66, which is 74 − 8.
  ASSERT_EQ(v.size(), 74u);
  EXPECT_EQ(0, std::memcmp(v.data(), "KIRO", 4));
  // Bytes 4–5 hold 0x1003; the decode test below patches byte 5 to get 0x1004.
  EXPECT_EQ(v[4], 0x10);
  EXPECT_EQ(v[5], 0x03);
  EXPECT_EQ((v[8] << 8) | v[9], 66); // bytes after the first 8
  EXPECT_EQ((v[10] << 8) | v[11], 102);
  // The MAC takes bytes 12–17.
  EXPECT_EQ(v[12], 0x00);
  EXPECT_EQ(v[17], 0x5F);
  // DiscSetIPv4 puts the four bytes at the end of a 16-byte field: the peer spans 18–33, so 30–33
  // hold the address.
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + 30, v.begin() + 34), (std::vector<uint8_t>{10, 0, 0, 5}));
  EXPECT_EQ(v[53], DISC_NET_DHCP_V4);
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + 54, v.begin() + 58), (std::vector<uint8_t>{255, 255, 255, 0}));
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + 70, v.begin() + 74), (std::vector<uint8_t>{10, 0, 0, 1}));
  // 18, 29, 58 and 69 lie in the leading parts of the peer and gateway fields; 34 and 52 lie
  // between fields.
  for (int i : {18, 29, 34, 52, 58, 69})
    EXPECT_EQ(v[i], 0) << "byte " << i;
}

TEST(DiscPacket, SearchReplyIs58BytesWithLength50AndRoundTrips) {
  tstDiscPacket st{};
  st.wCommand = DISC_CMD_SEARCH_REPLY;
  st.wFlags = DISC_FLAG_IPV6;
  for (int i = 0; i < 16; ++i)
    st.abyDevice[i] = static_cast<uint8_t>(0xA0 + i);
  for (int i = 0; i < 8; ++i)
    st.abyHWCode[i] = static_cast<uint8_t>(i + 1);
  const std::vector<uint8_t> v = Encode(st);
  // The reply is 58 bytes with length 50, which is 58 − 8.
  ASSERT_EQ(v.size(), DISC_REPLY_LEN);
  EXPECT_EQ((v[8] << 8) | v[9], 50);
  // The hardware code fills bytes 50–57, so its first byte (1) and last byte (8) end the datagram.
  EXPECT_EQ(v[50], 1);
  EXPECT_EQ(v[57], 8);
  tstDiscPacket stBack;
  ASSERT_EQ(DiscDecodePacket(v.data(), v.size(), &stBack), DISC_DECODE_OK);
  EXPECT_EQ(stBack.wFlags, DISC_FLAG_IPV6);
  EXPECT_EQ(0, std::memcmp(stBack.abyDevice, st.abyDevice, 16));
  EXPECT_EQ(0, std::memcmp(stBack.abyHWCode, st.abyHWCode, 8));
}

TEST(DiscPacket, DecodeRefusesWhatIsNotAWholeDatagramOfOurs) {
  const std::vector<uint8_t> vGood = Encode(SetNetwork());
  struct tstCase {
    const char *pszName;
    size_t nLen;
    int nPatchAt;
    uint8_t byPatch;
    teDiscDecode eExpect;
  };
  // Anything under 18 bytes is short because the MAC ends at byte 17. The preamble and family are
  // checked, and every other field may be missing.
  const tstCase aCases[] = {
      {"empty", 0, -1, 0, DISC_DECODE_SHORT},
      {"header only", 8, -1, 0, DISC_DECODE_SHORT},
      {"MAC cut off", 17, -1, 0, DISC_DECODE_SHORT},
      {"preamble", 74, 3, 'A', DISC_DECODE_PREAMBLE},
      {"family 0x1004", 74, 5, 0x04, DISC_DECODE_FAMILY},
      // The length field is not checked: only what was received counts.
      {"length beyond the datagram", 74, 9, 67, DISC_DECODE_OK},
      {"length high byte", 74, 8, 0x01, DISC_DECODE_OK},
      {"length below the MAC", 74, 9, 9, DISC_DECODE_OK},
      {"length 0", 74, 9, 0, DISC_DECODE_OK},
      {"cut datagram, full length field", 40, -1, 0, DISC_DECODE_OK},
      {"MAC complete, nothing more", 18, -1, 0, DISC_DECODE_OK},
      {"whole", 74, -1, 0, DISC_DECODE_OK},
  };
  for (const tstCase &c : aCases) {
    // The datagram lives in a buffer of exactly its length, so that a read
    // past its end shows under the sanitizers.
    std::vector<uint8_t> v(vGood.begin(), vGood.begin() + static_cast<long>(c.nLen));
    if (c.nPatchAt >= 0)
      v[static_cast<size_t>(c.nPatchAt)] = c.byPatch;
    tstDiscPacket st;
    EXPECT_EQ(DiscDecodePacket(v.data(), v.size(), &st), c.eExpect) << c.pszName;
  }
}

// Fields are read from the bytes received, whatever the length field says;
// fields beyond the datagram's end read as zero.
TEST(DiscPacket, FieldsAreReadFromTheBytesReceived) {
  const std::vector<uint8_t> vWhole = Encode(SetNetwork());
  std::vector<uint8_t> v = vWhole;
  // The length field is set to 0, yet the mask and gateway are still read from the bytes present.
  v[8] = 0;
  v[9] = 0; // length 0
  tstDiscPacket st;
  ASSERT_EQ(DiscDecodePacket(v.data(), v.size(), &st), DISC_DECODE_OK);
  EXPECT_EQ(st.wLength, 0);
  EXPECT_EQ(st.abyMask[0], 255);
  // All 16 gateway bytes from offset 58 match the encoded datagram.
  EXPECT_EQ(0, std::memcmp(st.abyGateway, vWhole.data() + 58, 16));
  // Cut after the mask: the gateway is not there and reads as zero.
  std::vector<uint8_t> vCut(vWhole.begin(), vWhole.begin() + 58);
  ASSERT_EQ(DiscDecodePacket(vCut.data(), vCut.size(), &st), DISC_DECODE_OK);
  // wLength keeps the header's 66 even though only 58 bytes arrived.
  EXPECT_EQ(st.wLength, 66);
  EXPECT_EQ(st.abyMask[0], 255);
  EXPECT_EQ(std::vector<uint8_t>(st.abyGateway, st.abyGateway + 16), std::vector<uint8_t>(16, 0));
}

TEST(DiscPacket, MacTexts) {
  struct tstCase {
    const char *pszText;
    bool bOk;
  };
  // Colon, dash, dot or no separator are accepted. Five or seven octets, mixed separators, a
  // non-hex digit and the empty text are refused.
  const tstCase aCases[] = {{"00:1B:2C:3D:4E:5F", true}, {"00-1b-2c-3d-4e-5f", true}, {"00.1b.2c.3d.4e.5f", true},
                            {"001b2c3d4e5f", true},      {"00:1B:2C:3D:4E", false},   {"00:1B-2C:3D:4E:5F", false},
                            {"00:1B:2C:3D:4E:5G", false}, {"", false},                {"001b2c3d4e5f00", false}};
  for (const tstCase &c : aCases) {
    uint8_t aby[6] = {};
    EXPECT_EQ(DiscParseMac(c.pszText, aby), c.bOk) << c.pszText;
    if (c.bOk) {
      // 17 characters plus the terminating zero.
      char sz[18];
      DiscFormatMac(aby, sz);
      EXPECT_STREQ(sz, "00:1B:2C:3D:4E:5F");
    }
  }
}

TEST(DiscPacket, UnknownCommandIsNotWritten) {
  tstDiscPacket st{};
  st.wCommand = 103;
  uint8_t aby[DISC_FRAME_MAX];
  EXPECT_EQ(DiscEncodePacket(st, aby, sizeof(aby)), 0u);
  st.wCommand = DISC_CMD_SET_NETWORK;
  // 73 bytes is one short of the 74 a SET_NETWORK datagram needs, so nothing is written.
  EXPECT_EQ(DiscEncodePacket(st, aby, 73), 0u);
}
