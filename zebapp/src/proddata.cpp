/*
 * Reads and writes the one-line product data file. GetProdDataFromFile parses the line into a
 * tstProdData, and WriteProdDataToFile formats the same fields back in the same order.
 * WriteProductData chains the two to copy a given file's record to PRODDATA_FILE. ZEBTypeOfCode
 * and ProdDataKeepFactoryFile judge a record by its type code and by the prefix of its product
 * number.
 */
#include "proddata.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "atomicfile.h"

int GetProdDataFromFile(const char *pszPath, tstProdData *pstData) {
  // Cleared first, so any failure leaves a zeroed record.
  std::memset(pstData, 0, sizeof *pstData);
  FILE *pstFile = std::fopen(pszPath, "r");
  if (pstFile == nullptr) {
    std::perror("WriteProductData fopen");
    return -1;
  }
  char szLine[256] = {};
  // An empty file gives an empty line, which then fails the item count.
  if (std::fgets(szLine, sizeof szLine, pstFile) == nullptr)
    szLine[0] = '\0';
  std::fclose(pstFile);
  int an[8] = {};
  tstProdData stRead{};
  // The widths leave room for the terminator in the 17-, 9- and 17-byte fields. A complete line
  // such as "A B C 5.0.0.1.0.0.0.0 D" gives 12 items.
  int nItems = std::sscanf(szLine, "%16s %8s %16s %i.%i.%i.%i.%i.%i.%i.%i %16s", stRead.szProdNr, stRead.szArtNr,
                           stRead.szHWVer, &an[0], &an[1], &an[2], &an[3], &an[4], &an[5], &an[6], &an[7],
                           stRead.szFifth);
  if (nItems != 12) {
    std::perror("WriteProductData sscanf");
    // sscanf returns EOF, which is negative, for an empty line; it is printed as 0.
    std::printf("%i\n", nItems < 0 ? 0 : nItems);
    return -1;
  }
  // Each code part is narrowed to a byte, so 300 becomes 44.
  for (int n = 0; n < 8; ++n)
    stRead.abyHWCode[n] = static_cast<uint8_t>(an[n]);
  *pstData = stRead;
  return 0;
}

namespace {

// Callback for WriteFileAtomicOpts; the context is the record, and the result is true when fprintf
// succeeded.
bool WriteProdDataLine(FILE *pstFile, void *pCtx) {
  const tstProdData *pstData = static_cast<const tstProdData *>(pCtx);
  const uint8_t *pby = pstData->abyHWCode;
  return std::fprintf(pstFile, "%s %s %s %i.%i.%i.%i.%i.%i.%i.%i %s\n", pstData->szProdNr, pstData->szArtNr,
                      pstData->szHWVer, pby[0], pby[1], pby[2], pby[3], pby[4], pby[5], pby[6], pby[7],
                      pstData->szFifth) >= 0;
}

} // namespace

int WriteProdDataToFile(const char *pszPath, const tstProdData *pstData) {
  // Replaced whole: a crash leaves the old or the new file, never a half one;
  // a link at the path (in /ram) is replaced, not followed.
  if (WriteFileAtomicOpts(pszPath, 0644, AF_FORCE_MODE | AF_REPLACE_LINK, WriteProdDataLine,
                          const_cast<tstProdData *>(pstData)) != 0) {
    std::perror("WriteProdDataToFile");
    return -1;
  }
  return 0;
}

int WriteProductData(const char *pszPath) {
  tstProdData stData;
  if (GetProdDataFromFile(pszPath, &stData) != 0)
    return -1;
  return WriteProdDataToFile(PRODDATA_FILE, &stData);
}

unsigned char ZEBTypeOfCode(const uint8_t *pbyHWCode) {
  return std::memcmp(pbyHWCode, ZEB_IT_TYPE_CODE1, 4) == 0 ? ZEB_TYPE_ZEB_IT : ZEB_TYPE_ZEB;
}

bool ProdDataKeepFactoryFile(const tstProdData *pstData) {
  return std::strncmp(pstData->szProdNr, PRODDATA_KEEP_PREFIX, std::strlen(PRODDATA_KEEP_PREFIX)) == 0;
}
