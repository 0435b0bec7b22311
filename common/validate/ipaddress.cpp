/*
 * IPv4 and IPv6 address texts typed by an operator, the prefix length of an
 * IPv6 mask and the address family of a numeric address.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "validate.h"
#include "hexdigit.h"

int CheckIPV4AdrType(char *pszText) {
  if (pszText == nullptr)
    return 0;
  unsigned int anPart[4];
  if (std::sscanf(pszText, "%u.%u.%u.%u", &anPart[0], &anPart[1], &anPart[2], &anPart[3]) != 4)
    return 0;
  for (unsigned int nPart : anPart) {
    if (nPart > 255)
      return 0;
  }
  /* The normal form is never longer than what was scanned. */
  char szNormal[16];
  std::snprintf(szNormal, sizeof(szNormal), "%u.%u.%u.%u", anPart[0], anPart[1], anPart[2], anPart[3]);
  std::strcpy(pszText, szNormal);
  return 1;
}

namespace {

int Refuse(const char *pszWhy) {
  PrintLogMsg(VALIDATE_LOG_INFO, pszWhy);
  return 0;
}

} // namespace

/*
 * One pass over the text fills eight 16-bit groups. Besides the characters
 * allowed, every group must have one to four digits, a single colon must
 * stand between two groups, and "::" must stand for at least one group, so
 * that no typed group is ever dropped or merged into another.
 */
int CheckIPV6AdrType(char *pszText, bool bPrefixRequired, unsigned char *pbyPrefix) {
  if (pszText == nullptr)
    return 0;
  unsigned int anGroup[8] = {0};
  int nDigits = 0;      /* digits in the current group */
  int nIndex = 0;       /* current group */
  bool bGap = false;    /* "::" seen */
  char *pSlash = nullptr;
  const size_t nLen = std::strlen(pszText);

  size_t i = 0;
  while (i < nLen) {
    const char c = pszText[i];
    if (nIndex > 7)
      return Refuse(VALIDATE_TXT_TOO_MUCH);
    const int nHex = HexDigitValue(c);
    if (nHex >= 0) {
      if (++nDigits > 4)
        return Refuse(VALIDATE_TXT_INVALID);
      anGroup[nIndex] = anGroup[nIndex] * 16 + static_cast<unsigned int>(nHex);
      i++;
    } else if (c == ':' && pszText[i + 1] == ':') {
      if (bGap)
        return Refuse(VALIDATE_TXT_TWICE);
      /* Single colons after the "::" tell how many groups follow it. */
      int nColons = 0;
      bool bFollows = false;
      for (size_t j = i + 2; j < nLen && pszText[j] != '/'; j++) {
        if (pszText[j] == ':' && pszText[j + 1] == ':')
          return Refuse(VALIDATE_TXT_TWICE);
        if (pszText[j] == ':')
          nColons++;
        bFollows = true;
      }
      const char cNext = pszText[i + 2];
      if (cNext != '\0' && cNext != '/' && HexDigitValue(cNext) < 0)
        return Refuse(VALIDATE_TXT_WRONG_CHAR);
      const int nBefore = nIndex + (nDigits > 0 ? 1 : 0);
      const int nAfter = bFollows ? nColons + 1 : 0;
      if (nBefore + nAfter > 7)
        return Refuse(VALIDATE_TXT_TOO_MUCH);
      bGap = true;
      nIndex = 7 - nColons;
      nDigits = 0;
      i += 2;
    } else if (c == ':') {
      if (nDigits == 0 || HexDigitValue(pszText[i + 1]) < 0)
        return Refuse(VALIDATE_TXT_WRONG_CHAR);
      nIndex++;
      nDigits = 0;
      i++;
    } else if (c == '/') {
      if (pszText[i + 1] == '\0')
        return Refuse(VALIDATE_TXT_PREFIX_CHAR);
      unsigned char byPrefix = 0;
      for (size_t j = i + 1; j < nLen; j++) {
        if (!std::isdigit(static_cast<unsigned char>(pszText[j])))
          return Refuse(VALIDATE_TXT_PREFIX_CHAR);
        byPrefix = static_cast<unsigned char>(byPrefix * 10 + (pszText[j] - '0'));
      }
      if (pbyPrefix != nullptr)
        *pbyPrefix = byPrefix;
      pSlash = pszText + i;
      break;
    } else {
      return Refuse(VALIDATE_TXT_WRONG_CHAR);
    }
  }
  if (!bGap && (nIndex < 7 || nDigits == 0))
    return Refuse(VALIDATE_TXT_TOO_FEW);
  if (bPrefixRequired) {
    if (pSlash == nullptr)
      return Refuse(VALIDATE_TXT_NO_PREFIX);
    *pSlash = '\0';
  }
  for (unsigned int nGroup : anGroup) {
    if (nGroup > 0xFFFF)
      return Refuse(VALIDATE_TXT_INVALID);
  }
  return 1;
}

int getaddrfamily(const char *pszHost, bool bNumericOnly) {
  if (pszHost == nullptr)
    return -1;
  struct addrinfo stHints;
  std::memset(&stHints, 0, sizeof(stHints));
  stHints.ai_family = AF_UNSPEC;
  if (bNumericOnly)
    stHints.ai_flags = AI_NUMERICHOST;
  struct addrinfo *pstResult = nullptr;
  if (getaddrinfo(pszHost, nullptr, &stHints, &pstResult) != 0 || pstResult == nullptr)
    return -1;
  const int nFamily = pstResult->ai_family;
  freeaddrinfo(pstResult);
  return nFamily;
}

int CalcPrefix(char *pszMask) {
  if (pszMask == nullptr)
    return 0;
  int nBits = 0;
  for (char *p = pszMask; *p != '\0'; p++) {
    if (*p == ':')
      continue;
    const int nHex = HexDigitValue(*p);
    if (nHex > 0)
      nBits += __builtin_popcount(static_cast<unsigned int>(nHex));
  }
  pszMask[0] = '\0';
  return nBits;
}
