// The time-zone packet and the request it answers.
#include <cstring>

#include "tzsrv.h"

namespace {
// Both the entry packet and a request must begin with these four bytes.
constexpr uint8_t TZ_MAGIC[4] = {'K', 'I', 'R', 'O'};
constexpr uint8_t TZ_VERSION_BYTE = 2;   /* byte 5 */
constexpr uint8_t TZ_LENGTH_BYTE = 40;   /* byte 9 */
constexpr uint8_t TZ_TYPE_ENTRY = 3;     /* byte 11 */
constexpr uint8_t TZ_TYPE_REQUEST = 4;

/* Offsets of the packet. */
enum : int {
  // Bytes that are not listed here, such as 4, 10 and 12..13, stay zero after the memset in
  // BuildTZPacket.
  PK_MAGIC = 0,
  PK_VERSION = 5,
  PK_LENGTH = 9,
  PK_TYPE = 11,
  PK_DEST = 14,
  PK_OWN = 20,
  PK_TABLE_START = 24,
  PK_TABLE_VERSION = 30,
  PK_ENTRY_NUMBER = 33,
  PK_ENTRY_TYPE = 34,
  PK_START_MONTH = 35,
  PK_START_WEEK = 36,
  PK_START_WEEKDAY = 37,
  PK_START_MINUTES = 38,
  PK_SUMMER_DELTA = 40,
  PK_END_MONTH = 41,
  PK_END_WEEK = 42,
  PK_END_WEEKDAY = 43,
  PK_END_MINUTES = 44,
  PK_STD_OFFSET = 46,
  RQ_ENTRY = 24,
};

// Big-endian, low 16 bits only: 0x1234 gives 12 34.
void Put16(uint8_t *pby, uint32_t lValue) {
  pby[0] = static_cast<uint8_t>(lValue >> 8);
  pby[1] = static_cast<uint8_t>(lValue);
}

// 0x01020304 gives 01 02 03 04.
void Put32(uint8_t *pby, uint32_t lValue) {
  Put16(pby, lValue >> 16);
  Put16(pby + 2, lValue);
}
} // namespace

void BuildTZPacket(uint8_t *pbyPacket, const tstSeasonEntry *pstEntry, int nEntryNumber, uint32_t lDestIPv4,
                   uint32_t lOwnIPv4, uint32_t lTableStart, uint16_t wVersion) {
  std::memset(pbyPacket, 0, TZ_PACKET_SIZE);
  std::memcpy(pbyPacket + PK_MAGIC, TZ_MAGIC, sizeof(TZ_MAGIC));
  pbyPacket[PK_VERSION] = TZ_VERSION_BYTE;
  pbyPacket[PK_LENGTH] = TZ_LENGTH_BYTE;
  pbyPacket[PK_TYPE] = TZ_TYPE_ENTRY;
  // The addresses are copied as stored and are already in network order, so unlike the fields
  // written with Put32 they are not byte-swapped.
  std::memcpy(pbyPacket + PK_DEST, &lDestIPv4, 4);
  std::memcpy(pbyPacket + PK_OWN, &lOwnIPv4, 4);
  Put32(pbyPacket + PK_TABLE_START, lTableStart);
  Put16(pbyPacket + PK_TABLE_VERSION, wVersion);
  // Only the low byte of the entry number is kept.
  pbyPacket[PK_ENTRY_NUMBER] = static_cast<uint8_t>(nEntryNumber);
  pbyPacket[PK_ENTRY_TYPE] = pstEntry->byType;
  pbyPacket[PK_START_MONTH] = pstEntry->byStartMonth;
  pbyPacket[PK_START_WEEK] = static_cast<uint8_t>(pstEntry->byStartWeek);
  pbyPacket[PK_START_WEEKDAY] = pstEntry->byStartWeekday;
  Put16(pbyPacket + PK_START_MINUTES, static_cast<uint32_t>(pstEntry->lStart));
  pbyPacket[PK_SUMMER_DELTA] = static_cast<uint8_t>(pstEntry->lSummerDelta);
  pbyPacket[PK_END_MONTH] = pstEntry->byEndMonth;
  pbyPacket[PK_END_WEEK] = static_cast<uint8_t>(pstEntry->byEndWeek);
  pbyPacket[PK_END_WEEKDAY] = pstEntry->byEndWeekday;
  Put16(pbyPacket + PK_END_MINUTES, static_cast<uint32_t>(pstEntry->lEnd));
  // A negative offset is written as its low 16 bits in two's complement, so -60 gives FF C4.
  Put16(pbyPacket + PK_STD_OFFSET, static_cast<uint32_t>(pstEntry->lStdOffset));
}

// Returns -1 when the request is shorter than 26 bytes or has the wrong magic. It also returns -1
// when byte 4 has a nonzero low nibble, the version byte differs, byte 10 is nonzero, or the type
// is not a request.
int ParseTZRequest(const uint8_t *pbyData, size_t nLen) {
  if (nLen < static_cast<size_t>(TZ_REQUEST_MIN))
    return -1;
  if (std::memcmp(pbyData + PK_MAGIC, TZ_MAGIC, sizeof(TZ_MAGIC)) != 0 || (pbyData[4] & 0x0F) != 0 ||
      pbyData[PK_VERSION] != TZ_VERSION_BYTE || pbyData[10] != 0 || pbyData[PK_TYPE] != TZ_TYPE_REQUEST)
    return -1;
  // Entry number from bytes 24..25, big-endian: 00 05 gives 5. The range 0..65535 is not limited
  // here.
  return (pbyData[RQ_ENTRY] << 8) | pbyData[RQ_ENTRY + 1];
}
