/*
 * Reading and writing discovery datagrams through the field table.
 */
#include "discpacket.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include "hexdigit.h"

namespace {

// Bytes are read high byte first, so 0x10 then 0x03 gives 0x1003, the family value.
uint16_t GetWordBE(const uint8_t *pby) { return static_cast<uint16_t>((pby[0] << 8) | pby[1]); }

// Writes the word high byte first, so 0x1003 goes out as 0x10 then 0x03.
void PutWordBE(uint8_t *pby, uint16_t w) {
  pby[0] = static_cast<uint8_t>(w >> 8);
  pby[1] = static_cast<uint8_t>(w & 0xFF);
}

/* Copies a field out of the datagram when the datagram holds all of it. */
void CopyField(const uint8_t *pbyData, size_t nLen, teDiscField eField, void *pvOut) {
  // A field that reaches past nLen is skipped whole rather than copied in part; because
  // DiscDecodePacket zeroes the packet first, it stays 0. Example: a 60-byte set-network datagram
  // holds the mask (54..58) but not the gateway (58..74), so the gateway stays all zero.
  const tstDiscField &st = astDiscFields[eField];
  if (st.nOffset + st.nSize <= nLen)
    std::memcpy(pvOut, pbyData + st.nOffset, st.nSize);
}

void PutField(uint8_t *pbyBuf, teDiscField eField, const void *pvIn) {
  // No bounds check is made here: callers write only into a buffer at least as long as the
  // command's frame length, which covers every field that command uses.
  const tstDiscField &st = astDiscFields[eField];
  std::memcpy(pbyBuf + st.nOffset, pvIn, st.nSize);
}

const tstDiscCommandSize *FindCommand(uint16_t wCommand) {
  // Linear search over the command table; an unknown command gives nullptr, which both length
  // lookups turn into 0.
  for (const tstDiscCommandSize &st : astDiscCommandSizes)
    if (st.wCommand == wCommand)
      return &st;
  return nullptr;
}

} // namespace

teDiscDecode DiscDecodePacket(const uint8_t *pbyData, size_t nLen, tstDiscPacket *pstPacket) {
  // Zeroing first means every early return, and every field that lies outside the datagram, leaves
  // 0 behind.
  std::memset(pstPacket, 0, sizeof(*pstPacket));
  // The common part (preamble through MAC, 18 bytes) must be present before any field is read.
  if (pbyData == nullptr || nLen < DISC_MIN_DATAGRAM)
    return DISC_DECODE_SHORT;
  if (std::memcmp(pbyData + astDiscFields[DF_PREAMBLE].nOffset, DISC_PREAMBLE, sizeof(DISC_PREAMBLE)) != 0)
    return DISC_DECODE_PREAMBLE;
  pstPacket->wFamily = GetWordBE(pbyData + astDiscFields[DF_FAMILY].nOffset);
  if (pstPacket->wFamily != DISC_FAMILY_ZEB)
    return DISC_DECODE_FAMILY;
  pstPacket->wFlags = GetWordBE(pbyData + astDiscFields[DF_FLAGS].nOffset);
  pstPacket->wLength = GetWordBE(pbyData + astDiscFields[DF_LENGTH].nOffset);
  pstPacket->wCommand = GetWordBE(pbyData + astDiscFields[DF_COMMAND].nOffset);
  /* The length field is kept as sent and not checked: what was received is
   * what counts. */
  CopyField(pbyData, nLen, DF_MAC, pstPacket->abyMac);
  CopyField(pbyData, nLen, DF_PEER_ADDR, pstPacket->abyPeer);
  // The set-network fields (net flags at 53, mask 54..58, gateway 58..74) share bytes with the
  // hardware code (50..58), so only the fields of the received command are read.
  if (pstPacket->wCommand == DISC_CMD_SET_NETWORK) {
    CopyField(pbyData, nLen, DF_NET_FLAGS, &pstPacket->byNetFlags);
    CopyField(pbyData, nLen, DF_MASK, pstPacket->abyMask);
    CopyField(pbyData, nLen, DF_GATEWAY, pstPacket->abyGateway);
  } else {
    CopyField(pbyData, nLen, DF_DEVICE_ADDR, pstPacket->abyDevice);
    CopyField(pbyData, nLen, DF_HW_CODE, pstPacket->abyHWCode);
  }
  return DISC_DECODE_OK;
}

size_t DiscFrameLen(uint16_t wCommand) {
  const tstDiscCommandSize *pst = FindCommand(wCommand);
  return pst ? pst->nFrameLen : 0;
}

size_t DiscMinLen(uint16_t wCommand) {
  const tstDiscCommandSize *pst = FindCommand(wCommand);
  return pst ? pst->nMinLen : 0;
}

