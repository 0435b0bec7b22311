// The kernel's clock discipline on the virtual clock. Expected values are
// worked out here from the discipline's equations (PLL: each second hands
// 2^-(2+tc) of what is left to the next second; frequency: offset * secs /
// 2^(2(4+tc)) ns/s, FLL: offset / (4 secs) ns/s; adjtime: 500 us per second),
// not taken from the code under test.
#include "vclock_page.h"
#include "vclock_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace vclocktest;

constexpr int64_t kHalf = kS / 2; // the first second boundary after a request

// Turns the PLL on (nanosecond mode) with time constant nTc and offset llNs.
int StartPll(IdealPage &t, int nTc, long lOffset, int64_t llAfter = 0, int nExtra = 0)
{
    struct timex tx{};
    tx.modes = ADJ_STATUS | ADJ_NANO | ADJ_TIMECONST | ADJ_OFFSET | ADJ_MAXERROR;
    tx.status = STA_PLL | nExtra;
    tx.constant = nTc;
    tx.offset = lOffset;
    tx.maxerror = 1000;
    return t.Adj(tx, llAfter);
}

struct Pll : IdealPage {};

TEST_F(Pll, StepResponseDecaysGeometricallyPerSecond)
{
    for (int nTc : {0, 3, 6}) {
        for (long lOffset : {40000000L, -7000000L}) {
            SetUp();
            ASSERT_EQ(StartPll(*this, nTc, lOffset), TIME_OK);
            // What is left before second k after the request: r_k = r_0 (1 - 2^-(2+tc))^k
            double dLeft = (double)lOffset, dGain = 1.0 / (double)(4 << nTc);
            EXPECT_EQ(Offset(kHalf), 0) << "nothing before the next second";
            for (int k = 0; k <= 300; k++) {
                double dChunk = dLeft * dGain;
                if (k % 37 == 0 || k < 3) {
                    int64_t llStart = kHalf + k * kS;
                    EXPECT_NEAR((double)Offset(llStart), (double)lOffset - dLeft, 2.0) << nTc << " " << k;
                    // evenly through the second
                    EXPECT_NEAR((double)Offset(llStart + kS / 4), (double)lOffset - dLeft + dChunk / 4, 2.0)
                        << nTc << " " << k;
                    // read back: what is left after this second's chunk
                    struct timex tx{};
                    Adj(tx, llStart + kS / 4);
                    EXPECT_NEAR((double)tx.offset, dLeft - dChunk, 2.0) << nTc << " " << k;
                    EXPECT_EQ(tx.freq, 0);
                }
                dLeft -= dChunk;
            }
        }
    }
}

TEST_F(Pll, MicrosecondModeAddsFourToTheTimeConstant)
{
    struct timex tx{};
    tx.modes = ADJ_STATUS | ADJ_TIMECONST | ADJ_OFFSET;
    tx.status = STA_PLL;
    tx.constant = 0;
    tx.offset = 1000; // us
    Adj(tx);
    EXPECT_EQ(tx.constant, 4);
    EXPECT_EQ(tx.offset, 1000);
    // shift 2 + 4: the first second takes 1/64 of 1 ms
    EXPECT_NEAR((double)Offset(kHalf + kS), 1000000.0 / 64, 1.0);
}

TEST_F(Pll, OffsetWithoutPllIsIgnored)
{
    struct timex tx{};
    tx.modes = ADJ_NANO | ADJ_OFFSET;
    tx.offset = 5000000;
    Adj(tx);
    EXPECT_EQ(tx.offset, 0);
    EXPECT_EQ(Offset(100 * kS), 0);
}

