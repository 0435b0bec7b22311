#include "dataofs.h"

#include <cstdio>

#include "atomicfile.h"

int WriteDataOffset(FILE *pstFile) {
  for (const tstDataOfsEntry &st : astDataOfsTable) {
    if (std::fprintf(pstFile, "%s %d\n", st.pszName, st.nOffset) < 0)
      return -1;
  }
  if (std::fprintf(pstFile, "ZEB_STATE_NOTIFICATION_MASK %d\n", static_cast<int>(ZEB_STATE_NOTIFICATION_MASK)) < 0)
    return -1;
  return 0;
}

namespace {
bool WriteDataOffsetLines(FILE *pstFile, void *) { return WriteDataOffset(pstFile) == 0; }
} // namespace

int PrintDataOffsetTo(const char *pszPath) {
  /* Read by the web backend and the subagent: readable by all. A link at the
   * path (in /ram) is replaced, not followed. */
  return WriteFileAtomicOpts(pszPath, 0644, AF_FORCE_MODE | AF_REPLACE_LINK, WriteDataOffsetLines, nullptr);
}

void PrintDataOffset() { PrintDataOffsetTo(DATAOFS_FILE); }
