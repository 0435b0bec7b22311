// The thread body P_DCF_OUT, the pulse device calls and the product's
// operations of the DCF77 output thread.
#include "configrecords.h"
#include "dcfout.h"
#include "season.h"
#include "workers.h"
#include "zebconf.h"
#include "zebglobals.h"

namespace {
constexpr time_t LEAP_WARN_SECONDS = 3600;

void ProductGetTime(struct timeval *pstNow) { gettimeofday(pstNow, nullptr); }

// Rounds up to whole milliseconds, so a wait is never shorter than asked: 1 us becomes 1 ms and
// 960000 us becomes 960 ms.
void ProductSleepUs(long lUs) { WorkerSleep(WRK_DCF_OUT, static_cast<int>((lUs + 999) / 1000)); }

void Alive() {
  if (!WorkerFrozen(WRK_DCF_OUT))
    nP_DCF_OUTWD.store(0);
}

} // namespace

int PulseDeviceHandle() { return nPulseDeviceHandle; }

// True only when a leap mode is set, and only in the hour before the leap date. At t equal to the
// leap date itself it is already false.
bool CheckLeapSecondWarn(time_t t) {
  tstTimeConfig stTime{};
  GetTimeParam(&stTime);
  const time_t tLeap = static_cast<time_t>(stTime.lLeapDate);
  return stTime.byLeapMode != 0 && tLeap - LEAP_WARN_SECONDS <= t && t < tLeap;
}

// Positional initialisation: the order must match the order of the function pointers in
// tstDcfOutOps.
const tstDcfOutOps stDcfOutOpsProduct = {
    ProductGetTime, ProductSleepUs, GetDCF_OUTConfig, GetSeasonOffset, CheckLeapSecondWarn, SetPulseLength,
    SetPulseOffset,
};

void *P_DCF_OUT(void *) {
  tstDcfOutThread stThread;
  InitDcfOutThread(&stThread, &stDcfOutOpsProduct);
  while (WorkerRunning(WRK_DCF_OUT)) {
    DcfOutStep(&stThread);
    Alive();
  }
  // Setting a length of 0 on exit keeps the device from repeating the last pulse.
  SetPulseLength(0);
  return nullptr;
}
