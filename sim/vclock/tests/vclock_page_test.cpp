// The virtual clock on its page, fed with made-up host times: sets, steps,
// what a read reports, leap seconds, the lock.
#include "vclock_page.h"
#include "vclock_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace vclocktest;

TEST_F(IdealPage, FreshPageIsHostTimeUnsyncedAndReadsChangeNothing)
{
    EXPECT_EQ(Now(0), kHostRt);
    tstVClockPage stBefore = stPage;
    struct timex tx{};
    // The kernel reports an unsynchronised clock as TIME_ERROR.
    EXPECT_EQ(Adj(tx, 5 * kS), TIME_ERROR);
    EXPECT_EQ(tx.status, STA_UNSYNC);
    EXPECT_EQ(tx.freq, 0);
    EXPECT_EQ(tx.offset, 0);
    EXPECT_EQ(tx.constant, 2);
    EXPECT_EQ(tx.maxerror, 16000000);
    EXPECT_EQ(tx.esterror, 16000000);
    EXPECT_EQ(tx.tick, 10000);
    EXPECT_EQ(tx.precision, 1);
    EXPECT_EQ(tx.tolerance, 500L << 16);
    EXPECT_EQ(tx.time.tv_sec, kHostRt / kS + 5);
    EXPECT_EQ(std::memcmp(&stBefore, &stPage, sizeof(stPage)), 0);
}

TEST_F(IdealPage, SetThenStepBackFollowsHostTime)
{
    const int64_t llY2k = 946684800LL * kS;
    VClockSet(&stPage, &stKnot, llY2k, kHostRt, kMono);
    EXPECT_EQ(Now(0), llY2k);
    EXPECT_EQ(Now(10 * kS), llY2k + 10 * kS);
    VClockStep(&stPage, &stKnot, -3600 * kS, kHostRt + 10 * kS, kMono + 10 * kS);
    EXPECT_EQ(Now(10 * kS), llY2k + 10 * kS - 3600 * kS);
    EXPECT_EQ(Now(20 * kS), llY2k + 20 * kS - 3600 * kS);
    EXPECT_EQ(stPage.llStepCount, 2);
    // Steps move realtime only: the monotonic clock's deviation is untouched.
    tstVClockNow stNow;
    VClockEval(&stPage, &stKnot, kHostRt + 20 * kS, kMono + 20 * kS, &stNow);
    EXPECT_EQ(stNow.llSlewNs, 0);
}

TEST_F(IdealPage, InvalidRequestsChangeNothing)
{
    struct Case {
        unsigned int nModes;
        long lUsec;
        long lTick;
        long lFreq;
    } aCases[] = {
        {ADJ_SETOFFSET, 1000000, 0, 0},
        {ADJ_SETOFFSET, -1, 0, 0},
        {ADJ_SETOFFSET | ADJ_NANO, 1000000000, 0, 0},
        {ADJ_TICK | ADJ_FREQUENCY, 0, 11001, 7L << 16},
        {ADJ_TICK | ADJ_FREQUENCY, 0, 8999, 7L << 16},
        {0x8000 | ADJ_FREQUENCY, 0, 0, 7L << 16}, // adjtime bit without the offset bit
        {ADJ_FREQUENCY, 0, 0, 0x7fffffffffffffffL},
    };
    for (const Case &c : aCases) {
        tstVClockPage stBefore = stPage;
        struct timex tx{};
        tx.modes = c.nModes;
        tx.time.tv_usec = c.lUsec;
        tx.tick = c.lTick;
        tx.freq = c.lFreq;
        EXPECT_EQ(Adj(tx), -EINVAL) << std::hex << c.nModes;
        EXPECT_EQ(std::memcmp(&stBefore, &stPage, sizeof(stPage)), 0) << std::hex << c.nModes;
    }
    // A step to before 1970 is refused too.
    struct timex tx{};
    tx.modes = ADJ_SETOFFSET;
    tx.time.tv_sec = -(kHostRt / kS) - 10;
    EXPECT_EQ(Adj(tx), -EINVAL);
    EXPECT_EQ(Now(0), kHostRt);
}

