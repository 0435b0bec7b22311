/*
 * The offset file /etc/rtc.diff and the trim file /etc/rtc.trim: one line of
 * text padded with zero bytes to a fixed length, replaced atomically.
 */
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "atomicfile.h"
#include "rtc.h"
#include "zeblog.h"

struct timeval stRtcDiff = {0, 0};

namespace {

constexpr mode_t RTC_FILE_MODE = 0644;

/* Reads at most RTC_FILE_SIZE bytes as a terminated text; false when the file
 * cannot be opened or read. */
bool ReadSmallFile(const char *pszPath, char *pszText) {
  int nFd = open(pszPath, O_RDONLY | O_CLOEXEC);
  if (nFd < 0)
    return false;
  size_t nHave = 0;
  while (nHave < RTC_FILE_SIZE) {
    ssize_t n = read(nFd, pszText + nHave, RTC_FILE_SIZE - nHave);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    nHave += static_cast<size_t>(n);
  }
  close(nFd);
  pszText[nHave] = '\0';
  return true;
}

/* Two decimal numbers separated by blanks at the start of the text; false
 * for anything else (no number, out of range). */
bool ScanTwoNumbers(const char *pszText, long long *pllFirst, long long *pllSecond) {
  const char *psz = pszText;
  for (long long *pll : {pllFirst, pllSecond}) {
    while (*psz == ' ' || *psz == '\t')
      psz++;
    if (!((*psz >= '0' && *psz <= '9') || *psz == '-' || *psz == '+'))
      return false;
    char *pszEnd = nullptr;
    errno = 0;
    *pll = std::strtoll(psz, &pszEnd, 10);
    if (pszEnd == psz || errno == ERANGE)
      return false;
    psz = pszEnd;
  }
  return *psz == '\0' || *psz == '\n' || *psz == ' ' || *psz == '\r';
}

int WritePadded(const char *pszPath, const char *pszText) {
  char abyContent[RTC_FILE_SIZE] = {};
  size_t nLen = std::strlen(pszText);
  if (nLen > RTC_FILE_SIZE)
    nLen = RTC_FILE_SIZE;
  std::memcpy(abyContent, pszText, nLen);
  return WriteFileAtomic(pszPath, abyContent, RTC_FILE_SIZE, RTC_FILE_MODE);
}


/* A file that does not hold the expected text is removed so that the next
 * save starts clean. */
void RemoveBadFile(const char *pszPath) {
  if (unlink(pszPath) != 0 && errno != ENOENT)
    std::perror(pszPath);
}

/* What each file holds: two numbers within their ranges, and the log texts
 * for a missing and for a malformed file. */
struct tstRtcFileForm {
  const char *pszPath;
  const char *pszMissing;
  const char *pszWrong;
  long long llFirstMin, llFirstMax;
  long long llSecondMin, llSecondMax;
  /* Set once the missing file has been logged: the time thread asks for the
   * offset twice a second while it waits for a first time, and one line per
   * absence is enough (the next one after the file has been there again). */
  std::atomic<bool> *pbMissingLogged;
};
std::atomic<bool> bDiffMissingLogged{false};
std::atomic<bool> bTrimMissingLogged{false};
constexpr tstRtcFileForm DIFF_FILE_FORM = {RTC_DIFF_FILE, "ReadRTCDiff : RTC diff. file not avail.",
                                           "ReadRTCDiff : RTC diff. wrong format", INT32_MIN, INT32_MAX, 0, 999999,
                                           &bDiffMissingLogged};
constexpr tstRtcFileForm TRIM_FILE_FORM = {RTC_TRIM_FILE, "ReadRTCTrimInfo : RTC diff. file not avail.",
                                           "ReadRTCTrimInfo : RTC diff. wrong format", 0, LLONG_MAX, INT32_MIN,
                                           INT32_MAX, &bTrimMissingLogged};

/* RTC_OK with the two numbers, or RTC_ERROR (a malformed file is removed). */
int ReadRtcFile(const tstRtcFileForm &stForm, long long *pllFirst, long long *pllSecond) {
  char szText[RTC_FILE_SIZE + 1];
  if (!ReadSmallFile(stForm.pszPath, szText)) {
    if (!stForm.pbMissingLogged->exchange(true)) {
      PrintLogMsg(LOG_LEVEL_ERROR, stForm.pszMissing);
      std::printf("ReadRTCDiff %i\n", -1);
    }
    return RTC_ERROR;
  }
  stForm.pbMissingLogged->store(false);
  if (!ScanTwoNumbers(szText, pllFirst, pllSecond) || *pllFirst < stForm.llFirstMin || *pllFirst > stForm.llFirstMax ||
      *pllSecond < stForm.llSecondMin || *pllSecond > stForm.llSecondMax) {
    PrintLogMsg(LOG_LEVEL_ERROR, stForm.pszWrong);
    RemoveBadFile(stForm.pszPath);
    return RTC_ERROR;
  }
  return RTC_OK;
}

} // namespace

