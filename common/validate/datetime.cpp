/*
 * The product's date-and-time text "hh:mm:ss DD.MM.YY" as a moment, and the
 * manual time difference to the system clock.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "validate.h"

namespace {

bool IsLeapYear(int nYear) { return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0; }

int DaysInMonth(int nYear, unsigned int nMonth) {
  static const int anDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (nMonth == 2 && IsLeapYear(nYear)) ? 29 : anDays[nMonth - 1];
}

} // namespace

namespace {

/* Reads and checks the six numbers of a date-and-time text into a broken-down
 * time (no daylight saving). */
bool ParseDateText(const char *pszText, struct tm *pstTm) {
  if (pszText == nullptr)
    return false;
  unsigned int nHour, nMin, nSec, nDay, nMonth, nYear;
  if (std::sscanf(pszText, DATETIME_SCAN_FORMAT, &nHour, &nMin, &nSec, &nDay, &nMonth, &nYear) != 6)
    return false;
  if (nSec > 59 || nMin > 59 || nHour > 23 || nDay < 1 || nDay > 31 || nMonth < 1 || nMonth > 12)
    return false;
  /* Two-digit years: below 93 this century, 93..99 the last one; larger
   * numbers count from 1900. */
  int nTmYear;
  if (nYear < 93)
    nTmYear = static_cast<int>(nYear) + 100;
  else if (nYear <= 9999)
    nTmYear = static_cast<int>(nYear);
  else
    return false;
  /* A day the month does not have (31.04., 29.02. outside leap years) is
   * refused instead of being carried into the next month. */
  if (static_cast<int>(nDay) > DaysInMonth(nTmYear + 1900, nMonth))
    return false;
  std::memset(pstTm, 0, sizeof(*pstTm));
  pstTm->tm_sec = static_cast<int>(nSec);
  pstTm->tm_min = static_cast<int>(nMin);
  pstTm->tm_hour = static_cast<int>(nHour);
  pstTm->tm_mday = static_cast<int>(nDay);
  pstTm->tm_mon = static_cast<int>(nMonth) - 1;
  pstTm->tm_year = nTmYear;
  pstTm->tm_isdst = 0;
  return true;
}

int StoreMoment(time_t tMoment, struct timeval *pstTime) {
  if (tMoment == static_cast<time_t>(-1))
    return -1;
  pstTime->tv_sec = tMoment;
  pstTime->tv_usec = 0;
  return 0;
}

} // namespace

int CalcTimeDateToSec(const char *pszText, struct timeval *pstTime) {
  struct tm stTm;
  if (pstTime == nullptr || !ParseDateText(pszText, &stTm))
    return -1;
  return StoreMoment(mktime(&stTm), pstTime);
}

int CalcUtcDateToSec(const char *pszText, struct timeval *pstTime) {
  struct tm stTm;
  if (pstTime == nullptr || !ParseDateText(pszText, &stTm))
    return -1;
  return StoreMoment(timegm(&stTm), pstTime);
}

int CalcTimeDiffManual(const char *pszText, struct timeval *pstTime) {
  if (pszText == nullptr || pstTime == nullptr || std::strlen(pszText) >= static_cast<size_t>(DATETIME_TEXT_LIMIT))
    return -1;
  struct timeval stMoment;
  if (CalcTimeDateToSec(pszText, &stMoment) != 0)
    return -1;
  struct timeval stNow;
  gettimeofday(&stNow, nullptr);
  pstTime->tv_sec = stMoment.tv_sec - stNow.tv_sec;
  pstTime->tv_usec = stMoment.tv_usec - stNow.tv_usec;
  if (pstTime->tv_usec < 0) {
    pstTime->tv_usec += 1000000;
    pstTime->tv_sec -= 1;
  }
  return 0;
}
