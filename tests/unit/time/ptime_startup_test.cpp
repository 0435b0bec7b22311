// Start-up paths of the time thread, ntpd start and supervision, the drift
// rules and the manual time, driven with a fake clock and fake devices.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "alarms.h"
#include "configcommand.h"
#include "configdata.h"
#include "gpio.h"
#include "process.h"
#include "ptime_fixture.h"
#include "zebstate.h"

namespace {
// A missing file reads as an empty string, which the drift tests compare with "".
std::string ReadFile(const std::string &strPath) {
  std::ifstream oIn(strPath);
  return std::string((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
}

/* ntpd is started through a shell: its process appears a little later. */
pid_t WaitNtpd(const std::string &strProgram) {
  for (int n = 0; n < 500; ++n) {
    pid_t nPid = FindNtpdPid(strProgram.c_str());
    if (nPid != 0)
      return nPid;
    usleep(10000);
  }
  return 0;
}
} // namespace

// A non-zero stored offset makes the RTC path usable. The one clock step is the fake start-up
// correction {5, 250000}, and ntpd is configured once, in mode 1.
TEST_F(PTimeTest, RtcPathStepsClockAndStartsNtpdWithTheDcfConfiguration) {
  g_stWorld.stTime.byLocalType = 1;
  g_stWorld.stRtcStored = {100, 0};
  ASSERT_TRUE(RunUntilState(TS_MAIN, 20));
  auto astSteps = Steps();
  ASSERT_EQ(astSteps.size(), 1u);
  EXPECT_EQ(astSteps[0].lSec, 5);
  EXPECT_EQ(astSteps[0].lUSec, 250000);
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_TIME_VALID));
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_TIME_SET));
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC));
  ASSERT_EQ(g_stWorld.anNtpConfModes.size(), 1u);
  EXPECT_EQ(g_stWorld.anNtpConfModes[0], 1);
  // The first sample: zero offset, stratum 2, six readings.
  auto astSamples = Samples();
  ASSERT_FALSE(astSamples.empty());
  EXPECT_EQ(astSamples.back().byStratum, 2);
  EXPECT_EQ(astSamples.back().byFirstcounter, 6);
  EXPECT_EQ(astSamples.back().lOffsetSec, 0);
  EXPECT_NE(WaitNtpd(strNtpd), 0);
  EXPECT_EQ(stThread.nNtpdPid, FindNtpdPid(strNtpd.c_str())); // known from its start on
  EXPECT_FALSE(TestAlarm(ALARM_RTC));
  // Before any ntpd status, stratum 16 is published, and 0x80000000 is published as the frequency.
  // That is the previous value the status test treats as having no earlier frequency.
  EXPECT_EQ(ShmByte(OFS_TINFO_ZEB_STRATUM), 16);
  EXPECT_EQ(ShmLong(OFS_TINFO_NTP_FREQ), static_cast<int32_t>(0x80000000u));
}

// Cases: unreadable chip, re-initialised chip, a time before 946684800, and re-initialisation
// during the start-up measurement. Each ends in TS_FIRST_TIME with the RTC alarm set, no clock
// step and no set time.
TEST_F(PTimeTest, UnreadableOrReinitialisedRtcIsNotTrusted) {
  struct tstCase {
    int nReadResult;
    time_t tChip;
    int nStartupResult;
  } astCases[] = {
      {RTC_ERROR, 0, RTC_OK},
      {RTC_REINIT, 1700000000, RTC_OK}, // a time read before the re-initialisation
      {RTC_OK, 946684799, RTC_OK},      // before 2000
      {RTC_OK, 1700000000, RTC_REINIT}, // re-initialised while measuring
  };
  for (const tstCase &st : astCases) {
    SCOPED_TRACE(st.nReadResult * 1000 + st.nStartupResult);
    g_stWorld.nRtcReadResult = st.nReadResult;
    g_stWorld.tRtcChip = st.tChip;
    g_stWorld.nStartupResult = st.nStartupResult;
    g_stWorld.stRtcStored = {100, 0};
    stAlarm = 0;
    // Runs InitTimeThread again on the already opened descriptors so each case restarts the
    // start-up path.
    InitTimeThread(&stThread, &stFakeOps, &stProg, stThread.nDcfFd, stThread.nRefclockFd);
    ASSERT_TRUE(RunUntilState(TS_FIRST_TIME, 10));
    EXPECT_TRUE(TestAlarm(ALARM_RTC));
    EXPECT_TRUE(Steps().empty());
    EXPECT_FALSE(TestStateBits(lZEBState, ZEB_STATE_TIME_SET));
  }
}

