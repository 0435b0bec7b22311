/*
 * Thin helpers for the time thread. The clock and sleeping go through the thread's operation
 * table, so a thread built with other operations changes them too. Shared-buffer fields are read
 * and written through poConfigData only when it exists. Log text is formatted into a fixed buffer
 * before it goes to PrintLogMsg.
 */
#include "ptime_util.h"

#include <cstdarg>
#include <cstdio>

#include "configdata.h"
#include "zeblog.h"

struct timeval TimeNow(const tstTimeThread *pst) {
  struct timeval st{};
  pst->pstOps->pfnGetTime(&st);
  return st;
}

void TimeSleep(const tstTimeThread *pst, int nMs) { pst->pstOps->pfnSleepMs(nMs); }

// The signed value is stored as its 32-bit pattern; e.g. -1 is stored as 0xFFFFFFFF.
void ShmLong(int nOffset, int32_t lValue) {
  if (poConfigData != nullptr)
    poConfigData->SetConfigLong(nOffset, static_cast<unsigned long>(static_cast<uint32_t>(lValue)), 0);
}

void ShmByte(int nOffset, uint8_t byValue) {
  if (poConfigData != nullptr)
    poConfigData->SetConfigByte(nOffset, byValue, 0);
}

int32_t ShmGetLong(int nOffset) {
  // Preset kept when the buffer is absent; it comes back as INT32_MIN.
  unsigned long l = 0x80000000UL;
  if (poConfigData != nullptr)
    poConfigData->GetConfigLong(nOffset, &l, 0);
  return static_cast<int32_t>(static_cast<uint32_t>(l));
}

void TimeLog(int nLevel, const char *pszFormat, ...) {
  char szText[256];
  va_list ap;
  va_start(ap, pszFormat);
  // Text longer than 255 characters is cut off; vsnprintf still terminates it.
  std::vsnprintf(szText, sizeof szText, pszFormat, ap);
  va_end(ap);
  PrintLogMsg(nLevel, szText);
}

void NoteClockStep(tstTimeThread *pst) { RtcDriftNoteStep(&pst->stRtcDrift); }
