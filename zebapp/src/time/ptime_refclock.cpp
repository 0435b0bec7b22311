// The reference clock feed of the time thread: samples written to the
// reference clock device, stratum ageing, the DCF77 sample states and the
// choice of the best network association.
#include <sys/ioctl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alarms.h"
#include "configdata.h"
#include "devio.h"
#include "ptime.h"
#include "ptime_util.h"
#include "timemod_records.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
// Used to borrow one second when the parts of an offset have opposite signs.
constexpr int32_t USEC_PER_SEC = 1000000;
/* Seconds of one ageing step per hour of the stratum time-out. */
constexpr uint32_t AGEING_SECONDS_PER_HOUR = 240;
/* Offsets of half an hour and more are not given to ntpd. */
constexpr int64_t BIG_OFFSET_SECONDS = 1800;
/* Offsets beyond this many seconds always exceed a synch-only limit. */
constexpr int64_t SYNCH_ONLY_MAX_SECONDS = 2146;
// After more than 9 accepted samples in a row with an offset of 1800 s or more, the clock is
// stepped. The count then restarts at 7, so from then on every third such sample steps again.
constexpr uint8_t BIG_OFFSET_STEP_COUNT = 9;
constexpr uint8_t BIG_OFFSET_AFTER_STEP = 7;
constexpr int32_t BIG_OFFSET_RTC_SAVE = 60;
// In holdover the offset is multiplied by 0.666 each minute and set to zero once it is smaller
// than 0.0002 s.
constexpr double DECAY_FACTOR = 0.666;
constexpr double DECAY_ZERO = 0.0002;
// A DCF sample is taken only in the second where tv_sec % 60 equals 1.
constexpr int DCF_SAMPLE_SECOND = 1;

// The first 4 of the 16 address bytes must equal REFCLOCK_ADDRESS, and the other 12 must be zero.
bool IsRefclockAddress(const uint8_t *pbyAddress) {
  static const uint8_t abyTail[12] = {0};
  return std::memcmp(pbyAddress, REFCLOCK_ADDRESS, 4) == 0 && std::memcmp(pbyAddress + 4, abyTail, 12) == 0;
}

/* Sends the sample, withdrawn (stratum 16, state "no source" unless a leap
 * second is announced) or offered as it is. */
void SendSample(tstTimeThread *pst, const struct timeval *pstOffset, uint8_t byStratum) {
  SetRefclock(pst->nRefclockFd, pstOffset, byStratum, pst->byLeapWarn, pst->byRefFirstCount);
}

void SendWithdrawn(tstTimeThread *pst, const struct timeval *pstOffset) {
  uint8_t byState = pst->byLeapWarn != 0 ? pst->byLeapWarn : REF_STATE_NO_SOURCE;
  SetRefclock(pst->nRefclockFd, pstOffset, STRATUM_NONE, byState, pst->byRefFirstCount);
}

// -1 is stored when there is no device or the ioctl fails.
void ReadSecondCounter(tstTimeThread *pst) {
  int32_t lCount = -1;
  if (pst->nDcfFd < 0 || DevIoctl(pst->nDcfFd, ZT_IOCTL_DCF_SECCNT, &lCount) == -1)
    lCount = -1;
  ShmLong(OFS_TINFO_DCF_SECCNT, lCount);
}
} // namespace

// Clamps the stratum to STRATUM_NONE, cuts both offset parts to 32 bits, and sends the sample in
// one write. Returns -1 and logs when there is no descriptor or the write is short.
int SetRefclock(int nFd, const struct timeval *pstOffset, uint8_t byStratum, uint8_t byState, uint8_t byFirstCount) {
  tstRefclockSample stSample{};
  stSample.lOffsetSec = static_cast<int32_t>(pstOffset->tv_sec);
  stSample.lOffsetUSec = static_cast<int32_t>(pstOffset->tv_usec);
  stSample.byStratum = byStratum > STRATUM_NONE ? STRATUM_NONE : byStratum;
  stSample.byState = byState;
  stSample.byFirstcounter = byFirstCount;
  if (nFd < 0 || DevWrite(nFd, &stSample, sizeof stSample) != static_cast<ssize_t>(sizeof stSample)) {
    PrintLogMsg(LOG_LEVEL_ERROR, "SetRefclock: I/O-Error @ NTP_REFCLOCK_DEVICE, operation write Offset");
    return -1;
  }
  return 0;
}