// The fake clock is set before the first-time limit, so no first time is known yet. "-q" and the
// empty fourth entry are skipped. The text with a space and a semicolon must arrive as one
// argument, and the file it names must never exist, which shows no shell read it.
TEST_F(PTimeTest, NtpdateTriesEachServerWithAnArgumentListAndRefusesOptionNames) {
  g_stWorld.nRtcReadResult = RTC_ERROR;
  SetClock(900000000, 0); // 1998: no first time yet
  std::snprintf(g_stWorld.stNTP.astServer[0].szServer, TXT_SERVER, "%s", "192.168.46.1");
  std::snprintf(g_stWorld.stNTP.astServer[1].szServer, TXT_SERVER, "%s", "-q");
  std::snprintf(g_stWorld.stNTP.astServer[2].szServer, TXT_SERVER, "%s", "a b;touch /tmp/owned");
  // server 4 empty
  ASSERT_TRUE(RunUntilState(TS_FIRST_TIME, 10));
  // Four sources and one cycle back to the first server.
  for (int n = 0; n < 5000 && NtpdateCalls().size() < 3; ++n) {
    PTimeStep(&stThread);
    usleep(1000); // the stand-in ntpdate runs in real time
  }
  auto astCalls = NtpdateCalls();
  ASSERT_GE(astCalls.size(), 3u);
  EXPECT_EQ(astCalls[0], "-b|-p2|192.168.46.1|");
  EXPECT_EQ(astCalls[1], "-b|-p2|a b;touch /tmp/owned|");
  EXPECT_EQ(astCalls[2], "-b|-p2|192.168.46.1|");
  EXPECT_NE(access("/tmp/owned", F_OK), 0);
  EXPECT_EQ(FindNtpdPid(strNtpd.c_str()), 0); // ntpd waits for a first time
  // A server answers (the clock is now past 2001): the offset is recorded.
  SetClock(1790000000, 0);
  for (int n = 0; n < 5000 && stThread.nTimeState != TS_MAIN; ++n) {
    PTimeStep(&stThread);
    usleep(1000);
  }
  ASSERT_EQ(stThread.nTimeState, TS_MAIN);
  EXPECT_FALSE(TestAlarm(ALARM_RTC));
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_TIME_SET));
  EXPECT_EQ(g_stWorld.anNtpConfModes.back(), 0);
}

TEST_F(PTimeTest, SlowNtpdateKeepsTheThreadPassing) {
  WriteScript(strNtpdate, "#!/bin/bash\nexec sleep 600\n");
  g_stWorld.nRtcReadResult = RTC_ERROR;
  std::snprintf(g_stWorld.stNTP.astServer[0].szServer, TXT_SERVER, "%s", "192.168.46.1");
  ASSERT_TRUE(RunUntilState(TS_FIRST_TIME, 10));
  PTimeStep(&stThread); // byFirstSource 0 -> 1 (no receiver)
  PTimeStep(&stThread); // ntpdate started
  ASSERT_NE(stThread.stNtpdate.nPid, 0);
  // Each pass returns while it runs; the thread is never stuck inside.
  for (int n = 0; n < 5; ++n) {
    PTimeStep(&stThread);
    EXPECT_EQ(stThread.nTimeState, TS_FIRST_TIME);
  }
  pid_t nPid = stThread.stNtpdate.nPid;
  // Moving the start time back past NTPDATE_MAX_SECONDS ends the run. kill with signal 0 fails
  // only once the process is gone and reaped, so the thread both ended and collected it.
  stThread.stNtpdate.tStarted -= NTPDATE_MAX_SECONDS + 1; // its bound is over
  PTimeStep(&stThread);
  EXPECT_EQ(stThread.stNtpdate.nPid, 0);
  EXPECT_EQ(stThread.nTimeState, TS_CHECK_FIRST);
  EXPECT_NE(kill(nPid, 0), 0);
}

