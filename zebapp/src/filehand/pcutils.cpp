/*
 * Converts between text and numbers or times, reads single lines into a growing heap buffer, and
 * looks a value up in an INI file. GetINI drives the rest: it reads the file line by line through
 * ReadString and compares section and key names in trimmed, upper-case form. It returns the text
 * right of the '=' on the first matching key line. Every char* returned is a heap string the
 * caller must free.
 */
#include "filehand/pcutils.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "filehand/fhassert.h"
#include "filehand/pchar.h"

// Only plain decimal digits are accepted; a sign, space or other character gives nDefault. A value
// above INT_MAX also gives nDefault, caught by the 64-bit accumulator before it can overflow, so
// "2147483648" gives nDefault.
int PCharToIntDef(const char* s, int nDefault) {
  if (s == nullptr || *s == '\0') return nDefault;
  long long llValue = 0;
  for (const char* p = s; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return nDefault;
    llValue = llValue * 10 + (*p - '0');
    if (llValue > INT_MAX) return nDefault;
  }
  return static_cast<int>(llValue);
}

char* IntToPChar(int i) {
  // 16 bytes hold any 32-bit int in decimal: at most 11 characters with the sign, plus the
  // terminator.
  char szBuf[16];
  std::snprintf(szBuf, sizeof(szBuf), "%d", i);
  return MallocPChar(szBuf);
}

char* DateTime(const struct tm* pstTime) {
  if (pstTime == nullptr) return nullptr;
  char szBuf[64];
  // strftime returns 0 when the text does not fit, so that case gives null instead of an undefined
  // buffer.
  if (std::strftime(szBuf, sizeof(szBuf), "%Y-%m-%d %H:%M:%S", pstTime) == 0) return nullptr;
  return MallocPChar(szBuf);
}

char* DateTimeNow() {
  time_t tNow = std::time(nullptr);
  struct tm stLocal;
  // localtime_r fills this local struct rather than a shared static one, so concurrent callers do
  // not overwrite each other's time.
  if (localtime_r(&tNow, &stLocal) == nullptr) return nullptr;
  return DateTime(&stLocal);
}

namespace {

/* Room for one more character and the terminator, growing the buffer by 7
 * when it is full. False when memory runs out: the text read so far is then
 * terminated where it stands. */
bool MakeRoom(char*& psz, size_t nLen, size_t& nCap) {
  // One byte is kept for the new character and one for the terminator. Starting from 8, the eighth
  // character (nLen 7) triggers the first growth to 15.
  if (nLen + 1 < nCap) return true;
  char* pszNew = static_cast<char*>(std::realloc(psz, nCap + 7));
  if (pszNew == nullptr) {
    // realloc leaves the old block valid on failure, so the partial text is terminated and handed
    // back; nLen is below nCap here.
    psz[nLen] = '\0';
    return false;
  }
  psz = pszNew;
  nCap += 7;
  return true;
}

}  // namespace

char* ReadString(FILE* stream) {
  FH_ASSERT(stream != nullptr);
  size_t nCap = 8;
  char* psz = static_cast<char*>(std::malloc(nCap));
  if (psz == nullptr) return nullptr;
  size_t nLen = 0;
  int c;
  while ((c = std::fgetc(stream)) != EOF) {
    // A line cut short by a failed growth is returned without its line feed.
    if (!MakeRoom(psz, nLen, nCap)) return psz;
    psz[nLen++] = static_cast<char>(c);
    // The line feed stays in the result; GetINI strips it.
    if (c == '\n') {
      psz[nLen] = '\0';
      return psz;
    }
  }
  // End of file with nothing read means no further line: null, which ends GetINI's loop.
  if (nLen == 0) {
    std::free(psz);
    return nullptr;
  }
  // A last line without a line feed gets one, so returned lines end alike.
  if (!MakeRoom(psz, nLen, nCap)) return psz;
  psz[nLen++] = '\n';
  psz[nLen] = '\0';
  return psz;
}

namespace {

// Trimmed, upper-cased copy used to compare keys and section names.
char* NormalName(const char* s) { return DoUpperCase(Trim(s)); }

bool NamesMatch(const char* a, const char* pszNormal) {
  char* psz = NormalName(a);
  // A null from NormalName, for example when memory runs out, counts as no match.
  bool bMatch = psz != nullptr && std::strcmp(psz, pszNormal) == 0;
  std::free(psz);
  return bMatch;
}

}  // namespace

char* GetINI(const char* filename, const char* section, const char* key) {
  if (filename == nullptr || key == nullptr) return nullptr;
  FILE* pFile = std::fopen(filename, "r");
  if (pFile == nullptr) return nullptr;
  char* pszKey = NormalName(key);
  // A null or empty section means the key is matched from the first line on, ignoring section
  // headers.
  char* pszSection = (section != nullptr && *section != '\0') ? NormalName(section) : nullptr;
  bool bInSection = pszSection == nullptr;
  char* pszResult = nullptr;
  char* pszLine;
  // Stops at the first match, at end of file, or at once when the key could not be normalised.
  while (pszKey != nullptr && pszResult == nullptr && (pszLine = ReadString(pFile)) != nullptr) {
    // Removes CR and LF anywhere in the line, so files with CRLF endings match too.
    DoTrimEmbeddedChars("\r\n", pszLine);
    char* pszTrimmed = Trim(pszLine);
    size_t nLen = pszTrimmed != nullptr ? std::strlen(pszTrimmed) : 0;
    if (nLen >= 2 && pszTrimmed[0] == '[' && pszTrimmed[nLen - 1] == ']') {
      if (pszSection != nullptr) {
        // The closing bracket is cut in place so the name runs from index 1: " [ main ] " trims to
        // "[ main ]", leaves " main " and normalises to "MAIN".
        pszTrimmed[nLen - 1] = '\0';
        // Each later header sets this again, so a section ends at the next header.
        bInSection = NamesMatch(pszTrimmed + 1, pszSection);
      }
    } else if (bInSection) {
      // Only the key side is normalised through NamesMatch; the value from RightOf is not trimmed
      // here.
      char* pszLeft = LeftOf('=', pszLine);
      if (pszLeft != nullptr && NamesMatch(pszLeft, pszKey)) pszResult = RightOf('=', pszLine);
      std::free(pszLeft);
    }
    std::free(pszTrimmed);
    std::free(pszLine);
  }
  std::free(pszKey);
  std::free(pszSection);
  std::fclose(pFile);
  return pszResult;
}
