/*
 * The time thread P_Time: sets the system clock at start, writes the ntpd
 * configuration, starts and supervises ntpd, reads its state every 30 s,
 * feeds its reference clock with DCF77 samples or a fixed stratum, handles
 * leap seconds, keeps the real-time clock files current, drives the
 * synchronisation LED and raises the time alarms.
 *
 * The thread is one loop over a numbered state. All of its state lives in
 * one record, tstTimeThread; PTimeStep runs one state. Everything outside
 * the thread that a test wants to replace (clock, sleeping, configuration,
 * the real-time clock and NTP status libraries) is reached through the
 * operations table tstTimeOps; the devices are reached through descriptors
 * and paths of the record (the device seam of devio), and the outside
 * programs ntpd and ntpdate are run for real.
 */
#ifndef TIME_PTIME_H
#define TIME_PTIME_H

#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "configrecords.h"
#include "ntpstatus.h"
#include "rtc.h"

/* States. */
enum teTimeState : int {
  TS_WAIT_DAEMON = 0,
  TS_READ_RTC = 1,
  TS_RTC_TIME = 2,
  TS_RTC_CORRECT = 3,
  TS_FIRST_TIME = 4,
  TS_CHECK_FIRST = 5,
  TS_LOCAL_MODE = 6,
  TS_START_NTPD = 8,
  TS_MAIN = 9,
  TS_RTC_TRIM = 10,
  TS_SUPERVISE = 11,
  TS_NTP_STATUS = 12,
  TS_REF_STRATUM = 13,
  TS_DCF_SAMPLE = 14,
  TS_DCF_ACCEPT = 15,
  TS_ALARMS = 16,
  TS_SYNC_LED = 17,
  TS_COUNT = 18,
};

/* Fixed facts of the thread. */
inline constexpr const char *NTPD_PROGRAM = "/zebapp/bin/ntpd";
inline constexpr const char *NTPD_COMMAND = "/zebapp/bin/ntpd -n -c/etc/ntp.conf &";
inline constexpr const char *NTPDATE_PROGRAM = "/zebapp/bin/ntpdate";
inline constexpr const char *NTP_DRIFT_FILE = "/etc/ntp.drift";
inline constexpr const char *NTP_DRIFT_INIT = "-40.0";
inline constexpr const char *NTP_LOG_FILE = "/var/log/ntp.log";
inline constexpr const char *TIME_DEVICE = "/dev/timemod_0";
inline constexpr const char *DCF_IN_DEVICE = "/dev/timemod_2";
inline constexpr const char *NTP_REFCLOCK_DEVICE = "/dev/timemod_3";
inline constexpr uint8_t REFCLOCK_ADDRESS[4] = {127, 127, 250, 3};

inline constexpr time_t TIME_2000 = 946684800; /* 2000-01-01 00:00:00 UTC */
inline constexpr time_t TIME_2001 = 978307200; /* 2001-01-01 00:00:00 UTC */
inline constexpr uint8_t STRATUM_NONE = 16;
inline constexpr uint8_t REF_STATE_NO_SOURCE = 3;
inline constexpr int32_t NO_VALUE = static_cast<int32_t>(0x80000000u);

inline constexpr int32_t NTP_SYNC_TIMEOUT = 300;
inline constexpr int32_t SYNC_LOSS_TIMEOUT = 60;
inline constexpr int32_t NTP_POLL_INTERVAL = 30;
inline constexpr int32_t RTC_FIRST_SAVE = 600;
inline constexpr int32_t PEER_CHECK_DELAY = 420;
inline constexpr int32_t PEER_CHECK_DONE = 2147483647;
inline constexpr int PEER_CHECK_WINDOW = 600;
inline constexpr int PEER_CHECK_AGE = 300;
inline constexpr int NTPD_FAIL_LIMIT = 5;
inline constexpr int NO_DATA_LIMIT = 12;
inline constexpr int32_t FREQ_LIMIT = 100000;      /* ppm x 1000 */
inline constexpr int32_t FREQ_HIGH = 75000;        /* ppm x 1000 */
inline constexpr int32_t FREQ_HIGH_OFFSET = 50000; /* microseconds */
inline constexpr int32_t LASTDRIFT_STEP = 500;     /* ppm x 1000 */
/* Bound of one ntpdate run, and of the wait for a stopped ntpd. */
inline constexpr int NTPDATE_MAX_SECONDS = 60;
inline constexpr int NTPD_STOP_WAIT_MS = 3000;
/* Passes of state 5 that may fail to record the real-time clock offset
 * before the thread goes on without it. */
