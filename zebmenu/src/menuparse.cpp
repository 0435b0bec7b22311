/*
 * Validates the operator's typed values before they are stored: ranged decimal numbers, key
 * numbers, port prefixes, texts bound for configuration files, key script words and the static
 * IPv4 settings. It also derives a poll exponent and flips bits of an eight-byte mask. Most checks
 * return 1 to accept and 0 to reject. Those taking nBad reject any line in which a bad character
 * was typed. CheckNumber and ParsePortPrefix store 0 in their output before testing, so a rejected
 * entry leaves 0 there.
 */
#include "menuparse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* The key script's command words (ntp_auth.sh). */
constexpr const char *apszKeygenWords[] = {"gen_iff",    "gen_gq",        "gen_mv",        "gen_client",
                                           "update_server", "update_client", "export_gq",  "export_mv",
                                           "export_iff", "import_iff",    "import_gq",     "import_mv",
                                           "clear_ram",  "clear_keys"};

bool ReadQuad(const char *pszText, unsigned int *pnOut) {
  if (pszText == nullptr || pszText[0] == '\0')
    return false;
  // Octets above 255 are read without complaint; ContiguousMask keeps only the low byte of each.
  return std::sscanf(pszText, "%u.%u.%u.%u", &pnOut[0], &pnOut[1], &pnOut[2], &pnOut[3]) == 4;
}

bool ContiguousMask(const unsigned int *pnMask) {
  unsigned long long l = 0;
  for (int n = 0; n < 4; ++n)
    l = (l << 8) | (pnMask[n] & 0xFFu);
  if (l == 0)
    return false;
  const unsigned long long lInv = (~l) & 0xFFFFFFFFull;
  return (lInv & (lInv + 1)) == 0; /* the zeros form one block at the bottom */
}

} // namespace

int CheckNumber(const char *pszText, int nBad, long lMin, long lMax, long *plValue) {
  *plValue = 0;
  if (nBad != 0 || pszText == nullptr || pszText[0] == '\0')
    return 0;
  char *pszEnd = nullptr;
  // strtol sets errno only on overflow, so a stale ERANGE from earlier would otherwise reject a
  // good number.
  errno = 0;
  const long l = std::strtol(pszText, &pszEnd, 10);
  // "12x" stops at 'x' and is rejected, as is a lone sign with no digits.
  if (pszEnd == pszText || *pszEnd != '\0' || errno == ERANGE)
    return 0;
  if (l < lMin || l > lMax)
    return 0;
  *plValue = l;
  return 1;
}

int CheckESC(const char *pszText) { return pszText != nullptr && std::strchr(pszText, 0x1b) != nullptr ? 1 : 0; }

int ParseKeyNumber(const char *pszText, int nBad, unsigned short *pwKey) {
  // Only the first character is tested, so "auto" and "A5" both mean automatic; 65535 stays
  // outside the numeric range and keeps its automatic meaning.
  if (nBad == 0 && pszText != nullptr && (pszText[0] == 'A' || pszText[0] == 'a')) {
    *pwKey = 0xFFFF;
    return 1;
  }
  long l = 0;
  if (CheckNumber(pszText, nBad, 0, 65534, &l) == 0)
    return 0;
  *pwKey = static_cast<unsigned short>(l);
  return 1;
}

int PollExponent(long lSeconds) {
  int e = 0;
  // Counts shifts until the next one would give 0: 64 and 100 both give 6, and 0 or 1 give 0.
  while (e < 62 && (lSeconds >> (e + 1)) != 0)
    ++e;
  return e;
}

int ParsePortPrefix(const char *pszText, int nBad, long *plPort) {
  *plPort = 0;
  if (nBad != 0 || pszText == nullptr || pszText[0] == '\0')
    return 0;
  // No end pointer is checked, so trailing text is ignored: "123abc" gives 123, and "abc" gives 0
  // and is accepted.
  const long l = std::strtol(pszText, nullptr, 10);
  if (l < 0 || l >= 65536)
    return 0;
  *plPort = l;
  return 1;
}

void ToggleMaskBit(unsigned char *pbyMask, int nBit) {
  if (nBit < 0 || nBit > 63)
    return;
  // nBit 10 flips 0x04 in byte 1.
  pbyMask[nBit / 8] = static_cast<unsigned char>(pbyMask[nBit / 8] ^ (1u << (nBit % 8)));
}

int CheckSafeText(const char *pszText, bool bNoBlank) {
  if (pszText == nullptr)
    return 0;
  // A leading '-' could be read as an option by a program receiving the text; an empty text
  // passes.
  if (pszText[0] == '-')
    return 0;
  for (const char *p = pszText; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F)
      return 0;
    if (bNoBlank && c == ' ')
      return 0;
  }
  return 1;
}

int CheckKeygenWord(const char *pszText) {
  if (pszText == nullptr)
    return 0;
  // Exact, case-sensitive match against the fixed word list.
  for (const char *pszWord : apszKeygenWords)
    if (std::strcmp(pszText, pszWord) == 0)
      return 1;
  return 0;
}

int CheckNWConfigValues(unsigned char byDhcp, const char *pszIP, const char *pszMask, const char *pszGW,
                        const char *pszHost) {
  if (byDhcp == 1 || pszIP == nullptr || pszIP[0] == '\0' || std::strncmp(pszIP, "0.0.0.0", 7) == 0)
    return 0;
  unsigned int anIP[4], anMask[4], anGW[4];
  if (!ReadQuad(pszIP, anIP))
    return 1;
  if (!ReadQuad(pszMask, anMask) || !ContiguousMask(anMask))
    return 2;
  if (!ReadQuad(pszGW, anGW))
    return 3;
  for (int n = 0; n < 4; ++n)
    if (((anGW[n] ^ anIP[n]) & anMask[n]) != 0)
      return 3;
  if (pszHost == nullptr || pszHost[0] == '\0')
    return 5;
  return 0;
}
