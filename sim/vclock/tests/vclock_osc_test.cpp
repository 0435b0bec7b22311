// The twin's crystal: its settings, a constant frequency error, the slow
// random wander and the phase as the integral of the frequency.
#include "vclock_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

constexpr int64_t kS = 1000000000LL;
constexpr int64_t kPpm = VCLOCK_PPT_PER_PPM;

TEST(OscSettings, ParsesGoodTextAndRejectsBadText)
{
    struct Case {
        const char *pszText;
        int nRc;
        int64_t llFreq;
        int64_t llWander;
        uint64_t llSeed;
    } aCases[] = {
        {"", 0, 35 * kPpm, 200000, 1},
        {"freq_ppm 12.5\n", 0, 12500000, 200000, 1},
        {"# crystal\nfreq_ppm -3\nwander_ppm 0\nseed 42\n", 0, -3 * kPpm, 0, 42},
        {"  freq_ppm\t+0.000001  # one part in 1e12\r\n", 0, 1, 200000, 1},
        {"wander_ppm 1.25", 0, 35 * kPpm, 1250000, 1},
        {"freq_ppm 201\n", -1, 0, 0, 0},       // out of range
        {"freq_ppm 1.0000001\n", -1, 0, 0, 0}, // finer than 1e-12
        {"freq_ppm 1,5\n", -1, 0, 0, 0},
        {"freq_ppm\n", -1, 0, 0, 0},
        {"wander_ppm -1\n", -1, 0, 0, 0},
        {"seed -1\n", -1, 0, 0, 0},
        {"seed 99999999999999999999\n", -1, 0, 0, 0},
        {"speed 3\n", -1, 0, 0, 0},
        {"freq_ppm 10\nbogus\n", -1, 0, 0, 0}, // nothing of a bad file is taken
    };
    for (const auto &c : aCases) {
        tstVClockOsc stOsc;
        VClockOscDefaults(&stOsc);
        EXPECT_EQ(VClockOscParse(c.pszText, &stOsc), c.nRc) << c.pszText;
        if (c.nRc == 0) {
            EXPECT_EQ(stOsc.llFreqPpt, c.llFreq) << c.pszText;
            EXPECT_EQ(stOsc.llWanderPpt, c.llWander) << c.pszText;
            EXPECT_EQ(stOsc.llSeed, c.llSeed) << c.pszText;
        } else {
            EXPECT_EQ(stOsc.llFreqPpt, 35 * kPpm) << c.pszText;
        }
    }
}

TEST(Osc, ConstantErrorGainsItsPpm)
{
    struct Case {
        int64_t llPpt;
        int64_t llT;
        int64_t llPhase;
    } aCases[] = {
        {35 * kPpm, 1000 * kS, 35000000},
        {-12 * kPpm, 86400 * kS, -1036800000},
        {35 * kPpm, 1, 0},
        {35 * kPpm, -10 * kS, -350000}, // before the epoch: the same line
    };
    for (const auto &c : aCases) {
        tstVClockOsc stOsc{c.llPpt, 0, 1};
        EXPECT_EQ(VClockOscPhaseNs(&stOsc, nullptr, c.llT), c.llPhase);
    }
}

TEST(Osc, WanderIsSlowBoundedAndFollowsTheSeed)
{
    tstVClockOsc stOsc{0, 200000, 7}; // 0.2 ppm rms around 0
    tstVClockKnot stKnot{};
    double dSum = 0, dSq = 0, dStep = 0, dMax = 0;
    const int kKnots = 20000; // two weeks
    int64_t llPrev = 0;
    for (int k = 0; k < kKnots; k++) {
        int64_t ll = VClockOscKnotPpt(&stOsc, &stKnot, k);
        dSum += (double)ll;
        dSq += (double)ll * (double)ll;
        dStep += std::fabs((double)(ll - llPrev));
        dMax = std::fmax(dMax, std::fabs((double)ll));
        llPrev = ll;
    }
    double dMean = dSum / kKnots, dRms = std::sqrt(dSq / kKnots - dMean * dMean);
    EXPECT_LT(std::fabs(dMean), 100000.0);        // no net drift of the mean frequency
    EXPECT_GT(dRms, 100000.0);                    // it does wander ...
    EXPECT_LT(dRms, 300000.0);                    // ... by about the setting
    EXPECT_LT(dStep / kKnots, 0.2 * 200000.0);    // slowly: a small change per 64 s
    EXPECT_LT(dMax, 1000000.0);

    // The same seed gives the same clock in every process; another does not.
    tstVClockKnot stFresh{};
    int64_t llT = 36000 * kS + 123456789;
    EXPECT_EQ(VClockOscPhaseNs(&stOsc, &stKnot, llT), VClockOscPhaseNs(&stOsc, &stFresh, llT));
    EXPECT_EQ(VClockOscPhaseNs(&stOsc, nullptr, llT), VClockOscPhaseNs(&stOsc, &stKnot, llT));
    tstVClockOsc stOther{0, 200000, 8};
    EXPECT_NE(VClockOscPhaseNs(&stOther, nullptr, llT), VClockOscPhaseNs(&stOsc, nullptr, llT));
}

TEST(Osc, PhaseIsTheIntegralOfTheFrequency)
{
    tstVClockOsc stOsc{35 * kPpm, 500000, 3};
    tstVClockKnot stKnot{};
    for (int64_t k : {1, 10, 500}) {
        int64_t llKnot = k * VCLOCK_WANDER_STEP_NS;
        double dPpt = (double)VClockOscKnotPpt(&stOsc, &stKnot, k);
        // One second after a knot the phase has grown by the knot's frequency.
        int64_t llGrow = VClockOscPhaseNs(&stOsc, &stKnot, llKnot + kS) - VClockOscPhaseNs(&stOsc, &stKnot, llKnot);
        EXPECT_NEAR((double)llGrow, dPpt / 1000.0, 2.0) << k;
        // Continuous across the knot, and never running backwards.
        int64_t llBefore = VClockOscPhaseNs(&stOsc, &stKnot, llKnot - 1);
        int64_t llAt = VClockOscPhaseNs(&stOsc, &stKnot, llKnot);
        EXPECT_LE(std::llabs(llAt - llBefore), 1) << k;
        // A whole step: the mean of the two knots' frequencies.
        double dNext = (double)VClockOscKnotPpt(&stOsc, &stKnot, k + 1);
        int64_t llStep = VClockOscPhaseNs(&stOsc, &stKnot, llKnot + VCLOCK_WANDER_STEP_NS) - llAt;
        EXPECT_NEAR((double)llStep, (dPpt + dNext) / 2 * 64 / 1000.0, 2.0) << k;
    }
}

} // namespace
