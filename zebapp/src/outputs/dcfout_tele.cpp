// The DCF77 minute telegram: bit layout, BCD fields and parities.
#include <cstring>

#include "dcfout.h"

namespace {
/* A BCD field of the telegram: first bit and width. */
struct tstTeleField {
  // nFirst is the telegram bit that takes the field's least significant bit. The higher bits
  // follow upward in order.
  int nFirst;
  int nWidth;
};
constexpr tstTeleField TELE_MINUTE = {21, 7};
constexpr tstTeleField TELE_HOUR = {29, 6};
constexpr tstTeleField TELE_DAY = {36, 6};
constexpr tstTeleField TELE_WEEKDAY = {42, 3};
constexpr tstTeleField TELE_MONTH = {45, 5};
constexpr tstTeleField TELE_YEAR = {50, 8};
constexpr int TELE_BIT_ANNOUNCE = 16;
constexpr int TELE_BIT_SUMMER = 17;
constexpr int TELE_BIT_STANDARD = 18;
constexpr int TELE_BIT_LEAP = 19;
constexpr int TELE_BIT_START = 20;
constexpr int TELE_PARITY_MINUTE = 28;
constexpr int TELE_PARITY_HOUR = 35;
constexpr int TELE_PARITY_DATE = 58;

// Only ORs a bit in and never clears one. The telegram must therefore start zeroed, and a value of
// 0 leaves the bit untouched.
void SetBit(uint8_t *pbyTele, int nBit, int nValue) {
  if (nValue != 0)
    pbyTele[nBit / 8] |= static_cast<uint8_t>(1u << (nBit % 8));
}

void SetBcd(uint8_t *pbyTele, const tstTeleField &stField, int nValue) {
  // Two-digit BCD, with tens in the high nibble. Minute 47 becomes 0x47, so bits 21..27 get
  // 1,1,1,0,0,0,1. Bits above nWidth are dropped.
  const int nBcd = ((nValue / 10) << 4) | (nValue % 10);
  for (int i = 0; i < stField.nWidth; i++)
    SetBit(pbyTele, stField.nFirst + i, (nBcd >> i) & 1);
}

/* Even parity over bits nFirst ... nLast into bit nParity. */
void SetParity(uint8_t *pbyTele, int nFirst, int nLast, int nParity) {
  int nOnes = 0;
  // Counts bits already written, so a field must be set before its parity.
  for (int i = nFirst; i <= nLast; i++)
    nOnes += DcfTeleBit(pbyTele, i);
  SetBit(pbyTele, nParity, nOnes & 1);
}
} // namespace

// A bit outside the telegram reads as 0 instead of indexing past the buffer.
int DcfTeleBit(const uint8_t *pbyTele, int nBit) {
  if (nBit < 0 || nBit >= DCF_TELE_BYTES * 8)
    return 0;
  return (pbyTele[nBit / 8] >> (nBit % 8)) & 1;
}

void PrepareDCFTele(const struct tm *pstTime, int nFlags, uint8_t *pbyTele) {
  std::memset(pbyTele, 0, DCF_TELE_BYTES);
  SetBit(pbyTele, TELE_BIT_ANNOUNCE, nFlags & DCF_FLAG_ANNOUNCE);
  const bool bSummer = (nFlags & DCF_FLAG_SUMMER) != 0;
  // Exactly one of the summer and standard bits is set.
  SetBit(pbyTele, TELE_BIT_SUMMER, bSummer ? 1 : 0);
  SetBit(pbyTele, TELE_BIT_STANDARD, bSummer ? 0 : 1);
  SetBit(pbyTele, TELE_BIT_LEAP, nFlags & DCF_FLAG_LEAP);
  SetBit(pbyTele, TELE_BIT_START, 1);
  SetBcd(pbyTele, TELE_MINUTE, pstTime->tm_min);
  SetParity(pbyTele, TELE_MINUTE.nFirst, TELE_PARITY_MINUTE - 1, TELE_PARITY_MINUTE);
  SetBcd(pbyTele, TELE_HOUR, pstTime->tm_hour);
  SetParity(pbyTele, TELE_HOUR.nFirst, TELE_PARITY_HOUR - 1, TELE_PARITY_HOUR);
  SetBcd(pbyTele, TELE_DAY, pstTime->tm_mday);
  // tm_wday counts Sunday as 0, but the field takes 1..7 with Sunday as 7.
  SetBcd(pbyTele, TELE_WEEKDAY, pstTime->tm_wday == 0 ? 7 : pstTime->tm_wday);
  SetBcd(pbyTele, TELE_MONTH, pstTime->tm_mon + 1);
  // tm_year 124 gives 24.
  SetBcd(pbyTele, TELE_YEAR, pstTime->tm_year % 100);
  // One parity covers day, weekday, month and year together, bits 36..57.
  SetParity(pbyTele, TELE_DAY.nFirst, TELE_PARITY_DATE - 1, TELE_PARITY_DATE);
}
