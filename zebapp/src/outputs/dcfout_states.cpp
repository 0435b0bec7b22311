// The states of the DCF77 output thread.
#include <cstring>

#include "alarms.h"
#include "dcfout.h"
#include "season.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
constexpr long FIRST_PART_US = 69999;     /* a new second is handled within its first 70 ms */
constexpr long WAKE_US = 960000;          /* the wait for the next second ends here ... */
constexpr long LATE_US = 949999;          /* ... when the second is not this far on */
constexpr long SECOND_US = 1000000;
constexpr long SECOND_SETTLE_US = 100000; /* after the second's start, before its work */
constexpr long CORRECTION_WAIT_US = 500000;
constexpr int SECOND_58 = 58;
constexpr int SECOND_59 = 59;
constexpr int MINUTE_59 = 59;
constexpr uint16_t BIT_MS = 100;          /* a 0 bit; a 1 bit is twice as long */
constexpr uint16_t LEAP_SECOND_59_MS = 100;

uint16_t PulseTimeMs(const tstDCF_OUTConfig &st) { return static_cast<uint16_t>(st.lPulseTime); }

/* The device's pulse length, remembered (this thread is its only user). */
void SetLength(tstDcfOutThread *pst, uint16_t wMs) {
  pst->pstOps->pfnSetPulseLength(wMs);
  pst->wLength = wMs;
}

/* Sets the length of the next pulse; with a late correction only once the
 * shifted pulse of the current second has begun. */
void SetNextLength(tstDcfOutThread *pst, uint16_t wMs) {
  if (!pst->bConfigRefused && pst->stConfig.lCorrection > DCF_CORRECTION_LATE)
    pst->pstOps->pfnSleepUs(CORRECTION_WAIT_US);
  SetLength(pst, wMs);
}

void SetupState(tstDcfOutThread *pst) {
  const tstDcfOutOps *pstOps = pst->pstOps;
  if ((lZEBState.load() & ZEB_STATE_READY) == 0) {
    pstOps->pfnSleepUs(500000); /* the loop comes back to this state */
    return;
  }
  ClearStateBits(lConfigChanged, CFG_CHANGED_DCF);
  pstOps->pfnGetConfig(&pst->stConfig);
  const char *pszRefused = CheckDCF_OUTConfig(&pst->stConfig);
  pst->bConfigRefused = pszRefused != nullptr;
  if (pst->bConfigRefused)
    PrintLogMsg(LOG_LEVEL_ERROR, pszRefused);
  SetLength(pst, 0);
  pstOps->pfnSetPulseOffset(pst->bConfigRefused ? 0 : static_cast<int16_t>(pst->stConfig.lCorrection));
  pst->lPeriod = DcfPulsePeriod(&pst->stConfig);
  pst->byTeleReady = 0;
  pstOps->pfnSleepUs(SECOND_SETTLE_US);
  pst->nState = DS_WAIT_SECOND;
}

void WaitSecondState(tstDcfOutThread *pst) {
  const tstDcfOutOps *pstOps = pst->pstOps;
  struct timeval stNow{};
  pstOps->pfnGetTime(&stNow);
  if (TestStateBits(lConfigChanged, CFG_CHANGED_DCF)) {
    SetLength(pst, 0);
    ClearAlarm(ALARM_DCF_OUT_SEASON);
    pst->nState = DS_SETUP;
  } else if (stNow.tv_usec <= FIRST_PART_US && stNow.tv_sec != pst->lLastSecond) {
    pst->lLastSecond = stNow.tv_sec;
    pstOps->pfnSleepUs(SECOND_SETTLE_US);
    pst->nState = DS_PER_SECOND;
  } else if (stNow.tv_usec <= LATE_US) {
    pstOps->pfnSleepUs(WAKE_US - stNow.tv_usec);
  } else {
    // the last 50 ms of the second: one wait to its end, not 10-ms polls
    pstOps->pfnSleepUs(SECOND_US - stNow.tv_usec);
  }
}

void PerSecondState(tstDcfOutThread *pst) {
  const time_t s = pst->lLastSecond;
  pst->nState = DS_WAIT_SECOND;
  if ((lZEBState.load() & ZEB_STATE_TIME_SET) == 0) {
    /* no clock, no output: a pulse length left set would keep pulsing */
    if (pst->wLength != 0)
      SetLength(pst, 0);
    pst->byTeleReady = 0;
    return;
  }
  const uint8_t byMode = pst->bConfigRefused ? DCF_OUT_OFF : pst->stConfig.byMode;
  if (byMode == DCF_OUT_TIMECODE) {
    pst->nState = DS_TIME_CODE;
  } else if (byMode == DCF_OUT_PULSES) {
    const bool bPulse = ((s + 1) % 3600) % pst->lPeriod == 0;
    SetNextLength(pst, bPulse ? PulseTimeMs(pst->stConfig) : 0);
  } else {
    ClearAlarm(ALARM_DCF_OUT_SEASON);
  }
}

