/*
 * The daemon log /var/log/zeb.log: one line per message with the program
 * name, the UTC time and date, the level word and the text (first 64
 * characters). Level 3 = ERROR, 6 = INFO, others UNKNOWN.
 *
 * Formatting and writing use plain system calls only, so the log may be
 * written from the signal handler as well.
 */
#ifndef ZEBLOG_H
#define ZEBLOG_H

#include <cstddef>
#include <ctime>

inline constexpr int LOG_LEVEL_ERROR = 3;
inline constexpr int LOG_LEVEL_INFO = 6;
inline constexpr const char *ZEB_LOG_FILE = "/var/log/zeb.log";
/* The menu runs as the operator account and appends to the same log: the
 * file belongs to that account's group and is group-writable. */
inline constexpr const char *ZEB_LOG_GROUP = "zeb";
inline constexpr unsigned ZEB_LOG_MODE = 0664;
inline constexpr size_t LOG_TEXT_MAX = 64;
/* Longest line: prefix, level word, 64 characters, line feed. */
inline constexpr size_t LOG_LINE_MAX = 128;

/* Builds the line for the time tNow into pszLine (LOG_LINE_MAX bytes);
 * returns its length. Async-signal-safe. */
size_t FormatLogLine(char *pszLine, int nLevel, const char *pszText, time_t tNow);

/* Writes the line to standard output and appends it to the log file. */
void PrintLogMsg(int nLevel, const char *pszText);

/* Looks up the log's group (once, before threads start) and gives the log
 * file, created if missing, that group and ZEB_LOG_MODE. Without the group
 * the file keeps the daemon's own group and mode. */
void InitLogFile(const char *pszPath, const char *pszGroup);

/* Writes the text and a line feed to a descriptor. Async-signal-safe. */
void WriteText(int nFd, const char *pszText);

#endif
