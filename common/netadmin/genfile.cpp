#include "genfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>

int GenFileOpen(tstGenFile *pstGen, const char *pszPath) {
  std::memset(pstGen, 0, sizeof(*pstGen));
  // A file that is a symbolic link (resolv.conf often is) is replaced where
  // the link points, and the link stays.
  char szResolved[PATH_MAX];
  struct stat stInfo;
  if (lstat(pszPath, &stInfo) == 0 && S_ISLNK(stInfo.st_mode) && realpath(pszPath, szResolved) != nullptr)
    pszPath = szResolved;
  if (std::strlen(pszPath) >= sizeof(pstGen->szPath)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(pstGen->szPath, pszPath);
  std::snprintf(pstGen->szTemp, sizeof(pstGen->szTemp), "%s.XXXXXX", pstGen->szPath);
  int nFd = mkostemp(pstGen->szTemp, O_CLOEXEC);
  if (nFd < 0)
    return -1;
  pstGen->pstFile = fdopen(nFd, "w");
  if (pstGen->pstFile == nullptr) {
    int nErr = errno;
    close(nFd);
    unlink(pstGen->szTemp);
    errno = nErr;
    return -1;
  }
  return 0;
}

int GenFileCommit(tstGenFile *pstGen, mode_t nMode) {
  if (pstGen->pstFile == nullptr) {
    errno = EBADF;
    return -1;
  }
  FILE *pstFile = pstGen->pstFile;
  pstGen->pstFile = nullptr;
  bool bOk = std::fflush(pstFile) == 0 && !std::ferror(pstFile);
  bOk = bOk && fchmod(fileno(pstFile), nMode) == 0;
  bOk = bOk && fsync(fileno(pstFile)) == 0;
  int nErr = errno;
  if (std::fclose(pstFile) != 0 && bOk) {
    bOk = false;
    nErr = errno;
  }
  if (bOk && rename(pstGen->szTemp, pstGen->szPath) == 0)
    return 0;
  if (bOk)
    nErr = errno;
  unlink(pstGen->szTemp);
  errno = nErr;
  return -1;
}

void GenFileAbort(tstGenFile *pstGen) {
  if (pstGen->pstFile == nullptr)
    return;
  std::fclose(pstGen->pstFile);
  pstGen->pstFile = nullptr;
  unlink(pstGen->szTemp);
}

bool GenTextHasControlChar(const char *pszText) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pszText); *p != 0; ++p)
    if (*p < ' ' || *p == 0x7F)
      return true;
  return false;
}

bool GenTextOnlyChars(const char *pszText, const char *pszAllowed) {
  return pszText[std::strspn(pszText, pszAllowed)] == '\0';
}
