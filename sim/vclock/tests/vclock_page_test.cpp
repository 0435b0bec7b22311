// The virtual clock's arithmetic, fed with made-up host times.
#include "vclock_page.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int64_t kS = 1000000000LL;
constexpr int64_t kHostRt = 1765000000LL * kS; // some day in 2025
constexpr int64_t kMono = 5000 * kS;

struct PageTest : ::testing::Test {
    tstVClockPage stPage{};
    void SetUp() override { std::memset(&stPage, 0, sizeof(stPage)); }
    int Adj(struct timex &tx, int64_t llRt = kHostRt, int64_t llMono = kMono)
    {
        return VClockAdjtimex(&stPage, &tx, llRt, llMono);
    }
};

TEST_F(PageTest, ZeroPageIsHostTimeAndUnsynced)
{
    EXPECT_EQ(VClockNow(&stPage, kHostRt, kMono), kHostRt);
    struct timex tx{};
    EXPECT_EQ(Adj(tx), TIME_OK);
    EXPECT_TRUE(tx.status & STA_UNSYNC);
    EXPECT_EQ(tx.freq, 0);
    EXPECT_EQ(tx.offset, 0);
    EXPECT_EQ(tx.time.tv_sec, kHostRt / kS);
    EXPECT_EQ(tx.tick, 10000);
    // A read never initialises the page.
    EXPECT_EQ(stPage.lMagic, 0u);
}

TEST_F(PageTest, SetThenStepBackFollowsHostTime)
{
    const int64_t llY2k = 946684800LL * kS;
    VClockSet(&stPage, llY2k, kHostRt, kMono);
    EXPECT_EQ(VClockNow(&stPage, kHostRt, kMono), llY2k);
    // 10 s of host time later the twin is 10 s later too.
    EXPECT_EQ(VClockNow(&stPage, kHostRt + 10 * kS, kMono + 10 * kS), llY2k + 10 * kS);
    VClockStep(&stPage, -3600 * kS, kMono + 10 * kS);
    EXPECT_EQ(VClockNow(&stPage, kHostRt + 10 * kS, kMono + 10 * kS), llY2k + 10 * kS - 3600 * kS);
    EXPECT_EQ(stPage.llStepCount, 2);
}

TEST_F(PageTest, FrequencyMakesTheClockRunFastOrSlow)
{
    struct timex tx{};
    tx.modes = ADJ_FREQUENCY;
    tx.freq = 100L << 16; // +100 ppm
    EXPECT_EQ(Adj(tx), TIME_OK);
    EXPECT_EQ(tx.freq, 100L << 16);
    // After 1000 s of host time the twin gained 100 ms.
    EXPECT_EQ(VClockNow(&stPage, kHostRt + 1000 * kS, kMono + 1000 * kS), kHostRt + 1000 * kS + 100000000LL);
    // A new frequency acts from its change on; what was gained stays.
    tx = {};
    tx.modes = ADJ_FREQUENCY;
    tx.freq = 0;
    Adj(tx, kHostRt + 1000 * kS, kMono + 1000 * kS);
    EXPECT_EQ(VClockNow(&stPage, kHostRt + 2000 * kS, kMono + 2000 * kS), kHostRt + 2000 * kS + 100000000LL);
}

TEST_F(PageTest, FrequencyIsClampedTo500ppm)
{
    for (long lFreq : {1000L << 16, -(1000L << 16)}) {
        struct timex tx{};
        tx.modes = ADJ_FREQUENCY;
        tx.freq = lFreq;
        Adj(tx);
        EXPECT_EQ(tx.freq, lFreq > 0 ? 500L << 16 : -(500L << 16));
    }
}

TEST_F(PageTest, OffsetIsSlewedAt500ppmAndReportedAsRemaining)
{
    struct timex tx{};
    tx.modes = ADJ_OFFSET | ADJ_STATUS;
    tx.status = STA_PLL;
    tx.offset = 1000; // us
    EXPECT_EQ(Adj(tx), TIME_OK);
    EXPECT_EQ(tx.offset, 1000);
    EXPECT_FALSE(tx.status & STA_UNSYNC);
    // 1 s later: 500 us slewed in, 500 us left.
    tx = {};
    Adj(tx, kHostRt + kS, kMono + kS);
    EXPECT_EQ(tx.offset, 500);
    EXPECT_EQ(VClockNow(&stPage, kHostRt + kS, kMono + kS), kHostRt + kS + 500000);
    // 10 s later: all of it, and no more.
    EXPECT_EQ(VClockNow(&stPage, kHostRt + 10 * kS, kMono + 10 * kS), kHostRt + 10 * kS + 1000000);
    tx = {};
    Adj(tx, kHostRt + 10 * kS, kMono + 10 * kS);
    EXPECT_EQ(tx.offset, 0);
}

