// Store-and-apply latency of the NTP group: a front end writes _CHANGED = 1
// through its own attachment and waits for _UPDATE = 3, while a thread runs
// the configuration passes with their 100 ms pause. Also the cost of a pass
// with nothing to do and of one apply (save included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "configchange.h"
#include "configcommand.h"
#include "configdata.h"
#include "zebconf.h"

// Defines PrintLogMsg with an empty body, so any message sent through it during the runs is
// dropped and the bench's output stays to its counters.
void PrintLogMsg(int, const char *) {}

namespace {

using tClock = std::chrono::steady_clock;

// State that all three benchmarks share: the temporary folder, the owner's attachment to the
// shared segment, and the loop state that every ProcessCommandSteps call advances.
struct tstBenchSetup {
  std::string strDir;
  CConfigData *poOwner = nullptr;
  tstConfigureLoop stLoop{};
};

// Builds the setup on the first call only and returns the same pointer afterwards; nothing is ever
// freed, so the folder and the segment stay until the process ends. The configuration file is in
// place before OpenConfigFile, and poConfigData points at the owner before FillConfigData and the
// loop are set up.
tstBenchSetup *Setup() {
  static tstBenchSetup *pstSetup = nullptr;
  if (pstSetup != nullptr)
    return pstSetup;
  pstSetup = new tstBenchSetup;
  char szTemplate[] = "/tmp/zebbenchXXXXXX";
  // mkdtemp rewrites the six X's in place and creates the folder, for example /tmp/zebbenchAb12Cd.
  pstSetup->strDir = mkdtemp(szTemplate);
  const std::string strConf = pstSetup->strDir + "/zeb.conf";
  const char *pszSource = std::getenv("ZEB_SOURCE_DIR");
  const std::string strInit = std::string(pszSource != nullptr ? pszSource : ".") + "/rootfs/etc/zeb.conf.init";
  // When the init template is absent or copy_file returns false, a minimal file with one time
  // source is written, so OpenConfigFile still has a file to load.
  if (!std::filesystem::exists(strInit) || !std::filesystem::copy_file(strInit, strConf))
    std::ofstream(strConf) << "[TIMESOURCE1]\nServer=bench.example\n";
  SetConfigHomeCopy((pstSetup->strDir + "/home.conf").c_str());
  OpenConfigFile(strConf.c_str());
  pstSetup->poOwner = new CConfigData();
  // Attaches as owner (true); without the segment no benchmark can run, so the whole process
  // exits.
  if (!pstSetup->poOwner->CreateConfigDataBuffer(true)) {
    std::fprintf(stderr, "no shared segment (run inside the twin's sandbox)\n");
    std::exit(1);
  }
  poConfigData = pstSetup->poOwner;
  FillConfigData();
  tstConfigurePaths stPaths = stDefaultConfigurePaths;
  /* No season uploads in the bench's folder. */
  static const std::string strNone = pstSetup->strDir + "/none";
  // Both season paths point at a file that is never created. strNone is static because stPaths
  // keeps only its c_str pointer, which must stay valid after Setup returns.
  stPaths.pszRamMakerSeason = stPaths.pszRamUserSeason = strNone.c_str();
  SetConfigurePaths(&stPaths);
  InitConfigureLoop(&pstSetup->stLoop);
  return pstSetup;
}

// A pass with no change flag set, so it measures the cost of finding nothing to do.
void BM_PassIdle(benchmark::State &oState) {
  tstBenchSetup *pst = Setup();
  for (auto _ : oState)
    benchmark::DoNotOptimize(ProcessCommandSteps(&pst->stLoop));
}
BENCHMARK(BM_PassIdle);

// Each iteration raises OFS_NTP_CHANGED through the owner, so every pass has one NTP apply to do;
// the timing includes the byte write.
void BM_NtpApplyInPass(benchmark::State &oState) {
  tstBenchSetup *pst = Setup();
  for (auto _ : oState) {
    pst->poOwner->SetConfigByte(OFS_NTP_CHANGED, 1, 0);
    benchmark::DoNotOptimize(ProcessCommandSteps(&pst->stLoop));
  }
}
BENCHMARK(BM_NtpApplyInPass);

// 200 changes against a polling thread; p50/p99 in milliseconds.
void BM_StoreAndApplyLatency(benchmark::State &oState) {
  tstBenchSetup *pst = Setup();
  // A second, non-owner attachment (false), so the writes take the same path a separate front end
  // would.
  CConfigData oFrontEnd;
  if (!oFrontEnd.CreateConfigDataBuffer(false)) {
    oState.SkipWithError("front end cannot attach");
    return;
  }
  std::vector<double> aLatency;
  for (auto _ : oState) {
    std::atomic<bool> bRun{true};
    std::thread oPoller([&] {
      while (bRun.load()) {
        ProcessCommandSteps(&pst->stLoop);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    for (int n = 0; n < 200; n++) {
      // UPDATE is cleared before each change, so the wait below cannot see the 3 left by the
      // previous round.
      oFrontEnd.SetConfigByte(OFS_NTP_UPDATE, 0, 0);
      /* A random phase against the pass, as a person pressing save. */
      std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 100000));
      const auto tStart = tClock::now();
      oFrontEnd.SetConfigByte(OFS_NTP_CHANGED, 1, 0);
      unsigned char byUpdate = 0;
      // Polls every 200 µs until the pass reports 3. For example, a write landing 30 ms into the
      // poller's 100 ms sleep waits about 70 ms plus the apply.
      while (byUpdate != 3) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        oFrontEnd.GetConfigByte(OFS_NTP_UPDATE, &byUpdate, 0);
      }
      aLatency.push_back(std::chrono::duration<double, std::milli>(tClock::now() - tStart).count());
    }
    bRun.store(false);
    oPoller.join();
  }
  // With 200 samples, p50 is index 100, p99 is index 198 and max is index 199.
  std::sort(aLatency.begin(), aLatency.end());
  oState.counters["p50_ms"] = aLatency[aLatency.size() / 2];
  oState.counters["p99_ms"] = aLatency[aLatency.size() * 99 / 100];
  oState.counters["max_ms"] = aLatency.back();
}
// One iteration gives exactly the 200 samples the percentiles are taken from.
BENCHMARK(BM_StoreAndApplyLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