// The stratum rises by one for every lTOStratum×240 s since the last sync, and is capped at
// STRATUM_NONE. With lTOStratum 24 a step is 5760 s, so 14400 s gives stratum 2. A last sync later
// than tNow wraps to a large unsigned age and so gives the cap.
uint8_t AgedStratum(time_t tNow, time_t lLastSyncTime, uint32_t lTOStratum) {
  // A stratum time-out of 0 ages like one of an hour.
  uint32_t lStep = (lTOStratum == 0 ? 1 : lTOStratum) * AGEING_SECONDS_PER_HOUR;
  uint32_t lAge = static_cast<uint32_t>(tNow - lLastSyncTime);
  uint32_t lStratum = lAge / lStep;
  return static_cast<uint8_t>(lStratum > STRATUM_NONE ? STRATUM_NONE : lStratum);
}

// Gives both parts the same sign: {-2, 300000} becomes {-1, -700000}, which is -1.7 s, and {2,
// -300000} becomes {1, 700000}.
void MakeSignConsistent(struct timeval *pst) {
  if (pst->tv_sec < 0 && pst->tv_usec > 0) {
    pst->tv_usec -= USEC_PER_SEC;
    pst->tv_sec += 1;
  } else if (pst->tv_sec > 0 && pst->tv_usec < 0) {
    pst->tv_usec += USEC_PER_SEC;
    pst->tv_sec -= 1;
  }
}

// The offset is (DCF seconds − zone) − system time. Example: DCF UTC 1000.2 and system 1001.5 give
// tv_sec -1 and tv_usec -300000, which is -1.3 s. If the season offset fails, the alarm is set and
// stDcfOffset is left unchanged.
bool ConvertDcfSample(tstTimeThread *pst, const tstDCFTime *pstDcf, time_t tNow) {
  long lZone = 0;
  if (pst->pstOps->pfnGetSeasonOffset(pst->stTime.bySourceSeason, tNow, &lZone) < 0) {
    SetAlarm(ALARM_DCF_SEASON);
    return false;
  }
  pst->byLastDcfLeap = static_cast<uint8_t>(pstDcf->lLeap);
  ShmLong(OFS_TINFO_DCF_LASTTIME, pstDcf->lDCFSec - 1);
  ShmByte(OFS_TINFO_DCF_SAT_NBR, static_cast<uint8_t>(pstDcf->lSatNbr));
  int64_t llUtc = static_cast<int64_t>(pstDcf->lDCFSec) - lZone;
  pst->stDcfOffset.tv_sec = static_cast<time_t>(llUtc - pstDcf->lSysSec);
  pst->stDcfOffset.tv_usec = static_cast<suseconds_t>(pstDcf->lDCFUSec) - pstDcf->lSysUSec;
  MakeSignConsistent(&pst->stDcfOffset);
  ShmLong(OFS_TINFO_DCF_OFFSET_S, static_cast<int32_t>(pst->stDcfOffset.tv_sec));
  ShmLong(OFS_TINFO_DCF_OFFSET_US, static_cast<int32_t>(pst->stDcfOffset.tv_usec));
  ClearAlarm(ALARM_DCF_SEASON);
  return true;
}

// Rebuilt from STRATUM_NONE on each call. A selected peer (sys.peer or candidate) wins when its
// stratum is lower, or when the current best was discarded and the newcomer is at most one stratum
// higher. A discarded peer wins only when it is more than 2 strata better, or lower while the
// current best is not selected. Peers with other tallies are never taken.
void ChooseBestPeer(tstTimeThread *pst, const tstNTPData *pstData) {
  pst->byBestPeerStratum = STRATUM_NONE;
  for (const tstNTPPeer &stPeer : pstData->astPeer) {
    // Peers with none of their four newest reach bits set are skipped.
    if ((stPeer.byReach & 0x0F) == 0)
      continue;
    int32_t lStratum = stPeer.lStratum;
    int32_t lBest = pst->byBestPeerStratum;
    int32_t lBestTally = pst->stBestPeer.lTally;
    bool bBestSelected = lBestTally == NTP_TALLY_SYSPEER || lBestTally == NTP_TALLY_CANDIDATE;
    bool bBestDiscarded = lBestTally == NTP_TALLY_OUTLIER || lBestTally == NTP_TALLY_FALSETICKER;
    bool bTake = false;
    if (stPeer.lTally == NTP_TALLY_SYSPEER || stPeer.lTally == NTP_TALLY_CANDIDATE)
      bTake = lStratum < lBest || (bBestDiscarded && lStratum - lBest < 2);
    else if (stPeer.lTally == NTP_TALLY_OUTLIER || stPeer.lTally == NTP_TALLY_FALSETICKER)
      bTake = lBest - lStratum > 2 || (lStratum < lBest && !bBestSelected);
    if (bTake) {
      pst->stBestPeer = stPeer;
      pst->byBestPeerStratum = static_cast<uint8_t>(lStratum > STRATUM_NONE ? STRATUM_NONE : lStratum);
    }
  }
}

