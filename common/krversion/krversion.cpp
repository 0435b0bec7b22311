#include "krversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t ELF32_EHDR_SIZE = 52;
constexpr size_t ELF32_SHDR_SIZE = 40;
constexpr size_t AR_HDR_SIZE = 60;
constexpr size_t RAW_WINDOW = 65536;
constexpr size_t READ_CHUNK = 65536;

/* One section header as far as the search needs it. */
struct tstSection {
  uint32_t lName;
  uint32_t lOffset;
  uint32_t lSize;
};

/* What the parse of one object found. */
struct tstObject {
  long lStart = 0;                  /* file position of the object (member data in an archive) */
  std::vector<tstSection> astSections;
  std::vector<char> acNames;        /* section-name table; empty = names unknown */
};

bool ReadAt(FILE *pstFile, long lPos, void *pvDest, size_t nLen) {
  if (lPos < 0 || std::fseek(pstFile, lPos, SEEK_SET) != 0)
    return false;
  return std::fread(pvDest, 1, nLen, pstFile) == nLen;
}

/* Reads nLen bytes at lPos into the vector in chunks, so that a length that
 * the file does not hold costs no more memory than the file has. */
bool ReadAtGrowing(FILE *pstFile, long lPos, uint64_t lLen, std::vector<char> &acDest) {
  acDest.clear();
  if (lPos < 0 || std::fseek(pstFile, lPos, SEEK_SET) != 0)
    return false;
  while (acDest.size() < lLen) {
    size_t nWant = static_cast<size_t>(std::min<uint64_t>(READ_CHUNK, lLen - acDest.size()));
    size_t nOld = acDest.size();
    acDest.resize(nOld + nWant);
    if (std::fread(acDest.data() + nOld, 1, nWant, pstFile) != nWant)
      return false;
  }
  return true;
}

struct tstEndian {
  bool bBig;
  uint16_t W(const unsigned char *p) const {
    return bBig ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t L(const unsigned char *p) const {
    return bBig ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }
};

/* Parses a 32-bit ELF object starting at lStart. False when it is not one or
 * cannot be read. */
bool ParseObject(FILE *pstFile, long lStart, tstObject &stObj) {
  stObj = tstObject{};
  stObj.lStart = lStart;
  unsigned char abyHdr[ELF32_EHDR_SIZE];
  if (!ReadAt(pstFile, lStart, abyHdr, 16))
    return false;
  if (abyHdr[0] != 0x7F || abyHdr[1] != 'E' || abyHdr[2] != 'L' || abyHdr[3] != 'F')
    return false;
  if (abyHdr[4] == 2) // 64-bit objects are searched byte by byte
    return false;
  tstEndian stE{abyHdr[5] == 2};
  if (std::fread(abyHdr + 16, 1, ELF32_EHDR_SIZE - 16, pstFile) != ELF32_EHDR_SIZE - 16)
    return false;
  uint32_t lShOff = stE.L(abyHdr + 32);
  uint32_t lEntSize = stE.W(abyHdr + 46);
  uint32_t lCount = stE.W(abyHdr + 48);
  uint32_t lStrIdx = stE.W(abyHdr + 50);
  if (lShOff == 0)
    return true; // no section table: nothing to find
  if (lEntSize < ELF32_SHDR_SIZE)
    return false;
  if (lCount == 0) {
    // Extended numbering: the count is the size field of the first entry.
    unsigned char abySh[ELF32_SHDR_SIZE];
    if (!ReadAt(pstFile, lStart + static_cast<long>(lShOff), abySh, sizeof abySh))
      return false;
    lCount = stE.L(abySh + 20);
    if (lCount == 0)
      return true;
  }
  std::vector<char> acTable;
  if (!ReadAtGrowing(pstFile, lStart + static_cast<long>(lShOff), uint64_t{lCount} * lEntSize, acTable))
    return false;
  stObj.astSections.reserve(lCount);
  for (uint32_t l = 0; l < lCount; ++l) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(acTable.data()) + size_t{l} * lEntSize;
    stObj.astSections.push_back({stE.L(p), stE.L(p + 16), stE.L(p + 20)});
  }
  if (lStrIdx < lCount && stObj.astSections[lStrIdx].lSize != 0) {
    const tstSection &stStr = stObj.astSections[lStrIdx];
    if (!ReadAtGrowing(pstFile, lStart + static_cast<long>(stStr.lOffset), stStr.lSize, stObj.acNames))
      return false;
  }
  return true;
}

