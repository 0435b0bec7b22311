/*
 * Takes and queries the menu's instance lock through fcntl record locks over the whole file:
 * MenuLockTake keeps a write lock on its open descriptor, and a failed take asks MenuLockHolder
 * whether a process holds the lock.
 */
#include "menulock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct flock WholeFileLock(short nType) {
  struct flock st {};
  st.l_type = nType;
  st.l_whence = SEEK_SET;
  st.l_start = 0;
  // A length of 0 reaches to the end of the file, however long it grows.
  st.l_len = 0;
  return st;
}

} // namespace

int MenuLockTake(const char *pszPath) {
  int nFd = open(pszPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (nFd == -1)
    return -2;
  struct stat stFile {};
  if (fstat(nFd, &stFile) != 0 || !S_ISREG(stFile.st_mode)) {
    close(nFd);
    return -2;
  }
  // Only the owner may fchmod, so another account's file keeps its mode; the result is not
  // checked.
  if ((stFile.st_mode & 0777) != 0666 && stFile.st_uid == geteuid())
    fchmod(nFd, 0666);
  struct flock st = WholeFileLock(F_WRLCK);
  if (fcntl(nFd, F_SETLK, &st) == -1) {
    const bool bHeld = MenuLockHolder(pszPath) != 0;
    close(nFd);
    return bHeld ? -1 : -2;
  }
  return nFd;
}

pid_t MenuLockHolder(const char *pszPath) {
  int nFd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (nFd == -1)
    return 0;
  struct flock st = WholeFileLock(F_WRLCK);
  pid_t nPid = 0;
  if (fcntl(nFd, F_GETLK, &st) == 0 && st.l_type != F_UNLCK)
    nPid = st.l_pid;
  close(nFd);
  return nPid;
}