// For local type 1, the aged stratum is used, capped at any fixed stratum, and the next state is
// DCF sampling. Otherwise a configured fixed stratum is offered here with a zero offset.
void RefStratumState(tstTimeThread *pst) {
  struct timeval stNow = TimeNow(pst);
  const tstTimeConfig &stT = pst->stTime;
  if (stT.byLocalType == 1) {
    pst->byRefStratum = AgedStratum(stNow.tv_sec, pst->lLastSyncTime, stT.lTOStratum);
    // When the cap applies, the DCF offset is dropped so no old offset goes out with the fixed
    // stratum.
    if (stT.byFixStratum != 0 && pst->byRefStratum > stT.byFixStratum) {
      pst->byRefStratum = stT.byFixStratum;
      pst->stDcfOffset = {0, 0};
    }
    ReadSecondCounter(pst);
    pst->nTimeState = TS_DCF_SAMPLE;
    return;
  }
  // lTOSource is in minutes, and this timer counts down one step per second in the main state.
  pst->lSourceTimeout = static_cast<int32_t>(stT.lTOSource * 60);
  if (stT.byFixStratum == 0) {
    pst->nTimeState = TS_ALARMS;
    return;
  }
  pst->stDcfOffset = {0, 0};
  struct timeval stZero = {0, 0};
  // With fixed stratum 5 and a best network peer at stratum 3, the sample is withdrawn, unless
  // that best peer is the reference clock itself.
  if (stT.byFixStratum <= pst->byBestPeerStratum || IsRefclockAddress(pst->stBestPeer.abyAddress))
    SendSample(pst, &stZero, stT.byFixStratum);
  else
    SendWithdrawn(pst, &stZero);
  ShmByte(OFS_TINFO_DCF_STRATUM, stT.byFixStratum);
  ClearAlarm(ALARM_NO_DCF);
  ClearAlarm(ALARM_DCF_OFFSET);
  pst->byRefStratum = stT.byFixStratum;
  pst->byRefFirstCount = 0;
  pst->nTimeState = TS_ALARMS;
  TimeSleep(pst, 10);
}