// The RTC refuses the offset: its alarm is raised, yet the thread still reaches ntpd start with
// the time marked set.
TEST_F(PTimeTest, RtcThatTakesNoOffsetDoesNotTrapTheFirstTimeCheck) {
  g_stWorld.nRtcReadResult = RTC_ERROR;
  g_stWorld.nSetRtcResult = RTC_ERROR;
  stThread.stTime.byLocalType = 0;
  StepFrom(TS_CHECK_FIRST);
  ASSERT_TRUE(RunUntilState(TS_START_NTPD, 10));
  EXPECT_TRUE(TestAlarm(ALARM_RTC));
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_TIME_SET));
}

// With lTOStratum 1, lLastSyncTime is placed 480 s, two 240-s steps, before the new time. The aged
// stratum starts at 2 and reaches 3 after 240 s.
TEST_F(PTimeTest, LocalSourceAgesFromTheFirstSettingOfTheClock) {
  // The clock was at 2000 until ntpdate set it; the local source then starts
  // its ageing at stratum 2 from the new time, not 26 years back.
  const time_t tSet = 1797436800;
  stThread.stTime.byLocalType = 1;
  stThread.stTime.lTOStratum = 1;
  SetClock(tSet, 0);
  g_stWorld.stRtcStored = {100, 0};
  StepFrom(TS_CHECK_FIRST);
  EXPECT_EQ(stThread.nTimeState, TS_LOCAL_MODE);
  ASSERT_TRUE(RunUntilState(TS_MAIN, 5));
  EXPECT_EQ(stThread.lLastSyncTime, tSet - 480);
  EXPECT_EQ(AgedStratum(tSet, stThread.lLastSyncTime, 1), 2);
  EXPECT_EQ(AgedStratum(tSet + 240, stThread.lLastSyncTime, 1), 3);
  std::vector<tstRefclockSample> ast = Samples();
  ASSERT_FALSE(ast.empty());
  EXPECT_EQ(ast.back().byStratum, 2);
}

// The first pid comes from supervision passes. After SIGKILL, passes with 1 ms of real time each
// run until the ntpd alarm rises. A return to TS_MAIN must clear the alarm, and a new ntpd with a
// different pid must run.
TEST_F(PTimeTest, KilledNtpdIsNoticedRestartedAndTheAlarmCleared) {
  g_stWorld.stRtcStored = {100, 0};
  ASSERT_TRUE(RunUntilState(TS_MAIN, 20));
  ASSERT_NE(WaitNtpd(strNtpd), 0);
  for (int n = 0; n < 300 && stThread.nNtpdPid == 0; ++n)
    PTimeStep(&stThread);
  EXPECT_FALSE(TestAlarm(ALARM_NTPD));
  pid_t nFirst = stThread.nNtpdPid;
  ASSERT_NE(nFirst, 0);
  kill(nFirst, SIGKILL);
  for (int n = 0; n < 2000 && !TestAlarm(ALARM_NTPD); ++n) {
    PTimeStep(&stThread);
    usleep(1000);
  }
  EXPECT_TRUE(TestAlarm(ALARM_NTPD));
  ASSERT_TRUE(RunUntilState(TS_MAIN, 200));
  EXPECT_FALSE(TestAlarm(ALARM_NTPD));
  pid_t nSecond = WaitNtpd(strNtpd);
  EXPECT_NE(nSecond, 0);
  EXPECT_NE(nSecond, nFirst);
}

