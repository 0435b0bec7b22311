// Cost of the DCF77 decoder per receiver edge: the tasklet's decode function
// alone, and the whole path through the emulated kernel (edge interrupt,
// tasklet at interrupt exit).
#include "dcf77_signal.h"
#include "emu_api.h"

#include <benchmark/benchmark.h>

#include <cstdint>

extern "C" {
// the module's edge record and decoder entry (layout of struct tstDCFEdge)
struct tstDCFEdgeMirror {
	int32_t lSec;
	int32_t lUSec;
	uint32_t lTick;
	int32_t lLevel;
};
extern tstDCFEdgeMirror stDCFEdge1;
extern unsigned char stDCFData1;
void DCFDecodeFunc(unsigned long lData);
}

namespace {

constexpr int64_t kStartNs = 1679788800LL * 1000000000LL;

struct tKernel {
	tKernel()
	{
		emu_set_klog("/dev/null");
		emu_clock_manual(kStartNs, 0xFFFFFFFFUL - 30000);
		emu_kernel_start();
		emu_module_load("zeb_time");
	}
	~tKernel()
	{
		emu_module_unload("zeb_time");
		emu_kernel_stop();
		emu_set_klog(nullptr);
	}
};

// The decode function on a clean signal's edges: a mark start and a mark
// end per second, with the minute mark and its histogram scan once a minute.
void BM_DecodeFuncPerEdge(benchmark::State &state)
{
	tKernel k;
	auto aBits = dcf77::Encode({2023, 3, 26, 2, 0, true, false});
	uint32_t lTick = 1000;
	int32_t lSec = 1679788800;
	int nSec = 0;
	bool bStart = true;
	for (auto _ : state) {
		if (bStart) {
			// no mark in second 59
			if (nSec == 59) {
				nSec = 0;
				lTick += 100;
				lSec++;
			}
			stDCFEdge1 = {lSec, 20000, lTick + 2, 0};
		} else {
			stDCFEdge1 = {lSec, 20000 + (aBits[nSec] ? 200000 : 100000), lTick + (aBits[nSec] ? 22u : 12u), 1};
			nSec++;
			lTick += 100;
			lSec++;
		}
		bStart = !bStart;
		DCFDecodeFunc((unsigned long)&stDCFData1);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFuncPerEdge);

// One edge through the emulated kernel: interrupt, polarity re-arm, tasklet.
void BM_EdgeThroughEmulatedKernel(benchmark::State &state)
{
	tKernel k;
	emu_gpio_set_input(dcf77::kReceiverLine, 1);
	int nLevel = 1;
	int nEdges = 0;
	for (auto _ : state) {
		// one edge per 50 ms of emulated time: marks of 100 ms once a second
		if (++nEdges % 2 == 0) {
			state.PauseTiming();
			emu_clock_advance_ns(450000000LL);
			state.ResumeTiming();
		}
		nLevel = !nLevel;
		emu_gpio_set_input(dcf77::kReceiverLine, nLevel);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EdgeThroughEmulatedKernel);

} // namespace

BENCHMARK_MAIN();
