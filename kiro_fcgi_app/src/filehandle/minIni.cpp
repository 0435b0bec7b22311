/*
 * Reads single values from INI files. FindValue opens the file and walks it line by line. It
 * tracks whether the current [section] header matches case-insensitively and returns the cleaned
 * value of the first matching key, with = or : as separator. ini_gets copies that value, or the
 * default, into a caller's buffer, and ini_getbool maps the first character to a flag. The file is
 * opened and scanned afresh on every call.
 */
#include "minIni.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr size_t INI_LINE_MAX = 512; /* 511 characters and the terminator */

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* Leading white space and control characters are ignored. */
const char *SkipLeading(const char *p) {
  // Control characters count as white space here, so a line starting with them is read from the
  // first printable character.
  while (*p != '\0' && (IsSpace(*p) || static_cast<unsigned char>(*p) < 0x20))
    ++p;
  return p;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (IsSpace(s.back()) || static_cast<unsigned char>(s.back()) < 0x20))
    s.pop_back();
  return s;
}

/* The value text after the separator: comment cut, quotes removed. */
std::string CleanValue(const char *p) {
  p = SkipLeading(p);
  std::string s;
  bool bQuoted = false;
  // ';' and '#' start a comment only outside double quotes, so Bit5 = "a;b" ; x yields a;b once
  // the surrounding quotes are stripped below.
  for (; *p != '\0'; ++p) {
    if (*p == '"')
      bQuoted = !bQuoted;
    else if (!bQuoted && (*p == ';' || *p == '#'))
      break;
    s += *p;
  }
  s = TrimRight(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string sIn = s.substr(1, s.size() - 2);
    s.clear();
    for (size_t n = 0; n < sIn.size(); ++n) {
      // Inside a quoted value \" becomes a plain quote; other backslashes are kept.
      if (sIn[n] == '\\' && n + 1 < sIn.size() && sIn[n + 1] == '"')
        ++n;
      s += sIn[n];
    }
  }
  return s;
}

bool FindValue(const char *pszSection, const char *pszKey, const char *pszFile, std::string &sValue) {
  if (pszFile == nullptr || pszSection == nullptr || pszKey == nullptr)
    return false;
  FILE *pFile = fopen(pszFile, "r");
  if (pFile == nullptr)
    return false;
  char acLine[INI_LINE_MAX];
  bool bInSection = false;
  bool bFound = false;
  bool bLineStart = true;
  while (fgets(acLine, sizeof acLine, pFile) != nullptr) {
    // A line longer than 511 characters arrives in several fgets chunks; only the first chunk is
    // parsed, and the rest is skipped until a chunk ends with a newline or the file ends.
    bool bWhole = strchr(acLine, '\n') != nullptr || feof(pFile);
    bool bStart = bLineStart;
    bLineStart = bWhole;
    if (!bStart)
      continue; /* the rest of an over-long line */
    const char *p = SkipLeading(acLine);
    if (*p == ';' || *p == '#' || *p == '\0')
      continue;
    if (*p == '[') {
      // A header without ']' is ignored and leaves the previous section state; keys before the
      // first header never match.
      const char *pEnd = strchr(p, ']');
      if (pEnd == nullptr)
        continue;
      std::string sName(p + 1, pEnd);
      bInSection = strcasecmp(sName.c_str(), pszSection) == 0;
      continue;
    }
    if (!bInSection)
      continue;
    const char *pSep = strpbrk(p, "=:");
    if (pSep == nullptr)
      continue;
    std::string sKey = TrimRight(std::string(p, pSep));
    if (strcasecmp(sKey.c_str(), pszKey) != 0)
      continue;
    sValue = CleanValue(pSep + 1);
    bFound = true;
    break;
  }
  fclose(pFile);
  return bFound;
}

} // namespace

int ini_gets(const char *pszSection, const char *pszKey, const char *pszDefault, char *pszOut, size_t nSize,
             const char *pszFile) {
  // A null buffer or a size of 0 writes nothing and returns 0.
  if (pszOut == nullptr || nSize == 0)
    return 0;
  std::string sValue;
  if (!FindValue(pszSection, pszKey, pszFile, sValue))
    sValue = pszDefault != nullptr ? pszDefault : "";
  // The value is cut to fit the buffer with its terminator: "abcdef" into 4 bytes gives "abc" and
  // returns 3.
  size_t nLen = std::min(sValue.size(), nSize - 1);
  memcpy(pszOut, sValue.data(), nLen);
  pszOut[nLen] = '\0';
  return static_cast<int>(nLen);
}

int ini_getbool(const char *pszSection, const char *pszKey, int bDefault, const char *pszFile) {
  char acValue[4];
  // Only three characters are read, and the first decides, case-insensitively: Y, 1 or T give 1;
  // N, 0 or F give 0; anything else, including a missing key, gives bDefault.
  ini_gets(pszSection, pszKey, "", acValue, sizeof acValue, pszFile);
  switch (toupper(static_cast<unsigned char>(acValue[0]))) {
  case 'Y':
  case '1':
  case 'T': return 1;
  case 'N':
  case '0':
  case 'F': return 0;
  default: return bDefault;
  }
}
