/*
 * Whole-file reads and crash-safe whole-file writes.
 */
#include "discfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "atomicfile.h"

bool ReadWholeFile(const char *pszPath, std::string *pstrOut) {
  pstrOut->clear();
  const int nFd = open(pszPath, O_RDONLY | O_CLOEXEC);
  if (nFd < 0)
    return false;
  char aby[4096];
  ssize_t n;
  while ((n = read(nFd, aby, sizeof(aby))) > 0)
    pstrOut->append(aby, static_cast<size_t>(n));
  const int nErr = errno;
  close(nFd);
  errno = nErr;
  return n == 0;
}

int WriteFileAtomic(const char *pszPath, const std::string &strData, mode_t nMode) {
  /* A link at the path is replaced, not followed: some targets (the shell
   * users' copies) lie in folders that others can write. */
  return WriteFileAtomicBufferOpts(pszPath, strData.data(), strData.size(), nMode, AF_FORCE_MODE | AF_REPLACE_LINK);
}

int CopyFileAtomic(const char *pszFrom, const char *pszTo) {
  std::string strData;
  struct stat st;
  if (stat(pszFrom, &st) != 0 || !ReadWholeFile(pszFrom, &strData))
    return -1;
  return WriteFileAtomic(pszTo, strData, st.st_mode & 07777);
}
