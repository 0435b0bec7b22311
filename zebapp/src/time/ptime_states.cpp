// The states of the time thread: start-up (real-time clock, DCF77, ntpdate),
// ntpd start, the main loop with configuration changes and manual time, the
// ntpd supervision, the status read, the alarms and the LED. The reference
// clock states are in ptime_refclock.cpp.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "alarms.h"
#include "configcommand.h"
#include "configdata.h"
#include "devio.h"
#include "ntpconf.h"
#include "process.h"
#include "ptime.h"
#include "ptime_util.h"
#include "timemod_records.h"
#include "zeblog.h"
#include "zebstate.h"

// Set from each valid ntpd status read. It stays STRATUM_NONE until the first one.
std::atomic<uint8_t> byStratumZEB{STRATUM_NONE};

namespace {
// Both bits are set whenever the clock counts as set, and cleared together when it is reset.
constexpr uint32_t CLOCK_SET_BITS = ZEB_STATE_TIME_VALID | ZEB_STATE_TIME_SET;
constexpr int DEFAULT_SLEEP_MS = 10;
// Counts ticks of the once-per-second branch in State9Main.
constexpr int32_t RTC_SAVE_PERIOD = 7200;
constexpr int32_t LOCAL_PHASE_RTC_SAVE = 60;
constexpr uint8_t START_REF_STRATUM = 2;
constexpr uint8_t START_FIRST_COUNT = 6;
/* Ageing start: two steps back (stratum 2). */
constexpr uint32_t START_AGE_SECONDS_PER_HOUR = 480;
constexpr int32_t FIRST_STATUS_READ = 5;
// The per-second work runs only in the first 70 ms of a second. Other passes sleep until 960 ms,
// and after 950 ms they sleep to the end of the second.
constexpr int32_t PER_SECOND_WINDOW_US = 70000;
constexpr int32_t SECOND_WAKE_US = 960000;
constexpr int32_t SECOND_LATE_US = 950000;
constexpr int32_t SECOND_US = 1000000;
constexpr uint8_t NTP_SERVER_SOURCES = NTP_SERVER_COUNT;

/* The drift learning counts its intervals on a clock that steps never move. */
uint32_t UptimeSeconds(const tstTimeThread *pst) {
  return static_cast<uint32_t>(pst->pstOps->pfnGetMonotonicUs() / 1000000);
}

bool IsZero(const struct timeval &st) { return st.tv_sec == 0 && st.tv_usec == 0; }

bool LocalSourceConfigured(const tstTimeConfig &st) { return st.byLocalType == 1 || st.byFixStratum != 0; }

// The error stratum is capped at STRATUM_NONE. A fixed stratum above 15 counts as no fixed
// stratum.
void ReadTimeConfig(tstTimeThread *pst) {
  pst->pstOps->pfnGetTimeParam(&pst->stTime);
  if (pst->stTime.byErrorStratum > STRATUM_NONE)
    pst->stTime.byErrorStratum = STRATUM_NONE;
  if (pst->stTime.byFixStratum > 15)
    pst->stTime.byFixStratum = 0;
}

// Done only when the DCF device is open. The write's result is not checked.
void WriteSourceOffset(const tstTimeThread *pst) {
  int32_t lOffset = pst->stTime.lSourceOffset;
  if (pst->nDcfFd >= 0)
    DevWrite(pst->nDcfFd, &lOffset, sizeof lOffset);
}

/* Start values of the local phase: ageing from stratum 2, six readings. */
void StartLocalPhase(tstTimeThread *pst, time_t tNow) {
  // Example: lTOStratum 24 sets the last sync 11520 s back, so the stratum starts at 2.
  pst->lLastSyncTime = tNow - static_cast<time_t>(pst->stTime.lTOStratum) * START_AGE_SECONDS_PER_HOUR;
  SetStateBits(lZEBState, ZEB_STATE_LOCAL_SRC);
  pst->byRefFirstCount = START_FIRST_COUNT;
  pst->byRefStratum = START_REF_STRATUM;
}

/* Steps the clock by the offset and records the step. */
int StepClock(tstTimeThread *pst, const struct timeval *pstOffset) {
  int nResult = CorrectSystemTime(pst->pstProg->pszTimeDevice, pstOffset, pst->pstOps);
  if (nResult == 0)
    NoteClockStep(pst);
  return nResult;
}

/* Measures and saves the real-time clock offset (drift figure discarded). */
void RecordRtcOffset(tstTimeThread *pst) {
  int64_t llChange = 0;
  pst->pstOps->pfnSetRTCTimeDiff(&llChange);
}

// The stored manual difference is applied as a clock step. After that the RTC offset is recorded
// so the chip follows the new time.
void ManualTime(tstTimeThread *pst) {
  ClearStateBits(lConfigChanged, CFG_CHANGED_MANTIME);
  PrintLogMsg(LOG_LEVEL_INFO, "P_Time : manual time set");
  struct timeval stDiff = stManualTimeDiff;
  StepClock(pst, &stDiff);
  RecordRtcOffset(pst);
}

// Polls every 100 ms until READY is set. The defaults are written before ReadTimeConfig. The
// byPrev values are seeded so that TimeConfigChanged compares against the start-up configuration.
void State0WaitDaemon(tstTimeThread *pst) {
  if (!TestStateBits(lZEBState, ZEB_STATE_READY)) {
    TimeSleep(pst, 100);
    return;
  }
  tstNTPData stEmpty{};
  pst->pstOps->pfnFillNTPState(&stEmpty);
  pst->stTime.lTOStratum = 24;
  pst->stTime.byErrorStratum = STRATUM_NONE;
  pst->stTime.byFixStratum = 0;
  pst->stTime.lSourceOffset = 0;
  pst->stTime.byLocalType = 0;
  ShmLong(OFS_TINFO_NTP_FREQ, NO_VALUE);
  ShmLong(OFS_TINFO_LASTDRIFT, NO_VALUE);
  ShmByte(OFS_TINFO_DCF_STRATUM, STRATUM_NONE);
  ShmByte(OFS_TINFO_ZEB_STRATUM, STRATUM_NONE);
  ReadTimeConfig(pst);
  pst->byPrevLocalType = pst->stTime.byLocalType;
  pst->byPrevFixStratum = pst->stTime.byFixStratum;
  pst->lSourceTimeout = static_cast<int32_t>(pst->stTime.lTOSource * 60);
  pst->byRefStratum = STRATUM_NONE;
  pst->byNtpStratum = STRATUM_NONE;
  WriteSourceOffset(pst);
  pst->nTimeState = TS_READ_RTC;
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

// A read error, a re-initialised chip or a time before TIME_2000 raises the RTC alarm and resets
// the chip to TIME_2000. The search for a first time then starts at source 0.
void State1ReadRtc(tstTimeThread *pst) {
  time_t tChip = 0;
  int nResult = pst->pstOps->pfnRTCReadTime(&tChip);
  pst->nTimeState = TS_RTC_TIME;
  if (nResult == RTC_ERROR) {
    std::printf("RTC read not possible\n");
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : No time from RTC");
  } else if (nResult == RTC_REINIT || tChip < TIME_2000) {
    // A chip that was re-initialised holds no time to trust.
    std::printf("RTC read not initialized\n");
  } else {
    TimeSleep(pst, DEFAULT_SLEEP_MS);
    return;
  }
  SetAlarm(ALARM_RTC);
  pst->pstOps->pfnInitRTC(TIME_2000, nullptr);
  pst->byFirstSource = 0;
  pst->nTimeState = TS_FIRST_TIME;
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

// An unreadable stored difference is replaced by zero. A zero difference, or a failed start-up
// correction, sends the thread to the first-time search instead of the RTC step.
void State2RtcTime(tstTimeThread *pst) {
  struct timeval stStored = {0, 0};
  if (pst->pstOps->pfnReadRTCDiff(&stStored) != RTC_OK) {
    SetAlarm(ALARM_RTC);
    stStored = {0, 0};
    pst->pstOps->pfnSaveRTCDiff(&stStored);
  }
  stRtcDiff = stStored;
  pst->byFirstSource = 0;
  pst->nTimeState = TS_FIRST_TIME;
  if (IsZero(stStored)) {
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : No RTC diff available");
    SetAlarm(ALARM_RTC);
  } else if (pst->pstOps->pfnRTCStartupCorrection(&stStored, &pst->stRtcCorrection) != RTC_OK) {
    // Unreadable or re-initialised meanwhile: another source sets the clock.
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : RTC not usable");
    SetAlarm(ALARM_RTC);
  } else {
    pst->nTimeState = TS_RTC_CORRECT;
  }
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

// A failed step goes back to the RTC read. After RTC_RECORD_TRIES failures in a row the first-time
// search takes over.
void State3RtcCorrect(tstTimeThread *pst) {
  if (StepClock(pst, &pst->stRtcCorrection) == 0) {
    pst->nStepFailures = 0;
    SetStateBits(lZEBState, CLOCK_SET_BITS);
    pst->nTimeState = TS_LOCAL_MODE;
    TimeSleep(pst, DEFAULT_SLEEP_MS);
    return;
  }
  TimeSleep(pst, 100);
  // A clock that cannot be stepped from the chip is set by another source.
  if (++pst->nStepFailures >= RTC_RECORD_TRIES) {
    pst->nStepFailures = 0;
    pst->byFirstSource = 0;
    pst->nTimeState = TS_FIRST_TIME;
    return;
  }
  pst->nTimeState = TS_READ_RTC;
}

// Reads one DCF sample and steps only if it converts. The next state in every case is
// TS_CHECK_FIRST, which decides by the clock.
void FirstTimeFromDcf(tstTimeThread *pst) {
  int32_t lCount = -1;
  if (pst->nDcfFd < 0 || DevIoctl(pst->nDcfFd, ZT_IOCTL_DCF_SECCNT, &lCount) == -1)
    lCount = -1;
  ShmLong(OFS_TINFO_DCF_SECCNT, lCount);
  tstDCFTime stDcf{};
  if (pst->nDcfFd >= 0 && DevRead(pst->nDcfFd, &stDcf, sizeof stDcf) == static_cast<ssize_t>(sizeof stDcf)) {
    struct timeval stNow = TimeNow(pst);
    if (ConvertDcfSample(pst, &stDcf, stNow.tv_sec))
      StepClock(pst, &pst->stDcfOffset);
  }
  pst->nTimeState = TS_CHECK_FIRST;
}

// Checks in order: manual time, a running ntpdate, a configuration change, a source index past the
// last server, then the source itself. Source 0 is DCF, or is skipped when there is no DCF. Source
// n is server n−1 in astServer, tried with ntpdate.
void State4FirstTime(tstTimeThread *pst) {
  if (TestStateBits(lConfigChanged, CFG_CHANGED_MANTIME)) {
    AbortNtpdate(pst);
    ClearAlarm(ALARM_RTC);
    ManualTime(pst);
    SetStateBits(lZEBState, CLOCK_SET_BITS);
    pst->nTimeState = TS_LOCAL_MODE;
  } else if (pst->stNtpdate.nPid != 0) {
    // ntpdate runs: the thread stays alive and looks again.
    if (PollNtpdate(pst) == 0) {
      // Whether ntpdate finished or was killed, a step is noted, and TS_CHECK_FIRST then looks at
      // the clock.
      NoteClockStep(pst);
      pst->nTimeState = TS_CHECK_FIRST;
    } else {
      TimeSleep(pst, 100);
      return;
    }
  } else if (TestStateBits(lConfigChanged, CFG_CHANGED_NTP | CFG_CHANGED_TIME)) {
    ClearStateBits(lConfigChanged, CFG_CHANGED_NTP | CFG_CHANGED_TIME);
    PrintLogMsg(LOG_LEVEL_INFO, "P_Time : NTP or time config changed");
    ReadTimeConfig(pst);
    pst->byFirstSource = 0;
  } else if (pst->byFirstSource > NTP_SERVER_SOURCES) {
    pst->byFirstSource = 0;
  } else if (pst->byFirstSource == 0) {
    if (pst->stTime.byLocalType != 1)
      pst->byFirstSource = 1;
    else
      FirstTimeFromDcf(pst);
  } else {
    tstNTPConfig stNTP{};
    pst->pstOps->pfnGetNTPParam(&stNTP);
    const char *pszServer = stNTP.astServer[pst->byFirstSource - 1].szServer;
    // On a failed start, TS_CHECK_FIRST moves on to the next source.
    if (StartNtpdate(pst, pszServer) == 0) {
      TimeSleep(pst, 100);
      return; // state 4 waits for it
    }
    pst->nTimeState = TS_CHECK_FIRST;
  }
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

// A non-zero stored RTC difference means the clock is set. Otherwise a clock past TIME_2001 means
// the last source set it, and the RTC offset is recorded. If neither, the next source is tried
// after 500 ms.
void State5CheckFirst(tstTimeThread *pst) {
  struct timeval stStored = {0, 0};
  pst->pstOps->pfnReadRTCDiff(&stStored);
  if (!IsZero(stStored)) {
    RecordRtcOffset(pst);
    SetStateBits(lZEBState, CLOCK_SET_BITS);
    ClearAlarm(ALARM_RTC);
    PrintLogMsg(LOG_LEVEL_INFO, "RTC set first time");
    pst->nRtcRecordTries = 0;
    // The ageing of a local source starts from the clock just set, not from
    // the time before the first setting (years off).
    pst->nTimeState = TS_LOCAL_MODE;
    TimeSleep(pst, DEFAULT_SLEEP_MS);
    return;
  }
  struct timeval stNow = TimeNow(pst);
  if (stNow.tv_sec > TIME_2001) {
    // The offset is recorded on each pass until the count reaches RTC_RECORD_TRIES, or until a
    // stored difference shows up above.
    if (pst->nRtcRecordTries >= RTC_RECORD_TRIES) {
      // The clock is set but the chip takes no offset: go on without it
      // (alarm 18 stays).
      PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : RTC diff not stored");
      SetAlarm(ALARM_RTC);
      SetStateBits(lZEBState, CLOCK_SET_BITS);
      pst->nRtcRecordTries = 0;
      pst->nTimeState = TS_LOCAL_MODE;
    } else {
      pst->nRtcRecordTries += 1;
      RecordRtcOffset(pst);
    }
    TimeSleep(pst, DEFAULT_SLEEP_MS);
    return;
  }
  pst->byFirstSource += 1;
  TimeSleep(pst, 500);
  pst->nTimeState = TS_FIRST_TIME;
}

// A local source starts its phase at stratum 2. Otherwise the local-source bit is cleared. ntpd is
// started next in both cases.
void State6LocalMode(tstTimeThread *pst) {
  if (LocalSourceConfigured(pst->stTime))
    StartLocalPhase(pst, TimeNow(pst).tv_sec);
  else
    ClearStateBits(lZEBState, ZEB_STATE_LOCAL_SRC);
  pst->nTimeState = TS_START_NTPD;
}

void State8StartNtpd(tstTimeThread *pst) {
  struct timeval stZero = {0, 0};
  // Before ntpd starts, the reference clock gets a zero offset at the current stratum with state
  // 0.
  SetRefclock(pst->nRefclockFd, &stZero, pst->byRefStratum, 0, pst->byRefFirstCount);
  ShmByte(OFS_TINFO_DCF_STRATUM, pst->byRefStratum);
  // The mode is DCF77 for local type 1, fixed stratum when one is configured, and servers only
  // otherwise.
  int nMode = NTP_MODE_SERVERS_ONLY;
  if (pst->stTime.byLocalType == 1)
    nMode = NTP_MODE_DCF77;
  else if (pst->stTime.byFixStratum != 0)
    nMode = NTP_MODE_FIXED_STRATUM;
  if (pst->pstOps->pfnSetNTPConfig(nMode) != 0)
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : ntp.conf not written");
  // Without a drift file ntpd would let the clock run free on its crystal
  // for minutes to measure the frequency; it starts from the board's
  // nominal frequency instead and corrects it from there.
  if (access(pst->pstProg->pszDriftFile, F_OK) != 0 && errno == ENOENT &&
      InitNTPDriftFile(pst->pstProg->pszDriftFile) == 0)
    TimeLog(LOG_LEVEL_INFO, "P_Time : no NTP drift file, ntpd starts at %s ppm", NTP_DRIFT_INIT);
  StartNtpd(pst);
  ClearStateBits(lConfigChanged, CFG_CHANGED_NTP);
  ClearAlarm(ALARM_NTPD);
  TimeSleep(pst, 100);
  // A slow start is not taken for a missing ntpd.
  pst->nNtpdPid = WaitNtpdStarted(pst, NTPD_START_WAIT_MS);
  pst->byRefStratum = STRATUM_NONE;
  pst->lNtpSyncTimeout = NTP_SYNC_TIMEOUT;
  pst->lSyncLossTimeout = NTP_SYNC_TIMEOUT;
  pst->lNtpPollTimer = FIRST_STATUS_READ;
  pst->lRtcSaveTimer = RTC_FIRST_SAVE;
  pst->nTimeState = TS_MAIN;
}

// The local phase restarts on every time-configuration change. NTP is flagged for a restart only
// when the local type changes, or when the fixed stratum switches between zero and non-zero. A
// change from one non-zero stratum to another does not update byPrevFixStratum.
void TimeConfigChanged(tstTimeThread *pst, time_t tNow) {
  ClearStateBits(lConfigChanged, CFG_CHANGED_TIME);
  ReadTimeConfig(pst);
  WriteSourceOffset(pst);
  if (LocalSourceConfigured(pst->stTime))
    StartLocalPhase(pst, tNow);
  else
    ClearStateBits(lZEBState, ZEB_STATE_LOCAL_SRC);
  if (pst->stTime.byLocalType != pst->byPrevLocalType)
    SetStateBits(lConfigChanged, CFG_CHANGED_NTP);
  if ((pst->stTime.byFixStratum != 0) != (pst->byPrevFixStratum != 0)) {
    SetStateBits(lConfigChanged, CFG_CHANGED_NTP);
    pst->byPrevFixStratum = pst->stTime.byFixStratum;
  }
  pst->byPrevLocalType = pst->stTime.byLocalType;
  pst->lSourceTimeout = static_cast<int32_t>(pst->stTime.lTOSource * 60);
  ClearAlarm(ALARM_DCF_OFFSET);
  ClearAlarm(ALARM_NO_DCF);
}

/* A step of the system clock seen from outside (ntpd, a shell): the drift
 * learning leaves the interval out. */
void WatchClockSteps(tstTimeThread *pst, const struct timeval &stNow) {
  // Wall time minus monotonic time stays the same while the clock just runs, and moves by the size
  // of any step. A +2 s step gives a change of 2000000 µs. On the first call the base is only
  // recorded.
  int64_t llBase = static_cast<int64_t>(stNow.tv_sec) * 1000000 + stNow.tv_usec - pst->pstOps->pfnGetMonotonicUs();
  int64_t llChange = llBase - pst->llClockBase;
  if (pst->llClockBase != 0 && (llChange > CLOCK_STEP_LIMIT_US || llChange < -CLOCK_STEP_LIMIT_US))
    NoteClockStep(pst);
  pst->llClockBase = llBase;
}

// Checks in order: manual time, NTP change, time change, then the per-second tick. The tick runs
// once per second, counts down every timer by one, and leads to supervision.
void State9Main(tstTimeThread *pst) {
  struct timeval stNow = TimeNow(pst);
  if (TestStateBits(lConfigChanged, CFG_CHANGED_MANTIME)) {
    StopNtpd(pst);
    ManualTime(pst);
    pst->nNtpdPid = 0;
    TimeSleep(pst, 100);
    pst->nTimeState = TS_LOCAL_MODE;
  } else if (TestStateBits(lConfigChanged, CFG_CHANGED_NTP)) {
    PrintLogMsg(LOG_LEVEL_INFO, "P_Time : NTP config changed");
    StopNtpd(pst);
    pst->nNtpdPid = 0;
    TimeSleep(pst, 100);
    pst->nTimeState = TS_LOCAL_MODE;
  } else if (TestStateBits(lConfigChanged, CFG_CHANGED_TIME)) {
    TimeConfigChanged(pst, stNow.tv_sec);
    TimeSleep(pst, DEFAULT_SLEEP_MS);
  } else if (stNow.tv_usec < PER_SECOND_WINDOW_US && stNow.tv_sec != pst->lLastSecond) {
    WatchClockSteps(pst, stNow);
    LeapSecondWork(pst, stNow.tv_sec);
    pst->lLastSecond = stNow.tv_sec;
    pst->lSourceTimeout -= 1;
    pst->lNtpSyncTimeout -= 1;
    pst->lSyncLossTimeout -= 1;
    pst->lNtpPollTimer -= 1;
    pst->lRtcSaveTimer -= 1;
    pst->lPeerCheckTimer -= 1;
    TimeSleep(pst, 50);
    pst->nTimeState = TS_SUPERVISE;
  } else if (pst->lRtcSaveTimer < 1) {
    int64_t llChange = 0;
    int nResult = pst->pstOps->pfnSetRTCTimeDiff(&llChange);
    RtcDriftAddSave(&pst->stRtcDrift, nResult, llChange, UptimeSeconds(pst));
    pst->nNtpdFailCount = 0;
    pst->lRtcSaveTimer = RTC_SAVE_PERIOD;
    TimeSleep(pst, 100);
    pst->nTimeState = TS_RTC_TRIM;
  } else if (stNow.tv_usec < SECOND_LATE_US) {
    TimeSleep(pst, static_cast<int>((SECOND_WAKE_US - stNow.tv_usec) / 1000));
  } else {
    // the last 50 ms of the second: one wait to its end, not 10-ms polls
    TimeSleep(pst, static_cast<int>((SECOND_US - stNow.tv_usec + 999) / 1000));
  }
}

// Runs the drift learning over the samples that RtcDriftAddSave collected in the main state.
void State10RtcTrim(tstTimeThread *pst) {
  pst->pstOps->pfnRtcDriftLearnFile(&pst->stRtcDrift, UptimeSeconds(pst));
  pst->nTimeState = TS_MAIN;
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

/* ntpd stopped for trouble: the first-time search starts again. */
void RestartFromSearch(tstTimeThread *pst) {
  pst->nNtpdPid = 0;
  TimeSleep(pst, 100);
  pst->byFirstSource = 0;
  pst->nTimeState = TS_FIRST_TIME;
}

// At NTPD_FAIL_LIMIT failures the clock is set back to TIME_2000 and the set bits are cleared. The
// stored RTC difference is zeroed, so the search cannot treat the clock as already set.
void NtpdMissing(tstTimeThread *pst) {
  PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : NTP not running");
  pst->nNtpdFailCount += 1;
  SetAlarm(ALARM_NTPD);
  if (pst->nNtpdFailCount >= NTPD_FAIL_LIMIT) {
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : NTP failed 5 times -> reset time");
    struct timeval stReset = {TIME_2000, 0};
    pst->pstOps->pfnSetTime(&stReset);
    NoteClockStep(pst);
    ClearStateBits(lZEBState, CLOCK_SET_BITS);
    stRtcDiff = {0, 0};
    pst->pstOps->pfnSaveRTCDiff(&stRtcDiff);
    pst->nNtpdFailCount = 0;
  }
  RestartFromSearch(pst);
}

// With no known pid, it finds ntpd or counts it as missing. A different pid only clears the
// record. Otherwise it checks in order: frequency, missing data, the status poll, then the peer
// log check.
void State11Supervise(tstTimeThread *pst) {
  if (pst->nNtpdPid == 0) {
    pid_t nPid = FindNtpdPid(pst->pstProg->pszNtpdProgram);
    if (nPid == 0) {
      NtpdMissing(pst);
      return;
    }
    pst->nNtpdPid = nPid;
    TimeSleep(pst, DEFAULT_SLEEP_MS);
    return;
  }
  // Gone, a zombie (no command line) or the id now used by another program.
  if (FindNtpdPid(pst->pstProg->pszNtpdProgram) != pst->nNtpdPid) {
    TimeSleep(pst, 100);
    pst->nNtpdPid = 0;
    return;
  }
  const int32_t lFreq = pst->stNTPData.lFrequency;
  const int32_t lOffset = pst->stNTPData.lOffset;
  bool bStuck = lFreq == FREQ_LIMIT || lFreq == -FREQ_LIMIT;
  bool bHigh = (lFreq > FREQ_HIGH && lOffset < -FREQ_HIGH_OFFSET) || (lFreq < -FREQ_HIGH && lOffset < FREQ_HIGH_OFFSET);
  // The drift file is reset to the nominal value, so the next ntpd does not start from the bad
  // frequency.
  if (bStuck || bHigh) {
    PrintLogMsg(LOG_LEVEL_ERROR, bStuck ? "P_Time : NTP drift = 100" : "P_Time : NTP drift > 75");
    StopNtpd(pst);
    pst->stNTPData.lFrequency = 0;
    SetAlarm(ALARM_NTPD);
    InitNTPDriftFile(pst->pstProg->pszDriftFile);
    RestartFromSearch(pst);
  } else if (pst->nNoDataCount >= NO_DATA_LIMIT && TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC)) {
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : NTP no data for 12 times");
    StopNtpd(pst);
    pst->nNoDataCount = 0;
    RestartFromSearch(pst);
  } else if (pst->lNtpPollTimer < 1) {
    pst->lNtpPollTimer = NTP_POLL_INTERVAL;
    pst->nTimeState = TS_NTP_STATUS;
  } else if (pst->lPeerCheckTimer > 0) {
    pst->nTimeState = TS_REF_STRATUM;
  } else {
    int nResult = CheckNTPPeers(pst->pstProg, TimeNow(pst).tv_sec, PEER_CHECK_WINDOW, PEER_CHECK_AGE);
    pst->lPeerCheckTimer = PEER_CHECK_DONE;
    if (nResult == 0) {
      PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : Peer error");
      pst->nTimeState = TS_START_NTPD;
    } else {
      pst->nTimeState = TS_REF_STRATUM;
    }
    TimeSleep(pst, DEFAULT_SLEEP_MS);
  }
}

bool IsZeroAddress(const uint8_t *pbyAddress) {
  for (int n = 0; n < 16; ++n)
    if (pbyAddress[n] != 0)
      return false;
  return true;
}

// A failed or invalid read clears the data and the best-peer stratum and counts one more missing
// read. A valid read clamps the stratum into the range 0 to 16.
void State12NtpStatus(tstTimeThread *pst) {
  tstNTPData stData{};
  if (pst->pstOps->pfnGetNTPData(&stData) != 1 || stData.lValid != 1) {
    pst->byBestPeerStratum = STRATUM_NONE;
    pst->stNTPData = tstNTPData{};
    pst->nNoDataCount += 1;
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : No NTP data!");
  } else {
    pst->stNTPData = stData;
    int32_t lStratum = stData.lStratum > STRATUM_NONE ? STRATUM_NONE : stData.lStratum;
    pst->byNtpStratum = static_cast<uint8_t>(lStratum < 0 ? STRATUM_NONE : lStratum);
    byStratumZEB = pst->byNtpStratum;
    ShmByte(OFS_TINFO_ZEB_STRATUM, pst->byNtpStratum);
    int64_t llPrevious = ShmGetLong(OFS_TINFO_NTP_FREQ);
    int64_t llDiff = static_cast<int64_t>(stData.lFrequency) - llPrevious;
    // The change since the stored frequency is shown only when it is non-zero and smaller than
    // LASTDRIFT_STEP in size.
    if (llDiff != 0 && llDiff > -LASTDRIFT_STEP && llDiff < LASTDRIFT_STEP)
      ShmLong(OFS_TINFO_LASTDRIFT, static_cast<int32_t>(llDiff));
    // astPeer[0] is treated as the system peer. Reads where it is not sys.peer count toward
    // NO_DATA_LIMIT.
    const tstNTPPeer &stSys = stData.astPeer[0];
    if (stSys.lTally == NTP_TALLY_SYSPEER)
      pst->nNoDataCount = 0;
    else
      pst->nNoDataCount += 1;
    bool bForeignPeer = std::memcmp(stSys.abyAddress, REFCLOCK_ADDRESS, 4) != 0 && !IsZeroAddress(stSys.abyAddress);
    // The local phase ends once ntpd reaches stratum 2 or better, or follows a peer that is
    // neither the reference clock nor all zeros. An RTC save follows in 60 ticks.
    if (TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC) && (pst->byNtpStratum <= 2 || bForeignPeer)) {
      ClearStateBits(lZEBState, ZEB_STATE_LOCAL_SRC);
      pst->lRtcSaveTimer = LOCAL_PHASE_RTC_SAVE;
    }
    ChooseBestPeer(pst, &stData);
  }
  // Called in both cases, with zeroed data after a failed read.
  pst->pstOps->pfnFillNTPState(&pst->stNTPData);
  pst->nTimeState = TS_REF_STRATUM;
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

void State16Alarms(tstTimeThread *pst) {
  const tstTimeConfig &stT = pst->stTime;
  // An lTOSource of 0 turns this alarm off. After the alarm the state does not change, so the next
  // pass runs this state again.
  if (pst->lSourceTimeout < 1 && stT.lTOSource != 0) {
    SetAlarm(ALARM_NO_DCF);
    pst->lSourceTimeout = static_cast<int32_t>(stT.lTOSource * 60);
  } else if (pst->byNtpStratum < STRATUM_NONE) {
    ClearAlarm(ALARM_NTP_UNSYNC);
    pst->lNtpSyncTimeout = NTP_SYNC_TIMEOUT;
    pst->nTimeState = TS_SYNC_LED;
  } else if (pst->lNtpSyncTimeout < 1) {
    pst->stDcfOffset = {0, 0};
    SetAlarm(ALARM_NTP_UNSYNC);
    // Holding the timer at 1 lets it reach 0 on the next tick, so the alarm is raised again every
    // second while ntpd stays unsynchronised.
    pst->lNtpSyncTimeout = 1;
    pst->nTimeState = TS_SYNC_LED;
  } else {
    pst->nTimeState = TS_SYNC_LED;
  }
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

void State17SyncLed(tstTimeThread *pst) {
  bool bLocal = TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC);
  // The LED is steady when synced from the network, and toggles on each pass during the local
  // phase. After SYNC_LOSS_TIMEOUT seconds without sync, the LED, sync bit and local bit all go
  // off.
  if (pst->byNtpStratum < pst->stTime.byErrorStratum) {
    ClearAlarm(ALARM_SYNC_LOST);
    if (!bLocal)
      SetSynchLED(true);
    else
      ToggleSynchLED();
    SetStateBits(lZEBState, ZEB_STATE_SYNC);
    pst->lSyncLossTimeout = SYNC_LOSS_TIMEOUT;
  } else if (pst->lSyncLossTimeout < 1) {
    pst->stDcfOffset = {0, 0};
    SetAlarm(ALARM_SYNC_LOST);
    SetSynchLED(false);
    ClearStateBits(lZEBState, ZEB_STATE_SYNC | ZEB_STATE_LOCAL_SRC);
    pst->lSyncLossTimeout = 1;
  } else if (bLocal) {
    ToggleSynchLED();
  }
  pst->nTimeState = TS_MAIN;
  TimeSleep(pst, DEFAULT_SLEEP_MS);
}

using tStateFn = void (*)(tstTimeThread *);
// The table is indexed by state number. Slot 7 is empty, and PTimeStep treats it like an unknown
// state.
constexpr tStateFn apfnStates[TS_COUNT] = {
    State0WaitDaemon, State1ReadRtc,    State2RtcTime,    State3RtcCorrect, State4FirstTime, State5CheckFirst,
    State6LocalMode,  nullptr,          State8StartNtpd,  State9Main,       State10RtcTrim,  State11Supervise,
    State12NtpStatus, RefStratumState,  DcfSampleState,   DcfAcceptState,   State16Alarms,   State17SyncLed,
};
} // namespace

// Zeroes the whole state, then sets every value that must not start at zero. The descriptors come
// from the caller, and a negative one counts as no device.
void InitTimeThread(tstTimeThread *pst, const tstTimeOps *pstOps, const tstTimePrograms *pstProg, int nDcfFd,
                    int nRefclockFd) {
  *pst = tstTimeThread{};
  pst->pstOps = pstOps;
  pst->pstProg = pstProg;
  pst->nDcfFd = nDcfFd;
  pst->nRefclockFd = nRefclockFd;
  pst->nTimeState = TS_WAIT_DAEMON;
  pst->byRefStratum = STRATUM_NONE;
  pst->byNtpStratum = STRATUM_NONE;
  pst->byBestPeerStratum = STRATUM_NONE;
  pst->stBestPeer.lStratum = STRATUM_NONE;
  pst->lNtpSyncTimeout = NTP_SYNC_TIMEOUT;
  pst->lSyncLossTimeout = SYNC_LOSS_TIMEOUT;
  pst->lNtpPollTimer = NTP_POLL_INTERVAL;
  pst->lRtcSaveTimer = RTC_FIRST_SAVE;
  pst->lPeerCheckTimer = PEER_CHECK_DELAY;
}

// Runs one state per call, so the caller has to keep calling. A state outside the table, or an
// empty slot, goes back to TS_WAIT_DAEMON.
void PTimeStep(tstTimeThread *pst) {
  int nState = pst->nTimeState;
  if (nState < 0 || nState >= TS_COUNT || apfnStates[nState] == nullptr) {
    pst->nTimeState = TS_WAIT_DAEMON;
    return;
  }
  apfnStates[nState](pst);
}

// Kills and reaps any running ntpdate and turns off the LED. ntpd keeps running.
void PTimeEnd(tstTimeThread *pst) {
  AbortNtpdate(pst);
  SetSynchLED(false);
}
