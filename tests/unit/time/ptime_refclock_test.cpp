// The reference clock feed: DCF77 samples, holdover decay, stratum ageing,
// NTP backup, the synch-only limit, big offsets, fixed stratum and leap
// seconds.
#include <cstring>

#include "alarms.h"
#include "configdata.h"
#include "ptime_fixture.h"
#include "zebstate.h"

namespace {
/* 2026-06-30 12:00:01 UTC: second 1 of a minute. */
constexpr time_t T_SAMPLE = 1782820801;

/* A telegram paired with the system time t0: DCF77 (zone time, +1 h) ahead
 * of the system by the offset. */
tstDCFTime Telegram(time_t tSys, int32_t lSysUs, int32_t lOffsetS, int32_t lOffsetUs) {
  // The DCF time is the system time plus the 3600-s zone plus the offset, all in microseconds. For
  // example, system microseconds 900000 with offset -2 s and +300000 µs gives a DCF time 1.7 s
  // behind the zone-shifted system time. The satellite count of 5 is later published.
  tstDCFTime st{};
  st.lSysSec = static_cast<int32_t>(tSys);
  st.lSysUSec = lSysUs;
  int64_t llUs = (static_cast<int64_t>(tSys) + 3600 + lOffsetS) * 1000000 + lSysUs + lOffsetUs;
  st.lDCFSec = static_cast<int32_t>(llUs / 1000000);
  st.lDCFUSec = static_cast<int32_t>(llUs % 1000000);
  st.lSatNbr = 5;
  return st;
}
} // namespace

// One telegram walks REF_STRATUM, DCF_SAMPLE and DCF_ACCEPT to a single sample.
TEST_F(PTimeTest, TelegramGivesStratumZeroSampleAndHoldoverDecays) {
  stThread.stTime.byLocalType = 1;
  stThread.stTime.byErrorStratum = 16;
  stThread.stTime.lTOStratum = 24;
  SetClock(T_SAMPLE, 20000);
  QueueDcf(Telegram(T_SAMPLE, 10000, 0, 3000));
  StepFrom(TS_REF_STRATUM);
  EXPECT_EQ(stThread.nTimeState, TS_DCF_SAMPLE);
  // 17 comes from the fake ioctl reply.
  EXPECT_EQ(ShmLong(OFS_TINFO_DCF_SECCNT), 17);
  PTimeStep(&stThread);
  ASSERT_EQ(stThread.nTimeState, TS_DCF_ACCEPT);
  PTimeStep(&stThread);
  auto ast = Samples();
  ASSERT_EQ(ast.size(), 1u);
  // The offset is measured against the telegram's own paired system time, giving 3000 µs. The
  // current clock's 20000 µs plays no part.
  EXPECT_EQ(ast[0].lOffsetSec, 0);
  EXPECT_EQ(ast[0].lOffsetUSec, 3000);
  EXPECT_EQ(ast[0].byStratum, 0);
  EXPECT_EQ(ShmByte(OFS_TINFO_DCF_STRATUM), 0);
  EXPECT_EQ(ShmLong(OFS_TINFO_DCF_OFFSET_US), 3000);
  EXPECT_EQ(ShmByte(OFS_TINFO_DCF_SAT_NBR), 5);
  EXPECT_EQ(stThread.lLastSyncTime, T_SAMPLE);

  // No more telegrams: 3000 -> 1998 -> 1330 ... and 0 below 200 us.
  const int32_t alExpected[] = {1998, 1330, 885, 589, 392, 261, 0};
  // Each new minute without a telegram offers a smaller offset. The expected values follow
  // multiplying by 0.666 and truncating: 3000 gives 1998, 1998 gives 1330, and 261 gives 173,
  // which is under 200 and becomes 0.
  for (size_t n = 0; n < sizeof alExpected / sizeof alExpected[0]; ++n) {
    SetClock(T_SAMPLE + 60 * static_cast<time_t>(n + 1), 20000);
    StepFrom(TS_REF_STRATUM);
    PTimeStep(&stThread);
    ast = Samples();
    ASSERT_EQ(ast.size(), n + 2);
    EXPECT_EQ(ast.back().lOffsetUSec, alExpected[n]) << n;
    EXPECT_EQ(ast.back().byStratum, 0);
  }
}