/* The telegram sent during the minute starting at tMinute (prepared two
 * seconds before it): it tells the time of the following minute mark. */
void PrepareMinute(tstDcfOutThread *pst, time_t tMinute) {
  const tstDcfOutOps *pstOps = pst->pstOps;
  long lOffset = 0;
  int nFlags = 0;
  /* The telegram tells the time of the minute mark that ends it, in UTC
   * when the zone gives no offset. */
  const time_t tNext = tMinute + 60;
  time_t tTele = tNext;
  const int r0 = pstOps->pfnGetSeasonOffset(pst->stConfig.bySeason, tMinute, &lOffset);
  if (r0 == -1) {
    SetAlarm(ALARM_DCF_OUT_SEASON);
  } else {
    long lZone = 0;
    const int r1 = pstOps->pfnGetSeasonOffset(pst->stConfig.bySeason, tNext, &lZone);
    ClearAlarm(ALARM_DCF_OUT_SEASON);
    nFlags = (r1 & ~SEASON_STATE_ANNOUNCE) | (r0 & SEASON_STATE_ANNOUNCE);
    tTele = tNext + lZone;
  }
  struct tm stTele{};
  gmtime_r(&tTele, &stTele);
  if (pstOps->pfnLeapSecondWarn(tMinute))
    nFlags |= DCF_FLAG_LEAP;
  PrepareDCFTele(&stTele, nFlags, pst->abyTele);
  pst->tTeleMinute = tMinute;
  pst->byTeleReady = 1;
}

void TimeCodeState(tstDcfOutThread *pst) {
  const time_t s = pst->lLastSecond;
  const int k = static_cast<int>(s % 60);
  const int m = static_cast<int>((s / 60) % 60);
  const bool bLeapWarn = (lZEBState.load() & ZEB_STATE_LEAP_WARN) != 0;
  pst->nState = DS_WAIT_SECOND;
  if (k == SECOND_58) {
    SetNextLength(pst, bLeapWarn && m == MINUTE_59 ? LEAP_SECOND_59_MS : 0);
    PrepareMinute(pst, s + 2);
    return;
  }
  /* A telegram only serves the minute it was prepared for: after a missed
   * second 58 or a clock step the output pauses until the next one. */
  const time_t tNextMinute = (s + 1) - (s + 1) % 60;
  if (pst->byTeleReady != 0 && pst->tTeleMinute != tNextMinute)
    pst->byTeleReady = 0;
  if (pst->byTeleReady == 0) {
    SetNextLength(pst, 0);
  } else if (bLeapWarn && m == MINUTE_59 && k == SECOND_59) {
    SetNextLength(pst, 0); /* the inserted leap second has no pulse */
  } else {
    const int n = static_cast<int>((s + 1) % 60);
    SetNextLength(pst, static_cast<uint16_t>((DcfTeleBit(pst->abyTele, n) + 1) * BIT_MS));
  }
}
} // namespace

const char *CheckDCF_OUTConfig(const tstDCF_OUTConfig *pstConfig) {
  if (pstConfig->byMode == DCF_OUT_PULSES && pstConfig->byPulseType > DCF_PULSE_HOUR && pstConfig->lPulsePeriod == 0)
    return "P_DCF_OUT: pulse period 0 refused";
  if (pstConfig->byMode == DCF_OUT_PULSES && pstConfig->lPulseTime > DCF_PULSE_TIME_MAX)
    return "P_DCF_OUT: pulse time of 1 s or more refused";
  if (pstConfig->lCorrection < DCF_CORRECTION_MIN || pstConfig->lCorrection > DCF_CORRECTION_MAX)
    return "P_DCF_OUT: correction outside -500 ... 500 ms refused";
  return nullptr;
}

uint32_t DcfPulsePeriod(const tstDCF_OUTConfig *pstConfig) {
  switch (pstConfig->byPulseType) {
  case DCF_PULSE_SECOND:
    return 1;
  case DCF_PULSE_MINUTE:
    return 60;
  case DCF_PULSE_HOUR:
    return 3600;
  default:
    return pstConfig->lPulsePeriod != 0 ? pstConfig->lPulsePeriod : 1;
  }
}

void InitDcfOutThread(tstDcfOutThread *pst, const tstDcfOutOps *pstOps) {
  std::memset(pst, 0, sizeof(*pst));
  pst->pstOps = pstOps;
  pst->nState = DS_SETUP;
  pst->lPeriod = 1;
}

void DcfOutStep(tstDcfOutThread *pst) {
  switch (pst->nState) {
  case DS_SETUP:
    SetupState(pst);
    break;
  case DS_WAIT_SECOND:
    WaitSecondState(pst);
    break;
  case DS_PER_SECOND:
    PerSecondState(pst);
    break;
  case DS_TIME_CODE:
    TimeCodeState(pst);
    break;
  default:
    pst->nState = DS_SETUP;
    break;
  }
}