int SaveRTCDiff(const struct timeval *pstOffset) {
  char szText[RTC_FILE_SIZE + 1];
  std::snprintf(szText, sizeof(szText), "%lld %lld\n", static_cast<long long>(pstOffset->tv_sec),
                static_cast<long long>(pstOffset->tv_usec));
  if (WritePadded(RTC_DIFF_FILE, szText) != 0) {
    std::perror("SaveRTCDiff open");
    std::fprintf(stderr, "SaveRTCDiff: unable to store diff\n");
    return RTC_ERROR;
  }
  return RTC_OK;
}

int ReadRTCDiff(struct timeval *pstOffset) {
  *pstOffset = {0, 0};
  long long llSeconds = 0;
  long long llMicros = 0;
  if (ReadRtcFile(DIFF_FILE_FORM, &llSeconds, &llMicros) != RTC_OK)
    return RTC_ERROR;
  pstOffset->tv_sec = static_cast<time_t>(llSeconds);
  pstOffset->tv_usec = static_cast<suseconds_t>(llMicros);
  return RTC_OK;
}

int ReadRTCTrimInfo(int64_t *pllChipSeconds, int *pnTrim) {
  *pllChipSeconds = 0;
  *pnTrim = 0;
  long long llSeconds = 0;
  long long llTrim = 0;
  if (ReadRtcFile(TRIM_FILE_FORM, &llSeconds, &llTrim) != RTC_OK)
    return RTC_ERROR;
  *pllChipSeconds = llSeconds;
  *pnTrim = static_cast<int8_t>(llTrim);
  return RTC_OK;
}

int SaveRTCTrimInfo(const int64_t *pllChipSeconds, const int *pnTrim) {
  int64_t llSeconds = 0;
  int nTrim = 0;
  if (pllChipSeconds == nullptr || pnTrim == nullptr) {
    if (ReadRTCTrimInfo(&llSeconds, &nTrim) != RTC_OK)
      std::printf("SaveRTCDiff: can't read info\n");
  }
  if (pllChipSeconds != nullptr)
    llSeconds = *pllChipSeconds;
  if (pnTrim != nullptr)
    nTrim = *pnTrim;
  if (nTrim < RTC_TRIM_MIN)
    nTrim = RTC_TRIM_MIN;
  if (nTrim > RTC_TRIM_MAX)
    nTrim = RTC_TRIM_MAX;
  char szText[RTC_FILE_SIZE + 1];
  std::snprintf(szText, sizeof(szText), "%lld %i\n", static_cast<long long>(llSeconds), nTrim);
  if (WritePadded(RTC_TRIM_FILE, szText) != 0) {
    std::perror("SaveRTCDiff open");
    std::fprintf(stderr, "SaveRTCDiff: unable to store diff\n");
    return RTC_ERROR;
  }
  return RTC_OK;
}

int SetRTCTimeDiff(int64_t *pllChangeUs) {
  if (pllChangeUs != nullptr)
    *pllChangeUs = 0;
  struct timeval stOffset;
  time_t tChip = 0;
  int nMeasure = RTCReadTimeDiff(&stOffset, &tChip);
  bool bDrift = nMeasure == RTC_OK;
  if (nMeasure == RTC_REINIT) /* the chip runs anew: measure the new offset */
    nMeasure = RTCReadTimeDiff(&stOffset, &tChip);
  if (nMeasure != RTC_OK) {
    PrintLogMsg(LOG_LEVEL_ERROR, "SetRTCTimeDiff: Can't open RTC_DEVICE");
    return RTC_ERROR;
  }
  if (SaveRTCDiff(&stOffset) != RTC_OK)
    std::printf("SetRTCTimeDiff: Error SaveRTCDiff\n");
  const int64_t llChip = tChip;
  if (SaveRTCTrimInfo(&llChip, nullptr) != RTC_OK)
    std::printf("SetRTCTimeDiff: Error SaveRTCLastCorrTime\n");
  if (stRtcDiff.tv_sec == 0 && stRtcDiff.tv_usec == 0)
    bDrift = false;
  const int64_t llChange = (static_cast<int64_t>(stOffset.tv_sec) - stRtcDiff.tv_sec) * 1000000 +
                           (static_cast<int64_t>(stOffset.tv_usec) - stRtcDiff.tv_usec);
  stRtcDiff = stOffset;
  if (!bDrift)
    return RTC_NODRIFT;
  if (pllChangeUs != nullptr)
    *pllChangeUs = llChange;
  return RTC_OK;
}