inline constexpr int RTC_RECORD_TRIES = 3;
/* A change of system minus monotonic time beyond this (microseconds)
 * between two seconds is a clock step. */
inline constexpr int64_t CLOCK_STEP_LIMIT_US = 500000;

/* What the thread reaches outside itself. */
struct tstTimeOps {
  void (*pfnGetTime)(struct timeval *pstNow);
  /* Monotonic time in microseconds (steps of the system clock show as a
   * change of the difference of the two). */
  int64_t (*pfnGetMonotonicUs)();
  int (*pfnSetTime)(const struct timeval *pstTime); /* 0 or -1 */
  /* Sleeps; the product's returns early when the thread is stopped. */
  void (*pfnSleepMs)(int nMs);
  /* Zeroes the thread's liveness counter (inside bounded waits). */
  void (*pfnAlive)();
  void (*pfnGetTimeParam)(tstTimeConfig *pstTime);
  void (*pfnGetNTPParam)(tstNTPConfig *pstNTP);
  int (*pfnGetSeasonOffset)(int nIndex, time_t tUTC, long *plOffset);
  int (*pfnRTCReadTime)(time_t *ptSeconds);
  int (*pfnInitRTC)(time_t tSeconds, bool *pbWritten);
  int (*pfnReadRTCDiff)(struct timeval *pstOffset);
  int (*pfnSaveRTCDiff)(const struct timeval *pstOffset);
  int (*pfnSetRTCTimeDiff)(int64_t *pllChangeUs);
  int (*pfnRTCStartupCorrection)(const struct timeval *pstStored, struct timeval *pstCorrection);
  int (*pfnRtcDriftLearnFile)(tstRtcDrift *pstDrift, uint32_t lNow);
  int (*pfnSetNTPConfig)(int nMode);
  int (*pfnGetNTPData)(tstNTPData *pstData);
  void (*pfnFillNTPState)(const tstNTPData *pstData);
};

/* The product's operations. */
extern const tstTimeOps stTimeOpsProduct;

/* The outside programs: paths a test may point elsewhere. */
struct tstTimePrograms {
  const char *pszNtpdProgram;
  const char *pszNtpdCommand;
  const char *pszNtpdateProgram;
  const char *pszDriftFile;
  const char *pszNtpLog;
  const char *pszTimeDevice;
};
extern const tstTimePrograms stTimeProgramsProduct;

/* A running ntpdate. */
struct tstNtpdateRun {
  pid_t nPid;         /* 0 = none */
  time_t tStarted;    /* monotonic seconds */
};

/* The whole state of the thread. */
struct tstTimeThread {
  const tstTimeOps *pstOps;
  const tstTimePrograms *pstProg;
  int nDcfFd;        /* DCF_IN_DEVICE, -1 = none */
  int nRefclockFd;   /* NTP_REFCLOCK_DEVICE, -1 = none */

  int nTimeState;
  tstTimeConfig stTime;
  uint8_t byRefStratum;
  uint8_t byRefFirstCount;
  uint8_t byNtpStratum;
  tstNTPPeer stBestPeer;
  uint8_t byBestPeerStratum;
  time_t lLastSecond;
  int32_t lSourceTimeout;
  int32_t lNtpSyncTimeout;
  int32_t lSyncLossTimeout;
  int32_t lNtpPollTimer;
  int32_t lRtcSaveTimer;
  int32_t lPeerCheckTimer;
  pid_t nNtpdPid;
  int nNtpdFailCount;
  int nNoDataCount;
  uint8_t byFirstSource;
  uint8_t byPrevLocalType;
  uint8_t byPrevFixStratum;
  tstRtcDrift stRtcDrift;
  struct timeval stDcfOffset;
  time_t lLastSyncTime;
  uint8_t byLeapWarn;
  int8_t chLeapSign;
  uint8_t byBigOffsetCount;
  tstNTPData stNTPData;
  uint8_t byLastDcfLeap;    /* leap bit of the last DCF77 record read */
  time_t tDcfEntry;         /* system time on entry of state 14 */
  time_t tLeapDone;         /* leap date whose second was handled, 0 = none */
  struct timeval stRtcCorrection; /* start-up correction of state 2 */
  int nRtcRecordTries;      /* state 5 passes without a recorded offset */
  int nStepFailures;        /* failed clock steps of state 3 in a row */
  int64_t llClockBase;      /* system minus monotonic time, microseconds */
  tstNtpdateRun stNtpdate;
  bool bLedOn;
};

