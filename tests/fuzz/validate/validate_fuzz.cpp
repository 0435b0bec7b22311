// Feeds operator input of any kind to the address, name and date checks.
// Whatever they accept must be a clean, single-line text in normal form.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "validate.h"

// The checks below log through this function; its empty body drops every message so fuzz runs stay
// silent.
void PrintLogMsg(int, const char *) {}

namespace {

// Aborts with the broken rule's name, which the fuzzer records as a crash together with the input
// that caused it.
void Check(bool bCondition, const char *pszWhat) {
  if (!bCondition) {
    std::fprintf(stderr, "validation broken: %s\n", pszWhat);
    std::abort();
  }
}

// Only control bytes (below 0x20) and DEL count as unclean; bytes from 0x80 up pass, so UTF-8 or
// Latin-1 text is clean here.
bool IsClean(const std::string &str) {
  for (unsigned char c : str) {
    if (c < 0x20 || c == 0x7F)
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input is cut at its first NUL so that each C-string check and the std::string length
  // describe the same text; empty input gives an empty string.
  const std::string strIn =
      size == 0 ? std::string() : std::string(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

  // The IPv4 check gets a writable buffer, and the text left in it is taken as the normal form, so
  // it works on a copy and strIn stays unchanged for the later checks.
  std::string strV4 = strIn;
  if (CheckIPV4AdrType(strV4.data()) == 1) {
    const std::string strNormal = strV4.c_str();
    std::string strAgain = strNormal;
    // The normal form must be a fixed point: checked again, it is accepted and comes back
    // unchanged.
    Check(CheckIPV4AdrType(strAgain.data()) == 1 && strAgain.c_str() == strNormal, "IPv4 normal form");
    Check(IsClean(strNormal) && strNormal.size() <= 15, "IPv4 text");
  }
  for (bool bPrefix : {false, true}) {
    std::string strV6 = strIn;
    unsigned char byPrefix = 0;
    if (CheckIPV6AdrType(strV6.data(), bPrefix, &byPrefix) == 1) {
      Check(IsClean(strV6.c_str()), "IPv6 text");
      std::string strAgain = strV6.c_str();
      // Whatever text remains after an acceptance must pass again with no prefix allowed, even
      // when the first pass allowed one.
      Check(CheckIPV6AdrType(strAgain.data(), false, &byPrefix) == 1, "IPv6 accepted twice");
    }
  }
  if (ValidateNetworkHostname(strIn.c_str()) == 1)
    Check(IsClean(strIn) && strIn.size() <= 12 && strIn.find("..") == std::string::npos, "host name");
  if (ValidateNetworkDomainname(strIn.c_str(), true) == 1)
    Check(IsClean(strIn) && strIn.size() <= 64, "domain name");
  struct timeval stTime;
  if (CalcTimeDateToSec(strIn.c_str(), &stTime) == 0)
    Check(stTime.tv_usec == 0, "date text");
  std::string strMask = strIn;
  const int nBits = CalcPrefix(strMask.data());
  // The prefix may not exceed four bits per input character; for example, a four-character mask
  // gives at most 16.
  Check(nBits >= 0 && nBits <= 4 * static_cast<int>(strIn.size()), "prefix");
  return 0;
}
