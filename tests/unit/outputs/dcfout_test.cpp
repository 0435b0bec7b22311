/* The DCF77 output thread with a fake clock and a fake pulse device: the
 * length in force at the start of each second is the pulse of that second,
 * as the module times it. Expected telegrams come from an encoder of the
 * public DCF77 format written here, not from the thread's code. */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alarms.h"
#include "dcfout.h"
#include "season.h"
#include "season_entries.h"
#include "zebstate.h"

namespace {

/* ---- the public format -------------------------------------------------- */

struct tstLocal {
  int nYear, nMonth, nDay, nWeekday /* 1 = Monday ... 7 = Sunday */, nHour, nMinute;
};

/* Bits 0 ... 58 of the minute telling the local time st (bit 59 has no
 * pulse): weights of each BCD bit as the format lists them. */
std::vector<int> PublicTelegram(const tstLocal &st, bool bSummer, bool bAnnounce, bool bLeap) {
  std::vector<int> an(59, 0);
  auto put = [&](int nFirst, std::vector<int> anWeights, int nValue) {
    for (int i = static_cast<int>(anWeights.size()) - 1; i >= 0; i--) {
      if (nValue >= anWeights[i]) {
        an[nFirst + i] = 1;
        nValue -= anWeights[i];
      }
    }
  };
  an[16] = bAnnounce;
  an[17] = bSummer;
  an[18] = !bSummer;
  an[19] = bLeap;
  an[20] = 1;
  put(21, {1, 2, 4, 8, 10, 20, 40}, st.nMinute);
  put(29, {1, 2, 4, 8, 10, 20}, st.nHour);
  put(36, {1, 2, 4, 8, 10, 20}, st.nDay);
  put(42, {1, 2, 4}, st.nWeekday);
  put(45, {1, 2, 4, 8, 10}, st.nMonth);
  put(50, {1, 2, 4, 8, 10, 20, 40, 80}, st.nYear % 100);
  auto parity = [&](int a, int b) {
    int n = 0;
    for (int i = a; i <= b; i++)
      n += an[i];
    return n % 2;
  };
  an[28] = parity(21, 27);
  an[35] = parity(29, 34);
  an[58] = parity(36, 57);
  return an;
}

/* ---- the fake world ----------------------------------------------------- */

struct tstSet {
  int64_t llUs; /* fake system time of the call */
  int nMs;
};

struct tstWorld {
  int64_t llNowUs = 0;
  tstDCF_OUTConfig stConfig{};
  bool bSeasonFails = false;
  int64_t llLeapDate = 0; /* 0 = none */
  std::vector<tstSet> astLengths;
  std::vector<int> anOffsets;
  int64_t llJumpAtUs = -1; /* a clock step forward at this moment ... */
  int64_t llJumpUs = 0;    /* ... by this much */
  int nSleeps = 0;
} g;

void FakeGetTime(struct timeval *pst) {
  pst->tv_sec = static_cast<time_t>(g.llNowUs / 1000000);
  pst->tv_usec = static_cast<suseconds_t>(g.llNowUs % 1000000);
}
void FakeSleepUs(long lUs) {
  ++g.nSleeps;
  const int64_t llBefore = g.llNowUs;
  g.llNowUs += lUs;
  if (g.llJumpAtUs >= 0 && llBefore < g.llJumpAtUs && g.llNowUs >= g.llJumpAtUs) {
    g.llNowUs += g.llJumpUs;
    g.llJumpAtUs = -1;
  }
}
void FakeGetConfig(tstDCF_OUTConfig *pst) { *pst = g.stConfig; }
int FakeSeasonOffset(int nIndex, time_t t, long *plOffset) {
  if (g.bSeasonFails || nIndex != 3) {
    *plOffset = 0;
    return -1;
  }
  const tstSeasonEntry st = EuropeEntry();
  return CalcSeasonOffset(&st, t, plOffset);
}
bool FakeLeapWarn(time_t t) { return g.llLeapDate != 0 && g.llLeapDate - 3600 <= t && t < g.llLeapDate; }
int FakeSetLength(uint16_t w) {
  g.astLengths.push_back({g.llNowUs, w});
  return 0;
}
int FakeSetOffset(int16_t n) {
  g.anOffsets.push_back(n);
  return 0;
}

const tstDcfOutOps stFakeOps = {FakeGetTime, FakeSleepUs, FakeGetConfig, FakeSeasonOffset,
                                FakeLeapWarn, FakeSetLength, FakeSetOffset};

constexpr int64_t US = 1000000;
constexpr int64_t T_20260329_0000 = 1774742400; /* 2026-03-29 00:00:00 UTC, a Sunday */
constexpr int64_t T_20260701_0000 = 1782864000; /* 2026-07-01 00:00:00 UTC, a Wednesday */
constexpr int64_t T_20260615_1000 = 1781517600; /* 2026-06-15 10:00:00 UTC, a Monday */

class DcfOutTest : public ::testing::Test {
protected:
  void SetUp() override {
    g = tstWorld{};
    g.stConfig = {DCF_OUT_TIMECODE, 3, 0, 100, 1, 0};
    lZEBState.store(ZEB_STATE_READY | ZEB_STATE_TIME_SET);
    lConfigChanged.store(0);
    stAlarm.store(0);
    InitDcfOutThread(&stThread, &stFakeOps);
  }