TEST_F(IdealPage, SetOffsetStepsAndClearsTheDiscipline)
{
    struct timex tx{};
    tx.modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR | ADJ_NANO | ADJ_OFFSET;
    tx.status = STA_PLL;
    tx.maxerror = 20;
    tx.esterror = 3;
    tx.offset = 40000000; // 40 ms for the PLL
    EXPECT_EQ(Adj(tx), TIME_OK);
    EXPECT_EQ(tx.offset, 40000000);

    tx = {};
    tx.modes = ADJ_SETOFFSET;
    tx.time.tv_sec = -2;
    tx.time.tv_usec = 500000; // -1.5 s
    EXPECT_EQ(Adj(tx, 3 * kS), TIME_ERROR);
    EXPECT_TRUE(tx.status & STA_UNSYNC);
    EXPECT_EQ(tx.offset, 0); // the PLL's offset is dropped
    EXPECT_EQ(tx.maxerror, 16000000);
    EXPECT_EQ(tx.esterror, 16000000);
    // What the PLL had applied up to the step stays; nothing more comes.
    int64_t llBefore = Now(3 * kS) + 1500000000LL;
    EXPECT_EQ(Now(100 * kS) + 1500000000LL - 97 * kS, llBefore);
}

TEST_F(IdealPage, LeapBitsGiveTheLeapState)
{
    struct Case {
        int nStatus;
        int nState;
    } aCases[] = {
        {STA_PLL, TIME_OK},
        {STA_PLL | STA_INS, TIME_INS},
        {STA_PLL | STA_DEL, TIME_DEL},
        {STA_PLL | STA_UNSYNC, TIME_ERROR},
        {STA_PLL | STA_INS | STA_UNSYNC, TIME_ERROR},
        {STA_PLL | STA_PPSFREQ, TIME_ERROR}, // no PPS signal
        {STA_PLL | STA_FLL, TIME_OK},
    };
    for (const Case &c : aCases) {
        struct timex tx{};
        tx.modes = ADJ_STATUS;
        tx.status = c.nStatus | STA_CLOCKERR | STA_NANO; // read-only bits are ignored
        EXPECT_EQ(Adj(tx), c.nState) << std::hex << c.nStatus;
        EXPECT_EQ(tx.status, c.nStatus) << std::hex << c.nStatus;
    }
}

// 2025-06-30 23:59:00 UTC.
constexpr int64_t kBeforeMidnight = 1751327940LL * kS;

// The twin's clock set to 23:59:00, the PLL on with the leap bits nBits.
struct Leap : IdealPage {
    void SetUp() override
    {
        IdealPage::SetUp();
        VClockSet(&stPage, &stKnot, kBeforeMidnight, kHostRt, kMono);
    }
    int Bits(int nBits, int64_t llAfter = 0)
    {
        struct timex tx{};
        tx.modes = ADJ_STATUS | ADJ_MAXERROR;
        tx.status = STA_PLL | nBits;
        tx.maxerror = 1000;
        return Adj(tx, llAfter);
    }
};

TEST_F(Leap, InsertedLeapSecondRepeats235959)
{
    struct timex tx{};
    tx.modes = ADJ_STATUS | ADJ_TAI | ADJ_MAXERROR;
    tx.status = STA_PLL | STA_INS;
    tx.constant = 37;
    tx.maxerror = 1000;
    EXPECT_EQ(Adj(tx), TIME_INS);
    struct Case {
        int64_t llAfterNs; // host time since the set
        int64_t llShownNs; // twin time since 23:59:00
        int nState;
        long lTai;
    } aCases[] = {
        {59 * kS + kS / 2, 59 * kS + kS / 2, TIME_INS, 37},  // 23:59:59.5
        {60 * kS + kS / 2, 59 * kS + kS / 2, TIME_OOP, 38},  // 23:59:60.5 shows as :59.5
        {61 * kS + kS / 2, 60 * kS + kS / 2, TIME_WAIT, 38}, // 00:00:00.5
    };
    for (const Case &c : aCases) {
        tx = {};
        EXPECT_EQ(Adj(tx, c.llAfterNs), c.nState) << c.llAfterNs;
        EXPECT_EQ(tx.tai, c.lTai) << c.llAfterNs;
        EXPECT_EQ(Now(c.llAfterNs), kBeforeMidnight + c.llShownNs) << c.llAfterNs;
    }
    // A writer after the leap commits it; clearing the bit ends TIME_WAIT.
    tx = {};
    tx.modes = ADJ_STATUS;
    tx.status = STA_PLL;
    EXPECT_EQ(Adj(tx, 70 * kS), TIME_OK);
    EXPECT_EQ(tx.tai, 38);
    EXPECT_EQ(Now(70 * kS), kBeforeMidnight + 69 * kS);
}

