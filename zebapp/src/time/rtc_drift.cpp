/*
 * The two computations on the real-time clock: the start-up estimate of the
 * system time from the chip, the stored offset and the trim, and the learning
 * of the trim from the offset changes during operation. All microsecond
 * figures are 64-bit.
 */
#include <climits>
#include <cstdio>

#include "rtc.h"
#include "zeblog.h"

namespace {

/* Fixed part of the start-up correction (microseconds): the time the
 * measurement lags behind the chip's second boundary. */
constexpr int64_t STARTUP_LATENCY_US = 5000;
/* From the second hour on the rate counted is the trim minus this (ppm). */
constexpr int64_t FIRST_HOUR = 3600;
constexpr int TRIM_LATER_HOURS_LESS = 4;

} // namespace

int64_t CalcRTCDriftCorrection(int64_t llElapsed, int nTrim) {
  if (llElapsed < 0)
    return 0;
  if (llElapsed <= FIRST_HOUR)
    return llElapsed * nTrim;
  return static_cast<int64_t>(nTrim) * FIRST_HOUR +
         static_cast<int64_t>(nTrim - TRIM_LATER_HOURS_LESS) * (llElapsed - FIRST_HOUR);
}

void CalcRTCStartupCorrection(const struct timeval *pstStored, const struct timeval *pstMeasured,
                              int64_t llChipSeconds, bool bTrimValid, int64_t llLastSave, int nTrim,
                              struct timeval *pstCorrection) {
  int64_t llMeasuredUs = pstMeasured->tv_usec;
  if (bTrimValid)
    llMeasuredUs += STARTUP_LATENCY_US - CalcRTCDriftCorrection(llChipSeconds - llLastSave, nTrim);
  int64_t llTotal = (static_cast<int64_t>(pstStored->tv_sec) - pstMeasured->tv_sec) * 1000000 +
                    (static_cast<int64_t>(pstStored->tv_usec) - llMeasuredUs);
  int64_t llSeconds = llTotal / 1000000;
  int64_t llMicros = llTotal % 1000000;
  if (llMicros < 0) {
    llMicros += 1000000;
    llSeconds -= 1;
  }
  pstCorrection->tv_sec = static_cast<time_t>(llSeconds);
  pstCorrection->tv_usec = static_cast<suseconds_t>(llMicros);
}

int RTCStartupCorrection(const struct timeval *pstStored, struct timeval *pstCorrection) {
  *pstCorrection = {0, 0};
  if (pstStored->tv_sec == 0 && pstStored->tv_usec == 0)
    return RTC_ERROR;
  struct timeval stMeasured;
  time_t tChip = 0;
  int nResult = RTCReadTimeDiff(&stMeasured, &tChip);
  if (nResult != RTC_OK)
    return nResult;
  int64_t llLastSave = 0;
  int nTrim = 0;
  bool bTrimValid = ReadRTCTrimInfo(&llLastSave, &nTrim) == RTC_OK;
  CalcRTCStartupCorrection(pstStored, &stMeasured, tChip, bTrimValid, llLastSave, nTrim, pstCorrection);
  return RTC_OK;
}

void RtcDriftNoteStep(tstRtcDrift *pstDrift) { pstDrift->bStepSeen = true; }

void RtcDriftAddSave(tstRtcDrift *pstDrift, int nSaveResult, int64_t llChangeUs, uint32_t lNow) {
  if (nSaveResult == RTC_ERROR)
    return; /* the next save's change spans this interval as well */
  const bool bCount = nSaveResult == RTC_OK && !pstDrift->bStepSeen && pstDrift->lLastSaveTime != 0 &&
                      lNow > pstDrift->lLastSaveTime;
  if (bCount) {
    pstDrift->llRtcDriftSum += llChangeUs;
    pstDrift->lCountedSeconds += lNow - pstDrift->lLastSaveTime;
  }
  pstDrift->lLastSaveTime = lNow == 0 ? 1 : lNow;
  pstDrift->bStepSeen = false;
}

int RtcDriftLearn(tstRtcDrift *pstDrift, uint32_t lNow, const int *pnTrimIn) {
  if (lNow == 0)
    lNow = 1;
  if (pstDrift->lTrimStartTime == 0) {
    pstDrift->lTrimStartTime = lNow;
    pstDrift->llRtcDriftSum = 0;
    pstDrift->lCountedSeconds = 0;
    return INT_MIN;
  }
  if (lNow - pstDrift->lTrimStartTime <= RTC_SAVE_INTERVAL)
    return INT_MIN;
  const uint32_t lCounted = pstDrift->lCountedSeconds;
  const int64_t llSum = pstDrift->llRtcDriftSum;
  pstDrift->lTrimStartTime = lNow;
  pstDrift->llRtcDriftSum = 0;
  pstDrift->lCountedSeconds = 0;
  if (lCounted == 0)
    return INT_MIN; /* every interval of the window held a clock step */
  const int64_t llRate = llSum / static_cast<int64_t>(lCounted);
  int64_t llTrim = 0;
  if (pnTrimIn != nullptr)
    llTrim = llRate > *pnTrimIn ? *pnTrimIn + 1 : *pnTrimIn - 1;
  else
    llTrim = llRate;
  if (llTrim < RTC_TRIM_MIN)
    llTrim = RTC_TRIM_MIN;
  if (llTrim > RTC_TRIM_MAX)
    llTrim = RTC_TRIM_MAX;
  return static_cast<int>(llTrim);
}

int RtcDriftLearnFile(tstRtcDrift *pstDrift, uint32_t lNow) {
  int64_t llChip = 0;
  int nTrim = 0;
  const bool bTrim = ReadRTCTrimInfo(&llChip, &nTrim) == RTC_OK;
  int nNew = RtcDriftLearn(pstDrift, lNow, bTrim ? &nTrim : nullptr);
  if (nNew == INT_MIN)
    return INT_MIN;
  if (SaveRTCTrimInfo(nullptr, &nNew) != RTC_OK)
    return INT_MIN;
  char szText[LOG_TEXT_MAX];
  std::snprintf(szText, sizeof(szText), "RTC trim %i ppm", nNew);
  PrintLogMsg(LOG_LEVEL_INFO, szText);
  return nNew;
}
