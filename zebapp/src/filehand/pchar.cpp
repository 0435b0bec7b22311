/*
 * Gives C-string helpers in two forms. "Do" functions change the buffer in place and return it.
 * The others work on a malloc'd copy, which the caller releases with free. A null string generally
 * passes through as null. Searches return -1 when nothing is found. Case mapping covers ASCII
 * letters plus the bytes listed in the capitals table, which differ from their lower-case forms by
 * 0x20.
 */
#include "filehand/pchar.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "filehand/fhassert.h"

// Byte values that DoLowerCase raises by 0x20 and that DoUpperCase recognises after lowering a
// byte by 0x20.
const unsigned char g_abyLatin1Capitals[] = {
    0xC0, 0xC1, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCB, 0xCC, 0xCD,
    0xCE, 0xCF, 0xD1, 0xD2, 0xD3, 0xD5, 0xD6, 0xD9, 0xDA, 0xDC, 0xDD};
// sizeof works as a count because every element is one byte.
const int g_nLatin1CapitalCount = sizeof(g_abyLatin1Capitals);

const char* const g_pszTrimBlanks = " \t\r\n\f";

namespace {

bool IsLatin1Capital(unsigned char by) {
  for (int n = 0; n < g_nLatin1CapitalCount; n++) {
    if (g_abyLatin1Capitals[n] == by) return true;
  }
  return false;
}

// '\0' is excluded because strchr would match the terminator, and the trim loops would then run
// past the end.
bool InSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

char* NewPChar(size_t nLen) {
  // Reserves room for the terminator and sets it. The first nLen bytes are left for the caller to
  // fill.
  char* psz = static_cast<char*>(std::malloc(nLen + 1));
  if (psz != nullptr) psz[nLen] = '\0';
  return psz;
}

}  // namespace

char* MallocPChar(const char* s) {
  if (s == nullptr) return nullptr;
  size_t nLen = std::strlen(s);
  char* psz = NewPChar(nLen);
  if (psz != nullptr) std::memcpy(psz, s, nLen);
  return psz;
}

int IndexOf(char c, const char* s) {
  if (s == nullptr) return -1;
  const char* p = std::strchr(s, c);
  // strchr matches the terminator for '\0', so that case is mapped to -1 explicitly.
  return (p == nullptr || c == '\0') ? -1 : static_cast<int>(p - s);
}

int IndexOfLast(char c, const char* s) {
  if (s == nullptr || c == '\0') return -1;
  const char* p = std::strrchr(s, c);
  return p == nullptr ? -1 : static_cast<int>(p - s);
}

int IndexOfPChar(const char* sub, const char* s) {
  if (sub == nullptr || s == nullptr || *sub == '\0') return -1;
  const char* p = std::strstr(s, sub);
  return p == nullptr ? -1 : static_cast<int>(p - s);
}

