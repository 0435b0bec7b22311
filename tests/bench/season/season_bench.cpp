// Cost of one GetSeasonOffset (the table look-up under the module's mutex and
// the rule evaluation) for the entry types, and of the bare rule evaluation.
#include "season.h"
#include "season_file.h"

#include <benchmark/benchmark.h>

namespace {

void FillTable()
{
    tstSeasonEntry st = {};
    st.byType = SNTBLTYP_SDATE;
    st.lStdOffset = 60;
    st.lSummerDelta = 60;
    st.byStartMonth = 3;
    st.byStartWeek = -1;
    st.lStart = 120;
    st.byEndMonth = 10;
    st.byEndWeek = -1;
    st.lEnd = 180;
    uint8_t aby[SEASON_FILE_ENTRY_SIZE];
    EncodeSeasonFileEntry(&st, aby);
    FillSeasonEntry(aby, 0);
    st.byType = SNTBLTYP_NOSUMMER;
    EncodeSeasonFileEntry(&st, aby);
    FillSeasonEntry(aby, 1);
    st.byType = SNTBLTYP_CTIME;
    st.lStart = 1000000000;
    st.lEnd = 1010000000;
    EncodeSeasonFileEntry(&st, aby);
    FillSeasonEntry(aby, 2);
}

void BM_GetSeasonOffset(benchmark::State &state)
{
    FillTable();
    const int nIndex = (int)state.range(0);
    time_t t = 1774744200;  // 2026-03-29 00:30 UTC
    long lOffset;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetSeasonOffset(nIndex, t, &lOffset));
        t += 7919;  // walk through the year
    }
}
BENCHMARK(BM_GetSeasonOffset)->Arg(0)->Arg(1)->Arg(2)->ArgName("index");  // 0 yearly rule, 1 no summer, 2 fixed times

void BM_CalcSeasonOffset(benchmark::State &state)
{
    FillTable();
    tstSeasonEntry st;
    GetSeasonEntry(0, &st);
    time_t t = 1774744200;
    long lOffset;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CalcSeasonOffset(&st, t, &lOffset));
        t += 7919;
    }
}
BENCHMARK(BM_CalcSeasonOffset);

} // namespace

BENCHMARK_MAIN();
