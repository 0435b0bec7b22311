/* The time thread under test: a fake clock, fake configuration and library
 * operations, fake devices on Unix sockets (the device seam) and stand-in
 * programs for ntpd and ntpdate. */
#ifndef PTIME_FIXTURE_H
#define PTIME_FIXTURE_H

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fake_dev_server.h"
#include "ptime.h"
#include "timemod_records.h"

struct tstFakeWorld {
  struct timeval stNow;
  int64_t llMonoUs;
  tstTimeConfig stTime;
  tstNTPConfig stNTP;
  long lZone;           /* season offset, seconds */
  bool bSeasonFails;
  /* Real-time clock. */
  int nRtcReadResult;
  time_t tRtcChip;
  struct timeval stRtcStored;  /* the offset file */
  int nSetRtcResult;           /* RTC_ERROR: nothing stored */
  int nStartupResult;
  struct timeval stStartupCorrection;
  int nSetRtcCalls;
  int nInitRtcCalls;
  int nTrimLearnCalls;
  /* ntpd status. */
  int nNtpDataResult;
  tstNTPData stNtpData;
  std::vector<int> anNtpConfModes;
  int nFillCalls;
  tstNTPData stLastFill;
  std::vector<struct timeval> astSetTime;
};

extern tstFakeWorld g_stWorld;
extern const tstTimeOps stFakeOps;

class PTimeTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  /* Runs states until the thread is in nState or nMaxSteps are done. */
  bool RunUntilState(int nState, int nMaxSteps);
  /* One state from nState. */
  void StepFrom(int nState);
  /* Puts the fake clock at a time. */
  void SetClock(time_t tSec, suseconds_t tUsec);

  std::vector<tstRefclockSample> Samples();
  std::vector<tstClockStep> Steps();
  void QueueDcf(const tstDCFTime &st);
  void WriteScript(const std::string &strPath, const std::string &strBody);
  std::vector<std::string> NtpdateCalls();
  int32_t ShmLong(int nOffset);
  uint8_t ShmByte(int nOffset);

  tstFakeDevServer stDcfDev, stRefDev, stTimeDev;
  std::mutex mtxDcf;
  std::deque<tstDCFTime> astDcfQueue;
  int32_t lSecondCounter = 17;
  tstTimePrograms stProg{};
  std::string strDir, strNtpd, strNtpdCmd, strNtpdate, strNtpdateLog, strDrift, strNtpLog;
  tstTimeThread stThread{};
};

#endif
