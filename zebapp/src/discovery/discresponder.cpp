/*
 * What a discovery datagram means for this device. The packet is checked
 * field by field in the order of its layout; a set-network command is only
 * taken from the local link, while the device is in its factory set-up or a
 * discovery session is open, and with addresses that make a usable
 * interface configuration.
 */
#include "discresponder.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "validate.h"

namespace {

// Compared with the device's own IPv4 address when a search is answered, to tell the factory
// address from a newly set one.
const uint8_t abyFactoryIPv4[4] = {192, 168, 46, 46};

void SetMessage(tstDiscResult *pst, teDiscReport eReport, const char *pszText) {
  pst->eReport = eReport;
  std::snprintf(pst->szMessage, sizeof(pst->szMessage), "%s", pszText);
}

// Every refusal passes through here: the action becomes DROP, the text index is kept for rate
// limiting on the socket side, and the fixed text becomes the message; the -1 is handed straight
// back.
int Drop(tstDiscResult *pst, teDiscReport eReport, teDiscText eText) {
  pst->eAction = DISC_ACT_DROP;
  pst->nText = eText;
  SetMessage(pst, eReport, apszDiscTexts[eText]);
  return -1;
}

// Big-endian: {192, 168, 46, 46} becomes 0xC0A82E2E, so masks and subnets can be compared with
// plain integer operations.
uint32_t IPv4Value(const uint8_t *pby) {
  return (static_cast<uint32_t>(pby[0]) << 24) | (static_cast<uint32_t>(pby[1]) << 16) |
         (static_cast<uint32_t>(pby[2]) << 8) | pby[3];
}

bool IsZero(const uint8_t *pby, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (pby[i] != 0)
      return false;
  return true;
}

void FormatIPv4(const uint8_t *pby, char *pszOut) {
  std::snprintf(pszOut, DISC_TEXT_LEN, "%i.%i.%i.%i", pby[0], pby[1], pby[2], pby[3]);
}

/* The all-zero address in the configuration's own spelling, so that the
 * network set-up recognises it as "no address". */
void FormatIPv6(const uint8_t *pby, char *pszOut) {
  // A failing inet_ntop also falls back to the zero spelling, so the text field is always filled.
  if (IsZero(pby, 16) || inet_ntop(AF_INET6, pby, pszOut, DISC_TEXT_LEN) == nullptr)
    std::snprintf(pszOut, DISC_TEXT_LEN, "0::0");
}

bool IsContiguousMask(uint32_t lMask) { return lMask != 0 && ((~lMask + 1) & ~lMask) == 0; }

/* A unicast host address usable on an interface. */
bool IsUsableIPv4Host(uint32_t lAddr) {
  // Refuses 0.x.x.x, 127.x.x.x and every address whose first byte is 224 or above.
  const uint32_t lFirst = lAddr >> 24;
  return lFirst != 0 && lFirst != 127 && lFirst < 224;
}

bool IsValidStaticIPv4(const tstDiscNetSettings &stNet, const tstDiscPacket &stPkt) {
  char sz[DISC_TEXT_LEN];
  // The texts are checked first; with DHCP on that is all, and the numeric checks below apply only
  // to a static address.
  for (const char *psz : {stNet.szIPv4, stNet.szMaskV4, stNet.szGatewayV4}) {
    std::snprintf(sz, sizeof(sz), "%s", psz);
    if (CheckIPV4AdrType(sz) != 1)
      return false;
  }
  if (stNet.byDHCPv4)
    return true;
  const uint32_t lAddr = IPv4Value(DiscGetIPv4(stPkt.abyPeer));
  const uint32_t lMask = IPv4Value(stPkt.abyMask);
  const uint32_t lGw = IPv4Value(DiscGetIPv4(stPkt.abyGateway));
  if (!IsUsableIPv4Host(lAddr) || !IsContiguousMask(lMask))
    return false;
  const bool bHasHostPart = (~lMask) > 1; /* /31 and /32 have no network and broadcast address */
  if (bHasHostPart && ((lAddr & ~lMask) == 0 || (lAddr & ~lMask) == ~lMask))
    return false;
  // A zero gateway means no gateway and is accepted.
  if (lGw == 0)
    return true;
  // The gateway must differ from the address and lie in the same subnet, and by the final test
  // must not be that subnet's network or broadcast address.
  if (lGw == lAddr || (lGw & lMask) != (lAddr & lMask))
    return false;
  return !(bHasHostPart && ((lGw & ~lMask) == 0 || (lGw & ~lMask) == ~lMask));
}

/* Multicast, loopback, unspecified and IPv4-mapped addresses cannot be an
 * interface's address or gateway. */
bool IsUsableIPv6Unicast(const uint8_t *pby) {
  static const uint8_t abyLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t abyMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return pby[0] != 0xFF && !IsZero(pby, 16) && std::memcmp(pby, abyLoop, 16) != 0 &&
         std::memcmp(pby, abyMapped, 12) != 0;
}

bool IsValidIPv6(const tstDiscNetSettings &stNet, const tstDiscPacket &stPkt) {
  // An all-zero address means no static IPv6 address; then only the gateway is checked.
  if (!IsZero(stPkt.abyPeer, 16)) {
    // The prefix comes from the last byte of the mask field, so 0 and values above 128 are
    // refused.
    if (!IsUsableIPv6Unicast(stPkt.abyPeer) || stNet.byPrefixV6 < 1 || stNet.byPrefixV6 > 128)
      return false;
    char sz[DISC_TEXT_LEN];
    unsigned char byPrefix = 0;
    std::snprintf(sz, sizeof(sz), "%s", stNet.szIPv6);
    if (CheckIPV6AdrType(sz, false, &byPrefix) != 1)
      return false;
  }
  return IsZero(stPkt.abyGateway, 16) || IsUsableIPv6Unicast(stPkt.abyGateway);
}

int HandleSearch(const tstDiscPacket &stPkt, const tstDiscSender &stSender, const tstDiscDevice &stDevice,
                 tstDiscResult *pst) {
  // The flag must match how the datagram arrived: an IPv6-flagged search from an IPv4 peer, or an
  // IPv4 one from an IPv6 peer, is dropped.
  const bool bIPv6 = (stPkt.wFlags & DISC_FLAG_IPV6) != 0;
  if (bIPv6 == stSender.bIPv4)
    return Drop(pst, DISC_REPORT_PRINT, DT_VARIANT);
  tstDiscPacket stReply;
  std::memset(&stReply, 0, sizeof(stReply));
  // Only the IPv6 bit of the request's flags is echoed back.
  stReply.wFlags = stPkt.wFlags & DISC_FLAG_IPV6;
  stReply.wCommand = DISC_CMD_SEARCH_REPLY;
  std::memcpy(stReply.abyMac, stDevice.abyMac, 6);
  std::memcpy(stReply.abyHWCode, stDevice.abyHWCode, 8);
  if (bIPv6) {
    // The peer field echoes the sender's address; the device field stays zero when eth0 has no
    // link-local address.
    std::memcpy(stReply.abyPeer, stSender.abyAddr, 16);
    if (stDevice.bHaveLinkLocal)
      std::memcpy(stReply.abyDevice, stDevice.abyLinkLocal, 16);
  } else {
    // The mapped prefix is cleared, so the field holds the sender's IPv4 in its last four bytes
    // with zeros before it, the form DiscSetIPv4 writes.
    std::memcpy(stReply.abyPeer, stSender.abyAddr, 16);
    std::memset(stReply.abyPeer, 0, 12);
    static const uint8_t abyNone[4] = {0, 0, 0, 0};
    const uint8_t *pbyOwn = stDevice.bHaveIPv4 ? stDevice.abyIPv4 : abyNone;
    // Without an IPv4 address of its own, the device field reads 0.0.0.0.
    DiscSetIPv4(stReply.abyDevice, pbyOwn);
    pst->bAddHostRoute = true;
    /* A search answered with the new address ends the discovery session. */
    if (!IsZero(pbyOwn, 4) && std::memcmp(pbyOwn, abyFactoryIPv4, 4) != 0)
      pst->bClearSession = true;
  }
  std::memset(pst->abyReply, 0, sizeof(pst->abyReply));
  // A search reply encodes to its 58-byte frame, which fits the 1024-byte reply buffer.
  pst->nReplyLen = DiscEncodePacket(stReply, pst->abyReply, sizeof(pst->abyReply));
  pst->eAction = DISC_ACT_REPLY;
  return 0;
}

int HandleSetNetwork(const tstDiscPacket &stPkt, const tstDiscDevice &stDevice, bool bSession,
                     tstDiscResult *pst) {
  // Outside the factory set-up, only an open discovery session allows a change.
  if (!stDevice.bInitialConf && !bSession)
    return Drop(pst, DISC_REPORT_LOG, DT_NOT_INITIAL);
  tstDiscNetSettings &stNet = pst->stNet;
  // The IPv6 variant writes only the IPv6 settings and, unlike the IPv4 one, does not open a
  // session.
  if (stPkt.wFlags & DISC_FLAG_IPV6) {
    stNet.byDHCPv6 = (stPkt.byNetFlags & DISC_NET_DHCP_V6) ? 1 : 0;
    stNet.byAutoconf = (stPkt.byNetFlags & DISC_NET_AUTOCONF) ? 1 : 0;
    FormatIPv6(stPkt.abyPeer, stNet.szIPv6);
    stNet.byPrefixV6 = stPkt.abyMask[3];
    FormatIPv6(stPkt.abyGateway, stNet.szGatewayV6);
    if (!IsValidIPv6(stNet, stPkt))
      return Drop(pst, DISC_REPORT_LOG, DT_BAD_ADDRESS);
    pst->eAction = DISC_ACT_SET_V6;
    pst->nText = DT_DONE_V6;
    SetMessage(pst, DISC_REPORT_LOG, apszDiscTexts[DT_DONE_V6]);
    return 0;
  }
  // Only the DHCPv4 bit is read in the IPv4 variant; the other flag bits are ignored.
  stNet.byDHCPv4 = (stPkt.byNetFlags & DISC_NET_DHCP_V4) ? 1 : 0;
  FormatIPv4(DiscGetIPv4(stPkt.abyPeer), stNet.szIPv4);
  FormatIPv4(stPkt.abyMask, stNet.szMaskV4);
  FormatIPv4(DiscGetIPv4(stPkt.abyGateway), stNet.szGatewayV4);
  if (!IsValidStaticIPv4(stNet, stPkt))
    return Drop(pst, DISC_REPORT_LOG, DT_BAD_ADDRESS);
  // A successful IPv4 change opens a session, so further set-network commands are accepted even
  // after the device has left its factory address.
  pst->bSetSession = true;
  pst->eAction = DISC_ACT_SET_V4;
  pst->nText = DT_DONE_V4;
  SetMessage(pst, DISC_REPORT_LOG, apszDiscTexts[DT_DONE_V4]);
  return 0;
}

} // namespace