TEST_F(Pll, FrequencyIsIntegratedFromOffsetAndInterval)
{
    struct Case {
        int nTc;
        int nStatus;
        long lOffsetNs;
        int64_t llSecs;
        long lFreq;   // expected, ppm << 16
        bool bFll;    // STA_MODE afterwards
    } aCases[] = {
        // PLL: offset * secs / 2^(2 (4 + tc)) ns/s, secs at most 2^(3 + tc)
        {0, 0, 1000000, 4, 1024000, false},     // 15.625 ppm
        {0, 0, 1000000, 100, 2048000, false},   // secs clamped to 8: 31.25 ppm
        {4, 0, -1000000, 64, -64000, false},    // -0.9765625 ppm
        {4, 0, 1000000, 512, 128000, false},    // clamped to 128 s
        // FLL adds offset / (4 secs) ns/s once secs >= 256 (STA_FLL) or > 2048
        {4, STA_FLL, 1000000, 512, 160000, true},
        {4, 0, 1000000, 4096, 132000, true},
        {4, STA_FLL, 1000000, 100, 100000, false}, // too soon for the FLL
    };
    for (const Case &c : aCases) {
        SetUp();
        ASSERT_EQ(StartPll(*this, c.nTc, 0, 0, c.nStatus), TIME_OK);
        struct timex tx{};
        tx.modes = ADJ_OFFSET | ADJ_MAXERROR;
        tx.offset = c.lOffsetNs;
        tx.maxerror = 1000;
        Adj(tx, c.llSecs * kS);
        EXPECT_NEAR(tx.freq, c.lFreq, 1) << c.nTc << " " << c.llSecs;
        EXPECT_EQ((tx.status & STA_MODE) != 0, c.bFll) << c.nTc << " " << c.llSecs;
        // The new frequency acts on the clock: 1000 s later it has added
        // freq * 1000 s beyond the offset's own phase.
        int64_t llT = c.llSecs * kS + kHalf + 2000 * kS;
        int64_t llGain = Offset(llT + 1000 * kS) - Offset(llT);
        EXPECT_NEAR((double)llGain, (double)c.lFreq / 65536.0 * 1e6, 1000.0 + std::abs(c.lOffsetNs) * 1e-3);
    }
}

struct Frequency : IdealPage {};

TEST_F(Frequency, SetFrequencyAndTickMoveTheClock)
{
    struct Case {
        unsigned int nModes;
        long lFreq;
        long lTick;
        long lReadFreq;
        int64_t llPerKs; // ns gained per 1000 s
    } aCases[] = {
        {ADJ_FREQUENCY, 100L << 16, 0, 100L << 16, 100000000},
        {ADJ_FREQUENCY, -(35L << 16) / 2, 0, -(35L << 16) / 2, -17500000},
        {ADJ_FREQUENCY, 1000L << 16, 0, 500L << 16, 500000000},  // clamped
        {ADJ_FREQUENCY, -(900L << 16), 0, -(500L << 16), -500000000},
        {ADJ_TICK, 0, 10001, 0, 100000000},                      // 1 us per 10 ms tick
        {ADJ_TICK | ADJ_FREQUENCY, 10L << 16, 9999, 10L << 16, -90000000},
    };
    for (const Case &c : aCases) {
        SetUp();
        struct timex tx{};
        tx.modes = c.nModes;
        tx.freq = c.lFreq;
        tx.tick = c.lTick;
        Adj(tx);
        EXPECT_EQ(tx.freq, c.lReadFreq);
        EXPECT_EQ(Offset(1000 * kS), c.llPerKs) << std::hex << c.nModes << std::dec << " " << c.lFreq;
        // A later change acts from then on; what was gained stays.
        tx = {};
        tx.modes = ADJ_FREQUENCY | ADJ_TICK;
        tx.freq = 0;
        tx.tick = 10000;
        Adj(tx, 1000 * kS);
        EXPECT_EQ(Offset(5000 * kS), c.llPerKs);
    }
}

struct Adjtime : IdealPage {};