// Stratum rises one step per lTOStratum × 240 s and stops at 16. With 24 a step is 5760 s, so
// 86400 s gives 15 and 92160 s gives 16. With 1 a step is 240 s. A negative age gives 16, and a
// time-out of 0 ages like 1.
TEST_F(PTimeTest, StratumAgesWithTheTimeSinceTheLastSample) {
  struct tstCase {
    time_t tAge;
    uint32_t lTOStratum;
    uint8_t byStratum;
  } astCases[] = {
      {0, 24, 0},        {5759, 24, 0},  {5760, 24, 1}, {86400, 24, 15}, {92159, 24, 15},
      {92160, 24, 16},   {900000, 24, 16}, {239, 1, 0}, {240, 1, 1},     {-5, 24, 16}, // stepped back
      {240, 0, 1}, // a time-out of 0 ages like one of an hour
  };
  for (const tstCase &st : astCases)
    EXPECT_EQ(AgedStratum(T_SAMPLE + st.tAge, T_SAMPLE, st.lTOStratum), st.byStratum) << st.tAge;
}

// Last sync 1200 s ago ages to 5, not under the error stratum 4, while a server at stratum 2
// exists. The sample withdraws with stratum 16 and state 3, and the backup bit is set. Shared
// memory still shows the aged 5.
TEST_F(PTimeTest, AgedSourceWithdrawsForABetterNetworkServer) {
  stThread.stTime.byLocalType = 1;
  stThread.stTime.byErrorStratum = 4;
  stThread.stTime.lTOStratum = 1; // one step every 240 s
  stThread.byBestPeerStratum = 2;
  stThread.lLastSyncTime = T_SAMPLE - 240 * 5; // aged to 5
  SetClock(T_SAMPLE, 20000);
  StepFrom(TS_REF_STRATUM);
  PTimeStep(&stThread);
  auto ast = Samples();
  ASSERT_EQ(ast.size(), 1u);
  EXPECT_EQ(ast[0].byStratum, 16);
  EXPECT_EQ(ast[0].byState, 3);
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_NTP_BACKUP));
  EXPECT_EQ(ShmByte(OFS_TINFO_DCF_STRATUM), 5);
  // Aged to 3, below the error stratum: offered again.
  stThread.lLastSyncTime = T_SAMPLE + 60 - 240 * 3;
  SetClock(T_SAMPLE + 60, 20000);
  StepFrom(TS_REF_STRATUM);
  PTimeStep(&stThread);
  ast = Samples();
  EXPECT_EQ(ast.back().byStratum, 3);
  EXPECT_FALSE(TestStateBits(lZEBState, ZEB_STATE_NTP_BACKUP));
}

// An offset of 150000 µs exceeds the lSynchOnlyOfs limit of 100: an alarm is raised and no sample
// is sent, but the offset is still published.
TEST_F(PTimeTest, SynchOnlyLimitRefusesTheSample) {
  stThread.stTime.byLocalType = 1;
  stThread.stTime.lSynchOnlyOfs = 100;
  SetClock(T_SAMPLE, 20000);
  QueueDcf(Telegram(T_SAMPLE, 10000, 0, 150000));
  StepFrom(TS_DCF_SAMPLE);
  PTimeStep(&stThread);
  EXPECT_TRUE(TestAlarm(ALARM_DCF_OFFSET));
  EXPECT_TRUE(Samples().empty());
  EXPECT_EQ(ShmLong(OFS_TINFO_DCF_OFFSET_S), 0);
  EXPECT_EQ(ShmLong(OFS_TINFO_DCF_OFFSET_US), 150000);
}