size_t DiscEncodePacket(const tstDiscPacket &stPacket, uint8_t *pbyBuf, size_t nCap) {
  const size_t nLen = DiscFrameLen(stPacket.wCommand);
  // An unknown command has frame length 0 and writes nothing; otherwise the whole frame is zeroed
  // first, so unused bytes go out as 0.
  if (nLen == 0 || pbyBuf == nullptr || nCap < nLen)
    return 0;
  std::memset(pbyBuf, 0, nLen);
  PutField(pbyBuf, DF_PREAMBLE, DISC_PREAMBLE);
  PutWordBE(pbyBuf + astDiscFields[DF_FAMILY].nOffset, DISC_FAMILY_ZEB);
  PutWordBE(pbyBuf + astDiscFields[DF_FLAGS].nOffset, stPacket.wFlags);
  // The length field counts the bytes after the first eight: a 58-byte search reply carries 50, a
  // 74-byte set-network carries 66.
  PutWordBE(pbyBuf + astDiscFields[DF_LENGTH].nOffset, static_cast<uint16_t>(nLen - DISC_HEADER_LEN));
  PutWordBE(pbyBuf + astDiscFields[DF_COMMAND].nOffset, stPacket.wCommand);
  PutField(pbyBuf, DF_MAC, stPacket.abyMac);
  // A plain search has no case of its own and carries only the header and the MAC.
  switch (stPacket.wCommand) {
  case DISC_CMD_SEARCH_REPLY:
    PutField(pbyBuf, DF_PEER_ADDR, stPacket.abyPeer);
    PutField(pbyBuf, DF_DEVICE_ADDR, stPacket.abyDevice);
    PutField(pbyBuf, DF_HW_CODE, stPacket.abyHWCode);
    break;
  case DISC_CMD_SET_NETWORK:
    PutField(pbyBuf, DF_PEER_ADDR, stPacket.abyPeer);
    PutField(pbyBuf, DF_NET_FLAGS, &stPacket.byNetFlags);
    PutField(pbyBuf, DF_MASK, stPacket.abyMask);
    PutField(pbyBuf, DF_GATEWAY, stPacket.abyGateway);
    break;
  default:
    break;
  }
  return nLen;
}

void DiscSetIPv4(uint8_t *pbyField16, const uint8_t *pbyIPv4) {
  // The upper twelve bytes become zero, not the ::ffff: prefix of a mapped address.
  std::memset(pbyField16, 0, 12);
  std::memcpy(pbyField16 + 12, pbyIPv4, 4);
}

// Returns a pointer into the field itself, not a copy.
const uint8_t *DiscGetIPv4(const uint8_t *pbyField16) { return pbyField16 + 12; }

bool DiscIsBroadcastMac(const uint8_t *pbyMac) {
  for (int i = 0; i < 6; ++i)
    if (pbyMac[i] != 0xFF)
      return false;
  return true;
}

bool DiscParseMac(const char *pszText, uint8_t *pbyMac) {
  if (pszText == nullptr)
    return false;
  const size_t nLen = std::strlen(pszText);
  uint8_t aby[6];
  // Twelve bare hex digits: byte i comes from characters 2i and 2i+1.
  if (nLen == 12) {
    for (int i = 0; i < 6; ++i) {
      const int nHi = HexDigitValue(pszText[2 * i]);
      const int nLo = HexDigitValue(pszText[2 * i + 1]);
      if (nHi < 0 || nLo < 0)
        return false;
      aby[i] = static_cast<uint8_t>(nHi * 16 + nLo);
    }
  } else if (nLen == 17) {
    // The separator is taken from the third character and must repeat after each of the first five
    // pairs, so mixed separators are refused. Example "00:1B:2C:3D:4E:5F": byte 1 reads characters
    // 3 and 4 and checks character 5.
    const char cSep = pszText[2];
    if (cSep != ':' && cSep != '-' && cSep != '.')
      return false;
    for (int i = 0; i < 6; ++i) {
      const int nHi = HexDigitValue(pszText[3 * i]);
      const int nLo = HexDigitValue(pszText[3 * i + 1]);
      if (nHi < 0 || nLo < 0 || (i < 5 && pszText[3 * i + 2] != cSep))
        return false;
      aby[i] = static_cast<uint8_t>(nHi * 16 + nLo);
    }
  } else {
    return false;
  }
  // Parsing into a local array first leaves pbyMac untouched on every failure.
  std::memcpy(pbyMac, aby, 6);
  return true;
}

void DiscFormatMac(const uint8_t *pbyMac, char *pszOut) {
  // Seventeen characters plus the terminator fill exactly 18 bytes; the hex digits are upper case.
  std::snprintf(pszOut, 18, "%02X:%02X:%02X:%02X:%02X:%02X", pbyMac[0], pbyMac[1], pbyMac[2], pbyMac[3],
                pbyMac[4], pbyMac[5]);
}
