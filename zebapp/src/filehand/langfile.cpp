/*
 * Builds "<prefix><n>.res" (for example "Language" and 2 give "Language2.res") and loads it as an
 * INI table. A path of 256 bytes or more yields nullptr.
 */
#include "filehand/langfile.h"

#include <cstdio>

ListStruct *LoadLanguageFile(const char *pszPrefix, int nLanguage) {
  char szPath[256];
  const int nLen = std::snprintf(szPath, sizeof szPath, "%s%i.res", pszPrefix, nLanguage);
  ListStruct *pstTable = nLen > 0 && static_cast<size_t>(nLen) < sizeof szPath ? NewIniFileFromDisk(szPath) : nullptr;
  if (pstTable == nullptr)
    std::printf("InitMenuTables: no Language file\n");
  return pstTable;
}