bool SectionNameIs(const tstObject &stObj, uint32_t lName, const char *pszName) {
  size_t nLen = std::strlen(pszName) + 1; // with the NUL
  if (stObj.acNames.empty() || lName >= stObj.acNames.size() || stObj.acNames.size() - lName < nLen)
    return false;
  return std::memcmp(stObj.acNames.data() + lName, pszName, nLen) == 0;
}

int FindRecord(FILE *pstFile, const tstObject &stObj, void *pvDest, int nIndex) {
  for (const tstSection &st : stObj.astSections) {
    if (!SectionNameIs(stObj, st.lName, KRVERSION_SECTION))
      continue;
    if (st.lSize % KRVERSION_SIZE != 0 || nIndex < 0 || static_cast<uint32_t>(nIndex) >= st.lSize / KRVERSION_SIZE)
      return 0;
    long lPos = stObj.lStart + static_cast<long>(st.lOffset) + static_cast<long>(KRVERSION_SIZE) * nIndex;
    return ReadAt(pstFile, lPos, pvDest, KRVERSION_SIZE) ? 1 : 0;
  }
  return 0;
}

/* The decimal number of an archive header field, or -1 when it is none. */
long ArNumber(const char *pcField, size_t nLen) {
  long l = -1;
  for (size_t n = 0; n < nLen; ++n) {
    char c = pcField[n];
    if (c == ' ' && l >= 0)
      break;
    if (c == ' ')
      continue;
    if (c < '0' || c > '9')
      return -1;
    l = (l < 0 ? 0 : l) * 10 + (c - '0');
    if (l > 0x7FFFFFFFL)
      return -1;
  }
  return l;
}

enum teArHdr { AR_HDR_OK, AR_HDR_EOF, AR_HDR_PARTIAL };

teArHdr ReadArHeader(FILE *pstFile, long lPos, char (&acHdr)[AR_HDR_SIZE], long &lSize) {
  if (std::fseek(pstFile, lPos, SEEK_SET) != 0)
    return AR_HDR_PARTIAL;
  size_t n = std::fread(acHdr, 1, AR_HDR_SIZE, pstFile);
  if (n == 0)
    return AR_HDR_EOF;
  if (n != AR_HDR_SIZE)
    return AR_HDR_PARTIAL;
  lSize = ArNumber(acHdr + 48, 10);
  return lSize < 0 ? AR_HDR_PARTIAL : AR_HDR_OK;
}

long NextMember(long lDataStart, long lSize) { return lDataStart + lSize + (lSize & 1); }

/* Walks an archive and leaves its last member's parse in stLast. False when
 * the walk fails; bAnyMember tells whether there was a member. */
