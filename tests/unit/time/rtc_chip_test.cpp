// The real-time clock through the device seam against the twin's chip model
// served at /dev/i2c-0, and the two files under /etc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dev_server.h"
#include "emulator.h"
#include "i2c_bus.h"
#include "i2cbus.h"
#include "rtc.h"
#include "rtc_chip.h"

namespace {

int64_t SystemNs() {
  struct timespec st;
  clock_gettime(CLOCK_REALTIME, &st);
  return static_cast<int64_t>(st.tv_sec) * 1000000000 + st.tv_nsec;
}

std::string ReadBytes(const char *pszPath) {
  std::ifstream oIn(pszPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
}

/* The chip runs on the system clock of this process (times its drift), so
 * the offset system - chip is what the chip was set to. */
class RtcChip : public ::testing::Test {
protected:
  void SetUp() override {
    m_stBus.stRtc = RtcFresh(SystemNs());
    m_stBus.pfnTrueNs = SystemNs;
    unlink(I2C_DEVICE);
    ASSERT_EQ(DevListenerStart(&m_stListener, I2C_DEVICE, g_stI2cOps, &m_stBus, 0600), 0);
    ASSERT_EQ(OpenI2CBus(), 0);
    unlink(RTC_DIFF_FILE);
    unlink(RTC_TRIM_FILE);
    stRtcDiff = {0, 0};
  }
  void TearDown() override {
    CloseI2CBus();
    DevListenerStop(&m_stListener, true);
  }
  /* Register values as the chip holds them now. */
  void Regs(unsigned char *pby) {
    std::lock_guard<std::mutex> oGuard(m_stBus.mtx);
    m_stBus.stRtc.byPointer = 0;
    RtcReadRegs(&m_stBus.stRtc, SystemNs(), pby, 8);
  }
  void Poke(unsigned char byReg, unsigned char byValue) {
    std::lock_guard<std::mutex> oGuard(m_stBus.mtx);
    m_stBus.stRtc.byPointer = byReg;
    RtcWriteRegs(&m_stBus.stRtc, SystemNs(), &byValue, 1);
  }
  tstI2cBus m_stBus;
  tstDevListener m_stListener;
};

TEST_F(RtcChip, FreshChipIsInitialisedAndNotTrusted) {
  time_t t = 0;
  EXPECT_EQ(RTCReadTime(&t), RTC_REINIT) << "fail flag and output bit of a new chip";
  unsigned char aby[8];
  Regs(aby);
  EXPECT_EQ(aby[1] & 0x80, 0) << "fail flag cleared";
  EXPECT_EQ(aby[7], 0) << "control register 0";
  EXPECT_EQ(aby[6], 0x00);
  EXPECT_EQ(aby[5], 0x01);
  EXPECT_EQ(aby[4], 0x01);
  ASSERT_EQ(RTCReadTime(&t), RTC_OK);
  EXPECT_GE(t, RTC_INIT_TIME);
  EXPECT_LT(t, RTC_INIT_TIME + 60);
  bool bWritten = true;
  EXPECT_EQ(InitRTC(RTC_INIT_TIME, &bWritten), RTC_OK);
  EXPECT_FALSE(bWritten) << "already initialised";
}

TEST_F(RtcChip, CalibrationSetGivesTheOldTimeAndReinitialises) {
  ASSERT_EQ(InitRTC(RTC_INIT_TIME), RTC_OK);
  // 2024-02-29 23:59:30 (a leap day): 1709251170
  ASSERT_EQ(RTCWriteTime(1709251170), RTC_OK);
  unsigned char aby[8];
  Regs(aby);
  EXPECT_EQ(aby[0] & 0x7F, 0x30);
  EXPECT_EQ(aby[1], 0x59);
  EXPECT_EQ(aby[2], 0x23);
  EXPECT_EQ(aby[4], 0x29);
  EXPECT_EQ(aby[5], 0x02);
  EXPECT_EQ(aby[6], 0x24);
  std::ofstream(RTC_DIFF_FILE) << "12 345678\n";
  stRtcDiff = {12, 345678};
  Poke(7, 0x05);
  time_t t = 0;
  EXPECT_EQ(RTCReadTime(&t), RTC_REINIT);
  EXPECT_EQ(stRtcDiff.tv_sec, 0);
  EXPECT_EQ(stRtcDiff.tv_usec, 0);
  EXPECT_GE(t, 1709251170);
  EXPECT_LT(t, 1709251170 + 30);
  EXPECT_NE(access(RTC_DIFF_FILE, F_OK), 0) << "the offset of the old chip time is gone";
  ASSERT_EQ(RTCReadTime(&t), RTC_OK);
  EXPECT_LT(t, RTC_INIT_TIME + 60) << "2000-01-01 again";
}

TEST_F(RtcChip, OffsetMeasuredAtTheSecondBoundary) {
  ASSERT_EQ(InitRTC(RTC_INIT_TIME), RTC_OK);
  // Writing the seconds starts the chip's second now: chip = now - 1000 s,
  // so system - chip = 1000 s plus the fraction of the write moment.
  struct timeval stNow;
  gettimeofday(&stNow, nullptr);
  ASSERT_EQ(RTCWriteTime(stNow.tv_sec - 1000), RTC_OK);
  struct timeval stOffset;
  time_t tChip = 0;
  ASSERT_EQ(RTCReadTimeDiff(&stOffset, &tChip), RTC_OK);
  const int64_t llOffsetUs = static_cast<int64_t>(stOffset.tv_sec) * 1000000 + stOffset.tv_usec;
  const int64_t llExpected = 1000 * 1000000LL + stNow.tv_usec;
  EXPECT_NEAR(static_cast<double>(llOffsetUs), static_cast<double>(llExpected), 20000.0);
  EXPECT_GE(stOffset.tv_usec, 0);
  EXPECT_LE(stOffset.tv_usec, 999999);
  EXPECT_NEAR(static_cast<double>(tChip), static_cast<double>(stNow.tv_sec - 1000), 3.0);
}

TEST_F(RtcChip, SavesMeasureTheDriftAndTheStartupEstimateUsesIt) {
  ASSERT_EQ(InitRTC(RTC_INIT_TIME), RTC_OK);
  struct timeval stNow;
  gettimeofday(&stNow, nullptr);
  ASSERT_EQ(RTCWriteTime(stNow.tv_sec - 5000), RTC_OK);
  I2cRtcSetDrift(&m_stBus, 10000.0); // the chip gains 1 %
  int64_t llChange = 12345;
  ASSERT_EQ(SetRTCTimeDiff(&llChange), RTC_NODRIFT) << "no earlier offset";
  EXPECT_EQ(llChange, 0);
  const struct timeval stFirst = stRtcDiff;
  EXPECT_NEAR(static_cast<double>(stFirst.tv_sec), 5000.0, 2.0);
  std::string strDiff = ReadBytes(RTC_DIFF_FILE);
  ASSERT_EQ(strDiff.size(), RTC_FILE_SIZE);
  struct timeval stBack;
  ASSERT_EQ(ReadRTCDiff(&stBack), RTC_OK);
  EXPECT_EQ(stBack.tv_sec, stFirst.tv_sec);
  EXPECT_EQ(stBack.tv_usec, stFirst.tv_usec);

  struct timeval stT0;
  gettimeofday(&stT0, nullptr);
  sleep(3);
  ASSERT_EQ(SetRTCTimeDiff(&llChange), RTC_OK);
  struct timeval stT1;
  gettimeofday(&stT1, nullptr);
  // About 3 s at -10000 ppm: -30000 us (the span between the two boundaries
  // is a whole number of chip seconds, so allow one chip second's share).
  const double dSpan = static_cast<double>((stT1.tv_sec - stT0.tv_sec) * 1000000 + (stT1.tv_usec - stT0.tv_usec));
  std::printf("chip at +10000 ppm: offset change %lld us over %.0f us of system time (%.1f ppm)\n",
              static_cast<long long>(llChange), dSpan, static_cast<double>(llChange) / dSpan * 1e6);
  EXPECT_LT(llChange, 0);
  EXPECT_NEAR(static_cast<double>(llChange), -0.01 * dSpan, 12000.0);

  // Start-up with that offset stored (the chip now without drift, trim 0 in
  // the first hour): the correction is the fixed 5 ms only.
  I2cRtcSetDrift(&m_stBus, 0.0);
  int64_t llChip = 0;
  int nTrim = 0;
  ASSERT_EQ(ReadRTCTrimInfo(&llChip, &nTrim), RTC_OK);
  EXPECT_EQ(nTrim, 0);
  struct timeval stCorr;
  ASSERT_EQ(RTCStartupCorrection(&stRtcDiff, &stCorr), RTC_OK);
  const int64_t llCorrUs = static_cast<int64_t>(stCorr.tv_sec) * 1000000 + stCorr.tv_usec;
  EXPECT_NEAR(static_cast<double>(llCorrUs), -5000.0, 3000.0);
  EXPECT_GE(stCorr.tv_usec, 0);
}

/* Time passing for the learning: the learning windows are hours long, so
 * the test lets S seconds pass at once for both clocks. The system clock of
 * this process cannot jump, so the chip gets what S seconds add to the
 * offset system - chip: its drift over S (S x ppm). Everything else (the
 * bus, the second-boundary measurement, the files, the learning) runs as in
 * the thread; the thread's up-time is the virtual time. */
void PassTime(tstI2cBus *pstBus, int64_t llSeconds) {
  std::lock_guard<std::mutex> oGuard(pstBus->mtx);
  tstRtcChip &st = pstBus->stRtc;
  const int64_t llNow = pstBus->pfnTrueNs();
  RtcSetDrift(&st, llNow, st.dDriftPpm); /* rebase at now */
  st.lChipNs += static_cast<int64_t>(std::llround(static_cast<double>(llSeconds) * st.dDriftPpm * 1000.0));
}

TEST_F(RtcChip, DriftLearningFollowsTheChipsPpm) {
  // The thread saves the offset every 7200 s (a save comes 7201 s after the
  // one before: the timer counts down in the per-second pass) and runs one
  // learning step after each save; the trim moves by 1 per step towards
  // the measured rate, which is minus the chip's ppm (a chip that gains
  // makes system - chip shrink). Half-ppm chips keep the rate clear of the
  // integer division's rounding: the rate is -ppm truncated toward zero (r),
  // and the trim ends alternating between r - 1 and r.
  struct tstCase {
    double dChipPpm;
    int nTrimLow, nTrimHigh; // the two values the trim alternates between
  };
  const tstCase astCases[] = {{7.5, -8, -7}, {-4.5, 3, 4}};
  constexpr uint32_t SAVE_EVERY = 7201;
  for (const tstCase &stCase : astCases) {
    unlink(RTC_DIFF_FILE);
    unlink(RTC_TRIM_FILE);
    stRtcDiff = {0, 0};
    ASSERT_EQ(InitRTC(RTC_INIT_TIME), RTC_OK);
    struct timeval stNow;
    gettimeofday(&stNow, nullptr);
    ASSERT_EQ(RTCWriteTime(stNow.tv_sec - 3000), RTC_OK);
    I2cRtcSetDrift(&m_stBus, stCase.dChipPpm);

    tstRtcDrift st = {};
    uint32_t lUptime = 600; // the first save, 600 s after the start
    int64_t llChange = 0;
    int nResult = SetRTCTimeDiff(&llChange);
    ASSERT_EQ(nResult, RTC_NODRIFT);
    RtcDriftAddSave(&st, nResult, llChange, lUptime);
    EXPECT_EQ(RtcDriftLearnFile(&st, lUptime), INT_MIN) << "the first pass starts the window";
    const int nSteps = static_cast<int>(std::fabs(stCase.dChipPpm)) + 5;
    std::vector<int> anTrims;
    for (int i = 0; i < nSteps; i++) {
      PassTime(&m_stBus, SAVE_EVERY);
      lUptime += SAVE_EVERY;
      nResult = SetRTCTimeDiff(&llChange);
      ASSERT_EQ(nResult, RTC_OK);
      // One interval's change: -ppm x 7201 s, measured at chip second
      // boundaries (a few hundred microseconds of measuring error, some
      // milliseconds on a loaded machine; one ppm is 7201 us here, so the
      // bound still tells the chip's rate from its neighbours).
      EXPECT_NEAR(static_cast<double>(llChange), -stCase.dChipPpm * SAVE_EVERY, 3000.0) << "save " << i;
      RtcDriftAddSave(&st, nResult, llChange, lUptime);
      int nTrim = RtcDriftLearnFile(&st, lUptime);
      ASSERT_NE(nTrim, INT_MIN) << "a learning step after every save, save " << i;
      int64_t llChip = 0;
      int nStored = 0;
      ASSERT_EQ(ReadRTCTrimInfo(&llChip, &nStored), RTC_OK);
      EXPECT_EQ(nStored, nTrim);
      anTrims.push_back(nTrim);
    }
    std::string strTrims;
    for (int n : anTrims)
      strTrims += std::to_string(n) + " ";
    std::printf("chip at %+.1f ppm: trims %s\n", stCase.dChipPpm, strTrims.c_str());
    // From 0 one step per window, straight towards -ppm ...
    const int nDir = stCase.dChipPpm > 0 ? -1 : 1;
    const int nReach = static_cast<int>(std::fabs(stCase.dChipPpm));
    for (int i = 0; i < nReach; i++)
      EXPECT_EQ(anTrims[i], nDir * (i + 1)) << strTrims;
    // ... then alternating between the two whole ppm around it.
    for (int i = nReach; i < nSteps; i++) {
      EXPECT_GE(anTrims[i], stCase.nTrimLow) << strTrims;
      EXPECT_LE(anTrims[i], stCase.nTrimHigh) << strTrims;
      EXPECT_NE(anTrims[i], anTrims[i - 1]) << strTrims;
    }
    double dMean = 0;
    for (int i = nReach; i < nSteps; i++)
      dMean += anTrims[i];
    dMean /= nSteps - nReach;
    std::printf("chip at %+.1f ppm: learned trim %.2f ppm on average, residual %+.2f ppm\n", stCase.dChipPpm,
                dMean, dMean + stCase.dChipPpm);
  }
}

TEST_F(RtcChip, BusAndOscillatorFaultsAreErrors) {
  ASSERT_EQ(InitRTC(RTC_INIT_TIME), RTC_OK);
  ASSERT_EQ(SetRTCTimeDiff(nullptr), RTC_NODRIFT);
  const std::string strDiff = ReadBytes(RTC_DIFF_FILE);
  I2cRtcSetFault(&m_stBus, RTCFAULT_NACK);
  time_t t = 0;
  EXPECT_EQ(RTCReadTime(&t), RTC_ERROR);
  struct timeval stOffset = {7, 7};
  EXPECT_EQ(RTCReadTimeDiff(&stOffset, &t), RTC_ERROR);
  EXPECT_EQ(stOffset.tv_sec, 0);
  int64_t llChange = 99;
  EXPECT_EQ(SetRTCTimeDiff(&llChange), RTC_ERROR);
  EXPECT_EQ(llChange, 0);
  EXPECT_EQ(ReadBytes(RTC_DIFF_FILE), strDiff) << "nothing saved";
  struct timeval stCorr;
  EXPECT_EQ(RTCStartupCorrection(&stRtcDiff, &stCorr), RTC_ERROR);

  // A stopped oscillator: the seconds never change; the measurement gives up
  // instead of polling for ever.
  I2cRtcSetFault(&m_stBus, RTCFAULT_STOP);
  EXPECT_EQ(RTCReadTimeDiff(&stOffset, &t), RTC_ERROR);
  EXPECT_EQ(RTCStartupCorrection(&stRtcDiff, &stCorr), RTC_ERROR);
  EXPECT_EQ(stCorr.tv_sec, 0);
  EXPECT_EQ(stCorr.tv_usec, 0);
}

TEST(RtcFiles, OffsetFileTextPaddingAndBadContent) {
  const struct timeval stOffset = {12, 345678};
  ASSERT_EQ(SaveRTCDiff(&stOffset), RTC_OK);
  const std::string strExpected = std::string("12 345678\n") + std::string(40, '\0');
  EXPECT_EQ(ReadBytes(RTC_DIFF_FILE), strExpected);
  struct stat stStat;
  ASSERT_EQ(stat(RTC_DIFF_FILE, &stStat), 0);
  EXPECT_EQ(stStat.st_mode & 0777, 0644u);
  struct timeval stBack;
  ASSERT_EQ(ReadRTCDiff(&stBack), RTC_OK);
  EXPECT_EQ(stBack.tv_sec, 12);
  EXPECT_EQ(stBack.tv_usec, 345678);
  const struct timeval stNegative = {-3600, 5};
  ASSERT_EQ(SaveRTCDiff(&stNegative), RTC_OK);
  ASSERT_EQ(ReadRTCDiff(&stBack), RTC_OK);
  EXPECT_EQ(stBack.tv_sec, -3600);
  EXPECT_EQ(stBack.tv_usec, 5);

  for (const char *psz : {"", "12\n", "abc def\n", "12 1000000\n", "12 -1\n", "99999999999999999999 1\n", "1x 2\n"}) {
    std::ofstream(RTC_DIFF_FILE) << psz;
    stBack = {1, 1};
    EXPECT_EQ(ReadRTCDiff(&stBack), RTC_ERROR) << psz;
    EXPECT_EQ(stBack.tv_sec, 0) << psz;
    EXPECT_EQ(stBack.tv_usec, 0) << psz;
    EXPECT_NE(access(RTC_DIFF_FILE, F_OK), 0) << "a malformed file is removed: " << psz;
  }
  EXPECT_EQ(ReadRTCDiff(&stBack), RTC_ERROR) << "missing";
}

TEST(RtcFiles, TrimFileKeepsTheValueNotGiven) {
  unlink(RTC_TRIM_FILE);
  int64_t llChip = 5;
  int nTrim = 5;
  EXPECT_EQ(ReadRTCTrimInfo(&llChip, &nTrim), RTC_ERROR);
  EXPECT_EQ(llChip, 0);
  EXPECT_EQ(nTrim, 0);
  const int64_t llSeconds = 1781000000;
  const int nMinus = -7;
  ASSERT_EQ(SaveRTCTrimInfo(&llSeconds, &nMinus), RTC_OK);
  EXPECT_EQ(ReadBytes(RTC_TRIM_FILE), std::string("1781000000 -7\n") + std::string(36, '\0'));
  const int nThree = 3;
  ASSERT_EQ(SaveRTCTrimInfo(nullptr, &nThree), RTC_OK);
  ASSERT_EQ(ReadRTCTrimInfo(&llChip, &nTrim), RTC_OK);
  EXPECT_EQ(llChip, 1781000000);
  EXPECT_EQ(nTrim, 3);
  const int64_t llLater = 1781007200;
  ASSERT_EQ(SaveRTCTrimInfo(&llLater, nullptr), RTC_OK);
  ASSERT_EQ(ReadRTCTrimInfo(&llChip, &nTrim), RTC_OK);
  EXPECT_EQ(llChip, 1781007200);
  EXPECT_EQ(nTrim, 3);
  const int nTooMuch = -300;
  ASSERT_EQ(SaveRTCTrimInfo(nullptr, &nTooMuch), RTC_OK);
  ASSERT_EQ(ReadRTCTrimInfo(&llChip, &nTrim), RTC_OK);
  EXPECT_EQ(nTrim, -127);

  // The learning step writes through the file: no file, rate -300 -> -127;
  // then one step per window.
  unlink(RTC_TRIM_FILE);
  tstRtcDrift st = {};
  EXPECT_EQ(RtcDriftLearnFile(&st, 100), INT_MIN);
  RtcDriftAddSave(&st, RTC_OK, 0, 100);
  RtcDriftAddSave(&st, RTC_OK, -300LL * 7200, 7300);
  EXPECT_EQ(RtcDriftLearnFile(&st, 7301), -127);
  ASSERT_EQ(ReadRTCTrimInfo(&llChip, &nTrim), RTC_OK);
  EXPECT_EQ(nTrim, -127);

  std::ofstream(RTC_TRIM_FILE) << "garbage\n";
  EXPECT_EQ(ReadRTCTrimInfo(&llChip, &nTrim), RTC_ERROR);
  EXPECT_NE(access(RTC_TRIM_FILE, F_OK), 0);
}

} // namespace

// The time thread asks for the offset twice a second while it waits for its
// first time: a missing file is logged once per absence, not on every ask.
TEST(RtcFiles, MissingOffsetFileIsLoggedOncePerAbsence) {
  const std::string strLine = "ReadRTCDiff : RTC diff. file not avail.";
  auto Count = [&strLine]() {
    std::ifstream f("/var/log/zeb.log");
    std::string strText;
    size_t nCount = 0;
    while (std::getline(f, strText))
      nCount += strText.find(strLine) != std::string::npos ? 1 : 0;
    return nCount;
  };
  struct timeval stBack;
  const struct timeval stOffset = {7, 0};
  ASSERT_EQ(SaveRTCDiff(&stOffset), RTC_OK);
  ASSERT_EQ(ReadRTCDiff(&stBack), RTC_OK);
  unlink(RTC_DIFF_FILE);
  const size_t nBefore = Count();
  for (int n = 0; n < 5; ++n)
    EXPECT_EQ(ReadRTCDiff(&stBack), RTC_ERROR);
  EXPECT_EQ(Count(), nBefore + 1);
  // Back and gone again: a new absence, a new line.
  ASSERT_EQ(SaveRTCDiff(&stOffset), RTC_OK);
  ASSERT_EQ(ReadRTCDiff(&stBack), RTC_OK);
  unlink(RTC_DIFF_FILE);
  EXPECT_EQ(ReadRTCDiff(&stBack), RTC_ERROR);
  EXPECT_EQ(ReadRTCDiff(&stBack), RTC_ERROR);
  EXPECT_EQ(Count(), nBefore + 2);
}