// -1.7 s is published as -1 s and -700000 µs: both parts carry the minus sign.
TEST_F(PTimeTest, NegativeOffsetHasEqualSigns) {
  stThread.stTime.byLocalType = 1;
  SetClock(T_SAMPLE, 20000);
  QueueDcf(Telegram(T_SAMPLE, 900000, -2, 300000)); // -1.7 s
  StepFrom(TS_DCF_SAMPLE);
  EXPECT_EQ(ShmLong(OFS_TINFO_DCF_OFFSET_S), -1);
  EXPECT_EQ(ShmLong(OFS_TINFO_DCF_OFFSET_US), -700000);
}

// SetClock each minute undoes the step the time device applies, so the 2400-s offset persists. A
// step is expected only in the tenth minute and again three minutes later, and no sample is sent
// for this offset.
TEST_F(PTimeTest, BigOffsetStepsTheClockAtTheTenthMinuteThenAfterThreeMore) {
  stThread.stTime.byLocalType = 1;
  int nStepsSeen = 0;
  for (int nMinute = 1; nMinute <= 13; ++nMinute) {
    time_t t = T_SAMPLE + 60 * nMinute;
    SetClock(t, 20000);
    QueueDcf(Telegram(t, 10000, 2400, 0));
    StepFrom(TS_DCF_SAMPLE);
    PTimeStep(&stThread);
    int nSteps = static_cast<int>(Steps().size());
    if (nMinute == 10 || nMinute == 13)
      EXPECT_EQ(nSteps, nStepsSeen + 1) << nMinute;
    else
      EXPECT_EQ(nSteps, nStepsSeen) << nMinute;
    nStepsSeen = nSteps;
  }
  EXPECT_TRUE(Samples().empty());
  EXPECT_EQ(Steps()[0].lSec, 2400);
}

// No telegram is queued. The failed season lookup raises its alarm, and the sample still offers
// byRefStratum 3 with a zero offset.
TEST_F(PTimeTest, SeasonFailureRaisesAlarmAndOffersAgedStratum) {
  stThread.stTime.byLocalType = 1;
  stThread.stTime.byErrorStratum = 16;
  stThread.byRefStratum = 3;
  g_stWorld.bSeasonFails = true;
  SetClock(T_SAMPLE, 20000);
  StepFrom(TS_DCF_SAMPLE);
  EXPECT_TRUE(TestAlarm(ALARM_DCF_SEASON));
  auto ast = Samples();
  ASSERT_EQ(ast.size(), 1u);
  EXPECT_EQ(ast[0].byStratum, 3);
  EXPECT_EQ(ast[0].lOffsetUSec, 0);
}

// Fixed stratum 5 is offered while the best server is at 6, which also clears the no-reception
// alarm. A server at 2 makes it withdraw with 16 and state 3. When the best association carries
// the reference-clock address, 5 is offered again.
TEST_F(PTimeTest, FixedStratumOfferedUnlessANetworkServerIsBetter) {
  stThread.stTime.byLocalType = 0;
  stThread.stTime.byFixStratum = 5;
  stThread.byBestPeerStratum = 6;
  SetAlarm(ALARM_NO_DCF);
  StepFrom(TS_REF_STRATUM);
  EXPECT_EQ(Samples().back().byStratum, 5);
  EXPECT_FALSE(TestAlarm(ALARM_NO_DCF));
  EXPECT_EQ(ShmByte(OFS_TINFO_DCF_STRATUM), 5);
  stThread.byBestPeerStratum = 2;
  StepFrom(TS_REF_STRATUM);
  EXPECT_EQ(Samples().back().byStratum, 16);
  EXPECT_EQ(Samples().back().byState, 3);
  // The best association is the reference clock itself.
  std::memcpy(stThread.stBestPeer.abyAddress, REFCLOCK_ADDRESS, 4);
  StepFrom(TS_REF_STRATUM);
  EXPECT_EQ(Samples().back().byStratum, 5);
}

