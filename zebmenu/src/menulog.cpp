/*
 * Appends one timestamped line per call to the menu log, opening and closing the file each time.
 * SetMenuLogPath redirects the log, and a null path restores MENU_LOG_FILE.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "menuloop.h"

namespace {
const char *pszMenuLogPath = MENU_LOG_FILE;
}

// Only the pointer is stored, so the string must outlive every later PrintLogMsg call.
void SetMenuLogPath(const char *pszPath) { pszMenuLogPath = pszPath != nullptr ? pszPath : MENU_LOG_FILE; }

void PrintLogMsg(int nType, const char *pszText) {
  const time_t t = time(nullptr);
  struct tm st {};
  gmtime_r(&t, &st);
  const char *pszFormat = nType == 3   ? "zebmenu %02d:%02d:%02d %02d.%02d.%02d ERROR: %s\n"
                          : nType == 6 ? "zebmenu %02d:%02d:%02d %02d.%02d.%02d INFO:  %s\n"
                                       : "zebmenu %02d:%02d:%02d %02d.%02d.%02d UNKNOWN: %s\n";
  char szLine[512];
  // The time is UTC with a two-digit year; any type other than 3 or 6 is written as UNKNOWN.
  const int nLen = std::snprintf(szLine, sizeof szLine, pszFormat, st.tm_hour, st.tm_min, st.tm_sec, st.tm_mday,
                                 st.tm_mon + 1, st.tm_year % 100, pszText);
  const int nFd = open(pszMenuLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, MENU_LOG_MODE);
  if (nFd == -1) {
    std::perror("PrintLogMsg open");
    return;
  }
  // snprintf returns the untruncated length, so the write is capped at the 511 bytes actually in
  // the buffer.
  const size_t nWrite = nLen < 0 ? 0 : std::min(static_cast<size_t>(nLen), sizeof szLine - 1);
  if (write(nFd, szLine, nWrite) < 0)
    std::perror("PrintLogMsg write");
  close(nFd);
}
