/*
 * Wraps the watchdog device: StartWD opens it when given handle 0 and sets its time-out, ClearWD
 * writes one byte to restart the timer, and StopWD sets WD_STOP_TIMEOUT before closing the
 * descriptor.
 */
#include "watchdog.h"

#include <fcntl.h>
#include <linux/watchdog.h>

#include <cstdio>

#include "devio.h"
#include "zeblog.h"

int StartWD(int nHandle, int nSeconds) {
  if (nHandle == 0) {
    nHandle = DevOpen(WATCHDOG_DEVICE, O_WRONLY | O_CLOEXEC);
    if (nHandle == -1) {
      std::perror("StartWD open");
      PrintLogMsg(LOG_LEVEL_ERROR, "StartWD: Can't open watchdog");
      return -1;
    }
  }
  int nTimeout = nSeconds;
  // An ioctl failure is only reported; the open handle is still returned.
  if (DevIoctl(nHandle, WDIOC_SETTIMEOUT, &nTimeout) == -1)
    std::perror("StartWD ioctl");
  return nHandle;
}

void ClearWD(int nHandle) {
  if (nHandle == 0)
    return;
  const char cZero = 0;
  // the keep-alive's outcome changes nothing here: it is not waited for
  if (DevWritePosted(nHandle, &cZero, 1) != 1)
    std::perror("ClearWD write");
}

void StopWD(int nHandle) {
  if (nHandle == 0) {
    std::printf("StopWD: WDHandle is NULL\n");
    return;
  }
  int nTimeout = WD_STOP_TIMEOUT;
  if (DevIoctl(nHandle, WDIOC_SETTIMEOUT, &nTimeout) == -1)
    std::perror("StopWD ioctl");
  if (DevClose(nHandle) == -1)
    std::perror("StopWD close");
}
