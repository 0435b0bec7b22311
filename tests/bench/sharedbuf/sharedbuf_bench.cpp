/*
 * Measures per-call costs of the shared configuration buffer through one owner CConfigData: locked
 * and unlocked long reads, a 64-byte text write, a bare semaphore lock and unlock pair, and the
 * reads of a whole NTP server group. As the benchmark names pair them, a last argument of 0 takes
 * the lock and 1 reads without it. Every benchmark shares the one object from Data.
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include "configdata.h"

namespace {

/* One owner object for the whole run (stdout of the create is discarded). */
CConfigData &Data() {
  // Created once on first use; a failed create only prints a note, and the object is still
  // returned.
  static CConfigData *po = [] {
    auto *poNew = new CConfigData;
    if (!poNew->CreateConfigDataBuffer(true))
      std::fprintf(stderr, "no shared buffer: run inside a twin sandbox\n");
    return poNew;
  }();
  return *po;
}

void BM_LockedGetLong(benchmark::State &oState) {
  CConfigData &o = Data();
  unsigned long l = 0;
  for (auto _ : oState) {
    o.GetConfigLong(OFS_ZEB_STATE, &l, 0);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_LockedGetLong);

void BM_LockedSetText64(benchmark::State &oState) {
  CConfigData &o = Data();
  unsigned char aby[64] = "pool.ntp.example";
  for (auto _ : oState)
    o.SetConfigData(OFS_NTP_SERVER1, aby, sizeof aby, 0);
}
BENCHMARK(BM_LockedSetText64);

void BM_SemaphorePairOnly(benchmark::State &oState) {
  CConfigData &o = Data();
  for (auto _ : oState) {
    o.LockSemaphor();
    o.UnlockSemaphor();
  }
}
BENCHMARK(BM_SemaphorePairOnly);

void BM_UnlockedGetLong(benchmark::State &oState) {
  CConfigData &o = Data();
  unsigned long l = 0;
  for (auto _ : oState) {
    o.GetConfigLong(OFS_ZEB_STATE, &l, 1);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_UnlockedGetLong);

/* A whole group save reads dozens of fields one by one. */
void BM_LockedReadNtpGroup(benchmark::State &oState) {
  CConfigData &o = Data();
  unsigned char aby[64];
  unsigned char by;
  unsigned short w;
  for (auto _ : oState) {
    // Per server block: the 64-byte text at its offset, four bytes at +64, +68, +72 and +76, and a
    // word at +80, which makes 24 reads per iteration.
    for (int nOfs : {OFS_NTP_SERVER1, OFS_NTP_SERVER2, OFS_NTP_SERVER3, OFS_NTP_SERVER4}) {
      o.GetConfigData(nOfs, aby, 64, 0);
      for (int n = 0; n < 4; ++n)
        o.GetConfigByte(nOfs + 64 + 4 * n, &by, 0);
      o.GetConfigWord(nOfs + 80, &w, 0);
    }
    benchmark::DoNotOptimize(by);
  }
}
BENCHMARK(BM_LockedReadNtpGroup);

} // namespace
