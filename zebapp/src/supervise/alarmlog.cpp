/*
 * Writes one line per alarm event to the alarm log. SetAlarmLog looks up the alarm name, converts
 * the event time with AlarmLocalTime using the season offset chosen in the configuration, formats
 * the line with FormatAlarmLogLine and appends it. OpenAlarmLog decides on each call whether to
 * append, truncate or start over after moving the full log aside. The file is opened and closed
 * for every line.
 */
#include "supervise/alarmlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "langtable.h"
#include "season.h"
#include "zebconf.h"
#include "zeblog.h"

void AlarmLocalTime(time_t tUTC, struct tm *pstLocal) {
  char szSeason[16];
  int nSeason = 0;
  if (ReadConfigFileText("GENERAL", "InternalSeason", szSeason, sizeof szSeason))
    nSeason = static_cast<int>(ConfigParseNumber(szSeason) & 0xFF);
  long lOffset = 0;
  // When the offset lookup fails, the offset is forced to 0 and the time stays UTC.
  if (GetSeasonOffset(nSeason, tUTC, &lOffset) < 0 && lOffset != 0)
    lOffset = 0;
  time_t tLocal = tUTC + lOffset;
  // gmtime_r on the shifted time yields the local fields without using the process time zone.
  gmtime_r(&tLocal, pstLocal);
}

size_t FormatAlarmLogLine(char *pszLine, size_t nSize, int nAlarm, bool bSet, const char *pszName,
                          const struct tm &stLocal) {
  const char *pszFormat = bSet ? "Alarm %02i set:   \"%-*s\"  %02d:%02d:%02d %02d.%02d.%02d\n"
                               : "Alarm %02i clear: \"%-*s\"  %02d:%02d:%02d %02d.%02d.%02d\n";
  // The name is padded to ALARM_NAME_LEN columns and the year is given as two digits, for example
  // 2024 as 24.
  int n = std::snprintf(pszLine, nSize, pszFormat, nAlarm, ALARM_NAME_LEN, pszName, stLocal.tm_hour, stLocal.tm_min,
                        stLocal.tm_sec, stLocal.tm_mday, stLocal.tm_mon + 1, (stLocal.tm_year + 1900) % 100);
  if (n < 0)
    return 0;
  // snprintf returns the untruncated length, so it is capped: a 140-byte line in a 128-byte buffer
  // returns 127.
  return static_cast<size_t>(n) < nSize ? static_cast<size_t>(n) : nSize - 1;
}

namespace {
/* Opens the log for the next line: appended to a log with content, written
 * anew when missing, emptied or past its size bound (the full one is kept as
 * one older copy). -1 after the messages. */
int OpenAlarmLog() {
  struct stat stInfo;
  // A log with content between the two bounds is appended to.
  int nFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
  if (stat(ALARM_LOG_FILE, &stInfo) != 0) {
    std::perror("SetAlarmLog stat");
    PrintLogMsg(LOG_LEVEL_INFO, "SetAlarmLog: New error-logfile");
    nFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  } else if (stInfo.st_size <= ALARM_LOG_EMPTY_BYTES) {
    PrintLogMsg(LOG_LEVEL_INFO, "SetAlarmLog: New error-logfile");
    nFlags = O_WRONLY | O_TRUNC | O_CLOEXEC;
  } else if (stInfo.st_size >= ALARM_LOG_MAX_BYTES) {
    // A failed rename is reported, and the log is still truncated and begun anew.
    if (rename(ALARM_LOG_FILE, ALARM_LOG_OLD_FILE) != 0)
      std::perror("SetAlarmLog rename");
    PrintLogMsg(LOG_LEVEL_INFO, "SetAlarmLog: New error-logfile");
    nFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  }
  int nFd = open(ALARM_LOG_FILE, nFlags, 0644);
  if (nFd == -1)
    std::perror("SetAlarmLog open");
  return nFd;
}
} // namespace

void SetAlarmLog(int nAlarm, bool bSet, const struct timeval &stTime) {
  char szName[ALARM_NAME_LEN + 1];
  GetAlarmName(nAlarm, szName);
  struct tm stLocal{};
  AlarmLocalTime(stTime.tv_sec, &stLocal);
  char szLine[ALARM_LOG_LINE_MAX];
  size_t nLen = FormatAlarmLogLine(szLine, sizeof szLine, nAlarm, bSet, szName, stLocal);
  int nFd = OpenAlarmLog();
  if (nFd == -1)
    return;
  // A short write is only reported; the line is not retried.
  if (write(nFd, szLine, nLen) != static_cast<ssize_t>(nLen))
    std::perror("SetAlarmLog write");
  close(nFd);
}
