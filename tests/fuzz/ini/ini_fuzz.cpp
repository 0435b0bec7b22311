// Loads arbitrary bytes as an INI file, saves the result and loads it again:
// every entry must come back with the same section, key and value.
#include <sys/mman.h>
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

// In-memory files reachable by path, so that each run costs no disk I/O.
struct tMemFile {
  int nFd;
  std::string strPath;
  explicit tMemFile(const char* pszName) : nFd(memfd_create(pszName, 0)) {
    if (nFd < 0) std::abort();
    strPath = "/proc/self/fd/" + std::to_string(nFd);
  }
};

void Check(bool bCondition, const char* pszWhat) {
  if (!bCondition) {
    std::fprintf(stderr, "INI round trip broken: %s\n", pszWhat);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tMemFile stIn("in.ini");
  static tMemFile stOut("out.ini");
  const std::string& strIn = stIn.strPath;
  const std::string& strOut = stOut.strPath;
  if (ftruncate(stIn.nFd, 0) != 0 || pwrite(stIn.nFd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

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
