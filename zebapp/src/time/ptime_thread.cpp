// The thread body P_Time and the product's operations of the time thread.
#include <fcntl.h>
#include <time.h>

#include "devio.h"
#include "ntpconf.h"
#include "ptime.h"
#include "season.h"
#include "workers.h"
#include "zebconf.h"
#include "zebglobals.h"

namespace {
void ProductGetTime(struct timeval *pstNow) { gettimeofday(pstNow, nullptr); }

// Microseconds from CLOCK_MONOTONIC, which settimeofday does not move; e.g. 12 s and 345678901 ns
// give 12345678 us.
int64_t ProductMonotonicUs() {
  struct timespec st{};
  clock_gettime(CLOCK_MONOTONIC, &st);
  return static_cast<int64_t>(st.tv_sec) * 1000000 + st.tv_nsec / 1000;
}

// Maps settimeofday's success to 0 and any failure to -1.
int ProductSetTime(const struct timeval *pstTime) { return settimeofday(pstTime, nullptr) == 0 ? 0 : -1; }

void ProductSleep(int nMs) { WorkerSleep(WRK_TIME, nMs); }

void ProductAlive() {
  // The watchdog counter is cleared only while the worker is not frozen; a frozen worker's counter
  // is left as it is.
  if (!WorkerFrozen(WRK_TIME))
    nP_TimeWD.store(0);
}

/* The daemon's descriptor when it has one, else an own one. */
int DeviceFd(int nShared, const char *pszPath, int nFlags) {
  // A positive shared descriptor is used as it is; zero or a negative value means the device is
  // opened here, with close-on-exec.
  if (nShared > 0)
    return nShared;
  return DevOpen(pszPath, nFlags | O_CLOEXEC);
}
} // namespace

// Operation table that binds the time thread's logic to the real system clock, worker sleeps, and
// the RTC, NTP and season functions.
const tstTimeOps stTimeOpsProduct = {
    .pfnGetTime = ProductGetTime,
    .pfnGetMonotonicUs = ProductMonotonicUs,
    .pfnSetTime = ProductSetTime,
    .pfnSleepMs = ProductSleep,
    .pfnAlive = ProductAlive,
    .pfnGetTimeParam = GetTimeParam,
    .pfnGetNTPParam = GetNTPParam,
    .pfnGetSeasonOffset = GetSeasonOffset,
    .pfnRTCReadTime = RTCReadTime,
    .pfnInitRTC = InitRTC,
    .pfnReadRTCDiff = ReadRTCDiff,
    .pfnSaveRTCDiff = SaveRTCDiff,
    .pfnSetRTCTimeDiff = SetRTCTimeDiff,
    .pfnRTCStartupCorrection = RTCStartupCorrection,
    .pfnRtcDriftLearnFile = RtcDriftLearnFile,
    .pfnSetNTPConfig = SetNTPConfig,
    .pfnGetNTPData = GetNTPData,
    .pfnFillNTPState = FillNTPState,
};

const tstTimePrograms stTimeProgramsProduct = {
    .pszNtpdProgram = NTPD_PROGRAM,
    .pszNtpdCommand = NTPD_COMMAND,
    .pszNtpdateProgram = NTPDATE_PROGRAM,
    .pszDriftFile = NTP_DRIFT_FILE,
    .pszNtpLog = NTP_LOG_FILE,
    .pszTimeDevice = TIME_DEVICE,
};

void *P_Time(void *) {
  int nDcfFd = DeviceFd(nDCFDeviceHandle, DCF_IN_DEVICE, O_RDWR);
  int nRefFd = DeviceFd(nNTPDeviceHandle, NTP_REFCLOCK_DEVICE, O_WRONLY);
  tstTimeThread stThread;
  // Both descriptors are handed over before the loop; one that failed to open is passed on as
  // DevOpen returned it.
  InitTimeThread(&stThread, &stTimeOpsProduct, &stTimeProgramsProduct, nDcfFd, nRefFd);
  while (WorkerRunning(WRK_TIME)) {
    // One step per pass, and the watchdog is fed after each step, until the worker is told to
    // stop.
    PTimeStep(&stThread);
    ProductAlive();
  }
  PTimeEnd(&stThread);
  // Only descriptors opened here are closed; the daemon's shared ones stay open.
  if (nDcfFd >= 0 && nDcfFd != nDCFDeviceHandle)
    DevClose(nDcfFd);
  if (nRefFd >= 0 && nRefFd != nNTPDeviceHandle)
    DevClose(nRefFd);
  return nullptr;
}