/* The stratum published for other threads (front ends read it too). */
extern std::atomic<uint8_t> byStratumZEB;

/* A record at thread start: state 0, start values. */
void InitTimeThread(tstTimeThread *pst, const tstTimeOps *pstOps, const tstTimePrograms *pstProg, int nDcfFd,
                    int nRefclockFd);

/* Runs the current state once (its sleeps included) and chooses the next. */
void PTimeStep(tstTimeThread *pst);

/* What the thread ends with: the LED off, a running ntpdate stopped. */
void PTimeEnd(tstTimeThread *pst);

/* Steps the system clock by the offset through the time device; 0 or -1. */
int CorrectSystemTime(const char *pszTimeDevice, const struct timeval *pstOffset, const tstTimeOps *pstOps);
int CorrectSystemTime(const struct timeval *pstOffset);

/* Writes one reference sample; 0 or -1. The stratum is limited to 16. */
int SetRefclock(int nFd, const struct timeval *pstOffset, uint8_t byStratum, uint8_t byState, uint8_t byFirstCount);

/* The ntpd log check: 1 (no error found), 0 (a "couldn't resolve" line
 * between delay and window seconds old), -1 (log not readable). */
int CheckNTPPeers(const tstTimePrograms *pstProg, time_t tNow, int nWindow, int nDelay);

/* The drift file holds the start value; 0 or -1. */
int InitNTPDriftFile(const char *pszPath);

/* The synchronisation LED. */
void SetSynchLED(bool bOn);
void ToggleSynchLED();

/* ntpd by its exact program (never ntpdate or ntpq): its pid or 0. */
pid_t FindNtpdPid(const char *pszProgram);
/* Stops ntpd (SIGTERM, after a bounded wait SIGKILL) and waits for it to be
 * gone; 0 when none was running or it ended, -1 when it survived. */
int StopNtpd(const tstTimeThread *pst);
/* Starts ntpd detached with the fixed command line, stopping a running one
 * first; 0, or 1 when it cannot fork. */
int StartNtpd(const tstTimeThread *pst);

/* ntpd just started through the shell: its pid once it shows (at most nMs
 * later), else 0. */
pid_t WaitNtpdStarted(const tstTimeThread *pst, int nMs);
inline constexpr int NTPD_START_WAIT_MS = 2000;

/* Starts ntpdate for one server without waiting (argument list, no shell;
 * a name that is empty or begins with '-' is refused). 0, or -1. */
int StartNtpdate(tstTimeThread *pst, const char *pszServer);
/* 1 while it runs, 0 when it has ended (or was ended at its bound). */
int PollNtpdate(tstTimeThread *pst);
void AbortNtpdate(tstTimeThread *pst);

/* Stratum of the holdover ageing for the time since the last sample. */
uint8_t AgedStratum(time_t tNow, time_t lLastSyncTime, uint32_t lTOStratum);

/* Leap seconds: the per-second work of state 9 for second s. */
void LeapSecondWork(tstTimeThread *pst, time_t s);
/* The next half-year boundary after s (1 July or 1 January, 00:00 UTC). */
time_t NextHalfYear(time_t s);

/* The best reachable association of a status record (into the thread). */
void ChooseBestPeer(tstTimeThread *pst, const tstNTPData *pstData);

/* States of the reference clock feed (13, 14, 15). */
void RefStratumState(tstTimeThread *pst);
void DcfSampleState(tstTimeThread *pst);
void DcfAcceptState(tstTimeThread *pst);
/* The DCF77 record into the shared fields and the offset (states 4, 14):
 * false when the zone gives no offset. */
struct tstDCFTime;
bool ConvertDcfSample(tstTimeThread *pst, const struct tstDCFTime *pstDcf, time_t tNow);

/* Offset with both parts of equal sign. */
void MakeSignConsistent(struct timeval *pst);

#endif