// No ntpd is found on each of NTPD_FAIL_LIMIT supervision passes, and each goes back to
// TS_FIRST_TIME. Only at the limit is the clock set, once, to 946684800. The stored RTC offset is
// also cleared and the set-time bit dropped.
TEST_F(PTimeTest, FiveNtpdFailuresResetTheClock) {
  g_stWorld.stRtcStored = {100, 0};
  for (int n = 1; n <= NTPD_FAIL_LIMIT; ++n) {
    stThread.nNtpdPid = 0;
    StepFrom(TS_SUPERVISE);
    EXPECT_EQ(stThread.nTimeState, TS_FIRST_TIME);
  }
  ASSERT_EQ(g_stWorld.astSetTime.size(), 1u);
  EXPECT_EQ(g_stWorld.astSetTime[0].tv_sec, 946684800);
  EXPECT_EQ(g_stWorld.stRtcStored.tv_sec, 0);
  EXPECT_FALSE(TestStateBits(lZEBState, ZEB_STATE_TIME_SET));
}

// The drift file is removed before each case, so only a restart creates it, with the nominal
// -40.0, and stops ntpd. For example, 80000 with offset -10000 is kept but restarted with -60000,
// while 74000 with -60000 is kept. A peer-check timer of 100 keeps the log check out of the pass.
TEST_F(PTimeTest, FrequencyRulesRestartNtpdWithAFreshDriftFile) {
  struct tstCase {
    int32_t lFreq;
    int32_t lOffset;
    bool bRestart;
  } astCases[] = {
      {100000, 0, true},      {-100000, 0, true},    {-80000, 10000, true}, {80000, -10000, false},
      {80000, -60000, true},  {74000, -60000, false}, {-80000, 60000, false}, {0, 0, false},
  };
  for (const tstCase &st : astCases) {
    SCOPED_TRACE(st.lFreq);
    std::remove(strDrift.c_str());
    ASSERT_EQ(StartNtpd(&stThread), 0);
    pid_t nPid = WaitNtpd(strNtpd);
    ASSERT_NE(nPid, 0);
    stThread.nNtpdPid = nPid;
    stThread.stNTPData.lFrequency = st.lFreq;
    stThread.stNTPData.lOffset = st.lOffset;
    stThread.lNtpPollTimer = 10;
    stThread.lPeerCheckTimer = 100;
    StepFrom(TS_SUPERVISE);
    EXPECT_EQ(stThread.nTimeState, st.bRestart ? TS_FIRST_TIME : TS_REF_STRATUM);
    EXPECT_EQ(ReadFile(strDrift), st.bRestart ? "-40.0\n" : "");
    EXPECT_EQ(FindNtpdPid(strNtpd.c_str()) == 0, st.bRestart);
  }
}

// Without a drift file, ntpd starts from -40.0. An existing file, even an empty one, is left as it
// is.
TEST_F(PTimeTest, NtpdStartsFromTheNominalFrequencyWithoutADriftFile) {
  struct tstCase {
    const char *pszBefore; // nullptr: no drift file
    const char *pszAfter;
  } astCases[] = {
      {nullptr, "-40.0\n"},     // a first start: the board's nominal frequency
      {"-35.125\n", "-35.125\n"}, // what ntpd learned is kept
      {"", ""},                  // an empty file is ntpd's to judge
  };
  for (const tstCase &st : astCases) {
    SCOPED_TRACE(st.pszBefore == nullptr ? "none" : st.pszBefore);
    std::remove(strDrift.c_str());
    if (st.pszBefore != nullptr)
      std::ofstream(strDrift) << st.pszBefore;
    StepFrom(TS_START_NTPD);
    EXPECT_EQ(stThread.nTimeState, TS_MAIN);
    EXPECT_EQ(ReadFile(strDrift), st.pszAfter);
    EXPECT_NE(FindNtpdPid(strNtpd.c_str()), 0) << "ntpd started";
  }
}

