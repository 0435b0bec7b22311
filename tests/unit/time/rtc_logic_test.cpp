// Real-time clock computations: BCD, the start-up estimate, the drift
// correction and the learning of the trim. Expected values are worked out by
// hand in the comments.
#include <gtest/gtest.h>

#include <climits>

#include "rtc.h"

namespace {

TEST(RtcBcd, EncodesAndDecodesWithTheTensMasks) {
  EXPECT_EQ(ToBCD(0), 0x00);
  EXPECT_EQ(ToBCD(59), 0x59);
  EXPECT_EQ(ToBCD(99), 0x99);
  EXPECT_EQ(FromBCD(0x59, 0x70), 59);
  EXPECT_EQ(FromBCD(0xD9, 0x70), 59) << "the stop bit is not part of the seconds";
  EXPECT_EQ(FromBCD(0xA3, 0x30), 23) << "hours: tens in bits 4-5 only";
  EXPECT_EQ(FromBCD(0x12, 0x10), 12) << "month";
  EXPECT_EQ(FromBCD(0x99, 0xF0), 99) << "year";
}

TEST(RtcStartup, DriftCorrectionCountsTheTrimLessFourFromTheSecondHour) {
  struct {
    int64_t llElapsed;
    int nTrim;
    int64_t llExpected;
  } const astCases[] = {
      {-5, 10, 0},                       // chip went back: nothing
      {0, 10, 0},
      {1800, -10, -18000},               // first hour: e * k
      {3600, 3, 10800},
      {7200, 3, 7200},                   // 3 * 3600 + (3 - 4) * 3600
      {315360000, 127, 38789294400LL},   // ten years: 127 * 3600 + 123 * 315356400, beyond 32 bits
  };
  for (const auto &st : astCases)
    EXPECT_EQ(CalcRTCDriftCorrection(st.llElapsed, st.nTrim), st.llExpected) << st.llElapsed << " " << st.nTrim;
}

TEST(RtcStartup, CorrectionFromStoredAndMeasuredOffset) {
  const struct timeval stStored = {100, 200000};
  const struct timeval stMeasured = {40, 900000};
  struct {
    bool bTrim;
    int64_t llChip;
    int64_t llLast;
    int nTrim;
    time_t tSec;
    suseconds_t tUsec;
  } const astCases[] = {
      // no trim file: (100 - 40, 200000 - 900000) = (60, -700000) -> (59, 300000)
      {false, 0, 0, 0, 59, 300000},
      // 7200 s at trim 3: x = 7200; r.us = 900000 + 5000 - 7200 = 897800 -> (59, 302200)
      {true, 17200, 10000, 3, 59, 302200},
      // chip behind the last save: x = 0; r.us = 905000 -> (59, 295000)
      {true, 100, 10000, 3, 59, 295000},
      // 1800 s at trim -10: x = -18000; r.us = 923000 -> (59, 277000)
      {true, 11800, 10000, -10, 59, 277000},
      // ten years at 127: x = 38789294400; d - r = 60 s + 200000 + 38788389400 us = (38848, 589400)
      {true, 315370000, 10000, 127, 38848, 589400},
  };
  for (const auto &st : astCases) {
    struct timeval stCorr = {-1, -1};
    CalcRTCStartupCorrection(&stStored, &stMeasured, st.llChip, st.bTrim, st.llLast, st.nTrim, &stCorr);
    EXPECT_EQ(stCorr.tv_sec, st.tSec) << st.llChip;
    EXPECT_EQ(stCorr.tv_usec, st.tUsec) << st.llChip;
  }
  // A negative correction keeps 0 <= us: (-3, 100) - (2, 500000) = -5 s - 499900 us = (-6, 500100)
  const struct timeval stStoredNeg = {-3, 100};
  const struct timeval stMeasuredNeg = {2, 500000};
  struct timeval stCorr;
  CalcRTCStartupCorrection(&stStoredNeg, &stMeasuredNeg, 0, false, 0, 0, &stCorr);
  EXPECT_EQ(stCorr.tv_sec, -6);
  EXPECT_EQ(stCorr.tv_usec, 500100);
}

/* A window from t0 with saves every 7200 s, each with the given change, and
 * the learning step right after the last one. */
int LearnOver(const std::vector<int64_t> &allChanges, const int *pnTrim, tstRtcDrift *pst = nullptr) {
  tstRtcDrift stLocal = {};
  tstRtcDrift &st = pst != nullptr ? *pst : stLocal;
  uint32_t lNow = 1000;
  EXPECT_EQ(RtcDriftLearn(&st, lNow, pnTrim), INT_MIN) << "first pass starts the window";
  RtcDriftAddSave(&st, RTC_OK, 0, lNow);
  for (int64_t llChange : allChanges) {
    lNow += RTC_SAVE_INTERVAL;
    RtcDriftAddSave(&st, RTC_OK, llChange, lNow);
  }
  return RtcDriftLearn(&st, lNow + 1, pnTrim);
}

TEST(RtcDrift, OneTrimStepPerWindowTowardsTheRate) {
  const int nTwo = 2;
  const int nMax = 127;
  const int nZero = 0;
  struct {
    int64_t llRatePpm;
    const int *pnTrim;
    int nExpected;
  } const astCases[] = {
      {5, &nTwo, 3},       // rate above the trim: one up
      {2, &nTwo, 1},       // equal: one down
      {-40, &nTwo, 1},     // far below: still one step
      {-300, nullptr, -127}, // no trim file: the rate itself, limited
      {300, nullptr, 127},
      {-7, nullptr, -7},
      {200, &nMax, 127},   // limited at the top
      {0, &nZero, -1},
  };
  for (const auto &st : astCases) {
    const int64_t llChange = st.llRatePpm * static_cast<int64_t>(RTC_SAVE_INTERVAL);
    EXPECT_EQ(LearnOver({llChange}, st.pnTrim), st.nExpected) << st.llRatePpm;
  }
}

TEST(RtcDrift, NothingBeforeTheWindowIsLongEnough) {
  tstRtcDrift st = {};
  const int nTrim = 0;
  EXPECT_EQ(RtcDriftLearn(&st, 5000, &nTrim), INT_MIN);
  RtcDriftAddSave(&st, RTC_OK, 0, 5000);
  RtcDriftAddSave(&st, RTC_OK, -36000, 5000 + 3600);
  EXPECT_EQ(RtcDriftLearn(&st, 5000 + RTC_SAVE_INTERVAL, &nTrim), INT_MIN) << "exactly 7200 s is not enough";
  EXPECT_EQ(RtcDriftLearn(&st, 5000 + RTC_SAVE_INTERVAL + 1, &nTrim), -1);
}

TEST(RtcDrift, IntervalsWithAClockStepAreLeftOut) {
  // Saves at 1000, 8200 (-5 ppm), a step of +3 s, 15400 (+3 s), 22600 (-5 ppm).
  // Counted: 14400 s with -72000 us = -5 ppm (with the step: +135 ppm).
  tstRtcDrift st = {};
  const int nTrim = 0;
  EXPECT_EQ(RtcDriftLearn(&st, 1000, &nTrim), INT_MIN);
  RtcDriftAddSave(&st, RTC_OK, 0, 1000);
  RtcDriftAddSave(&st, RTC_OK, -36000, 8200);
  RtcDriftNoteStep(&st);
  RtcDriftAddSave(&st, RTC_OK, 3000000, 15400);
  RtcDriftAddSave(&st, RTC_OK, -36000, 22600);
  EXPECT_EQ(st.lCountedSeconds, 14400u);
  EXPECT_EQ(st.llRtcDriftSum, -72000);
  EXPECT_EQ(RtcDriftLearn(&st, 22601, nullptr), -5);

  // A failed save: the next change spans both intervals.
  tstRtcDrift st2 = {};
  EXPECT_EQ(RtcDriftLearn(&st2, 1000, &nTrim), INT_MIN);
  RtcDriftAddSave(&st2, RTC_OK, 0, 1000);
  RtcDriftAddSave(&st2, RTC_ERROR, 0, 8200);
  RtcDriftAddSave(&st2, RTC_OK, -72000, 15400);
  EXPECT_EQ(RtcDriftLearn(&st2, 15401, nullptr), -5);

  // A save whose change is no drift figure (chip re-initialised) counts nothing.
  tstRtcDrift st3 = {};
  EXPECT_EQ(RtcDriftLearn(&st3, 1000, &nTrim), INT_MIN);
  RtcDriftAddSave(&st3, RTC_OK, 0, 1000);
  RtcDriftAddSave(&st3, RTC_NODRIFT, 0, 8200);
  EXPECT_EQ(st3.lCountedSeconds, 0u);
  EXPECT_EQ(RtcDriftLearn(&st3, 8201, &nTrim), INT_MIN) << "no counted interval: the trim stays";
  EXPECT_EQ(st3.lTrimStartTime, 8201u) << "a new window starts";
}

TEST(RtcDrift, TrimConvergesOnTheChipRate) {
  // A chip that gains 7 ppm: the offset system - chip shrinks by 7 us per second.
  int nTrim = 20;
  for (int nWindow = 0; nWindow < 40; nWindow++) {
    const int nNew = LearnOver({-7 * 7200 + 900, -7 * 7200 - 900}, &nTrim);
    ASSERT_NE(nNew, INT_MIN);
    nTrim = nNew;
  }
  EXPECT_GE(nTrim, -8);
  EXPECT_LE(nTrim, -6);
}

} // namespace
