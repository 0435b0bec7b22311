/*
 * Value formats of the menu screens that do not depend on the language
 * table: masks, key numbers, poll intervals, link modes, reach, drift, dates.
 */
#ifndef MENUFORMAT_H
#define MENUFORMAT_H

#include <cstddef>
#include <ctime>

/* "%x %x %x %x %x %x %x %x" of the eight bytes. */
void FormatMask(const unsigned char *pbyMask, char *pszOut, size_t nSize);
/* 0xFFFF "auto", 0 the off text, else "%i". */
void FormatKeyNumber(unsigned short wKey, const char *pszOff, char *pszOut, size_t nSize);
/* "%.00lfsec (%i)"; with bZeroIsAuto an exponent of 0 gives "auto (%i)". */
void FormatPoll(unsigned char byExp, bool bZeroIsAuto, char *pszOut, size_t nSize);
/* Configured link mode (bit 7 = automatic). */
const char *LinkModeText(unsigned char byLink);
/* Measured link code: "no link", or "auto, " and the speed text. */
void FormatLinkState(unsigned long lLink, char *pszOut, size_t nSize);
/* Reach percentage of the NTP reach byte (8 bits give 100). */
int ReachPercent(unsigned char byReach);
void FormatReach(unsigned char byReach, char *pszOut, size_t nSize);
/* Drift row of the time information (thousandths of a ppm). */
void FormatDrift(long lDrift, long lFreq, char *pszOut, size_t nSize);
/* SNMP mode word, or null for "off". */
const char *SnmpModeText(unsigned long lMode);
/* "%02d:%02d:%02d %02d.%02d.%02d" of a broken-down time, two-digit year. */
void FormatDateTime(const struct tm *pstTime, char *pszOut, size_t nSize);
/* The next half-year boundary after the UTC moment, as a date-and-time text. */
void NextLeapDefault(time_t tNow, char *pszOut, size_t nSize);

#endif
