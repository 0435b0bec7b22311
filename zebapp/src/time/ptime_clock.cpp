// Clock steps through the time device and the synchronisation LED.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "devio.h"
#include "gpio.h"
#include "ptime.h"
#include "timemod_records.h"
#include "validate.h"
#include "zeblog.h"
#include "ptime_util.h"

// The time is read before the step, so the log shows the moment before the step. The device is
// opened for each call and closed before the write is checked. A short write counts as failure.
// The offset is truncated to 32-bit seconds and microseconds.
int CorrectSystemTime(const char *pszTimeDevice, const struct timeval *pstOffset, const tstTimeOps *pstOps) {
  struct timeval stNow{};
  pstOps->pfnGetTime(&stNow);
  int nFd = DevOpen(pszTimeDevice, O_WRONLY | O_CLOEXEC);
  if (nFd == -1) {
    PrintLogMsg(LOG_LEVEL_ERROR, "CorrectSystemTime: Can't open TIMEDEVICE");
    return -1;
  }
  tstClockStep stStep{};
  stStep.lSec = static_cast<int32_t>(pstOffset->tv_sec);
  stStep.lUSec = static_cast<int32_t>(pstOffset->tv_usec);
  ssize_t nWritten = DevWrite(nFd, &stStep, sizeof stStep);
  DevClose(nFd);
  if (nWritten != static_cast<ssize_t>(sizeof stStep)) {
    PrintLogMsg(LOG_LEVEL_ERROR, "CorrectSystemTime: I/O-Error @ TIMEDEVICE, operation write Timediff");
    return -1;
  }
  time_t tBefore = stNow.tv_sec;
  struct tm stTm{};
  gmtime_r(&tBefore, &stTm);
  char szWhen[32];
  // Logged in UTC with a two-digit year.
  std::snprintf(szWhen, sizeof szWhen, DATETIME_PRINT_FORMAT, stTm.tm_hour, stTm.tm_min, stTm.tm_sec, stTm.tm_mday,
                stTm.tm_mon + 1, stTm.tm_year % 100);
  TimeLog(LOG_LEVEL_INFO, "... Correct SystemTime at %s!", szWhen);
  return 0;
}

// The product's form: the fixed time device and the product's operations.
int CorrectSystemTime(const struct timeval *pstOffset) {
  return CorrectSystemTime(TIME_DEVICE, pstOffset, &stTimeOpsProduct);
}

void SetSynchLED(bool bOn) {
  if (bOn)
    SetGPIOPin(GPIO_SYNC_LED);
  else
    ClearGPIOPin(GPIO_SYNC_LED);
}

// The LED is switched off only when the pin reads 1; any other reading switches it on.
void ToggleSynchLED() { SetSynchLED(GetGPIOPinState(GPIO_SYNC_LED) != 1); }