// Peer builds an entry with the given tally, stratum and reach, and with address bytes 192, 0, 0
// and byLast.
TEST_F(PTimeTest, BestPeerFollowsTallyAndStratum) {
  auto Peer = [](int32_t lTally, int32_t lStratum, uint8_t byReach, uint8_t byLast) {
    tstNTPPeer st{};
    st.lTally = lTally;
    st.lStratum = lStratum;
    st.byReach = byReach;
    st.abyAddress[0] = 192;
    st.abyAddress[3] = byLast;
    return st;
  };
  struct tstCase {
    std::vector<tstNTPPeer> ast;
    uint8_t byBest;
    uint8_t byAddress;
  };
  // Reach 0xFF and 0x01 count as reached, while 0xF0, with its lowest bit clear, does not. A
  // chosen stratum of 16 means no peer was taken, so the address is checked only when byAddress is
  // non-zero.
  const tstCase astCases[] = {
      {{Peer(1, 2, 0xFF, 1), Peer(2, 1, 0xFF, 2)}, 1, 2},
      {{Peer(1, 2, 0xF0, 1)}, 16, 0},                       // not reached lately
      {{Peer(2, 3, 0x01, 1), Peer(4, 2, 0x01, 2)}, 3, 1},   // an outlier does not beat a candidate by 1
      {{Peer(4, 6, 0x01, 1), Peer(2, 7, 0x01, 2)}, 7, 2},   // a candidate 1 above an outlier wins
      {{Peer(2, 6, 0x01, 1), Peer(5, 3, 0x01, 2)}, 3, 2},   // a falseticker 3 below wins
      {{Peer(3, 2, 0x01, 1)}, 16, 0},                       // rejected entries are not considered
  };
  for (const tstCase &st : astCases) {
    // Cleared so each case starts without a previous choice.
    stThread.stBestPeer = tstNTPPeer{};
    tstNTPData stData{};
    for (size_t n = 0; n < st.ast.size(); ++n)
      stData.astPeer[n] = st.ast[n];
    ChooseBestPeer(&stThread, &stData);
    EXPECT_EQ(stThread.byBestPeerStratum, st.byBest);
    if (st.byAddress != 0) {
      EXPECT_EQ(stThread.stBestPeer.abyAddress[3], st.byAddress);
    }
  }
}

// The warning appears 3600 s before the date, not 3601 s. At the date one second is inserted as a
// -1 s step, the leap mode in the configuration returns to 0, the change flag is set and the
// warning ends.
TEST_F(PTimeTest, ManualLeapSecondWarnsAndInsertsOnce) {
  const time_t tLeap = 1782864000; // 2026-07-01 00:00:00 UTC
  stThread.stTime.byLeapMode = 1;
  stThread.stTime.lLeapDate = static_cast<uint32_t>(tLeap);
  LeapSecondWork(&stThread, tLeap - 3601);
  EXPECT_FALSE(TestStateBits(lZEBState, ZEB_STATE_LEAP_WARN));
  LeapSecondWork(&stThread, tLeap - 3600);
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_LEAP_WARN));
  EXPECT_EQ(stThread.byLeapWarn, 1);
  SetClock(tLeap, 10000);
  LeapSecondWork(&stThread, tLeap);
  ASSERT_EQ(Steps().size(), 1u);
  EXPECT_EQ(Steps()[0].lSec, -1);
  EXPECT_EQ(ShmByte(OFS_TIME_LEAP_SEC_MODE), 0);
  EXPECT_EQ(ShmByte(OFS_TIME_CHANGED), 1);
  EXPECT_FALSE(TestStateBits(lZEBState, ZEB_STATE_LEAP_WARN));
  // The clock passes the date again after the step: no second insertion.
  LeapSecondWork(&stThread, tLeap - 1);
  LeapSecondWork(&stThread, tLeap);
  EXPECT_EQ(Steps().size(), 1u);
}

