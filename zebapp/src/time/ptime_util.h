/*
 * Small helpers shared by the time thread's files: clock, sleeping, shared
 * fields and log lines with a formatted text.
 */
#ifndef TIME_PTIME_UTIL_H
#define TIME_PTIME_UTIL_H

#include <cstdint>

#include "ptime.h"

struct timeval TimeNow(const tstTimeThread *pst);
void TimeSleep(const tstTimeThread *pst, int nMs);
void ShmLong(int nOffset, int32_t lValue);
void ShmByte(int nOffset, uint8_t byValue);
/* 0x80000000 when the buffer is not there. */
int32_t ShmGetLong(int nOffset);
/* PrintLogMsg with a printf format. */
void TimeLog(int nLevel, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
/* The clock was stepped: the drift learning leaves this interval out. */
void NoteClockStep(tstTimeThread *pst);

#endif
