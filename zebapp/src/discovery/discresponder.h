/*
 * The decision part of the discovery responder: what a received datagram
 * means for this device, without sockets, files or the shared buffer. The
 * socket side (ReadKIROSearchv6v4) receives, asks this, and carries out the
 * answer.
 */
#ifndef DISCRESPONDER_H
#define DISCRESPONDER_H

#include <cstddef>
#include <cstdint>

#include "discpacket.h"

/* The device as the responder sees it (eth0 and the product data). */
struct tstDiscDevice {
  uint8_t abyMac[6];
  bool bHaveIPv4;
  uint8_t abyIPv4[4];
  uint8_t abyMaskV4[4];
  bool bHaveLinkLocal;
  uint8_t abyLinkLocal[16];
  uint8_t abyHWCode[8];
  /* The applied network configuration is the factory one. */
  bool bInitialConf;
};

/* Where a datagram came from and where it was sent to. */
struct tstDiscSender {
  bool bIPv4;              /* an IPv4 peer (arrived as a mapped address) */
  uint8_t abyAddr[16];     /* IPv6 address, or the IPv4 address in bytes 12..15 */
  bool bToLimitedBroadcast; /* IPv4 destination 255.255.255.255 */
};

enum teDiscAction {
  DISC_ACT_DROP,     /* nothing to do; pszMessage tells why */
  DISC_ACT_REPLY,    /* send abyReply (nReplyLen bytes) to the sender */
  DISC_ACT_SET_V4,   /* write the IPv4 settings below */
  DISC_ACT_SET_V6,   /* write the IPv6 settings below */
};

/* Address texts for the shared buffer (the fields are 64 bytes wide). */
inline constexpr int DISC_TEXT_LEN = 64;

struct tstDiscNetSettings {
  uint8_t byDHCPv4;
  char szIPv4[DISC_TEXT_LEN];
  char szMaskV4[DISC_TEXT_LEN];
  char szGatewayV4[DISC_TEXT_LEN];
  uint8_t byDHCPv6;
  uint8_t byAutoconf;
  char szIPv6[DISC_TEXT_LEN];
  uint8_t byPrefixV6;
  char szGatewayV6[DISC_TEXT_LEN];
};

/* How a message is reported: printed on standard output as the responder's
 * own diagnostics, or as an error line in the daemon log. */
enum teDiscReport { DISC_REPORT_NONE, DISC_REPORT_PRINT, DISC_REPORT_LOG };

struct tstDiscResult {
  teDiscAction eAction;
  teDiscReport eReport;
  int nText; /* the teDiscText of the message */
  char szMessage[128];
  uint8_t abyReply[DISC_MAX_DATAGRAM];
  size_t nReplyLen;
  bool bIPv4Variant;  /* the request's flags bit 0 was clear */
  bool bAddHostRoute; /* an IPv4 reply: route to the sender while sending */
  bool bClearSession;
  bool bSetSession;
  tstDiscNetSettings stNet;
};

/* Decides what the datagram (nLen bytes) means. bSession: a discovery
 * session is active. Returns 0 for a handled command (reply or settings),
 * -1 for a dropped datagram. */
int DiscHandleDatagram(const uint8_t *pbyData, size_t nLen, const tstDiscSender &stSender,
                       const tstDiscDevice &stDevice, bool bSession, tstDiscResult *pstResult);

/* Whether a sender is on the local link: an IPv6 link-local address, an IPv4
 * address in eth0's own subnet, or a datagram sent to the IPv4 limited
 * broadcast (never routed). */
bool DiscSenderIsLocal(const tstDiscSender &stSender, const tstDiscDevice &stDevice);

/* Texts of the responder, one table for code and tests. */
enum teDiscText {
  DT_SCANF,
  DT_PREAMBLE,
  DT_FAMILY,
  DT_WRONG_MAC,
  DT_UNKNOWN_CMD,
  DT_DONE_V6,
  DT_DONE_V4,
  DT_SHORT,
  DT_CMD_SHORT,
  DT_NOT_LOCAL,
  DT_NOT_INITIAL,
  DT_BAD_ADDRESS,
  DT_VARIANT,
  DT_RECV,
  DT_SEND,
  DT_COUNT
};

inline constexpr const char *apszDiscTexts[DT_COUNT] = {
    "ReadKIROSearchv6v4 error scanf %x %x %x %x %x %x\n",
    "ReadKIROSearchv6v4: wrong preamble",
    "ReadKIROSearchv6v4: no PAV/ZEB type pkt",
    "ReadKIROSearchv6v4: wrong MAC",
    "ReadKIROSearchv6v4: unknown command %i\n",
    "ReadKIROSearchv6v4 initial net config done IPv6",
    "ReadKIROSearchv6v4 initial net config done IPv4",
    "ReadKIROSearchv6v4: short packet",
    "ReadKIROSearchv6v4: packet too short for command",
    "ReadKIROSearchv6v4: sender not on local link",
    "ReadKIROSearchv6v4: set network refused, not in initial config",
    "ReadKIROSearchv6v4: set network refused, invalid address",
    "ReadKIROSearchv6v4: IP version of packet and sender differ",
    "ReadKIROSearchv6v4: ",
    "sendto(nSocket):",
};

#endif
