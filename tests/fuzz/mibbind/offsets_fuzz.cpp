// The offset file parser on arbitrary bytes: every line is either stored or
// skipped, lookups of the names it held never read out of bounds.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mibbind.h"
#include "mibbind_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t nSize) {
  static bool bInit = false;
  if (!bInit) {
    snmp_disable_log();
    bInit = true;
  }
  std::string sText(reinterpret_cast<const char *>(pbyData), nSize);
  FILE *pstFile = fmemopen(sText.data(), sText.size() > 0 ? sText.size() : 1, "r");
  if (pstFile == nullptr)
    return 0;
  LoadOffsetHashTableFromStream(pstFile);
  std::fclose(pstFile);
  // Look up every whitespace-separated word of the input, and a long name.
  size_t nPos = 0;
  while (nPos < sText.size()) {
    size_t nEnd = sText.find_first_of(" \t\n", nPos);
    if (nEnd == std::string::npos)
      nEnd = sText.size();
    int32_t l = 0;
    GetOffsetByName(sText.data() + nPos, nEnd - nPos, &l);
    nPos = nEnd + 1;
  }
  std::string sLong(300, 'O');
  int32_t l = 0;
  GetOffsetByName(sLong.c_str(), sLong.size(), &l);
  DestroyOffsetHashTable();
  return 0;
}
