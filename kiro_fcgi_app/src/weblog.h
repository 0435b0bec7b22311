/*
 * The web backend's log: one line per call appended to the web log file,
 * which is opened and closed for every line. A line that cannot be written
 * is dropped.
 *  - message log: "YYYY-MM-DD hh:mm:ss: (file.line) " + printf text
 *  - item log:    "YYYY-MM-DD hh:mm:ss: file:line: " + items by a type string
 *    (s text, b text buffer, d int, u unsigned, l long, L 64-bit, p address)
 */
#ifndef WEBLOG_H
#define WEBLOG_H

#include <string>

inline constexpr const char *WEB_LOG_FILE = "/var/log/lighttpd.log";

/* Path of the log file (tests point it elsewhere). */
void SetWebLogPath(const char *pszPath);
const char *GetWebLogPath();

void WebLogMsg(const char *pszFile, unsigned nLine, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
void WebItemLog(const char *pszFile, unsigned nLine, const char *pszTypes, ...);

#define LOG_MSG(...) WebLogMsg(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define ITEM_LOG(...) WebItemLog(__FILE_NAME__, __LINE__, __VA_ARGS__)

#endif
