/*
 * Writes timestamped log lines to standard output and appends them to the log file, using plain
 * system calls rather than stdio. FormatLogLine builds each line with its own UTC conversion.
 * PrintLogMsg opens, writes and closes the file for every message. InitLogFile sets the path and
 * the group that ShareLogFile gives to files this process owns.
 */
#include "zeblog.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

/* Group of the log file, -1 until InitLogFile found it. */
gid_t nLogGid = static_cast<gid_t>(-1);
const char *pszLogPath = ZEB_LOG_FILE;

/* A log file this process owns gets the log's group and mode. Async-signal-safe. */
void ShareLogFile(int nFd) {
  struct stat st;
  // Leaves the file alone when no group is known, when it is not a regular file, or when another
  // user owns it.
  if (nLogGid == static_cast<gid_t>(-1) || fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return;
  if (st.st_gid != nLogGid && fchown(nFd, static_cast<uid_t>(-1), nLogGid) != 0)
    return;
  if ((st.st_mode & 07777) != ZEB_LOG_MODE)
    fchmod(nFd, ZEB_LOG_MODE);
}

/* Opens the log for appending; a file it creates gets the log's group and
 * mode (the umask would take the group's write bit). Async-signal-safe. */
int OpenLogFile() {
  int nFd = open(pszLogPath, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  // Any error other than a missing file, such as a symbolic link refused by O_NOFOLLOW, is
  // returned as is.
  if (nFd != -1 || errno != ENOENT)
    return nFd;
  // O_EXCL lets only one creator apply the group and mode; EEXIST means another writer created the
  // file between the two opens, so it is opened again without O_CREAT.
  nFd = open(pszLogPath, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ZEB_LOG_MODE);
  if (nFd != -1)
    ShareLogFile(nFd);
  else if (errno == EEXIST)
    nFd = open(pszLogPath, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  return nFd;
}

void Put2(char *&pc, long l) {
  *pc++ = static_cast<char>('0' + (l / 10) % 10);
  *pc++ = static_cast<char>('0' + l % 10);
}

void PutText(char *&pc, const char *psz, size_t nMax) {
  for (size_t n = 0; n < nMax && psz[n] != '\0'; ++n)
    *pc++ = psz[n];
}

/* UTC breakdown without the C library's time-zone lock. */
void BreakDownUTC(time_t t, long &lHour, long &lMin, long &lSec, long &lDay, long &lMonth, long &lYear) {
  long long llDays = t / 86400;
  long long llRem = t % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: t = -1
  // becomes day -1 at 23:59:59.
  if (llRem < 0) {
    llRem += 86400;
    --llDays;
  }
  lHour = static_cast<long>(llRem / 3600);
  lMin = static_cast<long>(llRem % 3600 / 60);
  lSec = static_cast<long>(llRem % 60);
  // Civil date from the day count (proleptic Gregorian calendar).
  long long z = llDays + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  lDay = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
  lMonth = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
  lYear = static_cast<long>(yoe + era * 400 + (lMonth <= 2 ? 1 : 0));
}

} // namespace

size_t FormatLogLine(char *pszLine, int nLevel, const char *pszText, time_t tNow) {
  long lHour, lMin, lSec, lDay, lMonth, lYear;
  BreakDownUTC(tNow, lHour, lMin, lSec, lDay, lMonth, lYear);
  char *pc = pszLine;
  PutText(pc, "zebapp  ", 8);
  Put2(pc, lHour);
  *pc++ = ':';
  Put2(pc, lMin);
  *pc++ = ':';
  Put2(pc, lSec);
  *pc++ = ' ';
  Put2(pc, lDay);
  *pc++ = '.';
  Put2(pc, lMonth);
  *pc++ = '.';
  // The two-digit year stays within 0..99 even for negative years; 2024 gives 24.
  Put2(pc, ((lYear % 100) + 100) % 100);
  const char *pszLevel = nLevel == LOG_LEVEL_ERROR ? " ERROR: " : nLevel == LOG_LEVEL_INFO ? " INFO:  " : " UNKNOWN: ";
  PutText(pc, pszLevel, 16);
  // A null text is logged as empty, and at most LOG_TEXT_MAX characters are copied; szLine must
  // hold the prefix, the capped text, the newline and the NUL.
  PutText(pc, pszText != nullptr ? pszText : "", LOG_TEXT_MAX);
  *pc++ = '\n';
  *pc = '\0';
  return static_cast<size_t>(pc - pszLine);
}

void WriteText(int nFd, const char *pszText) {
  size_t nLen = std::strlen(pszText);
  while (nLen > 0) {
    ssize_t n = write(nFd, pszText, nLen);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    pszText += n;
    nLen -= static_cast<size_t>(n);
  }
}

void PrintLogMsg(int nLevel, const char *pszText) {
  // errno is saved and restored so that a caller can still report its own error after logging.
  int nSavedErrno = errno;
  char szLine[LOG_LINE_MAX];
  size_t nLen = FormatLogLine(szLine, nLevel, pszText, time(nullptr));
  // Every line goes to standard output first, whatever happens with the file.
  WriteText(1, szLine);
  int nFd = OpenLogFile();
  if (nFd == -1) {
    WriteText(2, "PrintLogMsg open: ");
    WriteText(2, strerrordesc_np(errno) != nullptr ? strerrordesc_np(errno) : "error");
    WriteText(2, "\n");
    errno = nSavedErrno;
    return;
  }
  // One write per line: with O_APPEND lines of several writers never mix.
  ssize_t n;
  do {
    n = write(nFd, szLine, nLen);
  } while (n < 0 && errno == EINTR);
  close(nFd);
  errno = nSavedErrno;
}

void InitLogFile(const char *pszPath, const char *pszGroup) {
  pszLogPath = pszPath;
  const struct group *pstGroup = getgrnam(pszGroup);
  nLogGid = pstGroup != nullptr ? pstGroup->gr_gid : static_cast<gid_t>(-1);
  const int nFd = OpenLogFile();
  if (nFd == -1)
    return;
  ShareLogFile(nFd);
  close(nFd);
}
