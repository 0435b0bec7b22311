/*
 * Collects a generated file's text in an in-memory stream and writes it to the final path only at
 * commit, through the atomic writer; abort drops the text. A tstGenFile is opened, written through
 * pstFile, then either committed or aborted, and both leave pstFile null. Two text checks test
 * values before they go into such a file.
 */
#include "genfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "atomicfile.h"

int GenFileOpen(tstGenFile *pstGen, const char *pszPath) {
  std::memset(pstGen, 0, sizeof(*pstGen));
  if (std::strlen(pszPath) >= sizeof(pstGen->szPath)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(pstGen->szPath, pszPath);
  pstGen->pstFile = open_memstream(&pstGen->pszContent, &pstGen->nContentLen);
  return pstGen->pstFile != nullptr ? 0 : -1;
}

int GenFileCommit(tstGenFile *pstGen, mode_t nMode) {
  if (pstGen->pstFile == nullptr) {
    errno = EBADF;
    return -1;
  }
  FILE *pstFile = pstGen->pstFile;
  // pstFile is cleared first, so a second commit fails with EBADF and a later abort does nothing.
  pstGen->pstFile = nullptr;
  // The error flag is read before fclose; fclose also sets pszContent and nContentLen to the final
  // text.
  const bool bWritten = !std::ferror(pstFile);
  const bool bClosed = std::fclose(pstFile) == 0;
  int nRet = -1;
  if (bWritten && bClosed)
    nRet = WriteFileAtomicMode(pstGen->szPath, pstGen->pszContent, pstGen->nContentLen, nMode);
  else
    errno = EIO;
  // The errno of the write, or EIO, is kept across free.
  const int nErr = errno;
  std::free(pstGen->pszContent);
  pstGen->pszContent = nullptr;
  errno = nErr;
  return nRet;
}

void GenFileAbort(tstGenFile *pstGen) {
  if (pstGen->pstFile == nullptr)
    return;
  std::fclose(pstGen->pstFile);
  pstGen->pstFile = nullptr;
  std::free(pstGen->pszContent);
  pstGen->pszContent = nullptr;
}

bool GenTextHasControlChar(const char *pszText) {
  // Bytes are read unsigned, so bytes from 0x80 up are not counted as control characters.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pszText); *p != 0; ++p)
    if (*p < ' ' || *p == 0x7F)
      return true;
  return false;
}

bool GenTextOnlyChars(const char *pszText, const char *pszAllowed) {
  return pszText[std::strspn(pszText, pszAllowed)] == '\0';
}
