/*
 * Appends one line per call to the web log, whose path sLogPath can be changed at run time. Both
 * writers go through OpenLine, which opens the file in append mode and writes the local time. They
 * then add a source prefix, the text and a newline, and close the file again; a line whose file
 * cannot be opened is dropped. WebLogMsg formats printf-style, while WebItemLog writes items by a
 * type string.
 */
#include "weblog.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {
std::string sLogPath = WEB_LOG_FILE;

/* Opens the log and writes the time stamp; null when it cannot be opened. */
FILE *OpenLine() {
  FILE *pFile = fopen(sLogPath.c_str(), "a");
  if (pFile == nullptr)
    return nullptr;
  time_t t = time(nullptr);
  struct tm stTm {};
  localtime_r(&t, &stTm);
  fprintf(pFile, "%04d-%02d-%02d %02d:%02d:%02d: ", stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday, stTm.tm_hour,
          stTm.tm_min, stTm.tm_sec);
  return pFile;
}
} // namespace

// A null path restores the default file.
void SetWebLogPath(const char *pszPath) { sLogPath = pszPath != nullptr ? pszPath : WEB_LOG_FILE; }
const char *GetWebLogPath() { return sLogPath.c_str(); }

void WebLogMsg(const char *pszFile, unsigned nLine, const char *pszFormat, ...) {
  FILE *pFile = OpenLine();
  if (pFile == nullptr)
    return;
  fprintf(pFile, "(%s.%u) ", pszFile, nLine);
  va_list ap;
  va_start(ap, pszFormat);
  vfprintf(pFile, pszFormat, ap);
  va_end(ap);
  fputc('\n', pFile);
  fclose(pFile);
}

void WebItemLog(const char *pszFile, unsigned nLine, const char *pszTypes, ...) {
  FILE *pFile = OpenLine();
  if (pFile == nullptr)
    return;
  fprintf(pFile, "%s:%u: ", pszFile, nLine);
  va_list ap;
  va_start(ap, pszTypes);
  // Each type character takes exactly one argument of its type, in order; for example, "sds" takes
  // a text, an int and a text.
  for (const char *p = pszTypes; *p != '\0'; ++p) {
    switch (*p) {
    case 's': {
      const char *psz = va_arg(ap, const char *);
      fputs(psz != nullptr ? psz : "(null)", pFile);
      break;
    }
    case 'b': {
      const std::string *ps = va_arg(ap, const std::string *);
      fputs(ps != nullptr ? ps->c_str() : "(null)", pFile);
      break;
    }
    case 'd': fprintf(pFile, "%d", va_arg(ap, int)); break;
    case 'u': fprintf(pFile, "%u", va_arg(ap, unsigned)); break;
    case 'l': fprintf(pFile, "%ld", va_arg(ap, long)); break;
    case 'L': fprintf(pFile, "%" PRId64, va_arg(ap, int64_t)); break;
    case 'p': fprintf(pFile, "%p", va_arg(ap, void *)); break;
    // An unknown character writes a marker and takes no argument.
    default: fprintf(pFile, "(unknown_fmt:%c)", *p); break;
    }
  }
  va_end(ap);
  fputc('\n', pFile);
  fclose(pFile);
}

/* The validators log through the program's log. */
void PrintLogMsg(int nLevel, const char *pszText) {
  // Level 3 is written as ERROR, 6 as INFO and any other level as UNKNOWN; null text writes
  // nothing after the level.
  WebLogMsg(__FILE_NAME__, __LINE__, "%s %s", nLevel == 3 ? "ERROR" : nLevel == 6 ? "INFO" : "UNKNOWN", pszText != nullptr ? pszText : "");
}