// The look-alike runs under the name strNtpd + "q". Neither the search nor StopNtpd may match it.
// It is killed here because TearDown stops only the real ntpd.
TEST_F(PTimeTest, OnlyTheExactNtpdProgramIsFoundAndStopped) {
  ASSERT_EQ(StartDisconnectedAppl((strNtpd + "ate-like &").c_str()), 0);
  pid_t nDecoy = 0;
  std::string strDecoy = strNtpd + "q";
  for (int n = 0; n < 200 && nDecoy == 0; ++n) {
    usleep(10000);
    nDecoy = FindNtpdPid(strDecoy.c_str());
  }
  ASSERT_NE(nDecoy, 0);
  EXPECT_EQ(FindNtpdPid(strNtpd.c_str()), 0);
  EXPECT_EQ(StopNtpd(&stThread), 0);
  EXPECT_EQ(kill(nDecoy, 0), 0); // the look-alike still runs
  kill(nDecoy, SIGKILL);
}

// One pass takes the manual difference: it stops ntpd, steps the clock by exactly that amount,
// writes the RTC once and clears the flag. The return to TS_MAIN configures and starts ntpd a
// second time.
TEST_F(PTimeTest, ManualTimeStopsNtpdStepsTheClockAndRestartsIt) {
  g_stWorld.stRtcStored = {100, 0};
  ASSERT_TRUE(RunUntilState(TS_MAIN, 20));
  ASSERT_NE(WaitNtpd(strNtpd), 0);
  int nSetRtc = g_stWorld.nSetRtcCalls;
  size_t nSteps = Steps().size();
  stManualTimeDiff = {-3600, -500000};
  SetStateBits(lConfigChanged, CFG_CHANGED_MANTIME);
  PTimeStep(&stThread);
  EXPECT_EQ(stThread.nTimeState, TS_LOCAL_MODE);
  EXPECT_FALSE(TestStateBits(lConfigChanged, CFG_CHANGED_MANTIME));
  auto astSteps = Steps();
  ASSERT_EQ(astSteps.size(), nSteps + 1);
  EXPECT_EQ(astSteps.back().lSec, -3600);
  EXPECT_EQ(astSteps.back().lUSec, -500000);
  EXPECT_EQ(g_stWorld.nSetRtcCalls, nSetRtc + 1);
  ASSERT_TRUE(RunUntilState(TS_MAIN, 20));
  EXPECT_EQ(g_stWorld.anNtpConfModes.size(), 2u);
  EXPECT_NE(WaitNtpd(strNtpd), 0);
}

// Dropping the local source asks for a new ntpd configuration and clears the local-source bit. The
// restart uses mode 0 and clears the request again.
TEST_F(PTimeTest, LocalTypeChangeReconfiguresNtpd) {
  g_stWorld.stTime.byLocalType = 1;
  g_stWorld.stRtcStored = {100, 0};
  ASSERT_TRUE(RunUntilState(TS_MAIN, 20));
  g_stWorld.stTime.byLocalType = 0;
  SetStateBits(lConfigChanged, CFG_CHANGED_TIME);
  PTimeStep(&stThread);
  EXPECT_TRUE(TestStateBits(lConfigChanged, CFG_CHANGED_NTP));
  EXPECT_FALSE(TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC));
  ASSERT_TRUE(RunUntilState(TS_START_NTPD, 5));
  ASSERT_TRUE(RunUntilState(TS_MAIN, 5));
  EXPECT_EQ(g_stWorld.anNtpConfModes.back(), 0);
  EXPECT_FALSE(TestStateBits(lConfigChanged, CFG_CHANGED_NTP));
}