TEST_F(Adjtime, SlewsAtExactly500ppmThenStops)
{
    struct timex tx{};
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = 1200; // us
    EXPECT_GE(Adj(tx), 0);
    EXPECT_EQ(tx.offset, 0); // nothing was pending
    struct Case {
        int64_t llAfter;
        int64_t llOffset;
    } aCases[] = {
        {kHalf, 0},                          // starts at the next second
        {kHalf + kS / 2, 250000},            // 500 us through the second
        {kHalf + kS, 500000},
        {kHalf + 2 * kS, 1000000},
        {kHalf + 2 * kS + kS / 2, 1100000},  // the last 200 us through a whole second
        {kHalf + 3 * kS, 1200000},
        {kHalf + 60 * kS, 1200000},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(Offset(c.llAfter), c.llOffset) << c.llAfter;
}

TEST_F(Adjtime, LongSlewRateAndReadBack)
{
    struct timex tx{};
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = -300000; // us
    Adj(tx);
    // 100 s of slewing take 50 ms: 500 ppm.
    EXPECT_EQ(Offset(kHalf + 100 * kS) - Offset(kHalf), -50000000);
    // Read back: what is left after the current second's 500 us.
    tx = {};
    tx.modes = ADJ_OFFSET_SS_READ;
    Adj(tx, kHalf + kS / 4);
    EXPECT_EQ(tx.offset, -299500);
    // A new adjtime() replaces the rest and returns it.
    tx = {};
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = 0;
    Adj(tx, kHalf + 10 * kS + kS / 4);
    EXPECT_EQ(tx.offset, -294500);
    int64_t llStopped = Offset(kHalf + 11 * kS);
    EXPECT_EQ(llStopped, -5500000);
    EXPECT_EQ(Offset(kHalf + 100 * kS), llStopped);
}

TEST_F(Adjtime, AddsToThePll)
{
    ASSERT_EQ(StartPll(*this, 0, 8000000), TIME_OK); // 8 ms, 1/4 per second
    struct timex tx{};
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = 1000;
    Adj(tx);
    // first second: 2 ms of the PLL and 500 us of adjtime
    EXPECT_NEAR((double)Offset(kHalf + kS), 2500000.0, 2.0);
}

struct Errors : IdealPage {};

TEST_F(Errors, MaxErrorGrows500usPerSecondUntilUnsynced)
{
    struct timex tx{};
    tx.modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR;
    tx.status = STA_PLL;
    tx.maxerror = 1000;
    tx.esterror = 77;
    EXPECT_EQ(Adj(tx), TIME_OK);
    tx = {};
    EXPECT_EQ(Adj(tx, 10 * kS), TIME_OK);
    EXPECT_EQ(tx.maxerror, 6000);
    EXPECT_EQ(tx.esterror, 77);
    tx = {};
    EXPECT_EQ(Adj(tx, 40000 * kS), TIME_ERROR);
    EXPECT_EQ(tx.maxerror, 16000000);
    EXPECT_TRUE(tx.status & STA_UNSYNC);
}

TEST_F(Errors, PllOffResetsStatusAndLeap)
{
    ASSERT_EQ(StartPll(*this, 2, 1000, 0, STA_INS), TIME_INS);
    struct timex tx{};
    tx.modes = ADJ_STATUS;
    tx.status = STA_FLL;
    // The kernel resets the whole status (nanosecond mode included) to
    // unsynchronised, then the request's writable bits replace it.
    EXPECT_EQ(Adj(tx, kS), TIME_OK);
    EXPECT_EQ(tx.status, STA_FLL);
}

// Whatever the discipline is asked, the clock moves on without a jump: a
// request changes the clock's rate from then on, never its present reading,
// and between steps neither clock runs backwards. Pseudo-random requests
// (a fixed sequence) at pseudo-random times.
TEST(Continuity, RequestsNeverJumpOrReverseTheClock)
{
    tstVClockPage stPage{};
    tstVClockKnot stKnot{};
    tstVClockOsc stOsc{35 * VCLOCK_PPT_PER_PPM, 2000000, 5}; // 2 ppm wander: many knots
    VClockInitPage(&stPage, &stOsc, kEpoch);
    uint64_t llRand = 12345;
    auto Next = [&llRand](uint64_t llMod) {
        llRand = llRand * 6364136223846793005ULL + 1442695040888963407ULL;
        return (llRand >> 33) % llMod;
    };
    int64_t llAfter = 0, llPrevReal = 0, llPrevMono = 0;
    for (int n = 0; n < 20000; n++) {
        llAfter += 1 + (int64_t)Next(3 * kS);
        tstVClockNow stBefore;
        VClockEval(&stPage, &stKnot, kHostRt + llAfter, kMono + llAfter, &stBefore);
        int64_t llMono = kMono + llAfter + stBefore.llSlewNs;
        ASSERT_GE(stBefore.llRealNs, llPrevReal) << n;
        ASSERT_GT(llMono, llPrevMono) << n;
        struct timex tx{};
        switch (Next(6)) {
        case 0:
            tx.modes = ADJ_STATUS | ADJ_NANO | ADJ_TIMECONST | ADJ_OFFSET;
            tx.status = Next(2) ? STA_PLL : STA_PLL | STA_FLL;
            tx.constant = (long)Next(11);
            tx.offset = (long)Next(1000000001) - 500000000;
            break;
        case 1:
            tx.modes = ADJ_FREQUENCY;
            tx.freq = ((long)Next(1001) - 500) << 16;
            break;
        case 2:
            tx.modes = ADJ_OFFSET_SINGLESHOT;
            tx.offset = (long)Next(2000001) - 1000000;
            break;
        case 3:
            tx.modes = ADJ_TICK;
            tx.tick = 9000 + (long)Next(2001);
            break;
        case 4:
            tx.modes = ADJ_MICRO | ADJ_OFFSET | ADJ_MAXERROR;
            tx.offset = (long)Next(1000001) - 500000;
            tx.maxerror = 100;
            break;
        default:
            break; // only a read
        }
        ASSERT_GE(VClockAdjtimex(&stPage, &stKnot, &tx, kHostRt + llAfter, kMono + llAfter), 0);
        tstVClockNow stAfter;
        VClockEval(&stPage, &stKnot, kHostRt + llAfter, kMono + llAfter, &stAfter);
        ASSERT_LE(std::llabs(stAfter.llRealNs - stBefore.llRealNs), 1) << n << " modes " << std::hex << tx.modes;
        llPrevReal = stAfter.llRealNs;
        llPrevMono = kMono + llAfter + stAfter.llSlewNs;
    }
}

// ntpd's part played by the test: every 16 s it measures the offset against
// true time and hands it to the kernel (time constant 4). The second-order
// loop must take out both the initial offset and the crystal's +35 ppm.
TEST(ClosedLoop, PllLocksOntoTheCrystal)
{
    tstVClockPage stPage{};
    tstVClockKnot stKnot{};
    tstVClockOsc stOsc{35 * VCLOCK_PPT_PER_PPM, 0, 1};
    VClockInitPage(&stPage, &stOsc, kEpoch);
    VClockStep(&stPage, &stKnot, 20000000, kHostRt, kMono); // 20 ms off
    long lFreq = 0;
    int64_t llOffset = 0;
    for (int n = 0; n < 6 * 3600 / 16; n++) {
        int64_t llAfter = n * 16 * kS;
        llOffset = VClockNow(&stPage, &stKnot, kHostRt + llAfter, kMono + llAfter) - (kHostRt + llAfter);
        struct timex tx{};
        tx.modes = ADJ_STATUS | ADJ_NANO | ADJ_TIMECONST | ADJ_OFFSET | ADJ_MAXERROR;
        tx.status = STA_PLL;
        tx.constant = 4;
        tx.offset = (long)-llOffset;
        tx.maxerror = 1000;
        ASSERT_EQ(VClockAdjtimex(&stPage, &stKnot, &tx, kHostRt + llAfter, kMono + llAfter), TIME_OK);
        lFreq = tx.freq;
    }
    EXPECT_LT(std::llabs(llOffset), 20000) << llOffset;
    EXPECT_NEAR(lFreq / 65536.0, -35.0, 0.2);
}

} // namespace
