// A front end's view of the shared data buffer, for system tests inside a
// twin: attaches to the daemon's segment (never creates it) and reads or
// writes fields by their OFS_ names.
//
//   shmpoke byte NAME [VALUE]   prints / stores the field's first byte
//   shmpoke text NAME [TEXT]    prints / stores the field as a text
//   shmpoke apply NAME VALUE    stores VALUE into the change byte NAME and
//                               waits until the daemon is done: a confirm
//                               (1) until the group's _UPDATE field shows
//                               the apply (cleared first, 3 after it), a
//                               discard until NAME is back at 0; prints the
//                               milliseconds it took
// Exit status: 0, 1 on a usage error or unknown name, 2 when the segment
// cannot be attached, 3 when the daemon did not answer within 30 s (a
// generous bound for a loaded machine).
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "configdata.h"
#include "dataofs.h"

namespace {

constexpr long APPLY_LIMIT_MS = 30000;
constexpr long POLL_MS = 2;

const tstDataOfsEntry *FindField(const char *pszName) {
  for (const tstDataOfsEntry &st : astDataOfsTable)
    if (std::strcmp(st.pszName, pszName) == 0)
      return &st;
  return nullptr;
}

long NowMs() {
  struct timespec st;
  clock_gettime(CLOCK_MONOTONIC, &st);
  return st.tv_sec * 1000L + st.tv_nsec / 1000000L;
}

bool ParseByte(const char *pszText, unsigned char *pbyOut) {
  char *pszEnd = nullptr;
  const long l = std::strtol(pszText, &pszEnd, 0);
  if (pszEnd == pszText || *pszEnd != '\0' || l < 0 || l > 255)
    return false;
  *pbyOut = static_cast<unsigned char>(l);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: shmpoke byte NAME [VALUE] | text NAME [TEXT] | apply NAME VALUE\n");
  return 1;
}

int DoByte(CConfigData &oData, const tstDataOfsEntry &stField, int argc, char **argv) {
  if (argc == 3) {
    unsigned char by = 0;
    oData.GetConfigByte(stField.nOffset, &by, 0);
    std::printf("%u\n", by);
    return 0;
  }
  unsigned char by = 0;
  if (!ParseByte(argv[3], &by))
    return Usage();
  return oData.SetConfigByte(stField.nOffset, by, 0) == 0 ? 0 : 2;
}

int DoText(CConfigData &oData, const tstDataOfsEntry &stField, int argc, char **argv) {
  std::vector<unsigned char> aby(static_cast<size_t>(stField.nSlot) + 1, 0);
  if (argc == 3) {
    oData.GetConfigData(stField.nOffset, aby.data(), stField.nSlot, 0);
    std::printf("%s\n", reinterpret_cast<const char *>(aby.data()));
    return 0;
  }
  const size_t nLen = std::strlen(argv[3]);
  if (nLen >= static_cast<size_t>(stField.nSlot)) {
    std::fprintf(stderr, "shmpoke: text longer than the field (%d bytes)\n", stField.nSlot - 1);
    return 1;
  }
  std::memcpy(aby.data(), argv[3], nLen);
  return oData.SetConfigData(stField.nOffset, aby.data(), stField.nSlot, 0) == 0 ? 0 : 2;
}

/* The group's _UPDATE field of a _CHANGED field, or null. */
/* The group field beside a _CHANGED byte with the given suffix
 * ("_UPDATE", "_UPDTIME"). */
const tstDataOfsEntry *GroupFieldOf(const tstDataOfsEntry &stChanged, const char *pszField) {
  const char *pszSuffix = std::strstr(stChanged.pszName, "_CHANGED");
  if (pszSuffix == nullptr || pszSuffix[8] != '\0')
    return nullptr;
  const std::string strName = std::string(stChanged.pszName, pszSuffix) + pszField;
  return FindField(strName.c_str());
}

uint32_t ReadWord(CConfigData &oData, const tstDataOfsEntry *pstField) {
  unsigned char aby[4] = {};
  if (pstField != nullptr)
    oData.GetConfigData(pstField->nOffset, aby, sizeof aby, 0);
  uint32_t l = 0;
  std::memcpy(&l, aby, sizeof l);
  return l;
}

int DoApply(CConfigData &oData, const tstDataOfsEntry &stField, const char *pszValue) {
  unsigned char byCommand = 0;
  if (!ParseByte(pszValue, &byCommand) || byCommand == 0)
    return Usage();
  /* The daemon clears the change byte when it takes a confirmation and
   * announces the finished apply in _UPDATE (3) and _UPDTIME. Readers
   * clear their bits of _UPDATE at once (the SNMP subagent bit 0 when it
   * has sent its notification, the menu bit 1), so the apply counts as
   * finished when any bit came back or the update time moved. */
  const tstDataOfsEntry *pstUpdate = byCommand == 1 ? GroupFieldOf(stField, "_UPDATE") : nullptr;
  const tstDataOfsEntry *pstUpdTime = pstUpdate != nullptr ? GroupFieldOf(stField, "_UPDTIME") : nullptr;
  if (pstUpdate != nullptr && oData.SetConfigByte(pstUpdate->nOffset, 0, 0) != 0)
    return 2;
  const uint32_t lUpdTimeBefore = ReadWord(oData, pstUpdTime);
  const long lStart = NowMs();
  if (oData.SetConfigByte(stField.nOffset, byCommand, 0) != 0)
    return 2;
  for (;;) {
    unsigned char by = byCommand;
    oData.GetConfigByte(stField.nOffset, &by, 0);
    bool bDone = by == 0;
    if (bDone && pstUpdate != nullptr) {
      unsigned char byUpdate = 0;
      oData.GetConfigByte(pstUpdate->nOffset, &byUpdate, 0);
      bDone = byUpdate != 0 || (pstUpdTime != nullptr && ReadWord(oData, pstUpdTime) != lUpdTimeBefore);
    }
    const long lElapsed = NowMs() - lStart;
    if (bDone) {
      std::printf("%ld\n", lElapsed);
      return 0;
    }
    if (lElapsed > APPLY_LIMIT_MS) {
      std::fprintf(stderr, "shmpoke: %s still %u after %ld ms\n", stField.pszName, by, lElapsed);
      return 3;
    }
    struct timespec stWait = {0, POLL_MS * 1000000L};
    nanosleep(&stWait, nullptr);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4)
    return Usage();
  const tstDataOfsEntry *pstField = FindField(argv[2]);
  if (pstField == nullptr) {
    std::fprintf(stderr, "shmpoke: no field %s\n", argv[2]);
    return 1;
  }
  CConfigData oData;
  if (!oData.CreateConfigDataBuffer(false)) {
    std::fprintf(stderr, "shmpoke: cannot attach the shared data buffer\n");
    return 2;
  }
  if (std::strcmp(argv[1], "byte") == 0)
    return DoByte(oData, *pstField, argc, argv);
  if (std::strcmp(argv[1], "text") == 0)
    return DoText(oData, *pstField, argc, argv);
  if (std::strcmp(argv[1], "apply") == 0 && argc == 4)
    return DoApply(oData, *pstField, argv[3]);
  return Usage();
}