// tDcfEntry is set on each call, and later becomes the last sync time when a sample is accepted.
void DcfSampleState(tstTimeThread *pst) {
  struct timeval stNow = TimeNow(pst);
  pst->tDcfEntry = stNow.tv_sec;
  if (stNow.tv_sec % 60 != DCF_SAMPLE_SECOND) {
    pst->nTimeState = TS_ALARMS;
    return;
  }
  const tstTimeConfig &stT = pst->stTime;
  long lZone = 0;
  struct timeval stZero = {0, 0};
  // Without a season offset no DCF read is made. The aged stratum is offered with a zero offset
  // while it is below the error stratum, and withdrawn otherwise.
  if (pst->pstOps->pfnGetSeasonOffset(stT.bySourceSeason, stNow.tv_sec, &lZone) < 0) {
    pst->stDcfOffset = {0, 0};
    if (pst->byRefStratum < stT.byErrorStratum) {
      ClearStateBits(lZEBState, ZEB_STATE_NTP_BACKUP);
      SendSample(pst, &stZero, pst->byRefStratum);
    } else {
      SetRefclock(pst->nRefclockFd, &stZero, STRATUM_NONE, pst->byLeapWarn, pst->byRefFirstCount);
    }
    ShmByte(OFS_TINFO_DCF_STRATUM, pst->byRefStratum);
    SetAlarm(ALARM_DCF_SEASON);
    pst->byRefFirstCount = 0;
    pst->nTimeState = TS_ALARMS;
    TimeSleep(pst, 10);
    return;
  }
  tstDCFTime stDcf{};
  ssize_t nRead = pst->nDcfFd < 0 ? -1 : DevRead(pst->nDcfFd, &stDcf, sizeof stDcf);
  if (nRead != static_cast<ssize_t>(sizeof stDcf)) {
    // Holdover: last minute's offset shrinks by a third.
    double x = (static_cast<double>(pst->stDcfOffset.tv_sec) + pst->stDcfOffset.tv_usec / 1e6) * DECAY_FACTOR;
    // Example: 1.5 s becomes {0, 999000}. -0.0003 s becomes -0.0001998 and is set to zero.
    if (x > -DECAY_ZERO && x < DECAY_ZERO) {
      pst->stDcfOffset = {0, 0};
    } else {
      // Both parts are truncated toward zero, so they keep the same sign: -1.5 s becomes {0,
      // -999000}.
      pst->stDcfOffset.tv_sec = static_cast<time_t>(std::trunc(x));
      pst->stDcfOffset.tv_usec = static_cast<suseconds_t>(std::trunc((x - std::trunc(x)) * 1e6));
    }
    // The sample stays on offer while the stratum is below the error stratum, or at most one above
    // the best network peer. Otherwise NTP backup is flagged, and the message is logged only when
    // the returned bits did not already hold it.
    if (pst->byRefStratum < stT.byErrorStratum || pst->byRefStratum <= pst->byBestPeerStratum + 1) {
      ClearStateBits(lZEBState, ZEB_STATE_NTP_BACKUP);
      SendSample(pst, &pst->stDcfOffset, pst->byRefStratum);
    } else {
      if ((SetStateBits(lZEBState, ZEB_STATE_NTP_BACKUP) & ZEB_STATE_NTP_BACKUP) == 0)
        PrintLogMsg(LOG_LEVEL_INFO, "P_Time : NTP backup active");
      SendWithdrawn(pst, &pst->stDcfOffset);
    }
    ShmByte(OFS_TINFO_DCF_STRATUM, pst->byRefStratum);
    pst->byRefFirstCount = 0;
    pst->nTimeState = TS_ALARMS;
    TimeSleep(pst, 10);
    return;
  }
  // The season offset was read just above. The result here is not checked.
  ConvertDcfSample(pst, &stDcf, stNow.tv_sec);
  pst->lSourceTimeout = static_cast<int32_t>(stT.lTOSource * 60);
  ClearAlarm(ALARM_NO_DCF);
  pst->nTimeState = TS_DCF_ACCEPT;
  TimeSleep(pst, 10);
}

// A sample over the synch-only limit raises the alarm and is dropped. One under 1800 s goes out at
// stratum 0 and resets the ageing. Larger offsets are counted until the clock is stepped.
void DcfAcceptState(tstTimeThread *pst) {
  const tstTimeConfig &stT = pst->stTime;
  int64_t llSec = pst->stDcfOffset.tv_sec;
  int64_t llAbsSec = std::llabs(llSec);
  // Milliseconds, for example {-1, -300000} gives -1300.
  int64_t llMs = llSec * 1000 + pst->stDcfOffset.tv_usec / 1000;
  pst->nTimeState = TS_ALARMS;
  // A limit of 0 turns this check off. With a limit of 500, an offset of 0.6 s (600 ms) raises the
  // alarm.
  if (stT.lSynchOnlyOfs != 0 &&
      (llAbsSec > SYNCH_ONLY_MAX_SECONDS || std::llabs(llMs) > static_cast<int64_t>(stT.lSynchOnlyOfs))) {
    SetAlarm(ALARM_DCF_OFFSET);
    pst->stDcfOffset = {0, 0};
    pst->byBigOffsetCount = 0;
  } else if (llAbsSec < BIG_OFFSET_SECONDS) {
    ClearStateBits(lZEBState, ZEB_STATE_NTP_BACKUP);
    SendSample(pst, &pst->stDcfOffset, 0);
    ShmByte(OFS_TINFO_DCF_STRATUM, 0);
    pst->byRefFirstCount = 0;
    pst->lLastSyncTime = pst->tDcfEntry;
    ClearAlarm(ALARM_DCF_OFFSET);
    pst->byRefStratum = 0;
    pst->byBigOffsetCount = 0;
  } else {
    pst->byBigOffsetCount += 1;
    if (pst->byBigOffsetCount > BIG_OFFSET_STEP_COUNT) {
      // The step is noted only when it succeeds. The message, count reset and RTC save timer apply
      // in every case.
      if (CorrectSystemTime(pst->pstProg->pszTimeDevice, &pst->stDcfOffset, pst->pstOps) == 0)
        NoteClockStep(pst);
      PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : Offset > 1/2h");
      pst->byBigOffsetCount = BIG_OFFSET_AFTER_STEP;
      pst->lRtcSaveTimer = BIG_OFFSET_RTC_SAVE;
    }
  }
  TimeSleep(pst, 10);
}