// The last drift is preset to -7. A frequency change of at most 499 is stored as the new drift. A
// change of 500 leaves -7, and so does a previous value of 0x80000000.
TEST_F(PTimeTest, StatusReadPublishesStratumAndKeepsSmallFrequencyChanges) {
  struct tstCase {
    int32_t lPrevious;
    int32_t lNew;
    int32_t lExpectDrift;
  } astCases[] = {
      {10000, 10499, 499}, {10000, 10500, -7}, {10000, 9501, -499}, {10000, 10000, -7},
      {static_cast<int32_t>(0x80000000u), 10, -7},
  };
  for (const tstCase &st : astCases) {
    SCOPED_TRACE(st.lNew);
    poConfigData->SetConfigLong(OFS_TINFO_NTP_FREQ, static_cast<uint32_t>(st.lPrevious), 0);
    poConfigData->SetConfigLong(OFS_TINFO_LASTDRIFT, static_cast<uint32_t>(-7), 0);
    g_stWorld.nNtpDataResult = 1;
    g_stWorld.stNtpData = tstNTPData{};
    g_stWorld.stNtpData.lValid = 1;
    g_stWorld.stNtpData.lStratum = 3;
    g_stWorld.stNtpData.lFrequency = st.lNew;
    StepFrom(TS_NTP_STATUS);
    EXPECT_EQ(ShmLong(OFS_TINFO_LASTDRIFT), st.lExpectDrift);
    EXPECT_EQ(ShmByte(OFS_TINFO_ZEB_STRATUM), 3);
    EXPECT_EQ(stThread.byNtpStratum, 3);
    EXPECT_EQ(g_stWorld.stLastFill.lFrequency, st.lNew);
  }
  // Without data, the no-data counter rises by one, an empty status with lValid 0 is passed on,
  // and the next state is TS_REF_STRATUM.
  g_stWorld.nNtpDataResult = 0;
  int nNoData = stThread.nNoDataCount;
  StepFrom(TS_NTP_STATUS);
  EXPECT_EQ(stThread.nNoDataCount, nNoData + 1);
  EXPECT_EQ(g_stWorld.stLastFill.lValid, 0);
  EXPECT_EQ(stThread.nTimeState, TS_REF_STRATUM);
}

// Stratum 16 against error stratum 4 raises the unsynchronised alarm. Zero time-outs raise the
// sync-lost alarm, and the LED turns off even though it was lit. Stratum 3 clears both alarms,
// sets the sync bit, lights the LED and returns to TS_MAIN.
TEST_F(PTimeTest, SyncAlarmsAndLed) {
  stThread.stTime.byErrorStratum = 4;
  stThread.byNtpStratum = 16;
  stThread.lSyncLossTimeout = 0;
  stThread.lNtpSyncTimeout = 0;
  StepFrom(TS_ALARMS);
  EXPECT_TRUE(TestAlarm(ALARM_NTP_UNSYNC));
  EXPECT_EQ(stThread.nTimeState, TS_SYNC_LED);
  SetSynchLED(true);
  PTimeStep(&stThread);
  EXPECT_TRUE(TestAlarm(ALARM_SYNC_LOST));
  EXPECT_EQ(GetGPIOPinState(GPIO_SYNC_LED), 0);
  stThread.byNtpStratum = 3;
  StepFrom(TS_ALARMS);
  PTimeStep(&stThread);
  EXPECT_FALSE(TestAlarm(ALARM_NTP_UNSYNC));
  EXPECT_FALSE(TestAlarm(ALARM_SYNC_LOST));
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_SYNC));
  EXPECT_EQ(GetGPIOPinState(GPIO_SYNC_LED), 1);
  EXPECT_EQ(stThread.nTimeState, TS_MAIN);
}

