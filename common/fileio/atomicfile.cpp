/*
 * Replaces a file's contents through a temporary file: a caller's writer function fills a file
 * beside the target, which is flushed, fsynced and renamed over the target, and then the directory
 * is fsynced. By default the target is the end of any symlink chain, so the link remains and the
 * file it points to is replaced; AF_REPLACE_LINK renames over the given path itself. Unless
 * AF_FORCE_MODE is set, the owner and permissions of an existing regular file pass to the new one.
 * Every public writer goes through WriteAtomic.
 */
#include "atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string FinalTarget(const char *pszPath) {
  std::string strPath = pszPath;
  // At most 16 links are followed. A loop or a deeper chain stops at the path reached so far, and
  // a missing path or one that is not a link is returned as it is.
  for (int nHops = 0; nHops < 16; nHops++) {
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char szTarget[4096];
    ssize_t nLen = readlink(strPath.c_str(), szTarget, sizeof(szTarget) - 1);
    if (nLen <= 0) break;
    szTarget[nLen] = '\0';
    if (szTarget[0] == '/') {
      strPath = szTarget;
    } else {
      size_t nSlash = strPath.rfind('/');
      // A relative link target is resolved against the link's own directory, so /etc/a pointing to
      // b gives /etc/b.
      strPath = (nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1)) + szTarget;
    }
  }
  return strPath;
}

// A temporary file beside strTarget with a random name; never an existing
// file and never through a link.
int CreateTemp(const std::string &strTarget, std::string &strTemp) {
  const size_t nSlash = strTarget.rfind('/');
  const std::string strDir = nSlash == std::string::npos ? std::string() : strTarget.substr(0, nSlash + 1);
  const std::string strBase = nSlash == std::string::npos ? strTarget : strTarget.substr(nSlash + 1);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int nTry = 0; nTry < 16; nTry++) {
    char szSuffix[24];
    std::snprintf(szSuffix, sizeof(szSuffix), ".%016llx", static_cast<unsigned long long>(rng()));
    strTemp = strDir + "." + strBase + szSuffix;
    int nFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL with O_NOFOLLOW fails on any existing name, so only a name clash (EEXIST) tries
    // again; any other error returns at once with errno set.
    if (nFd >= 0 || errno != EEXIST) return nFd;
  }
  return -1;
}

void SyncDir(const std::string &strTarget) {
  const size_t nSlash = strTarget.rfind('/');
  // A bare file name means the current directory.
  const std::string strDir = nSlash == std::string::npos ? std::string(".") : strTarget.substr(0, nSlash + 1);
  int nDirFd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (nDirFd >= 0) {
    // fsync of the directory makes the rename itself durable; its errors are not reported.
    fsync(nDirFd);
    close(nDirFd);
  }
}

}  // namespace

void ResolveFinalTarget(const char *pszPath, char *pszOut, size_t nOut) {
  if (nOut == 0) return;
  // A result longer than nOut is truncated by snprintf and still ends in a NUL.
  std::snprintf(pszOut, nOut, "%s", FinalTarget(pszPath).c_str());
}

namespace {

int WriteAtomic(const char *pszPath, mode_t nMode, unsigned nOpts, bool (*pfnWrite)(FILE *pFile, void *pCtx),
                void *pCtx) {
  const bool bForceMode = (nOpts & AF_FORCE_MODE) != 0;
  if (pszPath == nullptr || *pszPath == '\0' || pfnWrite == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const std::string strTarget = (nOpts & AF_REPLACE_LINK) != 0 ? std::string(pszPath) : FinalTarget(pszPath);
  std::string strTemp;
  int nFd = CreateTemp(strTarget, strTemp);
  if (nFd < 0) return -1;
  struct stat stOld;
  // lstat on strTarget means that with AF_REPLACE_LINK a symlink is not a regular file, so nMode
  // is used.
  if (!bForceMode && lstat(strTarget.c_str(), &stOld) == 0 && S_ISREG(stOld.st_mode)) {
    // Keep owner and permissions of the file being replaced; an
    // unprivileged caller keeps its own ownership.
    if (fchown(nFd, stOld.st_uid, stOld.st_gid) != 0) {
    }
    fchmod(nFd, stOld.st_mode & 07777);
  } else {
    fchmod(nFd, nMode & 07777);
  }
  FILE *pFile = fdopen(nFd, "w");
  if (pFile == nullptr) {
    int nErr = errno;
    close(nFd);
    unlink(strTemp.c_str());
    errno = nErr;
    return -1;
  }
  bool bOk = pfnWrite(pFile, pCtx);
  // The first error wins: a writer failure's errno is kept over later flush or close errors, and
  // EIO is used when the writer set none.
  int nErr = bOk ? 0 : (errno != 0 ? errno : EIO);
  if (std::fflush(pFile) != 0 || fsync(fileno(pFile)) != 0) {
    if (bOk) nErr = errno;
    bOk = false;
  }
  if (std::fclose(pFile) != 0) {
    if (bOk) nErr = errno;
    bOk = false;
  }
  // Renaming only after a successful close means a partial file never replaces the target.
  if (bOk && rename(strTemp.c_str(), strTarget.c_str()) != 0) {
    nErr = errno;
    bOk = false;
  }
  if (!bOk) {
    // On any failure the temporary file is removed and the target is left untouched.
    unlink(strTemp.c_str());
    errno = nErr;
    return -1;
  }
  SyncDir(strTarget);
  return 0;
}

}  // namespace

int WriteFileAtomicStream(const char *pszPath, mode_t nMode, bool (*pfnWrite)(FILE *pFile, void *pCtx),
                          void *pCtx) {
  return WriteAtomic(pszPath, nMode, 0, pfnWrite, pCtx);
}

int WriteFileAtomicOpts(const char *pszPath, mode_t nMode, unsigned nOpts, bool (*pfnWrite)(FILE *pFile, void *pCtx),
                        void *pCtx) {
  return WriteAtomic(pszPath, nMode, nOpts, pfnWrite, pCtx);
}

namespace {
struct BufferCtx {
  const void *pData;
  size_t nLen;
};
bool WriteBuffer(FILE *pFile, void *pCtx) {
  const BufferCtx *pstBuf = static_cast<const BufferCtx *>(pCtx);
  // An empty buffer writes nothing and succeeds, which produces an empty file.
  return pstBuf->nLen == 0 || std::fwrite(pstBuf->pData, 1, pstBuf->nLen, pFile) == pstBuf->nLen;
}
}  // namespace

int WriteFileAtomic(const char *pszPath, const void *pData, size_t nLen, mode_t nMode) {
  BufferCtx stBuf{pData, nLen};
  return WriteAtomic(pszPath, nMode, 0, WriteBuffer, &stBuf);
}

int WriteFileAtomicMode(const char *pszPath, const void *pData, size_t nLen, mode_t nMode) {
  BufferCtx stBuf{pData, nLen};
  return WriteAtomic(pszPath, nMode, AF_FORCE_MODE, WriteBuffer, &stBuf);
}

int WriteFileAtomicStreamMode(const char *pszPath, mode_t nMode, bool (*pfnWrite)(FILE *pFile, void *pCtx),
                              void *pCtx) {
  return WriteAtomic(pszPath, nMode, AF_FORCE_MODE, pfnWrite, pCtx);
}

int WriteFileAtomicBufferOpts(const char *pszPath, const void *pData, size_t nLen, mode_t nMode, unsigned nOpts) {
  BufferCtx stBuf{pData, nLen};
  return WriteAtomic(pszPath, nMode, nOpts, WriteBuffer, &stBuf);
}
