#include "dataofs.h"

#include <cstdio>
#include <string>

#include <unistd.h>

int WriteDataOffset(FILE *pstFile) {
  for (const tstDataOfsEntry &st : astDataOfsTable) {
    if (std::fprintf(pstFile, "%s %d\n", st.pszName, st.nOffset) < 0)
      return -1;
  }
  if (std::fprintf(pstFile, "ZEB_STATE_NOTIFICATION_MASK %d\n", static_cast<int>(ZEB_STATE_NOTIFICATION_MASK)) < 0)
    return -1;
  return 0;
}

int PrintDataOffsetTo(const char *pszPath) {
  std::string sTmp = std::string(pszPath) + ".tmp";
  FILE *pstFile = std::fopen(sTmp.c_str(), "w");
  if (pstFile == nullptr)
    return -1;
  int nRet = WriteDataOffset(pstFile);
  if (std::fflush(pstFile) != 0 || fsync(fileno(pstFile)) != 0)
    nRet = -1;
  if (std::fclose(pstFile) != 0)
    nRet = -1;
  if (nRet == 0 && std::rename(sTmp.c_str(), pszPath) != 0)
    nRet = -1;
  if (nRet != 0)
    std::remove(sTmp.c_str());
  return nRet;
}

void PrintDataOffset() { PrintDataOffsetTo(DATAOFS_FILE); }