TEST_F(Leap, StepsEndTheRepeatedSecondAndRearmForTheNewDate)
{
    EXPECT_EQ(Bits(STA_INS), TIME_INS);
    // Inside the inserted second a day back: the leap is over, TAI kept.
    VClockStep(&stPage, &stKnot, -86400 * kS, kHostRt + 60 * kS + kS / 2, kMono + 60 * kS + kS / 2);
    EXPECT_EQ(Bits(STA_INS, 62 * kS), TIME_WAIT); // (the step left it unsynchronised)
    struct timex tx{};
    Adj(tx, 62 * kS);
    EXPECT_EQ(tx.tai, 1);
    EXPECT_EQ(Now(62 * kS), kBeforeMidnight - 86400 * kS + 61 * kS);

    // Armed, then set to another day: the leap comes at that day's midnight.
    Leap::SetUp();
    EXPECT_EQ(Bits(STA_INS), TIME_INS);
    VClockSet(&stPage, &stKnot, kBeforeMidnight + 10 * 86400 * kS, kHostRt, kMono);
    tx = {};
    EXPECT_EQ(Adj(tx), TIME_ERROR); // a set leaves the clock unsynchronised
    EXPECT_EQ(Now(60 * kS + kS / 2), kBeforeMidnight + 10 * 86400 * kS + 59 * kS + kS / 2);
}

TEST_F(Leap, DeletedLeapSecondSkips235959AndDisarmingCancels)
{
    EXPECT_EQ(Bits(STA_DEL), TIME_DEL);
    EXPECT_EQ(Now(58 * kS + kS / 2), kBeforeMidnight + 58 * kS + kS / 2); // 23:59:58.5
    EXPECT_EQ(Now(59 * kS + kS / 2), kBeforeMidnight + 60 * kS + kS / 2); // 00:00:00.5
    struct timex tx{};
    EXPECT_EQ(Adj(tx, 59 * kS + kS / 2), TIME_WAIT);
    EXPECT_EQ(tx.tai, -1);

    // Armed and cleared before midnight: nothing happens.
    Leap::SetUp();
    EXPECT_EQ(Bits(STA_INS), TIME_INS);
    EXPECT_EQ(Bits(0, 30 * kS), TIME_OK);
    EXPECT_EQ(Now(61 * kS), kBeforeMidnight + 61 * kS);
}

TEST(VClockLock, RecoversFromADeadHolder)
{
    tstVClockPage stPage{};
    stPage.lLock = 999999999; // no such process
    stPage.lSeq = 7;          // it died mid-update
    VClockLock(&stPage);
    EXPECT_EQ(stPage.lSeq % 2, 1u);
    VClockUnlock(&stPage);
    EXPECT_EQ(stPage.lLock, 0u);
    EXPECT_EQ(stPage.lSeq % 2, 0u);
}

TEST(VClockModes, WhichModesWrite)
{
    EXPECT_FALSE(VClockModesWrite(0));
    EXPECT_FALSE(VClockModesWrite(ADJ_OFFSET_SS_READ));
    EXPECT_TRUE(VClockModesWrite(ADJ_OFFSET_SINGLESHOT));
    EXPECT_TRUE(VClockModesWrite(ADJ_STATUS));
}

} // namespace