  /* Runs the thread from now until the fake clock reaches tEnd (seconds). */
  void RunUntil(int64_t llEndUs) {
    int nGuard = 0;
    while (g.llNowUs < llEndUs) {
      DcfOutStep(&stThread);
      ASSERT_LT(++nGuard, 10000000) << "the thread does not let time pass";
    }
  }
  void Start(int64_t llStartUs) { g.llNowUs = llStartUs; }

  /* The pulse of second X: the length in force when it starts (X plus the
   * correction). */
  int PulseOf(int64_t X, int nCorrectionMs = 0) const {
    const int64_t llStart = X * US + nCorrectionMs * 1000;
    int nMs = 0;
    for (const tstSet &st : g.astLengths)
      if (st.llUs < llStart)
        nMs = st.nMs;
    return nMs;
  }

  /* The 60 pulses of the minute starting at T0 as bits (-1 = no pulse,
   * -2 = a length that is no DCF77 bit). */
  std::vector<int> MinuteBits(int64_t T0) const {
    std::vector<int> an;
    for (int k = 0; k < 60; k++) {
      const int nMs = PulseOf(T0 + k);
      an.push_back(nMs == 0 ? -1 : nMs == 100 ? 0 : nMs == 200 ? 1 : -2);
    }
    return an;
  }