bool DiscSenderIsLocal(const tstDiscSender &stSender, const tstDiscDevice &stDevice) {
  if (!stSender.bIPv4)
    return stSender.abyAddr[0] == 0xFE && (stSender.abyAddr[1] & 0xC0) == 0x80;
  // A limited-broadcast datagram counts as local even when eth0 has no IPv4 address.
  if (stSender.bToLimitedBroadcast)
    return true;
  if (!stDevice.bHaveIPv4)
    return false;
  const uint32_t lMask = IPv4Value(stDevice.abyMaskV4);
  return (IPv4Value(stSender.abyAddr + 12) & lMask) == (IPv4Value(stDevice.abyIPv4) & lMask);
}

int DiscHandleDatagram(const uint8_t *pbyData, size_t nLen, const tstDiscSender &stSender,
                       const tstDiscDevice &stDevice, bool bSession, tstDiscResult *pstResult) {
  // Clearing first leaves every flag false and the reply empty unless a handler sets them.
  std::memset(pstResult, 0, sizeof(*pstResult));
  pstResult->eAction = DISC_ACT_DROP;
  tstDiscPacket stPkt;
  switch (DiscDecodePacket(pbyData, nLen, &stPkt)) {
  case DISC_DECODE_SHORT:
    return Drop(pstResult, DISC_REPORT_PRINT, DT_SHORT);
  case DISC_DECODE_PREAMBLE:
    return Drop(pstResult, DISC_REPORT_PRINT, DT_PREAMBLE);
  case DISC_DECODE_FAMILY:
    return Drop(pstResult, DISC_REPORT_PRINT, DT_FAMILY);
  case DISC_DECODE_OK:
    break;
  }
  // Accepted only when addressed to this device's MAC or to the broadcast MAC.
  if (std::memcmp(stPkt.abyMac, stDevice.abyMac, 6) != 0 && !DiscIsBroadcastMac(stPkt.abyMac))
    return Drop(pstResult, DISC_REPORT_PRINT, DT_WRONG_MAC);
  // A sender off the local link goes to the log rather than to standard output.
  if (!DiscSenderIsLocal(stSender, stDevice))
    return Drop(pstResult, DISC_REPORT_LOG, DT_NOT_LOCAL);
  pstResult->bIPv4Variant = (stPkt.wFlags & DISC_FLAG_IPV6) == 0;

  /* A command is handled only when the bytes received hold every field it
   * reads. */
  const size_t nMin = DiscMinLen(stPkt.wCommand);
  // Only the two handled commands get the length check; with the table's values a search needs 18
  // bytes and a set-network 74.
  if (stPkt.wCommand == DISC_CMD_SEARCH || stPkt.wCommand == DISC_CMD_SET_NETWORK) {
    if (nLen < nMin)
      return Drop(pstResult, DISC_REPORT_PRINT, DT_CMD_SHORT);
  }
  if (stPkt.wCommand == DISC_CMD_SEARCH)
    return HandleSearch(stPkt, stSender, stDevice, pstResult);
  if (stPkt.wCommand == DISC_CMD_SET_NETWORK)
    return HandleSetNetwork(stPkt, stDevice, bSession, pstResult);
  // Any other command, a received search reply among them, is dropped; its text is a format that
  // takes the command number.
  pstResult->eAction = DISC_ACT_DROP;
  pstResult->eReport = DISC_REPORT_PRINT;
  pstResult->nText = DT_UNKNOWN_CMD;
  std::snprintf(pstResult->szMessage, sizeof(pstResult->szMessage), apszDiscTexts[DT_UNKNOWN_CMD],
                static_cast<int>(stPkt.wCommand));
  return -1;
}