// From 990000 µs, the first passes wait into the next second. One per-second pass then decrements
// each timer by one.
TEST_F(PTimeTest, MainStateCountsSecondsAndSavesTheRtcOffsetIntoTheDriftLearning) {
  stThread.nTimeState = TS_MAIN;
  stThread.lRtcSaveTimer = 2;
  stThread.lNtpPollTimer = 30;
  stThread.lSourceTimeout = 10;
  SetClock(1790000000, 990000);
  // To the next second's first 70 ms, then the per-second work.
  for (int n = 0; n < 10 && stThread.nTimeState == TS_MAIN; ++n)
    PTimeStep(&stThread);
  EXPECT_EQ(stThread.nTimeState, TS_SUPERVISE);
  EXPECT_EQ(stThread.lLastSecond, 1790000001);
  EXPECT_EQ(stThread.lRtcSaveTimer, 1);
  EXPECT_EQ(stThread.lNtpPollTimer, 29);
  EXPECT_EQ(stThread.lSourceTimeout, 9);
  // The same second again: nothing counted twice.
  SetClock(1790000001, 10000);
  StepFrom(TS_MAIN);
  EXPECT_EQ(stThread.lRtcSaveTimer, 1);
  // The save timer runs out: the offset is saved, the learning step follows.
  stThread.lRtcSaveTimer = 0;
  stThread.nNtpdFailCount = 3;
  int nSaves = g_stWorld.nSetRtcCalls;
  SetClock(1790000001, 500000);
  StepFrom(TS_MAIN);
  EXPECT_EQ(g_stWorld.nSetRtcCalls, nSaves + 1);
  EXPECT_EQ(stThread.lRtcSaveTimer, 7200);
  EXPECT_EQ(stThread.nNtpdFailCount, 0);
  EXPECT_EQ(stThread.nTimeState, TS_RTC_TRIM);
  PTimeStep(&stThread);
  EXPECT_EQ(g_stWorld.nTrimLearnCalls, 1);
  EXPECT_EQ(stThread.nTimeState, TS_MAIN);
}

// Steps are judged by comparing wall-clock and monotonic progress. 1 s of wall time against 0.95 s
// of monotonic time is not a step, but 7 s against 0.95 s is.
TEST_F(PTimeTest, AStepOfTheClockSeenBetweenSecondsLeavesTheDriftIntervalOut) {
  stThread.stRtcDrift.bStepSeen = false;
  SetClock(1790000000, 10000);
  StepFrom(TS_MAIN);
  EXPECT_FALSE(stThread.stRtcDrift.bStepSeen);
  // One second later on both clocks: no step.
  g_stWorld.llMonoUs += 1000000 - 50000;
  SetClock(1790000001, 10000);
  StepFrom(TS_MAIN);
  EXPECT_FALSE(stThread.stRtcDrift.bStepSeen);
  // The system clock jumps 5 s while one second passes.
  g_stWorld.llMonoUs += 1000000 - 50000;
  SetClock(1790000007, 10000);
  StepFrom(TS_MAIN);
  EXPECT_TRUE(stThread.stRtcDrift.bStepSeen);
}

// In the search phase, a changed configuration clears both flags, restarts the source search at 0
// and reads the configuration again.
TEST_F(PTimeTest, ConfigurationChangesDuringTheSearchAndTheRunningPhase) {
  // During the search: both bits cleared, configuration read again.
  stThread.byFirstSource = 3;
  g_stWorld.stTime.byLocalType = 1;
  SetStateBits(lConfigChanged, CFG_CHANGED_NTP | CFG_CHANGED_TIME);
  StepFrom(TS_FIRST_TIME);
  EXPECT_FALSE(TestStateBits(lConfigChanged, CFG_CHANGED_NTP | CFG_CHANGED_TIME));
  EXPECT_EQ(stThread.byFirstSource, 0);
  EXPECT_EQ(stThread.stTime.byLocalType, 1);
  EXPECT_EQ(stThread.nTimeState, TS_FIRST_TIME);
  // Running: fixed stratum switched on starts the local phase and asks for a
  // new ntpd configuration; alarms 17 and 23 are cleared.
  g_stWorld.stTime.byLocalType = 0;
  g_stWorld.stTime.byFixStratum = 7;
  g_stWorld.stTime.lTOSource = 2;
  stThread.byPrevLocalType = 0;
  stThread.byPrevFixStratum = 0;
  SetAlarm(ALARM_NO_DCF);
  SetAlarm(ALARM_DCF_OFFSET);
  SetStateBits(lConfigChanged, CFG_CHANGED_TIME);
  StepFrom(TS_MAIN);
  EXPECT_TRUE(TestStateBits(lConfigChanged, CFG_CHANGED_NTP));
  EXPECT_FALSE(TestStateBits(lConfigChanged, CFG_CHANGED_TIME));
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC));
  EXPECT_EQ(stThread.byRefStratum, 2);
  EXPECT_EQ(stThread.byRefFirstCount, 6);
  EXPECT_EQ(stThread.lSourceTimeout, 120);
  EXPECT_FALSE(TestAlarm(ALARM_NO_DCF));
  EXPECT_FALSE(TestAlarm(ALARM_DCF_OFFSET));
  // A fixed stratum changed to another non-zero value needs no new ntpd.
  ClearStateBits(lConfigChanged, CFG_CHANGED_NTP);
  g_stWorld.stTime.byFixStratum = 9;
  SetStateBits(lConfigChanged, CFG_CHANGED_TIME);
  StepFrom(TS_MAIN);
  EXPECT_FALSE(TestStateBits(lConfigChanged, CFG_CHANGED_NTP));
}