bool WalkArchive(FILE *pstFile, tstObject &stLast, bool &bAnyMember) {
  bAnyMember = false;
  char acHdr[AR_HDR_SIZE];
  long lSize = 0;
  long lPos = 8;
  teArHdr eHdr = ReadArHeader(pstFile, lPos, acHdr, lSize);
  std::vector<char> acLongNames;
  if (eHdr == AR_HDR_OK && std::memcmp(acHdr, "/               ", 16) == 0) {
    lPos = NextMember(lPos + AR_HDR_SIZE, lSize);
    eHdr = ReadArHeader(pstFile, lPos, acHdr, lSize);
  }
  if (eHdr == AR_HDR_OK && std::memcmp(acHdr, "//              ", 16) == 0) {
    if (!ReadAtGrowing(pstFile, lPos + AR_HDR_SIZE, static_cast<uint64_t>(lSize), acLongNames))
      return false;
    lPos = NextMember(lPos + AR_HDR_SIZE, lSize);
    eHdr = ReadArHeader(pstFile, lPos, acHdr, lSize);
  }
  bool bFailed = false;
  while (eHdr == AR_HDR_OK) {
    bool bNamed = false;
    if (acHdr[0] == '/' && acHdr[1] >= '0' && acHdr[1] <= '9') {
      long lOfs = ArNumber(acHdr + 1, 15);
      if (lOfs < 0 || static_cast<size_t>(lOfs) >= acLongNames.size())
        return false;
      for (size_t n = static_cast<size_t>(lOfs); n < acLongNames.size() && acLongNames[n] != '\n'; ++n)
        if (acLongNames[n] == '/') {
          bNamed = true;
          break;
        }
    } else {
      bNamed = std::memchr(acHdr, '/', 16) != nullptr;
    }
    if (!bNamed)
      return false;
    bAnyMember = true;
    if (!ParseObject(pstFile, lPos + AR_HDR_SIZE, stLast))
      bFailed = true;
    lPos = NextMember(lPos + AR_HDR_SIZE, lSize);
    eHdr = ReadArHeader(pstFile, lPos, acHdr, lSize);
  }
  return eHdr == AR_HDR_EOF && !bFailed;
}

/* Looks for the magic anywhere in the file with one 64 KiB window; a record
 * that straddles two windows is found through the carried 256 bytes. */
int RawSearch(FILE *pstFile, void *pvDest) {
  if (std::fseek(pstFile, 0, SEEK_SET) != 0)
    return 0;
  std::vector<unsigned char> abyWin(RAW_WINDOW);
  size_t nHave = std::fread(abyWin.data(), 1, RAW_WINDOW, pstFile);
  if (nHave < KRVERSION_SIZE)
    return 0;
  // The magic is compared in two halves so that this program's own copy of it
  // is not a match when the search runs over the program file itself.
  static const char acMagic1[] = "Dervanta";
  static const char acMagic2[] = "Version";
  for (;;) {
    for (size_t n = 0; n + KRVERSION_SIZE <= nHave; ++n) {
      if (abyWin[n] == 'D' && std::memcmp(abyWin.data() + n, acMagic1, 8) == 0 &&
          std::memcmp(abyWin.data() + n + 8, acMagic2, 8) == 0) {
        std::memcpy(pvDest, abyWin.data() + n, KRVERSION_SIZE);
        return 1;
      }
    }
    std::memmove(abyWin.data(), abyWin.data() + nHave - KRVERSION_SIZE, KRVERSION_SIZE);
    size_t nNew = std::fread(abyWin.data() + KRVERSION_SIZE, 1, RAW_WINDOW - KRVERSION_SIZE, pstFile);
    if (nNew == 0)
      return 0;
    nHave = KRVERSION_SIZE + nNew;
  }
}

} // namespace

extern "C" int read_krversion(FILE *pstFile, void *pvDest, int nIndex) {
  if (pvDest == nullptr || pstFile == nullptr)
    return 0;
  char acStart[8];
  if (!ReadAt(pstFile, 0, acStart, sizeof acStart))
    return 0;
  tstObject stObj;
  bool bParsed;
  bool bAnyMember = true;
  if (std::memcmp(acStart, "!<arch>\n", 8) == 0)
    bParsed = WalkArchive(pstFile, stObj, bAnyMember);
  else
    bParsed = ParseObject(pstFile, 0, stObj);
  if (!bParsed)
    return RawSearch(pstFile, pvDest);
  if (!bAnyMember)
    return 0;
  return FindRecord(pstFile, stObj, pvDest, nIndex);
}