bool StartsWith(const char* s, const char* prefix) {
  // A null or empty prefix matches anything, even a null string.
  if (prefix == nullptr || *prefix == '\0') return true;
  if (s == nullptr) return false;
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool EndsWith(const char* s, const char* suffix) {
  if (suffix == nullptr || *suffix == '\0') return true;
  if (s == nullptr) return false;
  size_t nLen = std::strlen(s);
  size_t nSuf = std::strlen(suffix);
  return nSuf <= nLen && std::memcmp(s + nLen - nSuf, suffix, nSuf) == 0;
}

// For example, '=' in "key=val" gives "key". When the character is absent the result is nullptr.
char* LeftOf(char c, const char* s) {
  int n = IndexOf(c, s);
  if (n < 0) return nullptr;
  char* psz = NewPChar(n);
  if (psz != nullptr) std::memcpy(psz, s, n);
  return psz;
}

char* RightOf(char c, const char* s) {
  int n = IndexOf(c, s);
  if (n < 0) return nullptr;
  // For example, '=' in "key=val" gives "val".
  return MallocPChar(s + n + 1);
}

char* Copy(const char* s, int startIndex, int count) {
  FH_ASSERT(startIndex >= 0 && count >= 0);
  if (s == nullptr) return nullptr;
  size_t nLen = std::strlen(s);
  // A start at or past the end gives nullptr, an empty string included. The count is clipped, so
  // Copy("abcdef", 4, 10) gives "ef".
  if (static_cast<size_t>(startIndex) >= nLen) return nullptr;
  size_t nTake = std::min(static_cast<size_t>(count), nLen - startIndex);
  char* psz = NewPChar(nTake);
  if (psz != nullptr) std::memcpy(psz, s + startIndex, nTake);
  return psz;
}

char* DoDelete(char* s, int startIndex, int count) {
  FH_ASSERT(startIndex >= 0 && count >= 0);
  if (s == nullptr) return nullptr;
  size_t nLen = std::strlen(s);
  if (static_cast<size_t>(startIndex) >= nLen) return s;
  size_t nCut = std::min(static_cast<size_t>(count), nLen - startIndex);
  // The move includes the terminator (+1). For example, DoDelete("abcdef", 1, 2) leaves "adef".
  std::memmove(s + startIndex, s + startIndex + nCut, nLen - startIndex - nCut + 1);
  return s;
}

char* Delete(const char* s, int startIndex, int count) {
  FH_ASSERT(startIndex >= 0 && count >= 0);
  char* psz = MallocPChar(s);
  return psz == nullptr ? nullptr : DoDelete(psz, startIndex, count);
}

char* Grab(char* s, int startIndex, int count) {
  char* psz = Copy(s, startIndex, count);
  // Removes the part from s only after the copy succeeded, so on failure s stays intact.
  if (psz != nullptr) DoDelete(s, startIndex, count);
  return psz;
}

char* Concatenated(char* a, char* b) {
  // With one side null, the other pointer itself is returned, not a copy. Otherwise the result is
  // new, and neither input is freed.
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  size_t nA = std::strlen(a);
  size_t nB = std::strlen(b);
  char* psz = NewPChar(nA + nB);
  if (psz == nullptr) return nullptr;
  std::memcpy(psz, a, nA);
  std::memcpy(psz + nA, b, nB);
  return psz;
}

char* ConcatenatedStrings(int stringCount, ...) {
  FH_ASSERT(stringCount >= 0);
  // Null arguments are skipped. A total length of 0 gives nullptr rather than an empty string.
  if (stringCount == 0) return nullptr;
  va_list args;
  va_start(args, stringCount);
  size_t nTotal = 0;
  for (int n = 0; n < stringCount; n++) {
    const char* p = va_arg(args, const char*);
    if (p != nullptr) nTotal += std::strlen(p);
  }
  va_end(args);
  if (nTotal == 0) return nullptr;
  char* psz = NewPChar(nTotal);
  if (psz == nullptr) return nullptr;
  // The first pass consumed the argument list, so it is restarted for the copying pass.
  va_start(args, stringCount);
  size_t nPos = 0;
  for (int n = 0; n < stringCount; n++) {
    const char* p = va_arg(args, const char*);
    if (p == nullptr) continue;
    size_t nLen = std::strlen(p);
    std::memcpy(psz + nPos, p, nLen);
    nPos += nLen;
  }
  va_end(args);
  return psz;
}

char* EnsureEndsWith(const char* s, char c) {
  if (s == nullptr) return nullptr;
  size_t nLen = std::strlen(s);
  // For example, "dir" with '/' gives "dir/", "dir/" gives a plain copy, and "" gives "/".
  if (nLen > 0 && s[nLen - 1] == c) return MallocPChar(s);
  char* psz = NewPChar(nLen + 1);
  if (psz == nullptr) return nullptr;
  std::memcpy(psz, s, nLen);
  psz[nLen] = c;
  return psz;
}

// Left-to-right search with the Boyer-Moore-Horspool skip taken from the text
// character under the last character of the pattern.
char* ReplaceAll(const char* find, const char* replace, const char* s) {
  if (s == nullptr) return nullptr;
  if (find == nullptr || *find == '\0') return MallocPChar(s);
  if (replace == nullptr) replace = "";
  const size_t nFind = std::strlen(find);
  const size_t nRepl = std::strlen(replace);
  const size_t nLen = std::strlen(s);
  size_t anSkip[256];
  for (size_t& n : anSkip) n = nFind;
  // The skip for a byte is its distance from the pattern's last character, using its last place
  // among the first nFind-1 bytes. For "abc" that gives 'a'=2, 'b'=1, and 3 for any other byte.
  for (size_t n = 0; n + 1 < nFind; n++) anSkip[static_cast<unsigned char>(find[n])] = nFind - 1 - n;

  // First pass counts the matches, the second builds the result.
  auto ForEachMatch = [&](auto fnMatch) {
    size_t nPos = 0;
    while (nPos + nFind <= nLen) {
      if (std::memcmp(s + nPos, find, nFind) == 0) {
        fnMatch(nPos);
        // Matches do not overlap: "aaaa" with "aa" gives two matches, and "aaa" only one.
        nPos += nFind;
      } else {
        nPos += anSkip[static_cast<unsigned char>(s[nPos + nFind - 1])];
      }
    }
  };
  size_t nMatches = 0;
  ForEachMatch([&](size_t) { nMatches++; });
  // The exact result length comes from the first pass; for example, "xabx" with "ab"->"YYY" gives
  // 4-2+3=5.
  char* psz = NewPChar(nLen - nMatches * nFind + nMatches * nRepl);
  if (psz == nullptr) return nullptr;
  size_t nIn = 0;
  size_t nOut = 0;
  ForEachMatch([&](size_t nAt) {
    std::memcpy(psz + nOut, s + nIn, nAt - nIn);
    nOut += nAt - nIn;
    std::memcpy(psz + nOut, replace, nRepl);
    nOut += nRepl;
    nIn = nAt + nFind;
  });
  // Copies the tail after the last match; the terminator was already set by NewPChar.
  std::memcpy(psz + nOut, s + nIn, nLen - nIn);
  return psz;
}

char* DoTrimLeadingChars(const char* set, char* s) {
  if (s == nullptr || set == nullptr) return s;
  size_t n = 0;
  while (InSet(set, s[n])) n++;
  // Counts the leading set characters first, then shifts the rest once, terminator included.
  if (n > 0) std::memmove(s, s + n, std::strlen(s + n) + 1);
  return s;
}

char* DoTrimTrailingChars(const char* set, char* s) {
  if (s == nullptr || set == nullptr) return s;
  size_t nLen = std::strlen(s);
  while (nLen > 0 && InSet(set, s[nLen - 1])) s[--nLen] = '\0';
  return s;
}

char* DoTrimChars(const char* set, char* s) {
  // Trailing characters are cut first, so the leading memmove shifts fewer bytes.
  return DoTrimLeadingChars(set, DoTrimTrailingChars(set, s));
}

char* DoTrimEmbeddedChars(const char* set, char* s) {
  if (s == nullptr || set == nullptr) return s;
  char* pOut = s;
  // Drops every character of the set wherever it stands, compacting the string in place.
  for (char* pIn = s; *pIn != '\0'; pIn++) {
    if (!InSet(set, *pIn)) *pOut++ = *pIn;
  }
  *pOut = '\0';
  return s;
}

char* DoTrim(char* s) { return DoTrimChars(g_pszTrimBlanks, s); }

// Each wrapper copies and then modifies the copy. A null input stays null, because the Do
// functions return null unchanged.
char* Trim(const char* s) { return DoTrim(MallocPChar(s)); }
char* TrimChars(const char* set, const char* s) { return DoTrimChars(set, MallocPChar(s)); }
char* TrimLeadingChars(const char* set, const char* s) { return DoTrimLeadingChars(set, MallocPChar(s)); }
char* TrimTrailingChars(const char* set, const char* s) { return DoTrimTrailingChars(set, MallocPChar(s)); }
char* TrimEmbeddedChars(const char* set, const char* s) { return DoTrimEmbeddedChars(set, MallocPChar(s)); }

char* DoLowerCase(char* s) {
  if (s == nullptr) return nullptr;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(s); *p != 0; p++) {
    // Bytes are read as unsigned so values above 0x7F compare correctly with the table.
    if ((*p >= 'A' && *p <= 'Z') || IsLatin1Capital(*p)) *p = static_cast<unsigned char>(*p + 0x20);
  }
  return s;
}

char* DoUpperCase(char* s) {
  if (s == nullptr) return nullptr;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(s); *p != 0; p++) {
    // A byte of 0xE0 or more is raised to upper case only when its upper-case form is in the
    // table, mirroring DoLowerCase.
    if ((*p >= 'a' && *p <= 'z') || (*p >= 0xE0 && IsLatin1Capital(static_cast<unsigned char>(*p - 0x20)))) {
      *p = static_cast<unsigned char>(*p - 0x20);
    }
  }
  return s;
}

char* LowerCase(const char* s) { return DoLowerCase(MallocPChar(s)); }
char* UpperCase(const char* s) { return DoUpperCase(MallocPChar(s)); }
