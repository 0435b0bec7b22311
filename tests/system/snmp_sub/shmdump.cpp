// The whole shared data buffer for system tests inside a twin: attaches to
// the daemon's segment (never creates it).
//
//   shmdump                  prints the buffer as one line of hex digits
//   shmdump set OFFSET HEX   stores the bytes given in hex at OFFSET
// Exit status: 0, 1 on a usage error, 2 when the segment cannot be attached
// or the bytes do not fit.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "configdata.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: shmdump | shmdump set OFFSET HEX\n");
  return 1;
}

bool ParseHex(const std::string &sHex, std::vector<unsigned char> *pabyOut) {
  if (sHex.empty() || sHex.size() % 2 != 0)
    return false;
  for (size_t n = 0; n < sHex.size(); n += 2) {
    char *pszEnd = nullptr;
    const std::string sByte = sHex.substr(n, 2);
    const long l = std::strtol(sByte.c_str(), &pszEnd, 16);
    if (*pszEnd != '\0')
      return false;
    pabyOut->push_back(static_cast<unsigned char>(l));
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 1 && argc != 4)
    return Usage();
  CConfigData oData;
  if (!oData.CreateConfigDataBuffer(false))
    return 2;
  const int nSize = oData.GetBufferSize();
  if (argc == 1) {
    std::vector<unsigned char> aby(static_cast<size_t>(nSize), 0);
    if (oData.GetConfigData(0, aby.data(), nSize, 0) != 0)
      return 2;
    for (unsigned char by : aby)
      std::printf("%02x", by);
    std::printf("\n");
    return 0;
  }
  if (std::string(argv[1]) != "set")
    return Usage();
  char *pszEnd = nullptr;
  const long lOffset = std::strtol(argv[2], &pszEnd, 10);
  std::vector<unsigned char> aby;
  if (*pszEnd != '\0' || lOffset < 0 || !ParseHex(argv[3], &aby))
    return Usage();
  if (lOffset + static_cast<long>(aby.size()) > nSize)
    return 2;
  return oData.SetConfigData(static_cast<int>(lOffset), aby.data(), static_cast<int>(aby.size()), 0) == 0 ? 0 : 2;
}
