/*
 * Whole-file reads and crash-safe whole-file writes.
 */
#include "discfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

int WriteFileAtomic(const char *pszPath, const std::string &strData, mode_t nMode, const char *pszTemp) {
  const std::string strTemp = pszTemp ? std::string(pszTemp) : std::string(pszPath) + ".tmp";
  const int nFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (nFd < 0)
    return -1;
  bool bOk = fchmod(nFd, nMode) == 0;
  size_t nDone = 0;
  while (bOk && nDone < strData.size()) {
    const ssize_t n = write(nFd, strData.data() + nDone, strData.size() - nDone);
    if (n < 0 && errno == EINTR)
      continue;
    bOk = n > 0;
    if (bOk)
      nDone += static_cast<size_t>(n);
  }
  bOk = bOk && fsync(nFd) == 0;
  int nErr = errno;
  if (close(nFd) != 0 && bOk) {
    bOk = false;
    nErr = errno;
  }
  if (bOk && rename(strTemp.c_str(), pszPath) == 0)
    return 0;
  if (bOk)
    nErr = errno;
  unlink(strTemp.c_str());
  errno = nErr;
  return -1;
}

int CopyFileAtomic(const char *pszFrom, const char *pszTo) {
  std::string strData;
  struct stat st;
  if (stat(pszFrom, &st) != 0 || !ReadWholeFile(pszFrom, &strData))
    return -1;
  return WriteFileAtomic(pszTo, strData, st.st_mode & 07777);
}
