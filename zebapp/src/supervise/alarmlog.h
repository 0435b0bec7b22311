/*
 * The alarm log /var/log/zeberror.log: one line per alarm event with the
 * alarm's name and the event time in the configured internal season. The
 * file is bounded: past ALARM_LOG_MAX_BYTES it is moved to one older copy
 * and begun anew.
 */
#ifndef ALARMLOG_H
#define ALARMLOG_H

#include <sys/time.h>

#include <cstddef>
#include <ctime>

inline constexpr const char *ALARM_LOG_FILE = "/var/log/zeberror.log";
inline constexpr const char *ALARM_LOG_OLD_FILE = "/var/log/zeberror.log.1";
inline constexpr long ALARM_LOG_MAX_BYTES = 256 * 1024;
/* A file of this size or less holds no complete line: it is written anew. */
inline constexpr long ALARM_LOG_EMPTY_BYTES = 59;
inline constexpr size_t ALARM_LOG_LINE_MAX = 128;

/* Breaks the UTC time down as local time of the season selected by
 * [GENERAL] InternalSeason (absent = 0); without an offset it stays UTC. */
void AlarmLocalTime(time_t tUTC, struct tm *pstLocal);

/* The log line of one event for the broken-down local time; its length. */
size_t FormatAlarmLogLine(char *pszLine, size_t nSize, int nAlarm, bool bSet, const char *pszName,
                          const struct tm &stLocal);

/* Appends the line of the event to the alarm log. */
void SetAlarmLog(int nAlarm, bool bSet, const struct timeval &stTime);

#endif
