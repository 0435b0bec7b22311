/*
 * Turns raw configuration and status values into short display texts for the menu screens. Each
 * function either writes into a caller buffer through snprintf, so output is cut to nSize, or
 * returns a static string. SpeedText is shared by LinkModeText and FormatLinkState.
 * NextLeapDefault builds its date and formats it through FormatDateTime.
 */
#include "menuformat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the speed code 0 to 3; SpeedText turns any other code into NO_INFO.
constexpr const char *apszSpeedTexts[] = {"10Mbit/half", "100Mbit/half", "10Mbit/full", "100Mbit/full"};
constexpr const char *NO_INFO = "no info";

const char *SpeedText(unsigned long lCode) { return lCode < 4 ? apszSpeedTexts[lCode] : NO_INFO; }

} // namespace

void FormatMask(const unsigned char *pbyMask, char *pszOut, size_t nSize) {
  // Reads exactly eight bytes, each in unpadded lowercase hex, so pbyMask must point to at least
  // eight.
  std::snprintf(pszOut, nSize, "%x %x %x %x %x %x %x %x", pbyMask[0], pbyMask[1], pbyMask[2], pbyMask[3], pbyMask[4],
                pbyMask[5], pbyMask[6], pbyMask[7]);
}

void FormatKeyNumber(unsigned short wKey, const char *pszOff, char *pszOut, size_t nSize) {
  if (wKey == 0)
    std::snprintf(pszOut, nSize, "%s", pszOff);
  else if (wKey == 0xFFFF)
    std::snprintf(pszOut, nSize, "auto");
  else
    std::snprintf(pszOut, nSize, "%i", static_cast<int>(wKey));
}

void FormatPoll(unsigned char byExp, bool bZeroIsAuto, char *pszOut, size_t nSize) {
  // Shows 2 to the power byExp with no decimals: an exponent of 6 gives "64sec (6)", and 0 gives
  // "1sec (0)" unless bZeroIsAuto turns it into "auto (0)".
  if (bZeroIsAuto && byExp == 0)
    std::snprintf(pszOut, nSize, "auto (%i)", 0);
  else
    std::snprintf(pszOut, nSize, "%.00lfsec (%i)", std::pow(2.0, byExp), static_cast<int>(byExp));
}

const char *LinkModeText(unsigned char byLink) {
  if ((byLink & 0x80) != 0)
    return "auto";
  return SpeedText(byLink & 0x7F);
}

void FormatLinkState(unsigned long lLink, char *pszOut, size_t nSize) {
  if ((lLink & 0x04) == 0) {
    std::snprintf(pszOut, nSize, "no link");
    return;
  }
  // Clears bit 2 (link present) and bit 7 (auto) so only the speed code remains. Any other bit
  // left set pushes the code past 3, which gives "no info".
  const unsigned long lSpeed = lLink & ~0x84UL;
  std::snprintf(pszOut, nSize, "%s%s", (lLink & 0x80) != 0 ? "auto, " : "", SpeedText(lSpeed));
}

int ReachPercent(unsigned char byReach) {
  int k = 0;
  for (int n = 0; n < 8; ++n)
    k += (byReach >> n) & 1;
  // Adds a twentieth of 12 * k in integer arithmetic so that eight bits reach 100: k = 8 gives 96
  // + 4 = 100, k = 4 gives 48 + 2 = 50, and k = 1 gives 12 + 0 = 12.
  return 12 * k + (12 * k) / 20;
}

void FormatReach(unsigned char byReach, char *pszOut, size_t nSize) {
  std::snprintf(pszOut, nSize, "%i%% (%o)    ", ReachPercent(byReach), static_cast<unsigned>(byReach));
}

void FormatDrift(long lDrift, long lFreq, char *pszOut, size_t nSize) {
  // The lowest 32-bit value is treated as no frequency and shown as 0.000.
  if (lFreq == static_cast<long>(static_cast<int32_t>(0x80000000u)))
    lFreq = 0;
  // Both values are thousandths of a ppm, so a drift of 250 shows as 0.250ppm. Outside -500..500
  // the drift becomes dashes while the frequency is still shown.
  if (lDrift >= -500 && lDrift <= 500)
    std::snprintf(pszOut, nSize, "%.03fppm  (%.03f)        ", lDrift / 1000.0, lFreq / 1000.0);
  else
    std::snprintf(pszOut, nSize, "-.---ppm  (%.03f)        ", lFreq / 1000.0);
}

const char *SnmpModeText(unsigned long lMode) {
  switch (lMode) {
  case 1:
    return "V1,V2c,V3";
  case 2:
    return "V2c,V3";
  case 3:
    return "V3";
  default:
    return nullptr;
  }
}

void FormatDateTime(const struct tm *pstTime, char *pszOut, size_t nSize) {
  int nYear = pstTime->tm_year;
  // tm_year counts from 1900 and is cut to two digits, so 124 becomes 24; the month is printed
  // 1-based.
  while (nYear >= 100)
    nYear -= 100;
  std::snprintf(pszOut, nSize, "%02d:%02d:%02d %02d.%02d.%02d", pstTime->tm_hour, pstTime->tm_min, pstTime->tm_sec,
                pstTime->tm_mday, pstTime->tm_mon + 1, nYear);
}

void NextLeapDefault(time_t tNow, char *pszOut, size_t nSize) {
  struct tm stNow {};
  gmtime_r(&tNow, &stNow);
  struct tm stLeap {};
  // July to December roll over to 1 January of the next year; January to June go to 1 July of the
  // same year. The hour, minute and second stay 0 from the value-initialisation.
  if (stNow.tm_mon >= 6) {
    stLeap.tm_year = stNow.tm_year + 1;
    stLeap.tm_mon = 0;
  } else {
    stLeap.tm_year = stNow.tm_year;
    stLeap.tm_mon = 6;
  }
  stLeap.tm_mday = 1;
  FormatDateTime(&stLeap, pszOut, nSize);
}
