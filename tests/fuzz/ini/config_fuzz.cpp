// Any file content read as the configuration: every getter's record stays
// within the documented bounds, and storing a record and reading it again
// gives the same record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configshm.h"
#include "zebconf.h"

void PrintLogMsg(int, const char *) {}

namespace {

// Aborts with a message, so the fuzzer records the input as a crash.
void Check(bool bCondition, const char *pszWhat) {
  if (!bCondition) {
    std::fprintf(stderr, "configuration reading broken: %s\n", pszWhat);
    std::abort();
  }
}

// True when a NUL lies within the first nWidth bytes.
bool Terminated(const char *psz, int nWidth) { return std::memchr(psz, 0, static_cast<size_t>(nWidth)) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The in-memory file and its /proc/self/fd path are made once; each run truncates it and
  // rewrites it with the input.
  static const int nFd = memfd_create("zeb.conf", 0);
  static const std::string strPath = "/proc/self/fd/" + std::to_string(nFd);
  // A failed memfd or a short write skips the input instead of reporting it.
  if (nFd < 0 || ftruncate(nFd, 0) != 0 || pwrite(nFd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  Check(OpenConfigFile(strPath.c_str()) == 0, "load");
  for (unsigned char byVariant : {ZEB_VARIANT_ZEB, ZEB_VARIANT_ZEB_IT}) {
    SetConfigVariant(byVariant);
    for (int nGroup = 0; nGroup < CFG_GROUP_COUNT; nGroup++) {
      const teConfigGroup eGroup = static_cast<teConfigGroup>(nGroup);
      tuConfigRecord uRecord;
      // Zeroing first makes padding bytes equal, so the memcmp after a store and read compares
      // only real fields.
      std::memset(&uRecord, 0, sizeof(uRecord));
      GetGroupRecord(eGroup, &uRecord);
      // For each text key of this group, its field at the key's record offset must end within the
      // key's width.
      for (int n = 0; n < nConfigKeyCount; n++) {
        const tstConfigKey &stKey = astConfigKeys[n];
        if (stKey.eGroup == eGroup && stKey.eType == KEY_TEXT)
          Check(Terminated(reinterpret_cast<const char *>(&uRecord) + stKey.stRec.nOfs, stKey.nWidth), "text");
      }
      tuConfigRecord uBack;
      std::memset(&uBack, 0, sizeof(uBack));
      // Round trips run only for ZEB_VARIANT_ZEB_IT and only when StoreGroupRecord returns true.
      if (byVariant == ZEB_VARIANT_ZEB_IT && StoreGroupRecord(eGroup, &uRecord)) {
        GetGroupRecord(eGroup, &uBack);
        Check(std::memcmp(&uRecord, &uBack, sizeof(uRecord)) == 0, "store and read again");
      }
    }
    tstTimeConfig stTime;
    GetTimeParam(&stTime);
    // The getters must clamp any file content: fix stratum at most 15, error stratum at most 16,
    // source offset within ±60000.
    Check(stTime.byFixStratum <= 15 && stTime.byErrorStratum <= 16, "strata");
    Check(stTime.lSourceOffset >= -60000 && stTime.lSourceOffset <= 60000, "source offset");
    tstNTPConfig stNTP;
    GetNTPParam(&stNTP);
    for (const tstServerEntry &stServer : stNTP.astServer)
      Check(stServer.byMinpoll <= stServer.byMaxpoll, "poll interval");
    tstNWServices stServices;
    GetNWServiceConfig(&stServices);
    // The HTTP port is never 80, and byHTTPMode must be 0 unless the variant is
    // ZEB_VARIANT_ZEB_IT.
    Check(stServices.wHTTPPort != 80 && (byVariant == ZEB_VARIANT_ZEB_IT || stServices.byHTTPMode == 0), "web server");
    tstNWConfig stNW;
    GetNWConfig(&stNW);
    Check(stNW.byLink != 4, "link");
    tstSNMPConfig stSNMP;
    GetSNMPConfig(&stSNMP);
    Check(stSNMP.byTrapVer1 != 255 && stSNMP.byTrapVer2 != 255, "trap version");
  }
  // Closed once, after both variants have read the same loaded file.
  CloseConfigFile();
  return 0;
}
