/*
 * The discovery datagram (UDP port 65532): one table of field positions used
 * by the responder in zebapp, the set-up tool and the tests. All numbers in
 * the datagram are big-endian.
 */
#ifndef DISCPACKET_H
#define DISCPACKET_H

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t DISC_PORT = 65532;
inline constexpr char DISC_PREAMBLE[4] = {'K', 'I', 'R', 'O'};
inline constexpr uint16_t DISC_FAMILY_ZEB = 0x1003;
/* Of a longer datagram only this many bytes are read. */
inline constexpr size_t DISC_MAX_DATAGRAM = 1024;
/* Bytes before the length field's count begins. */
inline constexpr size_t DISC_HEADER_LEN = 8;

/* Flags word (offset 6). */
inline constexpr uint16_t DISC_FLAG_IPV6 = 0x0001;
/* Set-network flags byte (offset 53). */
inline constexpr uint8_t DISC_NET_DHCP_V4 = 0x01;
inline constexpr uint8_t DISC_NET_DHCP_V6 = 0x02;
inline constexpr uint8_t DISC_NET_AUTOCONF = 0x04;

enum teDiscCommand : uint16_t {
  DISC_CMD_SEARCH = 100,
  DISC_CMD_SEARCH_REPLY = 101,
  DISC_CMD_SET_NETWORK = 102,
};

enum teDiscField {
  DF_PREAMBLE,
  DF_FAMILY,
  DF_FLAGS,
  DF_LENGTH,
  DF_COMMAND,
  DF_MAC,
  DF_PEER_ADDR,   /* IPv6, or IPv4 in its last four bytes */
  DF_DEVICE_ADDR, /* search reply */
  DF_HW_CODE,     /* search reply */
  DF_NET_FLAGS,   /* set network */
  DF_MASK,        /* set network: IPv4 mask; IPv6: prefix length in the last byte */
  DF_GATEWAY,     /* set network */
  DF_COUNT
};

struct tstDiscField {
  const char *pszName;
  size_t nOffset;
  size_t nSize;
};

inline constexpr tstDiscField astDiscFields[DF_COUNT] = {
    {"preamble", 0, 4},     {"family", 4, 2},          {"flags", 6, 2},      {"length", 8, 2},
    {"command", 10, 2},     {"mac", 12, 6},            {"peer address", 18, 16},
    {"device address", 34, 16}, {"hardware code", 50, 8}, {"net flags", 53, 1},
    {"mask", 54, 4},        {"gateway", 58, 16},
};

constexpr size_t DiscFieldEnd(teDiscField eField) {
  return astDiscFields[eField].nOffset + astDiscFields[eField].nSize;
}

/* Per command: the size the sender writes and the least a receiver needs
 * (the end of the last field the command uses). */
struct tstDiscCommandSize {
  uint16_t wCommand;
  size_t nFrameLen;
  size_t nMinLen;
};

inline constexpr tstDiscCommandSize astDiscCommandSizes[] = {
    {DISC_CMD_SEARCH, 58, DiscFieldEnd(DF_MAC)},
    {DISC_CMD_SEARCH_REPLY, 58, DiscFieldEnd(DF_HW_CODE)},
    {DISC_CMD_SET_NETWORK, 74, DiscFieldEnd(DF_GATEWAY)},
};

/* The common part every datagram must hold: header, command and MAC. */
inline constexpr size_t DISC_MIN_DATAGRAM = DiscFieldEnd(DF_MAC);
inline constexpr size_t DISC_REPLY_LEN = 58;
inline constexpr size_t DISC_FRAME_MAX = 74;

/* A datagram in its parts. Address fields keep their raw 16 bytes. */
struct tstDiscPacket {
  uint16_t wFamily;
  uint16_t wFlags;
  uint16_t wLength;
  uint16_t wCommand;
  uint8_t abyMac[6];
  uint8_t abyPeer[16];
  uint8_t abyDevice[16];
  uint8_t abyHWCode[8];
  uint8_t byNetFlags;
  uint8_t abyMask[4];
  uint8_t abyGateway[16];
};

/* Why a datagram was refused before its content was looked at. */
enum teDiscDecode {
  DISC_DECODE_OK,
  DISC_DECODE_SHORT,    /* shorter than header, command and MAC */
  DISC_DECODE_PREAMBLE, /* not "KIRO" */
  DISC_DECODE_FAMILY,   /* not 0x1003 */
};

/* Reads the datagram of nLen bytes; never reads past its end. Fields that
 * lie beyond the datagram are left 0; the length field is not checked. */
teDiscDecode DiscDecodePacket(const uint8_t *pbyData, size_t nLen, tstDiscPacket *pstPacket);

/* Frame length and least accepted length of a command; 0 for an unknown one. */
size_t DiscFrameLen(uint16_t wCommand);
size_t DiscMinLen(uint16_t wCommand);

/* Writes the datagram of the packet's command into pbyBuf (nCap bytes):
 * preamble, family 0x1003 and the length field are filled in. Returns the
 * datagram's length, or 0 when the command is unknown or nCap too small. */
size_t DiscEncodePacket(const tstDiscPacket &stPacket, uint8_t *pbyBuf, size_t nCap);

/* IPv4 address in the last four bytes of an address field. */
void DiscSetIPv4(uint8_t *pbyField16, const uint8_t *pbyIPv4);
const uint8_t *DiscGetIPv4(const uint8_t *pbyField16);

/* Whether the MAC addresses every device (FF:FF:FF:FF:FF:FF). */
bool DiscIsBroadcastMac(const uint8_t *pbyMac);

/* "001b2c3d4e5f", "00:1B:2C:3D:4E:5F", "00-1b-..." or "00.1b...." into six
 * bytes; false for anything else. */
bool DiscParseMac(const char *pszText, uint8_t *pbyMac);
/* "00:1B:2C:3D:4E:5F" into pszOut (at least 18 bytes). */
void DiscFormatMac(const uint8_t *pbyMac, char *pszOut);

#endif