TEST_F(PageTest, NanoModeChangesOffsetUnits)
{
    struct timex tx{};
    tx.modes = ADJ_NANO | ADJ_OFFSET;
    tx.offset = -2000; // ns
    Adj(tx);
    EXPECT_TRUE(tx.status & STA_NANO);
    EXPECT_EQ(tx.offset, -2000);
    tx = {};
    tx.modes = ADJ_MICRO;
    Adj(tx);
    EXPECT_FALSE(tx.status & STA_NANO);
    EXPECT_EQ(tx.offset, -2);
}

TEST_F(PageTest, SetOffsetStepsAndSetClearsTheDiscipline)
{
    struct timex tx{};
    tx.modes = ADJ_SETOFFSET;
    tx.time.tv_sec = -2;
    tx.time.tv_usec = 500000; // -1.5 s
    EXPECT_EQ(Adj(tx), TIME_OK);
    EXPECT_EQ(VClockNow(&stPage, kHostRt, kMono), kHostRt - 1500000000LL);

    tx = {};
    tx.modes = ADJ_OFFSET | ADJ_STATUS | ADJ_MAXERROR;
    tx.offset = 4000;
    tx.status = STA_PLL;
    tx.maxerror = 20;
    Adj(tx);
    VClockSet(&stPage, 946684800LL * kS, kHostRt, kMono);
    tx = {};
    Adj(tx);
    EXPECT_EQ(tx.offset, 0);
    EXPECT_TRUE(tx.status & STA_UNSYNC);
    EXPECT_EQ(tx.maxerror, VCLOCK_MAXERROR_UNSYNC);
    EXPECT_EQ(tx.time.tv_sec, 946684800);
}

TEST_F(PageTest, InvalidRequestsChangeNothing)
{
    struct Case {
        unsigned int nModes;
        long lUsec;
        long lTick;
    } aCases[] = {
        {ADJ_SETOFFSET, 1000000, 0},
        {ADJ_SETOFFSET, -1, 0},
        {ADJ_SETOFFSET | ADJ_NANO, 1000000000, 0},
        {ADJ_TICK | ADJ_FREQUENCY, 0, 20000},
        {0x8000 | ADJ_FREQUENCY, 0, 0},
    };
    for (const Case &c : aCases) {
        struct timex tx{};
        tx.modes = c.nModes;
        tx.time.tv_usec = c.lUsec;
        tx.tick = c.lTick;
        tx.freq = 7L << 16;
        EXPECT_EQ(Adj(tx), -EINVAL) << std::hex << c.nModes;
        EXPECT_EQ(VClockNow(&stPage, kHostRt, kMono), kHostRt);
        EXPECT_EQ(stPage.llFreqScaled, 0);
    }
}

TEST_F(PageTest, AdjtimeSingleShotReturnsThePreviousOffset)
{
    struct timex tx{};
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = 300000; // us
    Adj(tx);
    EXPECT_EQ(tx.offset, 0);
    tx = {};
    tx.modes = ADJ_OFFSET_SS_READ;
    Adj(tx, kHostRt + kS, kMono + kS);
    EXPECT_EQ(tx.offset, 299500);
    tx = {};
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = 0;
    Adj(tx, kHostRt + kS, kMono + kS);
    EXPECT_EQ(tx.offset, 299500);
}

TEST_F(PageTest, LeapBitsGiveTheLeapState)
{
    struct Case {
        int nStatus;
        int nState;
    } aCases[] = {{STA_PLL, TIME_OK}, {STA_INS, TIME_INS}, {STA_DEL, TIME_DEL}, {STA_UNSYNC, TIME_OK}};
    for (const Case &c : aCases) {
        struct timex tx{};
        tx.modes = ADJ_STATUS;
        tx.status = c.nStatus | STA_CLOCKERR; // read-only bits are ignored
        EXPECT_EQ(Adj(tx), c.nState);
        EXPECT_EQ(tx.status, c.nStatus);
    }
}

TEST_F(PageTest, WriteModes)
{
    EXPECT_FALSE(VClockModesWrite(0));
    EXPECT_FALSE(VClockModesWrite(ADJ_OFFSET_SS_READ));
    EXPECT_TRUE(VClockModesWrite(ADJ_OFFSET_SINGLESHOT));
    EXPECT_TRUE(VClockModesWrite(ADJ_STATUS));
}

TEST_F(PageTest, LockRecoversFromADeadHolder)
{
    stPage.lLock = 999999999; // no such process
    stPage.lSeq = 7;          // it died mid-update
    VClockLock(&stPage);
    EXPECT_EQ(stPage.lSeq % 2, 1u);
    VClockUnlock(&stPage);
    EXPECT_EQ(stPage.lLock, 0u);
    EXPECT_EQ(stPage.lSeq % 2, 0u);
}

} // namespace
