// Links every library of common/ whole; built, never run. The program that
// links the shared code gives it its log.
#include <cstdio>

#include "netadmin.h"

void PrintLogMsg(int nLevel, const char *pszText) { std::printf("%d %s\n", nLevel, pszText); }

int main() {
  tstNWConfig stNW{};
  return stNW.byDHCP;
}