// An expired source time-out raises the reception alarm and restarts at lTOSource × 60 = 60 s,
// without leaving TS_ALARMS.
TEST_F(PTimeTest, SourceTimeoutRaisesTheReceptionAlarm) {
  stThread.stTime.lTOSource = 1;
  stThread.lSourceTimeout = 0;
  StepFrom(TS_ALARMS);
  EXPECT_TRUE(TestAlarm(ALARM_NO_DCF));
  EXPECT_EQ(stThread.lSourceTimeout, 60);
  EXPECT_EQ(stThread.nTimeState, TS_ALARMS);
}

// The local phase ends at stratum 2, even through the reference clock, or at stratum 3 with
// another server as system peer. It continues at stratum 3 through the reference clock or with an
// all-zero address. Ending shortens the RTC save timer to 60.
TEST_F(PTimeTest, LocalPhaseEndsWhenNtpdSyncsBelowStratumThreeOrToAServer) {
  struct tstCase {
    int32_t lStratum;
    uint8_t byFirstByte; /* address of the system peer */
    bool bEnds;
  } astCases[] = {{2, 127, true}, {3, 192, true}, {3, 127, false}, {3, 0, false}};
  for (const tstCase &st : astCases) {
    SetStateBits(lZEBState, ZEB_STATE_LOCAL_SRC);
    stThread.lRtcSaveTimer = 5000;
    g_stWorld.nNtpDataResult = 1;
    g_stWorld.stNtpData = tstNTPData{};
    g_stWorld.stNtpData.lValid = 1;
    g_stWorld.stNtpData.lStratum = st.lStratum;
    g_stWorld.stNtpData.astPeer[0].lTally = 1;
    if (st.byFirstByte == 127)
      std::memcpy(g_stWorld.stNtpData.astPeer[0].abyAddress, REFCLOCK_ADDRESS, 4);
    else
      g_stWorld.stNtpData.astPeer[0].abyAddress[0] = st.byFirstByte;
    StepFrom(TS_NTP_STATUS);
    EXPECT_EQ(!TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC), st.bEnds) << st.lStratum;
    EXPECT_EQ(stThread.lRtcSaveTimer, st.bEnds ? 60 : 5000);
    EXPECT_EQ(stThread.nNoDataCount, 0);
  }
}

// Late in a second the main state waits once, to the second's end (not in
// 10-ms polls), and its next pass does the per-second work of the new second.
TEST_F(PTimeTest, MainStateWaitsOnceToTheEndOfALateSecond) {
  const time_t tSec = 1797436800;
  // The wait rounds up to whole milliseconds. For example, 961234 needs 38766 µs and sleeps 39 ms,
  // reaching the next second at 234 µs; 999999 sleeps 1 ms and reaches 999 µs.
  for (suseconds_t u : {950000, 961234, 999999}) {
    stThread.lLastSecond = tSec;
    stThread.lRtcSaveTimer = 100;
    SetClock(tSec, u);
    StepFrom(TS_MAIN);
    EXPECT_EQ(g_stWorld.stNow.tv_sec, tSec + 1) << u;
    EXPECT_LT(g_stWorld.stNow.tv_usec, 1000) << u;
    EXPECT_EQ(stThread.lLastSecond, tSec) << u;
    StepFrom(TS_MAIN);
    EXPECT_EQ(stThread.lLastSecond, tSec + 1) << u;
  }
}
