/*
 * How late the DCF77 receiver model drives the input line against the edge's
 * true time. In the emulator the module's interrupt handler runs inside that
 * call and takes its time stamp first thing, so this is the time from an
 * edge to its time stamp (less the handler's entry).
 */
#include "dcf_gen.h"
#include "truetime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex g_mtx;
std::vector<int64_t> g_alSeen;

void RecordLine(int)
{
    int64_t l = TrueTimeNs();
    std::lock_guard<std::mutex> lock(g_mtx);
    g_alSeen.push_back(l);
}

void BM_EdgeToLine(benchmark::State &state)
{
    const int nEdges = static_cast<int>(state.range(0));
    std::vector<int64_t> alLate;
    for (auto _ : state) {
        tstDcfGen stGen;
        stGen.pfnSetLine = RecordLine;
        DcfGenStart(&stGen, DCFMODE_OFF);
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_alSeen.clear();
        }
        DcfGenFeedBegin(&stGen);
        int64_t lStart = TrueTimeNs() + 20000000;
        std::vector<int64_t> alWant;
        for (int i = 0; i < nEdges; i++) {
            int64_t lAt = lStart + static_cast<int64_t>(i) * 100000000; /* marks: 100 ms apart */
            alWant.push_back(lAt);
            DcfGenFeedPush(&stGen, {lAt, i % 2});
        }
        long lPlayed = 0;
        DcfGenFeedEnd(&stGen, &lPlayed);
        DcfGenStop(&stGen);
        std::lock_guard<std::mutex> lock(g_mtx);
        for (size_t i = 0; i < g_alSeen.size() && i < alWant.size(); i++)
            alLate.push_back(g_alSeen[i] - alWant[i]);
    }
    std::sort(alLate.begin(), alLate.end());
    auto Pct = [&](double d) {
        return alLate.empty() ? 0.0 : alLate[static_cast<size_t>(d * static_cast<double>(alLate.size() - 1))] / 1000.0;
    };
    state.counters["min_us"] = Pct(0.0);
    state.counters["p50_us"] = Pct(0.5);
    state.counters["p99_us"] = Pct(0.99);
    state.counters["max_us"] = Pct(1.0);
}

BENCHMARK(BM_EdgeToLine)->Arg(60)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