  tstDcfOutThread stThread{};
};

/* ---- the telegram ------------------------------------------------------- */

TEST_F(DcfOutTest, TelegramMatchesThePublicFormat) {
  struct tstCase {
    tstLocal stLocal;
    int nFlags;
  } astCases[] = {
      {{2026, 3, 29, 7, 3, 0}, DCF_FLAG_SUMMER | DCF_FLAG_ANNOUNCE},
      {{2026, 3, 29, 7, 1, 59}, DCF_FLAG_ANNOUNCE},
      {{2024, 2, 29, 4, 23, 59}, 0},
      {{2099, 12, 31, 4, 0, 0}, DCF_FLAG_LEAP},
      {{2030, 8, 17, 6, 17, 38}, DCF_FLAG_SUMMER},
  };
  for (const tstCase &c : astCases) {
    struct tm stTm{};
    stTm.tm_year = c.stLocal.nYear - 1900;
    stTm.tm_mon = c.stLocal.nMonth - 1;
    stTm.tm_mday = c.stLocal.nDay;
    stTm.tm_wday = c.stLocal.nWeekday % 7;
    stTm.tm_hour = c.stLocal.nHour;
    stTm.tm_min = c.stLocal.nMinute;
    uint8_t aby[DCF_TELE_BYTES];
    PrepareDCFTele(&stTm, c.nFlags, aby);
    const std::vector<int> anWant = PublicTelegram(c.stLocal, (c.nFlags & DCF_FLAG_SUMMER) != 0,
                                                   (c.nFlags & DCF_FLAG_ANNOUNCE) != 0, (c.nFlags & DCF_FLAG_LEAP) != 0);
    for (int i = 0; i < 59; i++)
      EXPECT_EQ(DcfTeleBit(aby, i), anWant[i]) << "bit " << i << " of " << c.stLocal.nYear << "-" << c.stLocal.nMonth
                                               << "-" << c.stLocal.nDay << " " << c.stLocal.nHour << ":"
                                               << c.stLocal.nMinute;
    EXPECT_EQ(DcfTeleBit(aby, 59), 0);
  }
}

/* ---- the time code through the thread ----------------------------------- */

/* Every minute across the switch to summer time decodes to the local time of
 * its closing minute mark, with the zone and announcement bits; second 59
 * carries no pulse. */
TEST_F(DcfOutTest, TimeCodeAcrossTheSwitchToSummerTime) {
  const int64_t tStart = T_20260329_0000 + 57 * 60 + 30; /* 00:57:30 UTC */
  Start(tStart * US + 123456);
  RunUntil((T_20260329_0000 + 3 * 3600 + 3 * 60 + 5) * US);
  /* No code before the first telegram: the minute of 00:57 has no pulses. */
  for (int64_t X = tStart + 1; X < T_20260329_0000 + 58 * 60; X++)
    EXPECT_EQ(PulseOf(X), 0) << X;
  struct tstMinute {
    int64_t T0;        /* the minute in which it is sent */
    tstLocal stTells;  /* the local time of its closing minute mark */
    bool bSummer, bAnnounce;
  } astMinutes[] = {
      {T_20260329_0000 + 58 * 60, {2026, 3, 29, 7, 1, 59}, false, true},
      {T_20260329_0000 + 59 * 60, {2026, 3, 29, 7, 3, 0}, true, true},
      {T_20260329_0000 + 60 * 60, {2026, 3, 29, 7, 3, 1}, true, false},
      {T_20260329_0000 + 61 * 60, {2026, 3, 29, 7, 3, 2}, true, false},
      {T_20260329_0000 + 3 * 3600 + 1 * 60, {2026, 3, 29, 7, 5, 2}, true, false},
  };
  for (const tstMinute &m : astMinutes) {
    const std::vector<int> anGot = MinuteBits(m.T0);
    const std::vector<int> anWant = PublicTelegram(m.stTells, m.bSummer, m.bAnnounce, false);
    for (int k = 0; k < 59; k++)
      EXPECT_EQ(anGot[k], anWant[k]) << "second " << k << " of the minute from " << m.T0;
    EXPECT_EQ(anGot[59], -1) << "the minute mark of " << m.T0;
  }
  EXPECT_FALSE(TestAlarm(ALARM_DCF_OUT_SEASON));
}

/* Leap second announced for 2026-07-01 00:00:00 UTC: bit 19 during the last
 * hour, second 59 of the last minute gets a 0 bit and the inserted second
 * none. */
TEST_F(DcfOutTest, LeapSecondMinute) {
  g.llLeapDate = T_20260701_0000;
  lZEBState.store(ZEB_STATE_READY | ZEB_STATE_TIME_SET | ZEB_STATE_LEAP_WARN);
  Start((T_20260701_0000 - 150) * US + 500000);
  RunUntil((T_20260701_0000 - 1) * US + 200000);
  const std::vector<int> anLast = MinuteBits(T_20260701_0000 - 60);
  const std::vector<int> anWant = PublicTelegram({2026, 7, 1, 3, 2, 0}, true, false, true);
  for (int k = 0; k < 59; k++)
    EXPECT_EQ(anLast[k], anWant[k]) << "second " << k;
  EXPECT_EQ(PulseOf(T_20260701_0000 - 1), 100) << "second 59 before the leap second";
  /* the time thread clears the warning when it inserts the second */
  RunUntil(T_20260701_0000 * US + 200000);
  EXPECT_EQ(PulseOf(T_20260701_0000), 0) << "the inserted second";
  const std::vector<int> anBefore = MinuteBits(T_20260701_0000 - 120);
  EXPECT_EQ(anBefore[19], 1);
  EXPECT_EQ(anBefore[59], -1);
}

/* A zone without an offset: alarm 8 and the UTC time of the closing minute
 * mark without zone bits. */
TEST_F(DcfOutTest, UnusableZoneSendsUtcAndRaisesTheAlarm) {
  g.bSeasonFails = true;
  const int64_t T0 = T_20260615_1000 + 5 * 60;
  Start((T0 - 20) * US);
  RunUntil((T0 + 60) * US + 200000);
  EXPECT_TRUE(TestAlarm(ALARM_DCF_OUT_SEASON));
  const std::vector<int> anGot = MinuteBits(T0);
  const std::vector<int> anWant = PublicTelegram({2026, 6, 15, 1, 10, 6}, false, false, false);
  for (int k = 0; k < 59; k++)
    EXPECT_EQ(anGot[k], anWant[k]) << "second " << k;
  /* switched off, the alarm goes */
  g.stConfig.byMode = DCF_OUT_OFF;
  SetStateBits(lConfigChanged, CFG_CHANGED_DCF);
  RunUntil((T0 + 63) * US);
  EXPECT_FALSE(TestAlarm(ALARM_DCF_OUT_SEASON));
  EXPECT_EQ(lConfigChanged.load() & CFG_CHANGED_DCF, 0u);
  for (int64_t X = T0 + 62; X < T0 + 63; X++)
    EXPECT_EQ(PulseOf(X), 0);
}

/* A missed second 58 (the clock jumps over it) never re-sends the telegram
 * of the minute before; the code resumes with the next second 58. */
TEST_F(DcfOutTest, MissedSecond58SendsNoOldTelegram) {
  const int64_t T0 = T_20260615_1000;
  Start((T0 - 30) * US);
  /* from 10:00:57.5 the clock is 2 s ahead: second 58 is never seen */
  g.llJumpAtUs = (T0 + 57) * US + 500000;
  g.llJumpUs = 2 * US;
  RunUntil((T0 + 180) * US);
  /* The pulse right after the jump was committed before it; from the next
   * second on nothing of the old telegram is sent. */
  for (int64_t X = T0 + 61; X < T0 + 119; X++)
    EXPECT_EQ(PulseOf(X), 0) << "second " << X - T0 - 60 << " of the minute after the missed second 58";
  const std::vector<int> anGot = MinuteBits(T0 + 120);
  const std::vector<int> anWant = PublicTelegram({2026, 6, 15, 1, 12, 3}, true, false, false);
  for (int k = 0; k < 59; k++)
    EXPECT_EQ(anGot[k], anWant[k]) << "second " << k;
}

/* While the clock is not set no pulse is sent, a running code stops at once
 * and resumes only with a fresh telegram. */
TEST_F(DcfOutTest, NoPulsesWhileTheClockIsNotSet) {
  const int64_t T0 = T_20260615_1000;
  for (uint8_t byMode : {DCF_OUT_TIMECODE, DCF_OUT_PULSES}) {
    SetUp();
    g.stConfig.byMode = byMode;
    Start((T0 - 30) * US);
    RunUntil((T0 + 20) * US + 500000);
    EXPECT_NE(PulseOf(T0 + 20), 0) << int(byMode);
    ClearStateBits(lZEBState, ZEB_STATE_TIME_SET);
    const size_t nBefore = g.astLengths.size();
    RunUntil((T0 + 100) * US);
    for (int64_t X = T0 + 22; X < T0 + 100; X++)
      EXPECT_EQ(PulseOf(X), 0) << "mode " << int(byMode) << " second " << X - T0;
    for (size_t i = nBefore; i < g.astLengths.size(); i++)
      EXPECT_EQ(g.astLengths[i].nMs, 0);
    EXPECT_LE(g.astLengths.size() - nBefore, 2u) << "the stop is sent once";
    SetStateBits(lZEBState, ZEB_STATE_TIME_SET);
    RunUntil((T0 + 240) * US);
    if (byMode == DCF_OUT_TIMECODE) {
      for (int64_t X = T0 + 100; X < T0 + 120; X++)
        EXPECT_EQ(PulseOf(X), 0) << "no code before a fresh telegram, second " << X - T0;
      const std::vector<int> anWant = PublicTelegram({2026, 6, 15, 1, 12, 4}, true, false, false);
      const std::vector<int> anGot = MinuteBits(T0 + 180);
      for (int k = 0; k < 59; k++)
        EXPECT_EQ(anGot[k], anWant[k]) << "second " << k;
    } else {
      EXPECT_EQ(PulseOf(T0 + 200), 100);
    }
  }
}

/* ---- pulse modes -------------------------------------------------------- */

TEST_F(DcfOutTest, PulseModesAtTheConfiguredSeconds) {
  struct tstCase {
    uint8_t byType;
    uint32_t lPeriod;
    uint32_t lPulseTime;
    int nEverySecondOfHour; /* a pulse where second-of-hour % this == 0 */
  } astCases[] = {
      {0, 1, 100, 1},
      {1, 1, 500, 60},
      {2, 1, 250, 3600},
      {7, 7, 100, 7},
      {3, 60, 150, 60},
      {9, 11, 999, 11},
  };
  const int64_t tHour = T_20260615_1000;
  for (const tstCase &c : astCases) {
    SetUp();
    g.stConfig = {DCF_OUT_PULSES, 0, c.byType, c.lPulseTime, c.lPeriod, 0};
    Start((tHour - 130) * US + 700000);
    RunUntil((tHour + 130) * US);
    int nPulses = 0;
    for (int64_t X = tHour - 128; X < tHour + 129; X++) {
      const int64_t nSecondOfHour = ((X % 3600) + 3600) % 3600;
      const int nWant = nSecondOfHour % c.nEverySecondOfHour == 0 ? static_cast<int>(c.lPulseTime) : 0;
      EXPECT_EQ(PulseOf(X), nWant) << "type " << int(c.byType) << " second of hour " << nSecondOfHour;
      nPulses += nWant != 0;
    }
    EXPECT_GT(nPulses, 0);
  }
}

/* Type 7 with period 7: the last pulse of the hour is at second 3598, the
 * next at the full hour. */
TEST_F(DcfOutTest, PeriodRestartsAtTheFullHour) {
  g.stConfig = {DCF_OUT_PULSES, 0, 7, 100, 7, 0};
  const int64_t tHour = T_20260615_1000;
  Start((tHour - 10) * US);
  RunUntil((tHour + 9) * US);
  EXPECT_EQ(PulseOf(tHour - 2), 100);
  for (int64_t X = tHour - 1; X < tHour; X++)
    EXPECT_EQ(PulseOf(X), 0);
  EXPECT_EQ(PulseOf(tHour), 100);
  EXPECT_EQ(PulseOf(tHour + 7), 100);
}

/* A late correction: the offset reaches the device and each length is set
 * after the shifted pulse of the current second has begun; the lengths still
 * land on the right shifted seconds. */
TEST_F(DcfOutTest, CorrectionShiftsAndDelaysTheLengthSetting) {
  for (int nCorrection : {50, -200, 500, -500}) {
    SetUp();
    g.stConfig = {DCF_OUT_PULSES, 0, 1, 300, 1, nCorrection};
    const int64_t tMinute = T_20260615_1000 + 120;
    Start((tMinute - 70) * US + 300000);
    RunUntil((tMinute + 70) * US);
    ASSERT_FALSE(g.anOffsets.empty());
    EXPECT_EQ(g.anOffsets.back(), nCorrection);
    for (size_t i = 1; i < g.astLengths.size(); i++) { /* after the set-up's stop */
      const tstSet &st = g.astLengths[i];
      const int64_t llIntoSecond = st.llUs % US;
      if (nCorrection > 10) {
        EXPECT_GE(llIntoSecond, 600000) << nCorrection;
      }
      EXPECT_GT(llIntoSecond, (nCorrection > 0 ? nCorrection * 1000 : 0)) << nCorrection;
    }
    for (int64_t X = tMinute - 60; X < tMinute + 61; X++)
      EXPECT_EQ(PulseOf(X, nCorrection), X % 60 == 0 ? 300 : 0) << nCorrection << " second " << X % 60;
  }
}

/* Configurations that cannot give a sound output are refused: no pulse, the
 * offset 0 and an error line; the limits themselves are accepted. */
TEST_F(DcfOutTest, UnsoundConfigurationsAreRefused) {
  struct tstCase {
    tstDCF_OUTConfig st;
    bool bRefused;
  } astCases[] = {
      {{DCF_OUT_PULSES, 0, 3, 100, 0, 0}, true},     /* period 0 */
      {{DCF_OUT_PULSES, 0, 9, 100, 0, 0}, true},     /* period 0 */
      {{DCF_OUT_PULSES, 0, 0, 1000, 1, 0}, true},    /* a pulse of a whole second */
      {{DCF_OUT_PULSES, 0, 0, 70000, 1, 0}, true},   /* beyond 16 bits */
      {{DCF_OUT_TIMECODE, 3, 0, 100, 1, 501}, true},
      {{DCF_OUT_PULSES, 0, 0, 100, 1, -501}, true},
      {{DCF_OUT_PULSES, 0, 0, 999, 1, 500}, false},
      {{DCF_OUT_PULSES, 0, 0, 100, 1, -500}, false},
      {{DCF_OUT_PULSES, 0, 1, 100, 0, 0}, false},    /* period unused by type 1 */
  };
  for (const tstCase &c : astCases) {
    SetUp();
    g.stConfig = c.st;
    EXPECT_EQ(CheckDCF_OUTConfig(&c.st) != nullptr, c.bRefused);
    Start(T_20260615_1000 * US - 65 * US);
    RunUntil(T_20260615_1000 * US + 65 * US);
    int nNonZero = 0;
    for (const tstSet &st : g.astLengths)
      nNonZero += st.nMs != 0;
    if (c.bRefused) {
      EXPECT_EQ(nNonZero, 0) << c.st.lPulseTime << " " << c.st.lCorrection;
      EXPECT_EQ(g.anOffsets.back(), 0);
    } else {
      EXPECT_GT(nNonZero, 0) << c.st.lPulseTime << " " << c.st.lCorrection;
    }
  }
  std::ifstream oLog("/var/log/zeb.log");
  std::stringstream oText;
  oText << oLog.rdbuf();
  EXPECT_NE(oText.str().find("P_DCF_OUT: pulse period 0 refused"), std::string::npos) << oText.str();
}

} // namespace

/* The thread sleeps three times a second (the second's start, its work, the
 * wait for the next) and still finds each new second at its very start, from
 * whatever moment it begins. */
TEST_F(DcfOutTest, ThreeWaitsASecondAndEachSecondFoundAtItsStart) {
  for (int64_t llPhaseUs : {0LL, 400000LL, 955000LL, 999999LL}) {
    SetUp();
    Start(T_20260615_1000 * US + llPhaseUs);
    RunUntil((T_20260615_1000 + 2) * US);
    g.nSleeps = 0;
    g.astLengths.clear();
    RunUntil((T_20260615_1000 + 62) * US);
    EXPECT_LE(g.nSleeps, 3 * 60 + 1) << llPhaseUs;
    // every length of the minute set 100 ms into its second
    ASSERT_GE(g.astLengths.size(), 59u) << llPhaseUs;
    for (const tstSet &st : g.astLengths)
      EXPECT_EQ(st.llUs % US, 100000) << llPhaseUs;
  }
}
