// A page on an ideal oscillator (no frequency error, no wander) at made-up
// host times, for tests of the clock's arithmetic.
#ifndef ZEB_VCLOCK_TEST_UTIL_H
#define ZEB_VCLOCK_TEST_UTIL_H

#include "vclock_page.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vclocktest {

constexpr int64_t kS = 1000000000LL;
constexpr int64_t kHostRt = 1765000000LL * kS; // some day in 2025
constexpr int64_t kMono = 5000 * kS;
// The twin started 1000.5 s before kMono: oscillator time is then in the
// middle of a second, so a request's first chunk starts 0.5 s later.
constexpr int64_t kEpoch = kMono - 1000 * kS - kS / 2;

struct IdealPage : ::testing::Test {
    tstVClockPage stPage{};
    tstVClockKnot stKnot{};
    void SetUp() override
    {
        std::memset(&stPage, 0, sizeof(stPage));
        tstVClockOsc stOsc{0, 0, 1};
        VClockInitPage(&stPage, &stOsc, kEpoch);
    }
    // Host times llAfter ns after (kHostRt, kMono).
    int Adj(struct timex &tx, int64_t llAfter = 0)
    {
        return VClockAdjtimex(&stPage, &stKnot, &tx, kHostRt + llAfter, kMono + llAfter);
    }
    int64_t Now(int64_t llAfter) { return VClockNow(&stPage, &stKnot, kHostRt + llAfter, kMono + llAfter); }
    // The twin's time minus host time.
    int64_t Offset(int64_t llAfter) { return Now(llAfter) - (kHostRt + llAfter); }
};

} // namespace vclocktest

#endif