// Passes that skip the date's own second still insert it, once, at 2 s after the date.
TEST_F(PTimeTest, LeapSecondSecondMissedByTheThreadIsStillInserted) {
  const time_t tLeap = 1782864000;
  stThread.stTime.byLeapMode = 1;
  stThread.stTime.lLeapDate = static_cast<uint32_t>(tLeap);
  LeapSecondWork(&stThread, tLeap - 1);
  SetClock(tLeap + 2, 10000);
  LeapSecondWork(&stThread, tLeap + 2); // the date's own second was not seen
  ASSERT_EQ(Steps().size(), 1u);
  EXPECT_EQ(Steps()[0].lSec, -1);
  LeapSecondWork(&stThread, tLeap + 3);
  EXPECT_EQ(Steps().size(), 1u);
  // Long after the date nothing is inserted any more.
  stThread.tLeapDone = 0;
  LeapSecondWork(&stThread, tLeap + 60);
  EXPECT_EQ(Steps().size(), 1u);
}

// When ntpd itself announces the leap, the thread makes no step.
TEST_F(PTimeTest, ManualLeapSecondLeftToNtpdWhenItAnnouncesIt) {
  const time_t tLeap = 1782864000;
  stThread.stTime.byLeapMode = 1;
  stThread.stTime.lLeapDate = static_cast<uint32_t>(tLeap);
  stThread.stNTPData.byLeap = 1;
  LeapSecondWork(&stThread, tLeap);
  EXPECT_TRUE(Steps().empty());
}

// In automatic mode, a DCF leap bit sets the sign and writes the next half-year boundary as
// "hh:mm:ss dd.mm.yy" into the configuration, along with the change flag.
TEST_F(PTimeTest, AutomaticLeapSecondDetectedOnDcfRecordsTheDate) {
  const time_t tDetect = 1782864000 - 1800; // 2026-06-30 23:30 UTC
  stThread.stTime.byLeapMode = 2;
  stThread.byLastDcfLeap = 1;
  poConfigData->SetConfigByte(OFS_TIME_CHANGED, 0, 0);
  LeapSecondWork(&stThread, tDetect);
  EXPECT_EQ(stThread.chLeapSign, 1);
  char szDate[21] = {0};
  poConfigData->GetConfigData(OFS_TIME_LEAP_SEC_DATE, reinterpret_cast<unsigned char *>(szDate), 20, 0);
  EXPECT_STREQ(szDate, "00:00:00 01.07.26");
  EXPECT_EQ(ShmByte(OFS_TIME_CHANGED), 1);
  // The configuration comes back with the date: warning, then the event.
  stThread.stTime.lLeapDate = 1782864000;
  LeapSecondWork(&stThread, tDetect + 1);
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_LEAP_WARN));
  SetClock(1782864000, 10000);
  LeapSecondWork(&stThread, 1782864000);
  ASSERT_EQ(Steps().size(), 1u);
  EXPECT_EQ(Steps()[0].lSec, -1);
  LeapSecondWork(&stThread, 1782864001);
  EXPECT_FALSE(TestStateBits(lZEBState, ZEB_STATE_LEAP_WARN));
}

// The boundary is strictly after t: a time exactly on a boundary gives the following one, and the
// last second before a boundary gives that boundary.
TEST_F(PTimeTest, NextHalfYearBoundaries) {
  struct tstCase {
    time_t t;
    time_t tBoundary;
  } astCases[] = {
      {1782820800, 1782864000}, // 2026-06-30 12:00 -> 2026-07-01
      {1767225600, 1782864000}, // 2026-01-01 00:00 -> 2026-07-01
      {1782864000, 1798761600}, // 2026-07-01 00:00 -> 2027-01-01
      {1798761599, 1798761600}, // 2026-12-31 23:59:59 -> 2027-01-01
  };
  for (const tstCase &st : astCases)
    EXPECT_EQ(NextHalfYear(st.t), st.tBoundary) << st.t;
}
