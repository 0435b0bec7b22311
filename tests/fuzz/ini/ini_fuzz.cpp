// Loads arbitrary bytes as an INI file, saves the result and loads it again:
// every entry must come back with the same section, key and value.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filehand/mini.h"
#include "filehand/pcutils.h"
#include "filehand/stable.h"

namespace {

const std::string& WorkDir() {
  static std::string strDir = [] {
    char szTemplate[] = "/tmp/zebfuzzXXXXXX";
    const char* pszDir = mkdtemp(szTemplate);
    if (pszDir == nullptr) std::abort();
    return std::string(pszDir);
  }();
  return strDir;
}

void Check(bool bCondition, const char* pszWhat) {
  if (!bCondition) {
    std::fprintf(stderr, "INI round trip broken: %s\n", pszWhat);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string strIn = WorkDir() + "/in.ini";
  const std::string strOut = WorkDir() + "/out.ini";
  FILE* pFile = std::fopen(strIn.c_str(), "wb");
  if (pFile == nullptr) return 0;
  std::fwrite(data, 1, size, pFile);
  std::fclose(pFile);

  char* pszValue = GetINI(strIn.c_str(), "general", "password");
  std::free(pszValue);

  ListStruct* pstIni = NewIniFileFromDisk(strIn.c_str());
  Check(pstIni != nullptr, "load");
  // The writer behind SaveIniFile, without its fsync (which only costs time here).
  FILE* pOut = std::fopen(strOut.c_str(), "wb");
  Check(pOut != nullptr && PrintIniFileToStream(pOut, pstIni), "save");
  std::fclose(pOut);
  ListStruct* pstBack = NewIniFileFromDisk(strOut.c_str());
  Check(pstBack != nullptr, "reload");
  Check(IniFileEntryCount(pstBack) == IniFileEntryCount(pstIni), "entry count");
  for (ListNodeStruct* pstSec = pstIni->firstNode; pstSec != nullptr; pstSec = pstSec->next) {
    auto* pstSecEntry = static_cast<TableEntryStruct*>(pstSec->element);
    auto* pstKeys = static_cast<ListStruct*>(pstSecEntry->data);
    for (ListNodeStruct* pstKey = pstKeys->firstNode; pstKey != nullptr; pstKey = pstKey->next) {
      auto* pstEntry = static_cast<TableEntryStruct*>(pstKey->element);
      const char* pszBack = QueryIniFile(pstBack, pstSecEntry->name, pstEntry->name);
      Check(pszBack != nullptr, "entry lost");
      Check(std::strcmp(pszBack, static_cast<char*>(pstEntry->data)) == 0, "value changed");
    }
  }
  DisposeIniFile(pstBack);
  DisposeIniFile(pstIni);
  return 0;
}
