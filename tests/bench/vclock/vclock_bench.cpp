// clock_gettime and friends through the preloaded virtual clock, against the
// raw system call and the clock arithmetic alone.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "vclock_page.h"

namespace {

bool Active()
{
    static const bool s_b = [] {
        auto pfn = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "zeb_vclock_active"));
        bool b = pfn != nullptr && pfn() != 0;
        if (!b)
            std::fprintf(stderr, "no virtual clock: run inside a twin sandbox\n");
        return b;
    }();
    return s_b;
}

void ClockGettime(benchmark::State &oState, clockid_t nId)
{
    oState.SetLabel(Active() ? "twin clock" : "host clock");
    timespec ts{};
    for (auto _ : oState) {
        clock_gettime(nId, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK_CAPTURE(ClockGettime, realtime, CLOCK_REALTIME);
BENCHMARK_CAPTURE(ClockGettime, monotonic, CLOCK_MONOTONIC);
BENCHMARK_CAPTURE(ClockGettime, realtime_coarse, CLOCK_REALTIME_COARSE);

void BM_Gettimeofday(benchmark::State &oState)
{
    timeval tv{};
    for (auto _ : oState) {
        gettimeofday(&tv, nullptr);
        benchmark::DoNotOptimize(tv);
    }
}
BENCHMARK(BM_Gettimeofday);

void BM_AdjtimexRead(benchmark::State &oState)
{
    for (auto _ : oState) {
        timex tx{};
        benchmark::DoNotOptimize(adjtimex(&tx));
    }
}
BENCHMARK(BM_AdjtimexRead);

// The host's clock without the library: the raw system call.
void BM_RawSyscallRealtime(benchmark::State &oState)
{
    timespec ts{};
    for (auto _ : oState) {
        syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_RawSyscallRealtime);

// The arithmetic alone on a disciplined page with a wandering crystal and a
// PLL offset being worked off (the worst case of a read).
void BM_EvalDisciplined(benchmark::State &oState)
{
    tstVClockPage stPage{};
    tstVClockKnot stKnot{};
    tstVClockOsc stOsc;
    VClockOscDefaults(&stOsc);
    const int64_t llRt = 1765000000LL * 1000000000LL, llMono = 100000LL * 1000000000LL;
    VClockInitPage(&stPage, &stOsc, llMono - 3600LL * 1000000000LL);
    timex tx{};
    tx.modes = ADJ_STATUS | ADJ_NANO | ADJ_OFFSET | ADJ_FREQUENCY | ADJ_MAXERROR;
    tx.status = STA_PLL;
    tx.offset = 300000;
    tx.freq = -(35L << 16);
    tx.maxerror = 1000;
    VClockAdjtimex(&stPage, &stKnot, &tx, llRt, llMono);
    int64_t llStep = 0;
    for (auto _ : oState) {
        llStep += 1000;
        benchmark::DoNotOptimize(VClockNow(&stPage, &stKnot, llRt + 30000000000LL + llStep, llMono + 30000000000LL + llStep));
    }
}
BENCHMARK(BM_EvalDisciplined);

} // namespace
